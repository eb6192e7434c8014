# The images and their features, from the one table of firmware/catalogue/image_catalogue.h.
#
# At configure time a host program built from the catalogue itself
# (firmware/catalogue/catalogue_features.cpp) prints, in catalogue order:
#   KORVAN_IMAGE_NAMES               every image
#   KORVAN_IMAGE_TAGS_<image>        its features (RegisterUpdateTask, ...) and flavour tags
#                                    (Family.HostDriven, Loop.HostTasks, Step.InitHal, ...)
# Sources (firmware/*/sources.cmake) and tests (tests/*/CMakeLists.txt) are selected by these
# tags, never by image name. Changing the catalogue reconfigures the build.
set(_korvan_catalogue ${PROJECT_SOURCE_DIR}/firmware/catalogue/image_catalogue.h)
set(_korvan_catalogue_tool ${PROJECT_SOURCE_DIR}/firmware/catalogue/catalogue_features.cpp)
set(_korvan_catalogue_dir ${CMAKE_BINARY_DIR}/catalogue)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_korvan_catalogue} ${_korvan_catalogue_tool})

# The ARM preset's compiler builds for the target: the catalogue program needs the host's.
if(KORVAN_BACKEND STREQUAL "arm" OR CMAKE_CROSSCOMPILING)
  find_program(KORVAN_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
else()
  set(KORVAN_HOST_CXX ${CMAKE_CXX_COMPILER})
endif()

file(MAKE_DIRECTORY ${_korvan_catalogue_dir})
execute_process(
  COMMAND ${KORVAN_HOST_CXX} -std=c++20 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/firmware
          ${_korvan_catalogue_tool} -o ${_korvan_catalogue_dir}/catalogue_features
  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_VARIABLE _out)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the image catalogue does not compile:\n${_out}${_err}")
endif()
execute_process(
  COMMAND ${_korvan_catalogue_dir}/catalogue_features ${_korvan_catalogue_dir}/features.cmake
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "catalogue_features failed: ${_err}")
endif()
include(${_korvan_catalogue_dir}/features.cmake)

# korvan_image_has(<out-var> <image> <tag>...): TRUE when the image has every tag (and none of
# the tags written with a leading `!`: `!Adc.None`).
function(korvan_image_has out image)
  set(result TRUE)
  foreach(tag ${ARGN})
    if(tag MATCHES "^!(.*)$")
      if(CMAKE_MATCH_1 IN_LIST KORVAN_IMAGE_TAGS_${image})
        set(result FALSE)
      endif()
    elseif(NOT tag IN_LIST KORVAN_IMAGE_TAGS_${image})
      set(result FALSE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# korvan_images_with(<out-var> <tag>... [ONE_PER <dimension>...]): the images that have every
# tag, in catalogue order. ONE_PER keeps only the first image of each combination of values of
# the flavour dimensions (ONE_PER RegisterTask: one image with RegisterTask.Full, one with
# RegisterTask.ConfigOnly); a dimension that is a feature or a step (Step.EnableAdcInterrupt)
# keeps one image with it and one without.
function(korvan_images_with out)
  cmake_parse_arguments(W "" "" "ONE_PER" ${ARGN})
  set(result)
  set(seen)
  foreach(image ${KORVAN_IMAGE_NAMES})
    korvan_image_has(ok ${image} ${W_UNPARSED_ARGUMENTS})
    if(NOT ok)
      continue()
    endif()
    if(W_ONE_PER)
      set(key "")
      foreach(dimension ${W_ONE_PER})
        set(value "")
        foreach(tag ${KORVAN_IMAGE_TAGS_${image}})
          if(tag STREQUAL dimension OR tag MATCHES "^${dimension}\\.")
            set(value ${tag})
          endif()
        endforeach()
        string(APPEND key "<${value}>")
      endforeach()
      if(key IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${key})
    endif()
    list(APPEND result ${image})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
