// Fixed-point arithmetic: the published results, and properties checked against exact
// references over a few million operands (fixed seeds, so every run sees the same operands).
#include "hal/fixed_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int kRandomOperands = 1'000'000;

uint64_t magnitudeOf(int32_t v) { return static_cast<uint64_t>(std::llabs(static_cast<long long>(v))); }

// The signed value of magnitude m (at most 2^31; 2^31 exists only as a negative number).
int32_t withSign(uint64_t m, bool negative) {
    if (m >= (uint64_t{1} << 31)) return kMin;
    const auto v = static_cast<int32_t>(m);
    return negative ? -v : v;
}

// Boundary operands: zero, small numbers, the format's common constants, every power of two
// and its neighbours, and the ends of the range.
std::vector<int32_t> boundaryOperands() {
    std::vector<int32_t> v{0, 1, 2, 3, 5, 7, 0x100000, 0x180000, 0x300000, 1000 << 13, kMax};
    for (int k = 1; k <= 30; ++k) {
        v.push_back(1 << k);
        v.push_back((1 << k) - 1);
        v.push_back((1 << k) + 1);
    }
    const std::size_t positives = v.size();
    for (std::size_t i = 0; i < positives; ++i) {
        if (v[i] != 0) v.push_back(-v[i]);
    }
    v.push_back(kMin);
    v.push_back(kMin + 1);
    return v;
}

// Random operands with a fixed seed. Magnitudes are drawn with a uniform bit length, so small,
// medium and large numbers are all common.
class Operands {
public:
    explicit Operands(uint64_t seed) : rng_(seed) {}

    uint64_t bits() { return rng_(); }
    uint64_t below(uint64_t n) { return bits() % n; }
    bool coin() { return (bits() & 1) != 0; }

    // A magnitude with exactly `length` significant bits (0 gives 0, 32 gives 2^31).
    uint64_t magnitudeWithLength(unsigned length) {
        if (length == 0) return 0;
        if (length >= 32) return uint64_t{1} << 31;
        const uint64_t top = uint64_t{1} << (length - 1);
        return top | (bits() & (top - 1));
    }
    uint64_t logUniformMagnitude() { return magnitudeWithLength(static_cast<unsigned>(below(33))); }
    int32_t logUniform() { return withSign(logUniformMagnitude(), coin()); }
    int32_t raw() { return static_cast<int32_t>(static_cast<uint32_t>(bits())); }

private:
    std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------------------------
// Reciprocal seed table

TEST(FixedPointTable, EveryEntryIsTheRoundedReciprocalOfItsNormalisedDivisor) {
    ASSERT_EQ(_FX6div_lookup.size(), 65u);
    for (int i = 0; i <= 64; ++i) {
        const double seed = std::floor(8192.0 / (64.5 + i) + 0.5);
        EXPECT_EQ(_FX6div_lookup[static_cast<std::size_t>(i)], static_cast<int>(seed)) << "entry " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Published results

enum class IntOp { Div20, Div13, Mpy };

struct IntCase {
    const char* what;
    IntOp op;
    int32_t a;
    int32_t b;
    int32_t expected;
};

int32_t apply(IntOp op, int32_t a, int32_t b) {
    switch (op) {
    case IntOp::Div20: return _FX20div(a, b);
    case IntOp::Div13: return _FX13div(a, b);
    case IntOp::Mpy: return _FX20mpy(a, b);
    }
    return 0;
}

TEST(FixedPointEdgeCases, IntegerResults) {
    const IntCase cases[] = {
        {"1/3", IntOp::Div20, 0x100000, 0x300000, 349525},
        {"-1/3", IntOp::Div20, -0x100000, 0x300000, -349525},
        {"1/-3", IntOp::Div20, 0x100000, -0x300000, -349525},
        {"-1/-3", IntOp::Div20, -0x100000, -0x300000, 349525},
        {"1/1 is one below 1.0", IntOp::Div20, 0x100000, 0x100000, 1048575},
        {"7/2", IntOp::Div20, 0x700000, 0x200000, 3670015},
        {"0 / 0", IntOp::Div20, 0, 0, kMax},
        {"1 / 0", IntOp::Div20, 1, 0, kMax},
        {"-1 / 0", IntOp::Div20, -1, 0, kMax},
        {"1.0 / 0", IntOp::Div20, 0x100000, 0, kMax},
        {"-1.0 / 0", IntOp::Div20, -0x100000, 0, kMax},
        {"max / 0", IntOp::Div20, kMax, 0, kMax},
        {"min / 0", IntOp::Div20, kMin, 0, kMax},
        {"max / raw 1 saturates", IntOp::Div20, kMax, 1, kMax},
        {"-max / raw 1 saturates negative", IntOp::Div20, -kMax, 1, kMin},
        {"0 / -5", IntOp::Div20, 0, -5, 0},
        {"3.3 V / 1 V in Q13", IntOp::Div13, 3300 << 13, 1000 << 13, 27033},
        {"Q13: 0 / 0", IntOp::Div13, 0, 0, kMax},
        {"Q13: min / 0", IntOp::Div13, kMin, 0, kMax},
        {"Q13: -1 / 0", IntOp::Div13, -1, 0, kMax},
        {"1.0 x 1.5", IntOp::Mpy, 0x100000, 0x180000, 0x180000},
        {"raw -1 x raw 1 rounds down", IntOp::Mpy, -1, 1, -1},
        {"max x max wraps", IntOp::Mpy, kMax, kMax, -4096},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(apply(c.op, c.a, c.b), c.expected) << c.what;
    }
}

struct FloatCase {
    const char* what;
    int32_t a;
    float expected;
};

TEST(FixedPointEdgeCases, ConversionToFloat) {
    const FloatCase cases[] = {
        {"zero is +0.0", 0, 0.0f},
        {"1.0", 0x100000, 1.0f},
        {"-1.0", -0x100000, -1.0f},
        {"ADC full scale, 3300 mV", 27033 << 7, 3.2999267578125f},
        {"largest value rounds up to 2048", kMax, 2048.0f},
        {"most negative value", kMin, -2048.0f},
        {"smallest step", 1, 0x1p-20f},
        {"tie rounds away from zero", 0x1000001, 16.0000019073486328125f},
        {"negative tie rounds away from zero", -0x1000001, -16.0000019073486328125f},
        {"tie that carries into the exponent", 0x7FFFFFC0, 2048.0f},
        {"just below that tie", 0x7FFFFFBF, 2047.9998779296875f},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(std::bit_cast<uint32_t>(_FX20toF(c.a)), std::bit_cast<uint32_t>(c.expected))
            << c.what << ": got " << _FX20toF(c.a);
    }
}

// ---------------------------------------------------------------------------------------------
// Divisions: accuracy, saturation and sign over random and boundary operands

struct Format {
    const char* name;
    int q; // fraction bits
    int32_t (*divide)(int32_t, int32_t);
    uint64_t seed;
};

// Judges one division result from the exact quotient. Returns an empty string when the result
// is acceptable, else why not.
std::string judgeQuotient(const Format& f, int32_t a, int32_t b, int32_t got) {
    if (b == 0) return got == kMax ? "" : "division by zero must give 0x7FFFFFFF";
    const bool negative = (a < 0) != (b < 0);
    const int32_t saturated = negative ? kMin : kMax;
    const uint64_t A = magnitudeOf(a);
    const uint64_t B = magnitudeOf(b);
    const uint64_t exact = (A << f.q) / B; // |a| * 2^Q / |b| truncated; below 2^52

    // Normalising doubles the divisor, and the dividend with it, up to at least 2^30; a dividend
    // that reaches 2^(62-Q) on the way means a quotient beyond 2^31 and saturates at once.
    const int shifts = B < (uint64_t{1} << 30) ? 30 - (std::bit_width(B) - 1) : 0;
    const bool saturatesOnNormalising = shifts > 0 && (A << shifts) >= (uint64_t{1} << (62 - f.q));

    constexpr uint64_t kLimit = uint64_t{1} << 31;
    const int64_t value = got;
    const int64_t mag = negative ? -value : value;
    const bool close = mag >= 0 && std::llabs(mag - static_cast<int64_t>(exact)) <= 2;

    if (saturatesOnNormalising) {
        return got == saturated ? "" : "quotient beyond the range on normalising must saturate";
    }
    if (exact >= kLimit + 2) {
        return got == saturated ? "" : "quotient of 2^31 + 2 or more must saturate";
    }
    if (exact + 3 <= kLimit) {
        return close ? "" : "result not within 2 of the exact quotient";
    }
    // Within 2 of 2^31 the approximation decides: either saturated or a close in-range result.
    return got == saturated || close ? "" : "result near 2^31 neither saturated nor close";
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

// The reciprocal division written out once more, directly from its definition and independently
// of the firmware's code: the shift count from the divisor's bit length, the seed from the
// floating-point formula. The results are fixed bit for bit, not only to within 2.
int32_t referenceDivide(int q, int32_t a, int32_t b) {
    if (b == 0) return kMax;
    const bool negative = (a < 0) != (b < 0);
    const int32_t saturated = negative ? kMin : kMax;
    const auto mulHigh = [](uint64_t x, uint64_t y) { return (x * y >> 31) & 0xFFFFFFFFu; };
    const uint64_t B = magnitudeOf(b);
    const int shifts = B < (uint64_t{1} << 30) ? std::countl_zero(static_cast<uint32_t>(B)) - 1 : 0;
    const uint64_t normalised = B << shifts;
    const uint64_t N = magnitudeOf(a) << shifts;
    if (N >= (uint64_t{1} << (62 - q))) return saturated;
    const uint64_t D = N >> (30 - q);
    const double index = static_cast<double>((normalised >> 24) - 64);
    uint64_t g = static_cast<uint64_t>(std::floor(8192.0 / (64.5 + index) + 0.5)) << 24;
    for (int step = 0; step < 3; ++step) {
        const uint64_t t = ((uint64_t{1} << 32) - 2 * mulHigh(g, normalised)) & 0xFFFFFFFFu;
        g = mulHigh(t, g);
    }
    const uint64_t r = mulHigh(g, D);
    if (r >= (uint64_t{1} << 31)) return saturated;
    return negative ? -static_cast<int32_t>(r) : static_cast<int32_t>(r);
}

class DivisionProperties : public ::testing::TestWithParam<Format> {
protected:
    // Checks (a, b) and, where both operands can be negated, all four sign combinations against
    // each other. Returns false once ten faults have been reported, to end the run.
    bool check(int32_t a, int32_t b) {
        const Format& f = GetParam();
        const int32_t got = f.divide(a, b);
        if (const std::string why = judgeQuotient(f, a, b, got); !why.empty()) {
            return fail(a, b, got, why);
        }
        if (const int32_t expected = referenceDivide(f.q, a, b); got != expected) {
            return fail(a, b, got, "differs from the reference algorithm's " + std::to_string(expected));
        }
        if (a == kMin || b == kMin || b == 0) return true;

        const int32_t A = a < 0 ? -a : a;
        const int32_t B = b < 0 ? -b : b;
        const int32_t positive = f.divide(A, B);
        const int32_t bothNegated = f.divide(-A, -B);
        const int32_t dividendNegated = f.divide(-A, B);
        const int32_t divisorNegated = f.divide(A, -B);
        if (bothNegated != positive) return fail(-A, -B, bothNegated, "sign: (-a)/(-b) != a/b");
        if (dividendNegated != divisorNegated) {
            return fail(-A, B, dividendNegated, "sign: (-a)/b != a/(-b)");
        }
        // Only the saturated values differ by one unit in magnitude.
        const bool mirrored = dividendNegated == -positive || (positive == kMax && dividendNegated == kMin);
        if (!mirrored) return fail(-A, B, dividendNegated, "sign: (-a)/b is not -(a/b)");
        return true;
    }

    bool fail(int32_t a, int32_t b, int32_t got, const std::string& why) {
        ADD_FAILURE() << GetParam().name << "(" << a << ", " << b << ") = " << got << ": " << why;
        return ++failures_ < 10;
    }

private:
    int failures_ = 0;
};

TEST_P(DivisionProperties, BoundaryOperandPairs) {
    const std::vector<int32_t> values = boundaryOperands();
    for (int32_t a : values) {
        for (int32_t b : values) {
            if (!check(a, b)) return;
        }
    }
}

TEST_P(DivisionProperties, RandomOperandPairs) {
    const Format& f = GetParam();
    Operands rng(f.seed);
    for (int n = 0; n < kRandomOperands; ++n) {
        int32_t a = 0;
        int32_t b = 0;
        switch (rng.below(8)) {
        case 0: // raw 32-bit words
            a = rng.raw();
            b = rng.raw();
            break;
        case 1: { // quotient within a few units of 2^31, where saturation begins
            const uint64_t B = 1 + rng.below(uint64_t{1} << f.q);
            const uint64_t target = (uint64_t{1} << 31) - 4 + rng.below(9);
            const uint64_t A = std::min((target * B + rng.below(uint64_t{1} << f.q)) >> f.q, uint64_t{1} << 31);
            a = withSign(A, rng.coin());
            b = withSign(B, rng.coin());
            break;
        }
        case 2: { // dividend at the threshold of saturation on normalising, 2^(62-Q) / 2^shifts
            const unsigned length = 1 + static_cast<unsigned>(rng.below(static_cast<uint64_t>(f.q)));
            const uint64_t B = rng.magnitudeWithLength(length);
            const uint64_t threshold = uint64_t{1} << (31 - f.q + static_cast<int>(length));
            const uint64_t A = std::min(threshold - 3 + rng.below(7), uint64_t{1} << 31);
            a = withSign(A, rng.coin());
            b = withSign(B, rng.coin());
            break;
        }
        case 3: { // divisor at an edge of a seed-table interval, at any scale
            const uint64_t edge = (64 + rng.below(65)) << 24;
            uint64_t B = std::min(edge - 2 + rng.below(5), uint64_t{1} << 31) >> rng.below(31);
            if (B == 0) B = 1;
            a = rng.logUniform();
            b = withSign(B, rng.coin());
            break;
        }
        case 4: // tiny divisors with large dividends
            a = withSign((uint64_t{1} << 31) - rng.below(uint64_t{1} << 12), rng.coin());
            b = withSign(1 + rng.below(16), rng.coin());
            break;
        case 5: { // dividend and divisor of about the same size: quotients near 1.0
            const uint64_t A = std::max<uint64_t>(rng.logUniformMagnitude(), 3);
            a = withSign(A, rng.coin());
            b = withSign(A - 2 + rng.below(5), rng.coin());
            break;
        }
        default:
            a = rng.logUniform();
            b = rng.logUniform();
            break;
        }
        if (!check(a, b)) return;
    }
}

std::string formatName(const ::testing::TestParamInfo<Format>& param) { return param.param.name + 1; }

INSTANTIATE_TEST_SUITE_P(Formats, DivisionProperties,
                         ::testing::Values(Format{"_FX20div", 20, _FX20div, 0x20d1f},
                                           Format{"_FX13div", 13, _FX13div, 0x13d1f}),
                         formatName);

// ---------------------------------------------------------------------------------------------
// Multiplication against the exact product

int32_t exactProduct(int32_t a, int32_t b) {
    const int64_t p = static_cast<int64_t>(a) * b;
    constexpr int64_t kOne = int64_t{1} << 20;
    int64_t q = p / kOne;                                                         // toward zero ...
    if (p % kOne != 0 && p < 0) --q;                                              // ... then toward minus infinity
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q))); // low 32 bits
}

TEST(FixedPointMultiply, MatchesTheExactProductRoundedDownAndWrapped) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const std::vector<int32_t> values = boundaryOperands();
    for (int32_t a : values) {
        for (int32_t b : values) pairs.emplace_back(a, b);
    }
    Operands rng(0x3b7);
    for (int n = 0; n < kRandomOperands; ++n) {
        if (rng.coin()) {
            pairs.emplace_back(rng.logUniform(), rng.logUniform());
        } else {
            pairs.emplace_back(rng.raw(), rng.raw());
        }
    }
    int failures = 0;
    for (const auto& [a, b] : pairs) {
        const int32_t expected = exactProduct(a, b);
        const int32_t got = _FX20mpy(a, b);
        if (got != expected) {
            ADD_FAILURE() << "_FX20mpy(" << a << ", " << b << ") = " << got << ", expected " << expected;
            if (++failures >= 10) return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion to float against an exact reference

// a / 2^20 rounded to 24 significant bits, ties away from zero, through exact double arithmetic.
float referenceFloat(int32_t a) {
    if (a == 0) return 0.0f;
    int exponent = 0;
    const double fraction = std::frexp(std::ldexp(static_cast<double>(a), -20), &exponent); // |f| in [0.5, 1)
    const double rounded = std::round(std::ldexp(fraction, 24));   // std::round: halves away from zero
    return static_cast<float>(std::ldexp(rounded, exponent - 24)); // at most 24 bits: exact
}

TEST(FixedPointToFloat, MatchesRoundingToNearestWithTiesAwayFromZero) {
    std::vector<int32_t> values = boundaryOperands();
    Operands rng(0xf10a7);
    for (int n = 0; n < kRandomOperands; ++n) {
        const bool negative = rng.coin();
        switch (rng.below(4)) {
        case 0: { // exact ties and their neighbours: 25 to 31 significant bits, half an ulp below
            const unsigned length = 25 + static_cast<unsigned>(rng.below(7));
            const uint64_t kept = rng.bits() % 2 == 0 ? 0xFFFFFF : (0x800000 | (rng.bits() & 0x7FFFFF));
            const uint64_t tie = (kept << (length - 24)) | (uint64_t{1} << (length - 25));
            values.push_back(withSign(tie - 1 + rng.below(3), negative));
            break;
        }
        case 1: values.push_back(rng.raw()); break;
        default: values.push_back(rng.logUniform()); break;
        }
    }
    int failures = 0;
    for (int32_t a : values) {
        const uint32_t expected = std::bit_cast<uint32_t>(referenceFloat(a));
        const uint32_t got = std::bit_cast<uint32_t>(_FX20toF(a));
        if (got != expected) {
            ADD_FAILURE() << "_FX20toF(" << a << ") = " << std::hexfloat << _FX20toF(a) << ", expected "
                          << referenceFloat(a);
            if (++failures >= 10) return;
        }
    }
}

} // namespace
