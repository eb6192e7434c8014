// The device object itself. It starts all zero, as all RAM does; the defaults come from code
// (gui_var_init, or main's own start-up steps).
#include "bridge/device_object.h"

volatile KORVAN_Q1_Device_Obj_t gBrushedObj;
