// The ADC interrupt: each finished conversion reaches the HAL's ADC table through one handler
// entry, in the images that switch the line on at start-up, and never in those that do not.
#include "bridge_harness.h"
#include "bridge_test_names.h"

#include <gtest/gtest.h>

namespace bridge_test {
namespace {

using BRIDGE_SUITE(AdcInterrupt) = ::testing::Test;

TEST(BRIDGE_SUITE(AdcInterrupt), EveryResultReachesItsTableEntryOnlyWhereTheLineIsOn) {
    Firmware fw;
    // Distinct levels on the three inputs the memories convert (supply divider, current sense,
    // and input 0, which the board leaves free).
    fw.eval().setSupplyVolts(12.0);
    fw.eval().mcu().adc1().setAnalogSource(0, [](vboard::Cycles) { return 0.7; });
    fw.startUp();
    fw.runUntilTime(fw.now() + vboard::milliseconds(3));
    const vboard::Adc& adc = fw.eval().mcu().adc1();
    ASSERT_GT(adc.conversions(), 10u) << "the ADC converts on its timer trigger in every image";

    if constexpr (kImage.hasStep(catalogue::Step::EnableAdcInterrupt)) {
        // One entry per result, each acknowledged by the handler's read of the index (an entry
        // that left its interrupt pending would be taken again at once, for ever).
        const uint64_t entries = fw.board().handlerEntries(kAdcLine);
        EXPECT_LE(adc.conversions() - entries, 1u);
        EXPECT_LE(entries, adc.conversions());
        for (const HAL_ADC_CHAN& entry : adcChannel) {
            if (!entry.inst.valid()) {
                EXPECT_EQ(entry.value, 0) << "an entry without an ADC never matches an interrupt";
                continue;
            }
            const uint32_t pendingBit = 1u << (8 + entry.memIDX);
            if ((adc.pendingInterrupts() & pendingBit) != 0) continue; // its newest result is still on its way
            EXPECT_EQ(entry.value, adc.result(entry.memIDX)) << "memory " << int(entry.memIDX);
            EXPECT_NE(entry.value, 0);
        }
    } else {
        EXPECT_EQ(fw.board().handlerEntries(kAdcLine), 0u);
        for (const HAL_ADC_CHAN& entry : adcChannel) EXPECT_EQ(entry.value, 0);
    }
}

} // namespace
} // namespace bridge_test
