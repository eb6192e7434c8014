# The fifteen images, in catalogue order, each with its family (firmware/catalogue/image_catalogue.h).
set(KORVAN_IMAGES
  fw_gui_gatedrive HostDriven
  fw_gui_gatedrive_direct HostDriven
  fw_gui_xadjust HostDriven
  fw_gui_ramp HostDriven
  fw_gui_ramp_live HostDriven
  fw_gui_basic HostDriven
  fw_gui_ramp_ipropi_pins HostDriven
  fw_gui_ramp_ipropi_mirror HostDriven
  fw_bridge_10ms RegisterBridge
  fw_bridge_100ms RegisterBridge
  fw_bridge_nodelay_fullmirror RegisterBridge
  fw_bridge_nodelay RegisterBridge
  fw_bridge_snapshot_xtal RegisterBridge
  fw_demo_standalone StandaloneDemo
  fw_hbridge_forward MinimalHBridge
)
