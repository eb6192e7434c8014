// ADC results: the interrupt body stores each result in the entry whose index it reports, and
// the stored results turn into millivolts and volts.
#include "hal/regs/adc_regs.h"
#include "hal_fixture.h"

namespace haltest {
namespace {

class Adc : public HalBoard {
protected:
    void SetUp() override {
        HalBoard::SetUp();
        constexpr double kVolts[3] = {0.25, 1.0, 3.3}; // inputs 0, 1, 2
        for (int in = 0; in < 3; ++in) {
            mcu.adc1().setAnalogSource(in, [v = kVolts[in]](Cycles) { return v; });
        }
        HAL_Init(); // the interrupt line stays off: the tests take the interrupts by hand
    }
    // Idle until the ADC holds results that nobody has collected.
    void waitForResults(uint32_t pendingMask) {
        const Cycles limit = board.now() + vboard::microseconds(500);
        while ((mcu.adc1().pendingInterrupts() & pendingMask) != pendingMask) {
            ASSERT_LT(board.now(), limit);
            board.advanceIdle(board.now() + 100);
        }
    }
};

using HAL_SUITE(Adc) = Adc;

TEST_F(HAL_SUITE(Adc), EachIndexUpdatesOnlyItsEntry) {
    if (facts().config == Config::HBridge) GTEST_SKIP() << "no ADC interrupt in this image";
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

TEST_F(HAL_SUITE(Adc), EntryWithoutReferenceReadsZero) {
    if (facts().config != Config::HBridge) GTEST_SKIP() << "every entry has its reference";
    adcChannel[ADC_CHAN_1].value = 4095;
    EXPECT_EQ(HAL_getmVfromADC(ADC_CHAN_1), 0u);
    EXPECT_EQ(HAL_getFX20VoltageFromADC(ADC_CHAN_1), 0);
    adcChannel[ADC_CHAN_1].value = 0;
}

} // namespace
} // namespace haltest
