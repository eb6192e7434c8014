# build/package/, laid out by cmake/package.cmake: rebuilt when the launcher, the host contract
# or a file of the host program changes. The plain host build makes it, the sanitizer build not.
find_program(KORVAN_NODE node)
if(KORVAN_SANITIZE)
  # build/package holds the plain build's launcher.
elseif(KORVAN_NODE)
  file(GLOB_RECURSE host_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/src/* ${PROJECT_SOURCE_DIR}/host/public/*)
  set(stamp ${PROJECT_SOURCE_DIR}/build/package/.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DOUT=${PROJECT_SOURCE_DIR}/build/package
            -DLAUNCHER=$<TARGET_FILE:launcher> -DCONTRACT=${KORVAN_CONTRACT_JSON} -DNODE=${KORVAN_NODE}
            -P ${PROJECT_SOURCE_DIR}/cmake/package.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS launcher ${KORVAN_CONTRACT_JSON} ${host_files} ${PROJECT_SOURCE_DIR}/host/package.json
            ${PROJECT_SOURCE_DIR}/cmake/package.cmake
    COMMENT "Package: build/package")
  add_custom_target(korvan_package ALL DEPENDS ${stamp})
else()
  message(STATUS "node not found: build/package is not laid out")
endif()
