# The application layer: main, its vector table and the demonstration sequences.
include(${PROJECT_SOURCE_DIR}/cmake/firmware_image.cmake)

# main and the vector table go into the image itself (see firmware/CMakeLists.txt).
set(KORVAN_FW_APP_IMAGE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector_table.cpp
)

# The demonstration sequences, in the families whose images run one.
set(KORVAN_FW_APP_SOURCES_HostDriven ${CMAKE_CURRENT_LIST_DIR}/demo_sequences.cpp)
set(KORVAN_FW_APP_SOURCES_StandaloneDemo
  ${CMAKE_CURRENT_LIST_DIR}/demo_sequences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_reading.cpp  # main's reading of the current-sense output
)
