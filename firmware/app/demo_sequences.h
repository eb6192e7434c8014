// Fixed configurations that some images give the IC by themselves, without the host: short
// sequences of register updates, pin settings and PWM settings, each always called with the
// address of the image's driver instance.
#pragma once

#include "driver/korvanq1.h"

// The stand-alone demonstration's latest reading of the current-sense output, in volts, taken by
// main's loop. It lives in RAM under its own name rather than on main's stack so that a debugger
// (or the host) finds it at any moment; only that image has it (demo_reading.cpp).
extern volatile float adcVoltage;

// Gate driver: the GD_IN2 channel at 20 kHz, full gate-drive current, gate driver enabled,
// DRVOFF released. The stand-alone demonstration first switches to phase/enable drive in
// reverse with GD_IN1 at 80 %.
void gateDriver(KORVANQ1_INSTANCE* drv);
// Current-sense amplifier: 3.0 V reference, the image's gain (20 or 40), reference divider 2,
// 5 milliohm shunt, and the scale factor that follows from them.
void csa(KORVANQ1_INSTANCE* drv);
// Half-bridge outputs: every output configuration field and every control field set to 1.
void halfBridge(KORVANQ1_INSTANCE* drv);
// High-side outputs: over-current and constant-current settings, internal PWM at 108 Hz, OUT8 duty.
void highSideDriver(KORVANQ1_INSTANCE* drv);
// Electrochromic mirror driver.
void ecMirror(KORVANQ1_INSTANCE* drv);
// X-adjust, positive direction: half-bridge outputs for the move, the PWM2 line released, PWM1 at
// 60 % and 18 kHz with a ramp towards 50 % started.
void xAdjustPos(KORVANQ1_INSTANCE* drv);
