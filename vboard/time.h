// Virtual time: CPU cycles of the 32 MHz core since reset.
#pragma once

#include <cstdint>
#include <limits>

namespace vboard {

using Cycles = uint64_t;

inline constexpr uint32_t kCpuHz = 32'000'000;
inline constexpr Cycles kNever = std::numeric_limits<Cycles>::max();

constexpr Cycles microseconds(uint64_t us) { return us * (kCpuHz / 1'000'000); }
constexpr Cycles milliseconds(uint64_t ms) { return ms * (kCpuHz / 1'000); }
constexpr double toSeconds(Cycles c) { return static_cast<double>(c) / kCpuHz; }

} // namespace vboard
