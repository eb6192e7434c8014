# Host variable bridge (the device object, the register mirror, the gui_ tasks) and the
# application's two interrupt handlers. An image gets only the components of its family, so a
# component it does not contain is absent from it together with its variables.
set(KORVAN_BRIDGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KORVAN_BRIDGE_APP_DIR ${CMAKE_CURRENT_LIST_DIR}/../app)

# The bulk write and the register update task: in every register-bridge image except the
# snapshot image, which only reads the registers once (register_update.cpp checks the catalogue
# agrees).
set(KORVAN_BRIDGE_REGISTER_UPDATE
  "$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,korvan_fwlib_fw_bridge_snapshot_xtal>>:${KORVAN_BRIDGE_DIR}/register_update.cpp>")

# IpropiMode: only in the images whose device-control task is the on-change flavour
# (ipropi_mode.cpp checks the catalogue agrees).
set(KORVAN_BRIDGE_ON_CHANGE_STATE
  "$<$<OR:$<STREQUAL:$<TARGET_PROPERTY:NAME>,korvan_fwlib_fw_gui_gatedrive_direct>,$<STREQUAL:$<TARGET_PROPERTY:NAME>,korvan_fwlib_fw_gui_xadjust>>:${KORVAN_BRIDGE_DIR}/ipropi_mode.cpp>")

set(KORVAN_FW_BRIDGE_CORE_SOURCES)
set(KORVAN_FW_BRIDGE_SOURCES)
set(KORVAN_FW_BRIDGE_SOURCES_HostDriven
  ${KORVAN_BRIDGE_DIR}/device_object.cpp
  ${KORVAN_BRIDGE_DIR}/device_defaults.cpp
  ${KORVAN_BRIDGE_DIR}/register_mirror.cpp
  ${KORVAN_BRIDGE_DIR}/register_update.cpp
  ${KORVAN_BRIDGE_DIR}/device_control.cpp
  ${KORVAN_BRIDGE_ON_CHANGE_STATE}
  ${KORVAN_BRIDGE_APP_DIR}/interrupt_handlers.cpp
  ${KORVAN_BRIDGE_APP_DIR}/interrupt_handlers_ramp.cpp
)
set(KORVAN_FW_BRIDGE_SOURCES_RegisterBridge
  ${KORVAN_BRIDGE_DIR}/device_object.cpp
  ${KORVAN_BRIDGE_DIR}/register_mirror.cpp
  ${KORVAN_BRIDGE_REGISTER_UPDATE}
  ${KORVAN_BRIDGE_APP_DIR}/interrupt_handlers.cpp
)
set(KORVAN_FW_BRIDGE_SOURCES_StandaloneDemo
  ${KORVAN_BRIDGE_DIR}/device_object.cpp
  ${KORVAN_BRIDGE_APP_DIR}/interrupt_handlers.cpp
)
set(KORVAN_FW_BRIDGE_SOURCES_MinimalHBridge)
