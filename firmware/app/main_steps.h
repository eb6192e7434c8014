// main's start-up steps, its loop body and the instance wiring of step WireInstance, as the image's
// catalogue record chooses them. main is `startUp`, then `loopBody` forever; the tests run the very
// same functions on the virtual board (a range of steps, one pass at a time).
#pragma once

#include "catalogue/image.h"
#include "driver/korvanq1.h"

#include <cstdint>

namespace app {

// Every start-up step of the image, in their numeric order; then what the first loop pass
// expects to find (the stand-alone demonstration's reading at zero).
void startUp(KORVANQ1_INSTANCE& drv);
// The image's steps from `first` to `last` (both included), in order; startUp is the whole range.
void startUpSteps(KORVANQ1_INSTANCE& drv, catalogue::Step first, catalogue::Step last);
// One pass of the image's loop body (without platform::loopPass, which main adds).
void loopBody(KORVANQ1_INSTANCE& drv);

// Step WireInstance: the signal wiring of the evaluation board. The minimal H-bridge image leaves
// PWM1 and PWM2 alone: nothing of it uses them.
void wireInstance(KORVANQ1_INSTANCE& drv);

// Ramp pacing of one counter: the channel's step interval times its PWM frequency over 1000,
// saturated at the longest pacing the 16-bit counters hold.
uint16_t rampPacing(uint16_t interval, uint32_t frequencyHz);

} // namespace app
