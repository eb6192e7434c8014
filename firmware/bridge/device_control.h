// The host-driven images' side of the device object: its defaults and the device-control task
// that turns the host's level requests into lines, PWM frequencies, duty cycles and the set-up
// of the PWM2 line.
#pragma once

#include "driver/korvanq1.h"

#include <cstdint>

// The bridge mode (0 to 3) last taken from the mirror's GD_CNFG on a bridge-mode request; while
// it is 0 (half-bridge), GD_IN2 follows its own duty target.
extern uint8_t drvMode;
// Written 0 by the on-change flavour whenever IPROPIChanged is set; nothing reads it. Only the
// images with that flavour have it.
extern uint8_t IpropiMode;

// Defaults of the device object (once, at start-up, before the driver instance is set up).
void gui_var_init();

// One pass over the host's level requests.
void gui_deviceControlUpdateTask(KORVANQ1_INSTANCE* drv);
