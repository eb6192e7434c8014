// ADC results in the images whose ADC converts: the interrupt body stores each result in the
// entry whose index it reports.
#include "hal_adc_fixture.h"

namespace haltest {
namespace {

TEST_F(HAL_SUITE(Adc), EachIndexUpdatesOnlyItsEntry) {
    const bool sequence = facts().config != Config::Demo;
    waitForResults(sequence ? regs::adc::intMemRes(0) | regs::adc::intMemRes(1) | regs::adc::intMemRes(2)
                            : regs::adc::intMemRes(0));
    // One call per index, highest priority (lowest memory) first; each stores one entry.
    const uint16_t in1 = mcu.adc1().result(0), in2 = mcu.adc1().result(1), in0 = mcu.adc1().result(2);
    EXPECT_EQ(HAL_processADCIRQ(ADC1), HW_ADC12_IIDX_MEM0_RESULT_LOADED);
    EXPECT_EQ(adcChannel[ADC_CHAN_0].value, in1);
    EXPECT_EQ(adcChannel[ADC_CHAN_1].value, 0);
    EXPECT_EQ(adcChannel[ADC_CHAN_2].value, 0);
    if (sequence) {
        EXPECT_EQ(HAL_processADCIRQ(ADC1), HW_ADC12_IIDX_MEM1_RESULT_LOADED);
        EXPECT_EQ(adcChannel[ADC_CHAN_1].value, in2);
        EXPECT_EQ(adcChannel[ADC_CHAN_2].value, 0);
        EXPECT_EQ(HAL_processADCIRQ(ADC1), HW_ADC12_IIDX_MEM2_RESULT_LOADED);
        EXPECT_EQ(adcChannel[ADC_CHAN_2].value, in0);
        EXPECT_NEAR(in1, 1241, 1);
        EXPECT_EQ(in2, 4095);
        EXPECT_NEAR(in0, 310, 1);
    }
    // Nothing pending: index 0, and every entry stays as it is. Entries without an instance
    // (index 0 in their record) never match.
    for (auto& a : adcChannel) a.value = 1234;
    EXPECT_EQ(HAL_processADCIRQ(ADC1), HW_ADC12_IIDX(0));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(adcChannel[x].value, 1234) << "entry " << x;
}

} // namespace
} // namespace haltest
