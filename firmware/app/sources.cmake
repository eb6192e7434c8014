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
