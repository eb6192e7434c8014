# KORVAN IC driver. The frame layer (with its flavour from the image catalogue) is in every
# image; the other pieces go to the families that carry them.
set(KORVAN_FW_DRIVER_CORE_SOURCES)
set(KORVAN_FW_DRIVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1.cpp
)
set(KORVAN_FW_DRIVER_SOURCES_HostDriven
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_csa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_fields.cpp
)
set(KORVAN_FW_DRIVER_SOURCES_RegisterBridge)
set(KORVAN_FW_DRIVER_SOURCES_StandaloneDemo
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_csa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_fields.cpp
)
set(KORVAN_FW_DRIVER_SOURCES_MinimalHBridge
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/korvanq1_drive.cpp
)
