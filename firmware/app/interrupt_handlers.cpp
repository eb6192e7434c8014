// The ADC interrupt: one finished conversion per entry, stored by the HAL in its ADC table. The
// read of the pending index inside the HAL acknowledges the interrupt at the ADC.
#include "app/interrupt_handlers.h"

#include "catalogue/image.h"
#include "hal/hal.h"

static_assert(kImage.has(catalogue::Feature::AdcHandler), "compiled only into the images with this feature");

extern "C" void ADC1_IRQHandler() { (void)HAL_processADCIRQ(ADC1); }
