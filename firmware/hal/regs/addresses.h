// Base addresses of the microcontroller's register blocks and their interrupt lines.
//
// Every block spans kBlockSize bytes. Every peripheral block except IOMUX and SYSCTL has the
// power-enable register at kPwrEnOffset and the reset-control register at kRstCtlOffset.
// Plain constants, shared by the firmware's peripheral operations and the virtual board.
#pragma once

#include <cstdint>

namespace regs {

inline constexpr uint32_t kBlockSize = 0x2000u;

inline constexpr uint32_t kGpioABase = 0x40000000u;
inline constexpr uint32_t kGpioBBase = 0x40002000u;
inline constexpr uint32_t kIomuxBase = 0x40004000u;
inline constexpr uint32_t kSysctlBase = 0x40006000u;
inline constexpr uint32_t kTimA0Base = 0x40010000u;
inline constexpr uint32_t kTimA1Base = 0x40012000u;
inline constexpr uint32_t kTimG0Base = 0x40014000u;
inline constexpr uint32_t kTimG8Base = 0x40016000u;
inline constexpr uint32_t kSpi1Base = 0x40020000u;
inline constexpr uint32_t kAdc1Base = 0x40030000u;
inline constexpr uint32_t kMathAclBase = 0x40040000u;

// Arm architectural interrupt controller (set-enable .. clear-pending, 0x200 bytes).
inline constexpr uint32_t kNvicBase = 0xE000E100u;

// Power and reset, common to every peripheral block (not IOMUX, not SYSCTL).
inline constexpr uint32_t kPwrEnOffset = 0x800u;  // PWREN
inline constexpr uint32_t kRstCtlOffset = 0x804u; // RSTCTL
inline constexpr uint32_t kPwrEnEnable = 1u << 0; // PWREN: block powered
inline constexpr uint32_t kRstCtlReset = 1u << 0; // RSTCTL: write 1 to reset the block

// Interrupt lines.
inline constexpr int kAdc1Irq = 5;
inline constexpr int kTimG0Irq = 16;

} // namespace regs
