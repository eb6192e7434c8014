/*
 * Holds the clock and brown-out settings as masked register copies and works out the clock status
 * from virtual time. A write that turns the crystal oscillator or the PLL on stores the moment its
 * ready flag rises. Status reads compare the present time with these moments, and nextEvent
 * reports the nearest one still ahead. advanceTo only has to move processed_, because a rising
 * flag needs no other work.
 */
#include "vboard/sysctl.h"

#include "hal/regs/sysctl_regs.h"

#include <initializer_list>

namespace vboard {

namespace s = regs::sysctl;

namespace {
constexpr RegisterDecl kSysctlRegisters[] = {
    {s::kSysoscCfg, "SYSOSCCFG", Access::ReadWrite, 0}, {s::kBorCfg, "BORCFG", Access::ReadWrite, 0},
    {s::kHfxtCtl, "HFXTCTL", Access::ReadWrite, 0},     {s::kSysPllCtl, "SYSPLLCTL", Access::ReadWrite, 0},
    {s::kClkDiv, "CLKDIV", Access::ReadWrite, 0},       {s::kClkStatus, "CLKSTATUS", Access::ReadOnly},
};
constexpr RegisterSet kRegisters{"SYSCTL", kSysctlRegisters};
} // namespace

const RegisterSet& Sysctl::registers() { return kRegisters; }

uint32_t Sysctl::read(uint32_t offset, Cycles now) {
    switch (offset) {
    case s::kSysoscCfg: return sysosc_;
    case s::kBorCfg: return bor_;
    case s::kHfxtCtl: return hfxt_;
    case s::kSysPllCtl: return pll_;
    case s::kClkDiv: return clkdiv_;
    case s::kClkStatus: return clockStatus(now);
    default: kRegisters.require(offset, false); return 0;
    }
}

void Sysctl::write(uint32_t offset, uint32_t value, Cycles now) {
    switch (offset) {
    case s::kSysoscCfg: sysosc_ = value & s::kSysoscFreqMask; break;
    case s::kBorCfg: bor_ = value & s::kBorLevelMask; break;
    case s::kHfxtCtl: {
        const bool wasOn = (hfxt_ & s::kHfxtEnable) != 0;
        hfxt_ = value & s::kHfxtWritableMask;
        if (!(hfxt_ & s::kHfxtEnable)) {
            // No present time reaches kNever, so the flag stays low, and nextEvent never picks it.
            hfxtReadyAt_ = kNever;
        } else if (!wasOn) {
            // The field holds the steps less one: a field of 2 waits 3 steps, at 32 cycles per
            // microsecond. Only the change from off to on sets the moment, so rewriting the
            // register while the crystal is enabled does not restart the wait.
            const uint32_t steps = ((hfxt_ & s::kHfxtStartupMask) >> s::kHfxtStartupShift) + 1u;
            hfxtReadyAt_ = now + microseconds(uint64_t{steps} * s::kHfxtStartupStepUs);
        }
        break;
    }
    case s::kSysPllCtl: {
        const bool wasOn = (pll_ & s::kSysPllEnable) != 0;
        pll_ = value & s::kSysPllEnable;
        if (!pll_) {
            pllReadyAt_ = kNever;
        } else if (!wasOn) {
            pllReadyAt_ = now + microseconds(s::kSysPllLockUs);
        }
        break;
    }
    case s::kClkDiv: clkdiv_ = value & s::kClkDivWritableMask; break;
    default: kRegisters.require(offset, true); break; // clock status is read only
    }
}

Cycles Sysctl::nextEvent() const {
    Cycles next = kNever;
    for (Cycles t : {lfoscReadyAt(), hfxtReadyAt_, pllReadyAt_}) {
        // A moment equal to processed_ has been handled; without the strict comparison it would be
        // reported again and again.
        if (t > processed_ && t < next) next = t;
    }
    return next;
}

bool Sysctl::pollable(uint32_t offset) const { return offset == s::kClkStatus; }

// The clock status changes when a ready flag sets.
Cycles Sysctl::pollableUntil(uint32_t offset, uint32_t /*mask*/) const {
    return offset == s::kClkStatus ? nextEvent() : kNever;
}

Cycles Sysctl::lfoscReadyAt() const { return microseconds(s::kLfoscStartupUs); }

uint32_t Sysctl::clockStatus(Cycles now) const {
    uint32_t status = 0;
    if (now >= lfoscReadyAt()) status |= s::kStatusLfoscReady;
    if (now >= hfxtReadyAt_) status |= s::kStatusHfclkReady;
    if (now >= pllReadyAt_) status |= s::kStatusSysPllReady;
    return status;
}

uint32_t Sysctl::sysoscHz() const { return sysosc_ == s::kSysoscFreq4M ? 4'000'000u : 32'000'000u; }

uint32_t Sysctl::borLevel() const { return bor_; }

bool Sysctl::hfxtEnabled() const { return (hfxt_ & s::kHfxtEnable) != 0; }

bool Sysctl::sysPllEnabled() const { return pll_ != 0; }

// The field holds the divisor less one, so 0 divides by 1 and 3 divides by 4.
uint32_t Sysctl::ulpClockDivider() const { return ((clkdiv_ & s::kUlpDivMask) >> s::kUlpDivShift) + 1u; }

uint32_t Sysctl::cpuClockDivider() const { return ((clkdiv_ & s::kMdivMask) >> s::kMdivShift) + 1u; }

} // namespace vboard
