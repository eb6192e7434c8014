# Host variable bridge: the device object, the register mirror and the gui_ tasks. Each file is
# compiled into the images that have its feature (firmware/CMakeLists.txt), so an image without a
# component has none of its variables either.
korvan_fw_sources(BRIDGE FEATURE DeviceObject ${CMAKE_CURRENT_LIST_DIR}/device_object.cpp)
korvan_fw_sources(BRIDGE FEATURE DeviceDefaults ${CMAKE_CURRENT_LIST_DIR}/device_defaults.cpp)
korvan_fw_sources(BRIDGE FEATURE RegisterMirror ${CMAKE_CURRENT_LIST_DIR}/register_mirror.cpp)
korvan_fw_sources(BRIDGE FEATURE RegisterUpdateTask ${CMAKE_CURRENT_LIST_DIR}/register_update.cpp)
korvan_fw_sources(BRIDGE FEATURE DeviceControl ${CMAKE_CURRENT_LIST_DIR}/device_control.cpp)
korvan_fw_sources(BRIDGE FEATURE OnChangeState ${CMAKE_CURRENT_LIST_DIR}/ipropi_mode.cpp)
