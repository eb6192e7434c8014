// The compare values of the duty cycles without a division, against the division they replace,
// load x (100 - duty) / 100 in unsigned 32-bit arithmetic: every load of the 16-bit counters
// with every duty of 0 to 100, and the quotient by 100 for every dividend of a 24-bit load (what
// the load register holds).
#include "hal/pwm_compare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kMaxLoad = 0x00FFFFFFu;
constexpr uint32_t kMaxDividend = kMaxLoad * 100u;

uint32_t byDivision(uint32_t load, uint8_t duty) { return load * (100u - duty) / 100u; }

// Every load of the 16-bit counters (all that the frequency path writes) with every duty.
TEST(PwmCompare, EveryCounterLoadAndDuty) {
    for (uint32_t load = 0; load <= 0xFFFFu; ++load) {
        uint16_t set[hal::kDutyValues];
        hal::compareValues(load, set);
        for (uint8_t duty = 0; duty <= 100; ++duty) {
            ASSERT_EQ(set[duty], byDivision(load, duty)) << "load " << load << ", duty " << int{duty};
        }
    }
}

// The quotient is floor(x x M / 2^37) computed exactly, a function that never decreases as x
// grows; so if it gives n at both ends of every run 100n .. 100n + 99, it gives n in between.
// This checks both ends of every run up to the largest dividend, which covers every 24-bit load.
TEST(PwmCompare, QuotientAtBothEndsOfEveryRunOfAHundred) {
    for (uint32_t n = 0; 100u * n <= kMaxDividend; ++n) {
        const uint32_t first = 100u * n;
        ASSERT_EQ(hal::divideBy100(first), n) << first;
        const uint32_t last = first + 99u;
        if (last <= kMaxDividend) {
            ASSERT_EQ(hal::divideBy100(last), n) << last;
        }
    }
}

// Where the low half of the dividend wraps, the carries between the partial products change:
// every dividend within 300 of a multiple of 2^16.
TEST(PwmCompare, DividendsAroundEveryCarryOfTheLowHalf) {
    for (uint32_t high = 0; (high << 16) <= kMaxDividend; ++high) {
        const uint32_t base = high << 16;
        const uint32_t from = base < 300u ? 0u : base - 300u;
        for (uint32_t x = from; x <= base + 300u && x <= kMaxDividend; ++x)
            ASSERT_EQ(hal::divideBy100(x), x / 100u) << x;
    }
}

// The examples of the rule: a load of 400 at 25, 50, 33, 0 and 100 %.
constexpr bool examplesHold() {
    uint16_t set[hal::kDutyValues]{};
    hal::compareValues(400, set);
    return set[25] == 300 && set[50] == 200 && set[33] == 268 && set[0] == 400 && set[100] == 0;
}
static_assert(examplesHold());

} // namespace
