// GPIO port register block (ports A and B, 32 lines each; bit n is line n).
#pragma once

#include "hal/regs/addresses.h"

#include <cstdint>

namespace regs::gpio {

inline constexpr uint32_t kDout = 0x000;    // RW  output data
inline constexpr uint32_t kDoutSet = 0x004; // W   1 bits drive their lines high; 0 bits leave them
inline constexpr uint32_t kDoutClr = 0x008; // W   1 bits drive their lines low; 0 bits leave them
inline constexpr uint32_t kDoe = 0x010;     // RW  output enable
inline constexpr uint32_t kDoeSet = 0x014;  // W   1 bits switch their output drivers on
inline constexpr uint32_t kDoeClr = 0x018;  // W   1 bits switch their output drivers off
inline constexpr uint32_t kDin = 0x020;     // R   input data, the pads' levels (input-enabled lines)
inline constexpr uint32_t kPwrEn = kPwrEnOffset;
inline constexpr uint32_t kRstCtl = kRstCtlOffset;

inline constexpr int kLines = 32;

} // namespace regs::gpio
