# Lays out build/package/ as the evaluation package ships: the launcher and its launcher.json,
# the host program (its sources and page, no packages: it needs none at run time), the host
# contract, and node/bin/node, a link to the machine's Node.js.
#   cmake -DSOURCE=<repo> -DOUT=<build/package> -DLAUNCHER=<binary> -DCONTRACT=<json> -DNODE=<node> -P package.cmake
foreach(v SOURCE OUT LAUNCHER CONTRACT NODE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "package.cmake: ${v} is not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT}/host)
file(MAKE_DIRECTORY ${OUT}/host ${OUT}/node/bin)
file(COPY ${SOURCE}/host/src ${SOURCE}/host/public ${SOURCE}/host/package.json DESTINATION ${OUT}/host)
file(COPY_FILE ${LAUNCHER} ${OUT}/launcher ONLY_IF_DIFFERENT)
file(COPY_FILE ${CONTRACT} ${OUT}/korvan-contract.json ONLY_IF_DIFFERENT)
file(CREATE_LINK ${NODE} ${OUT}/node/bin/node SYMBOLIC)
file(WRITE ${OUT}/launcher.json.tmp [=[
{
  "linux": {
    "nodePath": "node/bin",
    "nodeExecutable": "node",
    "nodeProgram": "host/src/main.js",
    "arguments": []
  }
}
]=])
file(RENAME ${OUT}/launcher.json.tmp ${OUT}/launcher.json)
