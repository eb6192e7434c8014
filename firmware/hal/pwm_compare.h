// Duty cycle to compare value: load x (100 - duty) / 100, truncated, without a division.
//
// The Cortex-M0+ has no divide instruction, and the library's routine took about 90 cycles of
// the ramp tick's step. A quotient by 100 is the high word of the product with
// M = ceil(2^37 / 100) = 0x51EB851F, shifted right by 5: M x 100 - 2^37 = 28 < 2^5, so this
// quotient is exact for every 32-bit dividend. The M0+ multiplies 32 x 32 bits into the low
// word only, so the high word comes from four 16 x 16-bit products, whose sums stay within 32
// bits for the dividends of compareValue (checked below).
#pragma once

#include <cstdint>

namespace hal {

namespace detail {
inline constexpr uint32_t kDiv100High = 0x51EBu; // the halves of M
inline constexpr uint32_t kDiv100Low = 0x851Fu;
inline constexpr unsigned kDiv100Shift = 5;
// Largest dividend of compareValue: a 24-bit load times 100.
inline constexpr uint32_t kDiv100MaxDividend = 0x00FFFFFFu * 100u;
// The middle sum below stays within 32 bits for every dividend up to the largest (each term
// grows with the dividend's halves, so their largest values bound it).
static_assert((kDiv100MaxDividend >> 16) * uint64_t{kDiv100Low} + 0xFFFFu * uint64_t{kDiv100High} +
                      ((0xFFFFu * uint64_t{kDiv100Low}) >> 16) <
                  (uint64_t{1} << 32),
              "the middle partial products of the quotient by 100 overflow");
} // namespace detail

// x / 100 for x up to 100 x (2^24 - 1), the dividends of compareValue.
__attribute__((always_inline)) constexpr uint32_t divideBy100(uint32_t x) {
    using namespace detail;
    const uint32_t xh = x >> 16;
    const uint32_t xl = x & 0xFFFFu;
    // x x M = xh*mh x 2^32 + (xh*ml + xl*mh) x 2^16 + xl*ml: carry the lower terms into the high word.
    const uint32_t middle = xh * kDiv100Low + xl * kDiv100High + ((xl * kDiv100Low) >> 16);
    return (xh * kDiv100High + (middle >> 16)) >> kDiv100Shift;
}

// Compare value of `duty` percent (0 to 100) on a timer with the 24-bit `load`: the output is
// high while the counter is above it, so 0 % gives the load and 100 % gives 0.
__attribute__((always_inline)) constexpr uint32_t compareValue(uint32_t load, uint8_t duty) {
    return divideBy100(load * (100u - duty));
}

} // namespace hal
