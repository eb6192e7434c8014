// The device object itself. It starts all zero, as all RAM does; the defaults come from code
// (gui_var_init, or main's own start-up steps).
#include "bridge/device_object.h"

static_assert(kImage.has(catalogue::Feature::DeviceObject), "compiled only into the images with this feature");

volatile KORVAN_Q1_Device_Obj_t gBrushedObj;
