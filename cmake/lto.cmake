# Link-time optimisation of the virtual board, the programs that run it and the host images: the
# host build with optimisation, not under ASan/UBSan. `korvan_lto(target)` turns it on for one
# target; the libraries also keep ordinary object code, so that programs linked without it (the
# tests) link as before.
set(KORVAN_LTO OFF)
if(KORVAN_BACKEND STREQUAL "vboard" AND NOT KORVAN_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT KORVAN_LTO LANGUAGES CXX)
endif()

function(korvan_lto target)
  if(KORVAN_LTO)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -ffat-lto-objects)
    endif()
  endif()
endfunction()
