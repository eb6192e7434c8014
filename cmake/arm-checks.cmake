# Checks on the Cortex-M0+ objects, run as part of the ARM build.
#
#   korvan_check_no_symbols(<check-target>
#       TARGET <library> OBJECTS <regex> SYMBOLS <symbol>...)
#
# adds <check-target> to ALL: it runs nm on the objects of <library> whose paths match <regex>
# and fails the build if any of them references one of the <symbol>s (an undefined symbol the
# linker would pull from the runtime library). It also fails when no object matches, so that a
# renamed source cannot silently pass.
#
# The same file, run with `cmake -P`, does the check itself (NM, OBJECTS, SYMBOLS, STAMP).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT OBJECTS)
    message(FATAL_ERROR "symbol check: no object to check")
  endif()
  set(found)
  foreach(object ${OBJECTS})
    execute_process(COMMAND ${NM} -u ${object}
                    OUTPUT_VARIABLE undefined RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "symbol check: ${NM} failed on ${object}: ${err}")
    endif()
    string(REGEX MATCHALL "U [^\n]+" references "${undefined}")
    foreach(reference ${references})
      string(SUBSTRING "${reference}" 2 -1 name)
      if(name IN_LIST SYMBOLS)
        list(APPEND found "${object}: ${name}")
      endif()
    endforeach()
  endforeach()
  if(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "forbidden runtime helpers referenced:\n  ${text}")
  endif()
  file(TOUCH ${STAMP})
  return()
endif()

function(korvan_check_no_symbols name)
  cmake_parse_arguments(C "" "TARGET;OBJECTS" "SYMBOLS" ${ARGN})
  set(objects "$<FILTER:$<TARGET_OBJECTS:${C_TARGET}>,INCLUDE,${C_OBJECTS}>")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  list(JOIN C_SYMBOLS " " listed)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=${objects}" "-DSYMBOLS=${C_SYMBOLS}"
            -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${objects} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "${name}: no ${listed} in ${C_OBJECTS} of ${C_TARGET}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
  add_dependencies(${name} ${C_TARGET})
endfunction()

# The divisions avoid long division: no 64-bit (nor 32-bit) division helper of the runtime
# library may appear in the fixed-point object.
korvan_check_no_symbols(fixed_point_check
  TARGET korvan_fw_core
  OBJECTS "/fixed_point\\.cpp\\.obj$"
  SYMBOLS __aeabi_ldivmod __aeabi_uldivmod __aeabi_idiv __aeabi_uidiv __aeabi_idivmod
          __aeabi_uidivmod __divdi3 __udivdi3 __moddi3 __umoddi3 __udivmoddi4 __divmoddi4)
