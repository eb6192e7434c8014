// Pin multiplexer: one configuration register per slot (PINCM1 .. PINCM64), one pad per slot.
//
// The block is always powered and has no reset control of its own.
#pragma once

#include "hal/regs/addresses.h"

#include <cstdint>

namespace regs::iomux {

inline constexpr int kSlots = 64;

// Offset of the register of slot index `index` (PINCM1 is index 0).
constexpr uint32_t pincm(uint32_t index) { return index * 4u; }

// PINCM fields.
inline constexpr uint32_t kFuncShift = 0;
inline constexpr uint32_t kFuncMask = 0x3Fu << kFuncShift; // 0: none, 1: GPIO, 2..63: peripheral
inline constexpr uint32_t kInputEnable = 1u << 8;          // input buffer on
inline constexpr uint32_t kPullUp = 1u << 9;
inline constexpr uint32_t kPullDown = 1u << 10;
inline constexpr uint32_t kInvert = 1u << 11;     // input level inverted
inline constexpr uint32_t kHysteresis = 1u << 12; // stored, no electrical effect modelled
inline constexpr uint32_t kWakeUp = 1u << 13;     // stored, no effect (no sleep modes)
inline constexpr uint32_t kAnalog = 1u << 16;     // pad disconnected from all digital logic
inline constexpr uint32_t kWritableMask =
    kFuncMask | kInputEnable | kPullUp | kPullDown | kInvert | kHysteresis | kWakeUp | kAnalog;

inline constexpr uint32_t kFuncNone = 0;
inline constexpr uint32_t kFuncGpio = 1;

} // namespace regs::iomux
