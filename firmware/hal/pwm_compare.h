// Duty cycle to compare value: load x (100 - duty) / 100, truncated, without a division, for
// every duty of a load at once (the HAL computes them when it programs the load).
//
// The Cortex-M0+ has no divide instruction, and the library's routine took about 90 cycles of
// the ramp tick's step. A quotient by 100 is the high word of the product with
// M = ceil(2^37 / 100) = 0x51EB851F, shifted right by 5: M x 100 - 2^37 = 28 < 2^5, so this
// quotient is exact for every 32-bit dividend. The M0+ multiplies 32 x 32 bits into the low
// word only, so the high word comes from four 16 x 16-bit products, whose sums stay within 32
// bits for every dividend of a 24-bit load times 100 (checked below).
#pragma once

#include <cstdint>

namespace hal {

namespace detail {
inline constexpr uint32_t kDiv100High = 0x51EBu; // the halves of M
inline constexpr uint32_t kDiv100Low = 0x851Fu;
inline constexpr unsigned kDiv100Shift = 5;
// Largest dividend: a 24-bit load times 100.
inline constexpr uint32_t kDiv100MaxDividend = 0x00FFFFFFu * 100u;
// The middle sum below stays within 32 bits for every dividend up to the largest (each term
// grows with the dividend's halves, so their largest values bound it).
static_assert((kDiv100MaxDividend >> 16) * uint64_t{kDiv100Low} + 0xFFFFu * uint64_t{kDiv100High} +
                      ((0xFFFFu * uint64_t{kDiv100Low}) >> 16) <
                  (uint64_t{1} << 32),
              "the middle partial products of the quotient by 100 overflow");
} // namespace detail

// x / 100 for x up to 100 x (2^24 - 1): a 24-bit load times 100 at most.
__attribute__((always_inline)) constexpr uint32_t divideBy100(uint32_t x) {
    using namespace detail;
    const uint32_t xh = x >> 16;
    const uint32_t xl = x & 0xFFFFu;
    // x x M = xh*mh x 2^32 + (xh*ml + xl*mh) x 2^16 + xl*ml: carry the lower terms into the high word.
    const uint32_t middle = xh * kDiv100Low + xl * kDiv100High + ((xl * kDiv100Low) >> 16);
    return (xh * kDiv100High + (middle >> 16)) >> kDiv100Shift;
}

// Whole-percent duties, 0 to 100.
inline constexpr uint32_t kDutyValues = 101;

// The compare value of every duty on a timer with the 16-bit `load`, into set[0] to set[100]:
// the output is high while the counter is above it, so 0 % gives the load and 100 % gives 0.
// From 100 % down to 0 % the dividend load x (100 - d) grows by the load at each step, so its
// quotient by 100 grows by the load's quotient and its remainder by the load's remainder, with a
// carry when that reaches 100 (once at most: each remainder is below 100).
constexpr void compareValues(uint32_t load, uint16_t* set) {
    const uint32_t loadQuotient = divideBy100(load);
    const uint32_t loadRemainder = load - 100u * loadQuotient;
    uint32_t quotient = 0;
    uint32_t remainder = 0;
    for (uint32_t d = kDutyValues; d-- > 0;) {
        set[d] = static_cast<uint16_t>(quotient);
        quotient += loadQuotient;
        remainder += loadRemainder;
        if (remainder >= 100u) {
            remainder -= 100u;
            ++quotient;
        }
    }
}

} // namespace hal
