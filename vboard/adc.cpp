/*
 * Models the converter by computed times instead of clock ticks. Register writes and channel
 * events arm or start a conversion, start() works out when it will end, and advanceTo() calls
 * finish() at that time to store the result, choose the next memory and raise interrupts. These
 * paths share state_, memory_ and next_, and next_ is kNever in every state but Converting.
 */
#include "vboard/adc.h"

#include "hal/regs/adc_regs.h"
#include "vboard/board.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace vboard {

namespace a = regs::adc;

namespace {
// Indexed by the divider field of CTL0; the steps are not all powers of two, so field value 5
// divides by 24.
constexpr std::array<uint32_t, 8> kDividers{1, 2, 4, 8, 16, 24, 32, 48};
} // namespace

Adc::Adc(Board& board, std::string name, int irqLine) : board_(board), name_(std::move(name)), irqLine_(irqLine) {}

// at() throws for a channel outside 0..31, also for a negative one, which becomes a huge index.
void Adc::setAnalogSource(int channel, Source volts) { sources_.at(static_cast<size_t>(channel)) = std::move(volts); }

// ---------------------------------------------------------------- timing

// Every source of the sample clock runs at 32 MHz on this board, the CPU's clock.
Cycles Adc::sampleClockCycles() const { return kDividers[(ctl0_ & a::kSclkDivMask) >> a::kSclkDivShift]; }

int Adc::resultBits() const {
    switch ((ctl2_ & a::kResMask) >> a::kResShift) {
    case 1: return 10;
    case 2: return 8;
    default: return 12;
    }
}

Cycles Adc::sampleClocks(int memory) const {
    // A bit in the memory's control word picks one of the two shared sample times; a time of 0
    // counts as one clock.
    const uint32_t reg = (memCtl_[static_cast<size_t>(memory)] & a::kSampleTime1) ? 1 : 0;
    return std::max<uint32_t>(1, scomp_[reg]);
}

// With a sample time of 4 clocks, 12 bits and a divider of 2, this is (4 + 12) * 2 = 32 cycles.
Cycles Adc::conversionCycles(int memory) const {
    return (sampleClocks(memory) + static_cast<Cycles>(resultBits())) * sampleClockCycles();
}

// ---------------------------------------------------------------- conversions

uint16_t Adc::convert(double volts) const {
    const int bits = resultBits();
    // Full scale is the largest code, 4095 for 12 bits; half the reference gives 2047.5, which
    // rounds to 2048.
    const double full = static_cast<double>((1u << bits) - 1u);
    uint32_t code = 0;
    if (volts > 0) { // also false for NaN
        const double x = std::round(volts / a::kReferenceVolts * full);
        // The limit is applied while x is still a double, because converting an out-of-range value
        // to an integer is undefined.
        code = x >= full ? (1u << bits) - 1u : static_cast<uint32_t>(x);
    }
    // Signed results are left-aligned with the top bit flipped: for 12 bits, code 0 becomes
    // 0x8000, 2048 becomes 0 and 4095 becomes 0x7FF0.
    if (ctl2_ & a::kDfSigned) return static_cast<uint16_t>((code << (16 - bits)) ^ 0x8000u);
    return static_cast<uint16_t>(code);
}

// Fixes both times from the present settings, so a later change of divider or sample time does not
// move a conversion already running.
void Adc::start(int memory, Cycles t) {
    memory_ = memory;
    state_ = State::Converting;
    sampleAt_ = t + sampleClocks(memory) * sampleClockCycles();
    next_ = t + conversionCycles(memory);
}

int Adc::nextMemory(int memory, bool& endOfRun) const {
    // The remainder keeps the index inside the memory arrays: a field value of 13 would mean
    // memory 1.
    const int first = static_cast<int>((ctl2_ & a::kStartAddMask) >> a::kStartAddShift) % kMemories;
    const int last = static_cast<int>((ctl2_ & a::kEndAddMask) >> a::kEndAddShift) % kMemories;
    endOfRun = false;
    switch (ctl1_ & a::kConseqMask) {
    case a::kConseqSingle: endOfRun = true; return memory;
    case a::kConseqRepeatSingle: return memory;
    case a::kConseqSequence:
        // Comparing with >= also ends a run whose start lies above its end: start 5 with end 3
        // converts memory 5 alone. The caller ignores the returned index when the run ends, so
        // memory + 1 is never used past the last memory.
        if (memory >= last) endOfRun = true;
        return memory + 1;
    default: return memory >= last ? first : memory + 1; // repeated sequence
    }
}

void Adc::finish(Cycles t) {
    const int m = memory_;
    const size_t i = static_cast<size_t>(m);
    const uint32_t chan = memCtl_[i] & a::kChanSelMask;
    const Source& src = sources_[chan];
    // The source is asked for its value at the end of the sample time, which lies before t; an
    // input without a source counts as 0 V.
    res_[i] = convert(src ? src(sampleAt_) : 0.0);
    ++conversions_;
    const uint32_t bit = 1u << m;
    uint32_t raised = a::intMemRes(m);
    // Tested before the bit is set again: the previous result was never read and has just been
    // overwritten.
    if (unread_ & bit) raised |= a::kIntOverflow;
    unread_ |= bit;
    loaded_ |= bit;

    bool endOfRun = false;
    const int next = nextMemory(m, endOfRun);
    if (endOfRun) {
        // A single conversion or a sequence without repeat disables itself at its end.
        ctl0_ &= ~a::kEnc;
        state_ = State::Off;
        next_ = kNever;
    } else if (memCtl_[i] & a::kTrigNext) {
        // The flag of the memory just finished decides whether its successor waits for a trigger
        // of its own.
        memory_ = next;
        state_ = State::WaitTrigger;
        next_ = kNever;
    } else {
        // Starts at the end of this conversion, not at the time advanceTo() is heading for, so a
        // run keeps exact spacing over a long step.
        start(next, t);
    }
    raise(raised);
}

void Adc::trigger(uint8_t channel, Cycles t) {
    // Subscriptions are never withdrawn, so events of a channel selected earlier still arrive and
    // are dropped here.
    if (!powered_ || channel != fsub_ || !(ctl1_ & a::kTrigEvent)) return;
    advanceTo(t); // a conversion that ends at t ends before the trigger is taken
    if (state_ == State::WaitTrigger) {
        start(memory_, t);
    } else if (state_ == State::Converting) {
        raise(a::kIntTrigOverflow);
    }
}

void Adc::advanceTo(Cycles now) {
    // One step may cover many conversions. Each takes at least 9 cycles (one sample clock and 8
    // bits at divider 1), so the loop always gets past now.
    while (next_ <= now) {
        if (state_ == State::Converting) {
            finish(next_);
        } else {
            next_ = kNever;
        }
    }
}

// ---------------------------------------------------------------- interrupts

void Adc::raise(uint32_t bits) {
    ris_ |= bits;
    updateLine();
}

// The line is requested while an enabled interrupt is pending.
void Adc::updateLine() {
    if ((ris_ & imask_) != 0 && irqLine_ >= 0) board_.pendIrq(irqLine_);
}

// ---------------------------------------------------------------- registers

void Adc::resetRegisters() {
    // Power, analog sources, the conversion count and subscribed_ are kept. subscribed_ has to
    // survive, since the board still holds the callbacks and clearing it would subscribe a second
    // time.
    clkCfg_ = ctl0_ = ctl1_ = ctl2_ = fsub_ = imask_ = ris_ = 0;
    scomp_.fill(0);
    memCtl_.fill(0);
    res_.fill(0);
    loaded_ = unread_ = 0;
    state_ = State::Off;
    memory_ = 0;
    next_ = kNever;
}

bool Adc::pollable(uint32_t offset) const {
    return offset != a::kIidx && !(offset >= a::memRes(0) && offset < a::memRes(kMemories));
}

namespace {
// Declares which offsets exist, for answersAt() and the checks in read() and write(). What a
// register does is coded in those two, so a new one needs an entry here and a case there.
constexpr RegisterDecl kAdcRegisters[] = {
    {a::kClkCfg, "CLKCFG", Access::ReadWrite, 0},
    {a::kCtl0, "CTL0", Access::ReadWrite, 0},
    {a::kCtl1, "CTL1", Access::ReadWrite, 0},
    {a::kCtl2, "CTL2", Access::ReadWrite, 0},
    {a::kScomp0, "SCOMP0", Access::ReadWrite, 0},
    {a::kScomp1, "SCOMP1", Access::ReadWrite, 0},
    {a::kFsub, "FSUB", Access::ReadWrite, 0},
    {a::kStatus, "STATUS", Access::ReadOnly, 0},
    {a::kIidx, "IIDX", Access::ReadToClear, 0},
    {a::kImask, "IMASK", Access::ReadWrite, 0},
    {a::kRis, "RIS", Access::ReadOnly, 0},
    {a::kMis, "MIS", Access::ReadOnly, 0},
    {a::kIclr, "ICLR", Access::WriteOnly},
    {a::memCtl(0), "MEMCTL", Access::ReadWrite, 0, a::kMemories},
    {a::memRes(0), "MEMRES", Access::ReadOnly, 0, a::kMemories},
    {a::kPwrEn, "PWREN", Access::ReadWrite, 0},
    {a::kRstCtl, "RSTCTL", Access::WriteOnly},
};
constexpr RegisterSet kRegisters{"ADC", kAdcRegisters};
} // namespace

const RegisterSet& Adc::registers() { return kRegisters; }

uint32_t Adc::read(uint32_t offset, Cycles /*now*/) {
    if (offset == a::kPwrEn) return powered_ ? regs::kPwrEnEnable : 0u;
    if (!powered_) {
        kRegisters.require(offset, false);
        return 0;
    }
    if (offset >= a::memCtl(0) && offset < a::memCtl(kMemories)) return memCtl_[(offset - a::memCtl(0)) / 4];
    if (offset >= a::memRes(0) && offset < a::memRes(kMemories)) {
        const uint32_t m = (offset - a::memRes(0)) / 4;
        const uint32_t bit = 1u << m;
        // loaded_ is cleared only by a reset, so underflow means that no result has arrived since
        // then; reading the same result twice does not raise it.
        if (!(loaded_ & bit)) raise(a::kIntUnderflow);
        unread_ &= ~bit;
        return res_[m];
    }
    switch (offset) {
    case a::kClkCfg: return clkCfg_;
    case a::kCtl0: return ctl0_;
    case a::kCtl1: return ctl1_;
    case a::kCtl2: return ctl2_;
    case a::kScomp0: return scomp_[0];
    case a::kScomp1: return scomp_[1];
    case a::kFsub: return fsub_;
    case a::kStatus: return state_ == State::Converting ? a::kStatusBusy : 0u;
    case a::kIidx: {
        const uint32_t pending = ris_ & imask_;
        if (pending == 0) return 0;
        // The lowest set bit has the highest priority and is reported plus one, as 0 means nothing
        // is pending. With bits 2 and 3 pending, the read clears bit 2 and returns 3, and bit 3
        // requests the line again.
        const int b = std::countr_zero(pending);
        ris_ &= ~(1u << b);
        updateLine(); // the next one, if any, asks again
        return static_cast<uint32_t>(b + 1);
    }
    case a::kImask: return imask_;
    case a::kRis: return ris_;
    case a::kMis: return ris_ & imask_;
    default: kRegisters.require(offset, false); return 0; // ICLR and RSTCTL read 0
    }
}

void Adc::write(uint32_t offset, uint32_t value, Cycles now) {
    if (offset == a::kPwrEn) {
        const bool on = (value & regs::kPwrEnEnable) != 0;
        // A block without power loses its state: its registers return to their reset values.
        if (!on) resetRegisters();
        powered_ = on;
        return;
    }
    if (offset == a::kRstCtl) {
        // Handled ahead of the power check, so a reset also works on an unpowered block; it does
        // not change the power state.
        if (value & regs::kRstCtlReset) resetRegisters();
        return;
    }
    if (!powered_) {
        kRegisters.require(offset, true);
        return;
    }
    if (offset >= a::memCtl(0) && offset < a::memCtl(kMemories)) {
        memCtl_[(offset - a::memCtl(0)) / 4] = value & a::kMemCtlMask;
        return;
    }
    switch (offset) {
    case a::kClkCfg: clkCfg_ = value & a::kClkCfgMask; break;
    case a::kCtl0: {
        // Only a change of the enable bit acts: writing CTL0 again with it set does not restart a
        // run. finish() clears the bit at the end of a run, so setting it again arms the next one.
        const bool wasOn = (ctl0_ & a::kEnc) != 0;
        ctl0_ = value & a::kCtl0Mask;
        const bool on = (ctl0_ & a::kEnc) != 0;
        if (on && !wasOn) {
            // Armed: the first memory of the run waits for its trigger.
            memory_ = static_cast<int>((ctl2_ & a::kStartAddMask) >> a::kStartAddShift) % kMemories;
            state_ = State::WaitTrigger;
            next_ = kNever;
        } else if (!on && wasOn) {
            state_ = State::Off; // a conversion in progress is abandoned
            next_ = kNever;
        }
        break;
    }
    case a::kCtl1:
        ctl1_ = value & a::kCtl1Mask;
        // Tested in the written value, so each write with this bit counts as a software trigger.
        // It starts a conversion only if the trigger source just written is not the event channel,
        // and during a conversion it is reported as a trigger overflow.
        if (value & a::kStartConv) {
            if (state_ == State::WaitTrigger && !(ctl1_ & a::kTrigEvent)) {
                start(memory_, now);
            } else if (state_ == State::Converting) {
                raise(a::kIntTrigOverflow);
            }
        }
        break;
    case a::kCtl2: ctl2_ = value & a::kCtl2Mask; break;
    case a::kScomp0: scomp_[0] = value & a::kScompMask; break;
    case a::kScomp1: scomp_[1] = value & a::kScompMask; break;
    case a::kFsub: {
        fsub_ = value & a::kFsubMask;
        const uint32_t bit = 1u << fsub_;
        // Channel 0 means none. Each channel is subscribed once, however often software switches
        // back to it; the callback keeps its own copy of the number for trigger() to compare with
        // the present fsub_. It also holds this object's address, so the object must outlive the
        // events.
        if (fsub_ != 0 && !(subscribed_ & bit)) {
            subscribed_ |= bit;
            const auto channel = static_cast<uint8_t>(fsub_);
            board_.subscribe(channel, [this, channel](Cycles t) { trigger(channel, t); });
        }
        break;
    }
    case a::kImask:
        imask_ = value & a::kIntMask;
        // An interrupt that was already pending requests the line as soon as it is enabled.
        updateLine();
        break;
    case a::kIclr: ris_ &= ~value; break;
    default: kRegisters.require(offset, true); break; // the read-only registers ignore writes
    }
}

} // namespace vboard
