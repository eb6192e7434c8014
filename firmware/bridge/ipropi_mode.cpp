// The on-change device-control task's IpropiMode (device_control.h).
#include "bridge/device_control.h"
#include "catalogue/image.h"

static_assert(kImage.deviceControl == catalogue::DeviceControl::OnChange,
              "only the on-change device-control task has IpropiMode");

uint8_t IpropiMode;
