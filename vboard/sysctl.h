// System controller model: system oscillator, crystal oscillator (HFXT), PLL, clock dividers,
// brown-out level and clock status.
//
// The ready flags are computed from time on read: the low-frequency oscillator is ready a fixed
// time after power-on, the crystal and the PLL a fixed time after they are enabled (times in
// firmware/hal/regs/sysctl_regs.h). The moments at which a flag rises are the block's events, so
// that the board can jump over a loop that polls the clock status. Virtual time always counts CPU cycles at 32 MHz; the
// oscillator frequency and dividers are held and reported, not applied to time.
// Register layout: firmware/hal/regs/sysctl_regs.h; reference: docs/registers/sysctl.md.
#pragma once

#include "vboard/peripheral.h"
#include "vboard/registers.h"

#include <cstdint>

namespace vboard {

class Sysctl : public Peripheral {
public:
    // The block's registers (registers.h).
    static const RegisterSet& registers();
    bool answersAt(uint32_t offset) const override { return registers().find(offset) != nullptr; }

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    Cycles nextEvent() const override;
    void advanceTo(Cycles now) override { processed_ = now; }
    bool pollable(uint32_t offset) const override;
    Cycles pollableUntil(uint32_t offset, uint32_t mask) const override;

    uint32_t clockStatus(Cycles now) const;
    uint32_t sysoscHz() const;
    uint32_t borLevel() const;
    bool hfxtEnabled() const;
    bool sysPllEnabled() const;
    // Division factors of the low-power bus clock and of the CPU clock.
    uint32_t ulpClockDivider() const;
    uint32_t cpuClockDivider() const;

    // When a ready flag sets (kNever while its source is off).
    Cycles lfoscReadyAt() const;
    Cycles hfclkReadyAt() const { return hfxtReadyAt_; }

private:
    uint32_t sysosc_ = 0;
    uint32_t bor_ = 0;
    uint32_t hfxt_ = 0;
    uint32_t pll_ = 0;
    uint32_t clkdiv_ = 0;
    Cycles hfxtReadyAt_ = kNever;
    Cycles pllReadyAt_ = kNever;
    Cycles processed_ = 0;
};

} // namespace vboard
