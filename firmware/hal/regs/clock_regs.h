// The clock-select and divider block at the head of the SPI controller's and every timer's
// register block: a source (one of three bits) and a divider of 1 to 8 give the block's
// functional clock. Reference: docs/registers/spi.md, docs/registers/timer.md.
#pragma once

#include <cstdint>

namespace regs::clock {

// CLKSEL: the clock source (one of the bits; none selected stops the clock).
inline constexpr uint32_t kClkSel = 0x000;
inline constexpr uint32_t kClkSelLfclk = 1u << 1;  // 32.768 kHz
inline constexpr uint32_t kClkSelMfclk = 1u << 2;  // 4 MHz
inline constexpr uint32_t kClkSelBusclk = 1u << 3; // 32 MHz
inline constexpr uint32_t kClkSelMask = kClkSelLfclk | kClkSelMfclk | kClkSelBusclk;

// CLKDIV: divide the selected clock by RATIO + 1 (1..8).
inline constexpr uint32_t kClkDiv = 0x004;
inline constexpr uint32_t kClkDivMask = 0x7u;

} // namespace regs::clock
