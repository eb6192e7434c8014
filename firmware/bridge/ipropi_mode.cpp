// The on-change device-control task's IpropiMode (device_control.h).
#include "bridge/device_control.h"
#include "catalogue/image.h"

static_assert(kImage.has(catalogue::Feature::OnChangeState), "compiled only into the images with this feature");

uint8_t IpropiMode;
