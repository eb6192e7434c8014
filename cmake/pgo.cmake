# Profile-guided optimisation of the virtual board, the core and the host images (the host build
# with link-time optimisation, not under ThreadSanitizer). A training build of the same sources in
# pgo-train/, instrumented, runs the whole PWM1 ramp and the examples through korvan-board
# (cmake/pgo-train); the code is then compiled with the branch and call counts it measured (about
# 20 % off the ramp's wall time). `korvan_pgo(target)` marks a target whose code the training
# measures and the real build uses.
set(KORVAN_PGO_STAGE "use" CACHE STRING "internal: generate in the training build")
set(KORVAN_PGO_PROFILE_DIR "${CMAKE_BINARY_DIR}/pgo-profile" CACHE PATH "internal: where the training writes its counts")
option(KORVAN_PGO "Compile the board with the counts of a training run (off: one build, slower board)" ON)
set(KORVAN_PGO_ACTIVE OFF)
if(KORVAN_PGO AND KORVAN_LTO AND NOT KORVAN_TSAN)
  set(KORVAN_PGO_ACTIVE ON)
endif()
set(KORVAN_PGO_TRAINING OFF)
if(KORVAN_PGO_ACTIVE AND KORVAN_PGO_STAGE STREQUAL "generate")
  set(KORVAN_PGO_TRAINING ON)
endif()
set(_korvan_pgo_stamp "${KORVAN_PGO_PROFILE_DIR}/trained.stamp")

function(korvan_pgo target)
  if(NOT KORVAN_PGO_ACTIVE)
    return()
  endif()
  # The counts are kept by object path below the build folder, the same in both builds. With
  # them -O3 spends its larger code on the hot paths alone (without them it measured no faster).
  set(where -O3 -fprofile-dir=${KORVAN_PGO_PROFILE_DIR} -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  if(KORVAN_PGO_TRAINING)
    target_compile_options(${target} PRIVATE -fprofile-generate -fprofile-update=single ${where})
    target_link_options(${target} INTERFACE -fprofile-generate)
    return()
  endif()
  # Code the training never ran (and files it never built) is optimised as without counts.
  target_compile_options(${target} PRIVATE -fprofile-use -fprofile-partial-training -Wno-missing-profile ${where})
  add_dependencies(${target} korvan_pgo_profile)
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${_korvan_pgo_stamp})
endfunction()

# The training: the build of korvan-board and the images it runs in pgo-train/ (configured once
# here; ninja does nothing there when nothing changed), then the runs, again only when a program
# of the training changed.
function(korvan_pgo_training)
  if(NOT KORVAN_PGO_ACTIVE OR KORVAN_PGO_TRAINING)
    return()
  endif()
  set(train "${CMAKE_BINARY_DIR}/pgo-train")
  if(NOT EXISTS "${train}/build.ninja")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S "${PROJECT_SOURCE_DIR}" -B "${train}" -G Ninja
              -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DKORVAN_BACKEND=vboard
              -DKORVAN_PGO_STAGE=generate "-DKORVAN_PGO_PROFILE_DIR=${KORVAN_PGO_PROFILE_DIR}"
      OUTPUT_QUIET
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the training build for the profile (${train}) did not configure")
    endif()
  endif()
  # The images that cmake/pgo-train runs.
  set(images fw_gui_ramp fw_hbridge_forward fw_gui_gatedrive)
  set(programs "${train}/runner/korvan-board")
  foreach(image ${images})
    list(APPEND programs "${train}/images/${image}.so")
  endforeach()
  add_custom_target(korvan_pgo_training_build
    COMMAND ${CMAKE_COMMAND} --build "${train}" --target korvan-board ${images}
    BYPRODUCTS ${programs}
    COMMENT "Building the instrumented board for the profile"
    VERBATIM)
  file(GLOB examples CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/examples/*.txt")
  set(elf "${KORVAN_ARM_IMAGE_DIR}/fw_gui_ramp.elf")
  set(trained_elf)
  if(EXISTS "${elf}")
    set(trained_elf "${elf}")
  endif()
  add_custom_command(OUTPUT ${_korvan_pgo_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${KORVAN_PGO_PROFILE_DIR}"
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/pgo-train" "${train}/runner/korvan-board" "${train}/images"
            "${PROJECT_SOURCE_DIR}/examples" "${elf}" "${CMAKE_BINARY_DIR}/pgo-train.log" "${KORVAN_PGO_PROFILE_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch ${_korvan_pgo_stamp}
    DEPENDS korvan_pgo_training_build ${programs} ${trained_elf} "${PROJECT_SOURCE_DIR}/cmake/pgo-train"
            "${PROJECT_SOURCE_DIR}/cmake/pgo-long-ramp.txt"
            ${examples}
    COMMENT "Training the board for its profile"
    VERBATIM)
  add_custom_target(korvan_pgo_profile DEPENDS ${_korvan_pgo_stamp})
endfunction()
