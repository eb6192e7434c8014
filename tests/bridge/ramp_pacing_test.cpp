// The ramp pacing main computes from a step interval and a PWM frequency (app::rampPacing): the
// interval times the frequency over 1000, saturated at the longest pacing the 16-bit counters
// hold, so a long interval never wraps into a short, fast ramp.
#include "app/main_steps.h"
#include "bridge_test_names.h"

#include <gtest/gtest.h>

namespace {

TEST(BRIDGE_SUITE(RampPacing), ProductOverAThousandSaturatingAtTheLongestPacing) {
    struct Case {
        uint16_t interval;
        uint32_t frequencyHz;
        uint16_t pacing;
    };
    const Case cases[] = {
        {10, 20000, 200},        // the defaults: the same as the fixed pacing
        {2, 20000, 40},          //
        {7, 1500, 10},           // 10.5: the remainder is dropped
        {1, 999, 0},             // below one tick
        {3276, 20000, 65520},    // the longest that fits
        {3277, 20000, 65535},    // 65540 would wrap to 4
        {5000, 20000, 65535},    // 100000 would wrap to 34464
        {65535, 4000000, 65535}, // the product does not fit 32 bits either
        {65535, 0, 0},           // a stopped channel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::rampPacing(c.interval, c.frequencyHz), c.pacing) << c.interval << " x " << c.frequencyHz;
    }
}

} // namespace
