# The application layer: main's steps, the interrupt handlers, the demonstration sequences, main
# and its vector table.
include(${PROJECT_SOURCE_DIR}/cmake/firmware_image.cmake)

# main and the vector table go into the image itself (see firmware/CMakeLists.txt).
set(KORVAN_FW_APP_IMAGE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector_table.cpp
)

korvan_fw_sources(APP ${CMAKE_CURRENT_LIST_DIR}/main_steps.cpp)
korvan_fw_sources(APP FEATURE AdcHandler ${CMAKE_CURRENT_LIST_DIR}/interrupt_handlers.cpp)
korvan_fw_sources(APP FEATURE RampTick ${CMAKE_CURRENT_LIST_DIR}/interrupt_handlers_ramp.cpp)
korvan_fw_sources(APP FEATURE DemoSequences ${CMAKE_CURRENT_LIST_DIR}/demo_sequences.cpp)
korvan_fw_sources(APP FEATURE DemoReading ${CMAKE_CURRENT_LIST_DIR}/demo_reading.cpp)

if(KORVAN_BACKEND STREQUAL "arm")
  # The ramp tick's counters and pacing values share one section, so that the handler reaches
  # all six from one base address (a section anchor) instead of an address constant each.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/interrupt_handlers_ramp.cpp PROPERTIES
    COMPILE_OPTIONS -fno-data-sections)
endif()
