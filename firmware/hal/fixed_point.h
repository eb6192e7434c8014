// Signed 32-bit fixed-point numbers: _fx20 (20 fraction bits) for the driver's physical
// quantities, _fx13 (13 fraction bits) for ADC voltages.
#pragma once

#include <array>
#include <cstdint>

using _fx20 = int32_t;
using _fx13 = int32_t;

// Seed of the divisions' reciprocal: entry i is 64 / ((64.5 + i) / 128), rounded to nearest,
// floor(8192 / (64.5 + i) + 0.5), computed in integers with numerator and denominator doubled.
inline constexpr std::array<uint8_t, 65> _FX6div_lookup = [] {
    std::array<uint8_t, 65> t{};
    for (uint32_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<uint8_t>((2u * 16384u + 129u + 2u * i) / (2u * (129u + 2u * i)));
    }
    return t;
}();
static_assert(_FX6div_lookup[0] == 127 && _FX6div_lookup[1] == 125 && _FX6div_lookup[2] == 123 &&
              _FX6div_lookup[3] == 121 && _FX6div_lookup[4] == 120 && _FX6div_lookup[5] == 118);
static_assert(_FX6div_lookup[63] == 64 && _FX6div_lookup[64] == 64);

_fx20 _FX20mpy(int32_t a, int32_t b);
_fx20 _FX20div(int32_t a, int32_t b);
_fx13 _FX13div(int32_t a, int32_t b);
float _FX20toF(int32_t a);
