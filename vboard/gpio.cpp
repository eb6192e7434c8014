/*
 * Models one GPIO port as two words, output level and output enable, behind a power switch.
 * Register writes that alter either word end in `set`, which stores the new pair and tells the
 * connected listener which lines moved. Input data is not stored: a DIN read asks the input source
 * at that moment, and gives 0 when none is connected.
 */
#include "vboard/gpio.h"

#include "hal/regs/gpio_regs.h"

namespace vboard {

namespace g = regs::gpio;

namespace {
constexpr RegisterDecl kGpioRegisters[] = {
    {g::kDout, "DOUT", Access::ReadWrite, 0},    {g::kDoutSet, "DOUTSET", Access::WriteOnly},
    {g::kDoutClr, "DOUTCLR", Access::WriteOnly}, {g::kDoe, "DOE", Access::ReadWrite, 0},
    {g::kDoeSet, "DOESET", Access::WriteOnly},   {g::kDoeClr, "DOECLR", Access::WriteOnly},
    {g::kDin, "DIN", Access::ReadOnly},          {g::kPwrEn, "PWREN", Access::ReadWrite, 0},
    {g::kRstCtl, "RSTCTL", Access::WriteOnly},
};
constexpr RegisterSet kRegisters{"GPIO", kGpioRegisters};
} // namespace

const RegisterSet& Gpio::registers() { return kRegisters; }

uint32_t Gpio::read(uint32_t offset, Cycles now) {
    // Answered before the power check, so firmware can read the power state of a port that is off.
    if (offset == g::kPwrEn) return powered_ ? regs::kPwrEnEnable : 0u;
    if (!powered_) {
        kRegisters.require(offset, false);
        return 0;
    }
    switch (offset) {
    case g::kDout: return dout_;
    case g::kDoe: return doe_;
    case g::kDin: return input_ != nullptr ? input_(inputContext_, now) : 0u;
    default: kRegisters.require(offset, false); return 0; // the write-only registers read 0
    }
}

void Gpio::write(uint32_t offset, uint32_t value, Cycles now) {
    // A line set or cleared, the writes of every frame select, first; the same level again
    // changes nothing.
    if ((offset == g::kDoutSet || offset == g::kDoutClr) && powered_) {
        // With `dout_` 0b0101, writing 0b0011 gives 0b0111 through DOUTSET and 0b0100 through
        // DOUTCLR.
        const uint32_t dout = offset == g::kDoutSet ? dout_ | value : dout_ & ~value;
        if (dout != dout_) set(now, dout, doe_);
        return;
    }
    writeRegister(offset, value, now);
}

void Gpio::writeRegister(uint32_t offset, uint32_t value, Cycles now) {
    if (offset == g::kPwrEn) {
        powered_ = (value & regs::kPwrEnEnable) != 0;
        // A block without power loses its state: its registers return to their reset values.
        if (!powered_) set(now, 0, 0);
        return;
    }
    if (offset == g::kRstCtl) {
        // A reset clears both words but leaves `powered_` as it was.
        if (value & regs::kRstCtlReset) set(now, 0, 0);
        return;
    }
    if (!powered_) {
        kRegisters.require(offset, true);
        return;
    }
    switch (offset) {
    case g::kDout: set(now, value, doe_); break;
    case g::kDoutSet: set(now, dout_ | value, doe_); break;
    case g::kDoutClr: set(now, dout_ & ~value, doe_); break;
    case g::kDoe: set(now, dout_, value); break;
    case g::kDoeSet: set(now, dout_, doe_ | value); break;
    case g::kDoeClr: set(now, dout_, doe_ & ~value); break;
    default: kRegisters.require(offset, true); break; // DIN ignores writes
    }
}

void Gpio::set(Cycles now, uint32_t dout, uint32_t doe) {
    // A level going 0b001 to 0b011 while the enable goes 0b100 to 0 gives `changed` 0b110. Both
    // words are stored before the hook is called, because the pin multiplexer reads the levels
    // back from the port.
    const uint32_t changed = (dout ^ dout_) | (doe ^ doe_);
    dout_ = dout;
    doe_ = doe;
    if (changed != 0 && outputs_ != nullptr) outputs_(outputsContext_, now, changed);
}

} // namespace vboard
