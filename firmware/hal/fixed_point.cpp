#include "hal/fixed_point.h"

namespace {

// floor(x * y / 2^31) modulo 2^32, from the full 64-bit product.
inline uint32_t mulHigh31(uint32_t x, uint32_t y) {
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * y) >> 31);
}

inline uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Table-seeded Newton-Raphson division shared by both formats (Q fraction bits, s = 30 - Q).
// The divisor is normalised to B in [2^30, 2^31] (the dividend N doubling with it), the table
// seeds g ~ 2^61 / B, three steps g <- g * (2 - g * B / 2^61) refine it, and g * (N / 2^s) / 2^31
// ~ N * 2^Q / B is the quotient's magnitude. Every step truncates, so results may be up to two
// units off the exact quotient; they are nevertheless fixed bit for bit.
int32_t divide(int32_t a, int32_t b, unsigned s) {
    if (b == 0) return 0x7FFFFFFF;
    const bool negative = (a < 0) != (b < 0);
    const int32_t saturated = negative ? static_cast<int32_t>(0x80000000u) : 0x7FFFFFFF;

    // The dividend N = A * 2^k, 64 bits wide, is held in two halves: shifts of a 64-bit value
    // by a variable amount would call a runtime helper on the target.
    uint32_t B = magnitude(b);
    uint32_t high = 0;
    uint32_t low = magnitude(a);
    while (B < (1u << 30)) {
        B <<= 1;
        high = (high << 1) | (low >> 31);
        low <<= 1;
    }
    if (high >= (1u << s)) return saturated; // N >= 2^(32+s): the quotient is beyond 2^31
    const uint32_t D = (high << (32 - s)) | (low >> s);

    uint32_t g = static_cast<uint32_t>(_FX6div_lookup[(B >> 24) - 64u]) << 24;
    for (int k = 0; k < 3; ++k) {
        uint32_t t = mulHigh31(g, B);
        t = 0u - 2u * t;
        g = mulHigh31(t, g);
    }
    const uint32_t r = mulHigh31(g, D);
    if (r >= 0x80000000u) return saturated;
    return negative ? -static_cast<int32_t>(r) : static_cast<int32_t>(r);
}

} // namespace

_fx20 _FX20mpy(int32_t a, int32_t b) {
    const int64_t p = static_cast<int64_t>(a) * b;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 20)));
}

_fx20 _FX20div(int32_t a, int32_t b) { return divide(a, b, 10); }

_fx13 _FX13div(int32_t a, int32_t b) { return divide(a, b, 17); }

float _FX20toF(int32_t a) {
    if (a == 0) return 0.0f;
    const uint32_t m = magnitude(a);
    const int p = 31 - __builtin_clz(m);
    uint32_t exponent = static_cast<uint32_t>(107 + p);
    const uint32_t shifted = m << (31 - p);
    const uint32_t rounded = shifted + 0x80u;
    uint32_t mantissa;
    if (rounded < shifted) { // carried out of bit 31
        mantissa = 0;
        ++exponent;
    } else {
        mantissa = (rounded >> 8) & 0x7FFFFFu;
    }
    const uint32_t bits = (a < 0 ? 0x80000000u : 0u) | (exponent << 23) | mantissa;
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}
