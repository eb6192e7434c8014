// ADC results: the stored results turn into millivolts and volts.
#include "hal_adc_fixture.h"

namespace haltest {
namespace {

TEST_F(HAL_SUITE(Adc), VoltagesOfStoredResults) {
    struct Case {
        uint16_t value;
        uint32_t mV;
    };
    for (const Case c : {Case{0, 0}, Case{1241, 1000}, Case{2048, 1650}, Case{4095, 3300}, Case{1, 0}}) {
        adcChannel[ADC_CHAN_0].value = c.value;
        EXPECT_EQ(HAL_getmVfromADC(ADC_CHAN_0), c.mV) << c.value;
        const _fx20 v = HAL_getFX20VoltageFromADC(ADC_CHAN_0);
        EXPECT_EQ(v & 0x7F, 0) << "a 13-bit fraction widened to 20 bits";
        // Within two units of the 13-bit fraction below the exact value.
        const double exact13 = c.mV / 1000.0 * 8192.0;
        EXPECT_NEAR(static_cast<double>(v >> 7), exact13, 2.0) << c.value;
    }
    adcChannel[ADC_CHAN_0].value = 4095;
    EXPECT_EQ(HAL_getFX20VoltageFromADC(ADC_CHAN_0), 3'460'224);
    adcChannel[ADC_CHAN_0].value = 0;
}

} // namespace
} // namespace haltest
