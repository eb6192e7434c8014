// The minimal H-bridge image's ADC table: its entries name no converter.
#include "hal_adc_fixture.h"

namespace haltest {
namespace {

TEST_F(HAL_SUITE(Adc), EntryWithoutReferenceReadsZero) {
    adcChannel[ADC_CHAN_1].value = 4095;
    EXPECT_EQ(HAL_getmVfromADC(ADC_CHAN_1), 0u);
    EXPECT_EQ(HAL_getFX20VoltageFromADC(ADC_CHAN_1), 0);
    adcChannel[ADC_CHAN_1].value = 0;
}

} // namespace
} // namespace haltest
