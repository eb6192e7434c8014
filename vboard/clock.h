// The functional clock of a block with the clock-select and divider registers
// (firmware/hal/regs/clock_regs.h: the SPI controller and the timers), in CPU cycles at 32 MHz.
#pragma once

#include "hal/regs/clock_regs.h"

#include <cstdint>

namespace vboard {

// CPU cycles per functional clock tick, as num / den: the source's period times the divider.
// A block with no source selected does not count; callers check that first.
struct ClockPeriod {
    uint64_t num;
    uint64_t den;
};

constexpr ClockPeriod functionalClockPeriod(uint32_t clkSel, uint32_t clkDiv) {
    namespace c = regs::clock;
    ClockPeriod p{15625, 16}; // LFCLK, 32.768 kHz: 976.5625 cycles
    if (clkSel & c::kClkSelBusclk) {
        p = {1, 1};
    } else if (clkSel & c::kClkSelMfclk) {
        p = {8, 1};
    }
    p.num *= (clkDiv & c::kClkDivMask) + 1;
    return p;
}

} // namespace vboard
