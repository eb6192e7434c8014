set(KORVAN_FW_HAL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fixed_point.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hw_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hw_gpio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hw_sysctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hw_mathacl.cpp
)
set(KORVAN_FW_HAL_SOURCES)
