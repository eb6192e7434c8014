// The stand-alone demonstration's reading of the current-sense output (see demo_sequences.h). It
// starts at zero like all RAM; main's loop writes it on every pass.
#include "app/demo_sequences.h"
#include "catalogue/image.h"

static_assert(kImage.has(catalogue::Feature::DemoReading), "compiled only into the images with this feature");

volatile float adcVoltage;
