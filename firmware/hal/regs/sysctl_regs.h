// System controller: oscillators, clock dividers, brown-out level, clock status.
//
// The block is always powered and has no reset control of its own; its registers take their reset
// values at power-on only.
#pragma once

#include "hal/regs/addresses.h"

#include <cstdint>

namespace regs::sysctl {

// SYSOSCCFG: system oscillator.
inline constexpr uint32_t kSysoscCfg = 0x000;
inline constexpr uint32_t kSysoscFreqMask = 0x3u; // 0: 32 MHz (base), 1: 4 MHz
inline constexpr uint32_t kSysoscFreqBase = 0;
inline constexpr uint32_t kSysoscFreq4M = 1;

// BORCFG: brown-out reset threshold.
inline constexpr uint32_t kBorCfg = 0x004;
inline constexpr uint32_t kBorLevelMask = 0x3u; // levels 0..3

// HFXTCTL: high-frequency crystal oscillator.
inline constexpr uint32_t kHfxtCtl = 0x008;
inline constexpr uint32_t kHfxtEnable = 1u << 0;
inline constexpr uint32_t kHfxtRangeShift = 4; // 0: 4-8, 1: 8-16, 2: 16-32, 3: 32-48 MHz
inline constexpr uint32_t kHfxtRangeMask = 0x3u << kHfxtRangeShift;
inline constexpr uint32_t kHfxtStartupShift = 8; // start-up time in steps of 64 us
inline constexpr uint32_t kHfxtStartupMask = 0xFFu << kHfxtStartupShift;
inline constexpr uint32_t kHfxtMonitor = 1u << 16; // start-up monitor enable
inline constexpr uint32_t kHfxtWritableMask = kHfxtEnable | kHfxtRangeMask | kHfxtStartupMask | kHfxtMonitor;
inline constexpr uint32_t kHfxtStartupStepUs = 64;

// SYSPLLCTL: system PLL.
inline constexpr uint32_t kSysPllCtl = 0x00C;
inline constexpr uint32_t kSysPllEnable = 1u << 0;

// CLKDIV: bus and CPU clock dividers.
inline constexpr uint32_t kClkDiv = 0x010;
inline constexpr uint32_t kUlpDivShift = 0; // low-power bus clock: 0: /1, 1: /2
inline constexpr uint32_t kUlpDivMask = 0x1u << kUlpDivShift;
inline constexpr uint32_t kMdivShift = 4; // CPU clock: 0: divider off (/1), n: /(n+1)
inline constexpr uint32_t kMdivMask = 0xFu << kMdivShift;
inline constexpr uint32_t kClkDivWritableMask = kUlpDivMask | kMdivMask;

// CLKSTATUS: read only.
inline constexpr uint32_t kClkStatus = 0x020;
inline constexpr uint32_t kStatusHfclkReady = 1u << 8;  // high-frequency clock (crystal) ready
inline constexpr uint32_t kStatusSysPllReady = 1u << 9; // system PLL locked
inline constexpr uint32_t kStatusLfoscReady = 1u << 11; // low-frequency oscillator ready

// Start-up times (from power-on for the low-frequency oscillator, from enable for the others).
inline constexpr uint32_t kLfoscStartupUs = 1000;
inline constexpr uint32_t kSysPllLockUs = 50;
// The crystal is reported ready (startup field + 1) x 64 us after it is enabled.

} // namespace regs::sysctl
