# Firmware images: korvan_add_image(image), called by firmware/CMakeLists.txt per image.
#
# Host backend: fw_<image>.so in ${CMAKE_BINARY_DIR}/images, a shared object that vboard::Image
#   loads onto the virtual board; main, interruptVectors and the host-visible variables are found
#   by name.
# ARM backend: fw_<image>.elf with .bin, .hex and .map in ${CMAKE_BINARY_DIR}/images, linked with
#   our own start-up code and linker script. After each link the build checks that no heap,
#   constructor or exception support was pulled in and proves the worst-case stack; at the end it
#   prints the size report of every image and keeps it in ${CMAKE_BINARY_DIR}/size-report.txt.

set(KORVAN_IMAGE_OUTPUT_DIR ${CMAKE_BINARY_DIR}/images)
set(KORVAN_ARM_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/firmware/platform/arm/korvan_m0plus.ld)
set(KORVAN_ARM_STARTUP_SOURCES ${PROJECT_SOURCE_DIR}/firmware/platform/arm/startup.cpp)
set(KORVAN_STACK_LIMIT 512)
# The 8-word exception frame, plus the word the processor skips to align it to 8 bytes.
set(KORVAN_EXCEPTION_FRAME 36)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(KORVAN_BACKEND STREQUAL "arm" AND NOT CMAKE_READELF)
  find_program(CMAKE_READELF arm-none-eabi-readelf REQUIRED)
endif()

# The ARM stack proof reads the compiler's call graph with its per-function stack figures.
function(_korvan_callgraph_info target)
  get_target_property(done ${target} KORVAN_CALLGRAPH_INFO)
  if(NOT done)
    target_compile_options(${target} PRIVATE -fcallgraph-info=su)
    set_target_properties(${target} PROPERTIES KORVAN_CALLGRAPH_INFO ON)
  endif()
endfunction()

function(korvan_add_image image)
  set(target ${image})
  set(libs korvan_fwlib_${image} korvan_fw_core)

  if(KORVAN_BACKEND STREQUAL "arm")
    add_executable(${target} ${KORVAN_FW_APP_IMAGE_SOURCES} ${KORVAN_ARM_STARTUP_SOURCES})
  else()
    add_library(${target} MODULE ${KORVAN_FW_APP_IMAGE_SOURCES})
  endif()
  korvan_firmware_options(${target})
  target_compile_definitions(${target} PRIVATE KORVAN_IMAGE=${image})
  target_link_libraries(${target} PRIVATE ${libs})
  set_property(GLOBAL APPEND PROPERTY KORVAN_IMAGE_TARGETS ${target})

  if(KORVAN_BACKEND STREQUAL "arm")
    set(elf ${KORVAN_IMAGE_OUTPUT_DIR}/${target}.elf)
    set_target_properties(${target} PROPERTIES
      SUFFIX ".elf"
      RUNTIME_OUTPUT_DIRECTORY ${KORVAN_IMAGE_OUTPUT_DIR}
      LINK_DEPENDS "${KORVAN_ARM_LINKER_SCRIPT};${PROJECT_SOURCE_DIR}/scripts/stack_report.py;${PROJECT_SOURCE_DIR}/scripts/check_image_symbols.py")
    target_link_options(${target} PRIVATE
      -T${KORVAN_ARM_LINKER_SCRIPT}
      -Wl,--orphan-handling=error
      -Wl,-Map=${KORVAN_IMAGE_OUTPUT_DIR}/${target}.map,--cref)
    set(objects $<TARGET_OBJECTS:${target}>)
    foreach(lib ${libs})
      _korvan_callgraph_info(${lib})
      list(APPEND objects $<TARGET_OBJECTS:${lib}>)
    endforeach()
    _korvan_callgraph_info(${target})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${KORVAN_IMAGE_OUTPUT_DIR}/${target}.bin
      COMMAND ${CMAKE_OBJCOPY} -O ihex ${elf} ${KORVAN_IMAGE_OUTPUT_DIR}/${target}.hex
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_image_symbols.py
              --nm ${CMAKE_NM} ${elf}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/stack_report.py
              --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM}
              --limit ${KORVAN_STACK_LIMIT} --exception-frame ${KORVAN_EXCEPTION_FRAME}
              --output ${KORVAN_IMAGE_OUTPUT_DIR}/${target}.stack.txt
              ${elf} ${objects}
      COMMAND_EXPAND_LISTS
      VERBATIM)
  else()
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${KORVAN_IMAGE_OUTPUT_DIR})
    # Nothing inside the image calls the platform attach: the board does, through dlsym. Keep
    # it, bind the image's own references to its own definitions, refuse an image with an
    # unresolved symbol (it would only fail when loaded), and keep exceptions on, since stopping
    # an image unwinds through its frames.
    target_link_options(${target} PRIVATE -Wl,-u,korvan_platform_attach -Wl,-Bsymbolic -Wl,-z,defs)
    target_compile_options(${target} PRIVATE -fexceptions)
  endif()
endfunction()

# After the last image of the firmware directory: the size report of the ARM images, and the
# test that examines their ELF files (the only test of the ARM build).
function(_korvan_image_reports)
  get_property(targets GLOBAL PROPERTY KORVAN_IMAGE_TARGETS)
  if(NOT targets OR NOT KORVAN_BACKEND STREQUAL "arm")
    return()
  endif()
  set(elves)
  foreach(t ${targets})
    list(APPEND elves ${KORVAN_IMAGE_OUTPUT_DIR}/${t}.elf)
  endforeach()
  add_custom_target(size_report ALL
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/size_report.py
            --readelf ${CMAKE_READELF} --output ${CMAKE_BINARY_DIR}/size-report.txt ${elves}
    COMMENT "Size report of the firmware images"
    VERBATIM)
  add_dependencies(size_report ${targets})

  # The ARM build runs no unit tests; this test examines its ELF files as the processor and a
  # debugger see them (testing is enabled for it below).
  add_test(NAME images_arm_elf_layout
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/images/check_arm_images.py
            --gdb gdb-multiarch --nm ${CMAKE_NM} --readelf ${CMAKE_READELF} ${elves})
endfunction()
cmake_language(DEFER CALL _korvan_image_reports)
if(KORVAN_BACKEND STREQUAL "arm")
  # CTest looks for tests from the top of the build tree.
  enable_testing()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL enable_testing)
endif()
