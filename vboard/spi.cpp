#include "vboard/spi.h"

#include "hal/regs/spi_regs.h"
#include "vboard/board.h"
#include "vboard/clock.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

namespace vboard {

namespace s = regs::spi;

Spi::Spi(Board& board, std::string name)
    : board_(board), name_(std::move(name)), sclk_(name_ + ".SCLK"), pico_(name_ + ".PICO"),
      poci_(name_ + ".POCI"), cs_{Net(name_ + ".CS0"), Net(name_ + ".CS1"), Net(name_ + ".CS2"), Net(name_ + ".CS3")} {}

// ---------------------------------------------------------------- settings

bool Spi::active() const { return powered_ && (ctl1_ & s::kController); }

bool Spi::fourWire() const { return (ctl0_ & s::kFrfMask) != s::kFrfMoto3; }

int Spi::frameBits() const { return std::max(4, static_cast<int>(ctl0_ & s::kDssMask) + 1); }

bool Spi::cpol() const { return (ctl0_ & s::kSpo) != 0; }

bool Spi::cpha() const { return (ctl0_ & s::kSph) != 0; }

namespace {
// Cycles per functional clock as num / den (clock.h).
void functionalClock(uint32_t clkSel, uint32_t clkDiv, uint64_t& num, uint64_t& den) {
    const ClockPeriod p = functionalClockPeriod(clkSel, clkDiv);
    num = p.num;
    den = p.den;
}
} // namespace

Cycles Spi::halfBitCycles() const {
    uint64_t num = 0, den = 1;
    functionalClock(clkSel_, clkDiv_, num, den);
    num *= clkCtl_ + 1;
    return (num + den - 1) / den;
}

// ---------------------------------------------------------------- lines

// The lines outside a transfer: clock at its idle level, chip selects high, data out as it was
// (low at first); everything floats while the block is unpowered or not the controller.
void Spi::updateIdleLines(Cycles now) {
    if (state_ == State::Shifting || state_ == State::Deselecting) {
        idleLinesStale_ = true; // the transfer's end brings them up to date
        return;
    }
    idleLinesStale_ = false;
    const bool on = active();
    setLine(sclk_, sclkLevel_, on ? (cpol() ? Level::High : Level::Low) : Level::Floating, now);
    if (!on) {
        setLine(pico_, picoLevel_, Level::Floating, now);
    } else if (picoLevel_ == Level::Floating) {
        setLine(pico_, picoLevel_, Level::Low, now);
    }
    const Level csIdle = on && fourWire() ? Level::High : Level::Floating;
    for (size_t i = 0; i < cs_.size(); ++i) setLine(cs_[i], csLevel_[i], csIdle, now);
}

// ---------------------------------------------------------------- transfers

void Spi::tryStart(Cycles now) {
    if (state_ != State::Idle || txCount_ == 0 || !active() || !(ctl1_ & s::kEnable) || !(clkSel_ & s::kClkSelMask))
        return;
    functionalClock(clkSel_, clkDiv_, halfNum_, halfDen_);
    halfNum_ *= clkCtl_ + 1;
    // The chip select stays high for at least half a bit time between two transfers.
    const Cycles earliest = idleSince_ + (halfNum_ + halfDen_ - 1) / halfDen_;
    state_ = State::Selecting;
    next_ = std::max(now, earliest);
    if (next_ == now) begin(now);
}

void Spi::begin(Cycles t) {
    // The frame format and chip select are taken for the whole transfer.
    polarity_ = cpol();
    phase1_ = cpha();
    msbFirst_ = (ctl1_ & s::kMsbFirst) != 0;
    parity_ = (ctl1_ & s::kParityEnable) != 0;
    parityEven_ = (ctl1_ & s::kParityEven) != 0;
    dataBits_ = frameBits();
    activeCs_ = static_cast<int>((ctl0_ & s::kCsSelMask) >> s::kCsSelShift);
    fourWireActive_ = fourWire();
    bits_ = dataBits_ + (parity_ ? 1 : 0);
    dataMask_ = (1u << dataBits_) - 1u;
    refreshWholeAllowed();
    start_ = t;
    edge_ = 0;
    state_ = State::Shifting;
    loadFrame();
    if (fourWireActive_)
        setLine(cs_[static_cast<size_t>(activeCs_)], csLevel_[static_cast<size_t>(activeCs_)], Level::Low, t);
    if (!phase1_) setLine(pico_, picoLevel_, wireBit(0) ? Level::High : Level::Low, t);
    next_ = scheduleFrame();
}

namespace {
constexpr std::array<uint8_t, 256> makeReversedBytes() {
    std::array<uint8_t, 256> r{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned x = 0;
        for (unsigned b = 0; b < 8; ++b) x |= ((v >> b) & 1u) << (7 - b);
        r[v] = static_cast<uint8_t>(x);
    }
    return r;
}
constexpr std::array<uint8_t, 256> kReversedBytes = makeReversedBytes();

// The low `n` bits of `v` (1 <= n <= 32) in the opposite order: a byte from the table alone.
[[gnu::always_inline]] inline uint32_t reversed(uint32_t v, int n) {
    if (n <= 8) return uint32_t{kReversedBytes[v & 0xFFu]} >> (8 - n);
    const uint32_t r = uint32_t{kReversedBytes[v & 0xFFu]} << 24 | uint32_t{kReversedBytes[(v >> 8) & 0xFFu]} << 16 |
                       uint32_t{kReversedBytes[(v >> 16) & 0xFFu]} << 8 | uint32_t{kReversedBytes[v >> 24]};
    return r >> (32 - n);
}

constexpr int nextSlot(int i) { return (i + 1) & (Spi::kFifoDepth - 1); }
static_assert((Spi::kFifoDepth & (Spi::kFifoDepth - 1)) == 0, "the queues wrap by mask");
} // namespace

// The frame's bits in the order they go out: the data bits (most or least significant first),
// then the parity bit, which completes an even or odd count.
[[gnu::always_inline]] inline void Spi::loadFrame() {
    shiftOut_ = tx_[static_cast<size_t>(txHead_)];
    txHead_ = nextSlot(txHead_);
    --txCount_;
    queues_ = static_cast<uint8_t>(queues_ - kTxStep);
    shiftIn_ = 0;
    bit_ = 0;
    const uint32_t data = shiftOut_ & dataMask_;
    uint32_t firstHighest = msbFirst_ ? data : reversed(data, dataBits_);
    if (parity_) {
        const bool odd = (std::popcount(data) & 1) != 0;
        firstHighest = (firstHighest << 1) | ((parityEven_ ? odd : !odd) ? 1u : 0u);
    }
    deviceBits_ = firstHighest;
    wire_ = reversed(firstHighest, bits_);
}

void Spi::sampleParity(uint32_t bit) {
    const bool odd = ((std::popcount(shiftIn_) + static_cast<int>(bit)) & 1) != 0;
    if (odd == parityEven_) ris_ |= s::kRisParityError;
}

void Spi::finishFrame() {
    ++frames_;
    if (rxCount_ == kFifoDepth) {
        ris_ |= s::kRisRxOverflow; // the waiting frames are kept, the new one is lost
        return;
    }
    rx_[static_cast<size_t>((rxHead_ + rxCount_) & (kFifoDepth - 1))] = static_cast<uint16_t>(shiftIn_);
    ++rxCount_;
    ++queues_;
}

void Spi::processEdge(Cycles t) {
    ++edge_;
    const bool leading = (edge_ & 1u) != 0;
    if (leading) {
        setLine(sclk_, sclkLevel_, polarity_ ? Level::Low : Level::High, t);
        if (phase1_) {
            setLine(pico_, picoLevel_, wireBit(bit_) ? Level::High : Level::Low, t);
        } else {
            sampleBit(bit_);
        }
        next_ = edgeTime(edge_ + 1);
        return;
    }
    setLine(sclk_, sclkLevel_, polarity_ ? Level::High : Level::Low, t);
    if (phase1_) sampleBit(bit_);
    ++bit_;
    if (bit_ == bits_) {
        frameShifted(t);
        return;
    }
    if (!phase1_) setLine(pico_, picoLevel_, wireBit(bit_) ? Level::High : Level::Low, t);
    next_ = edgeTime(edge_ + 1);
}

// After the trailing edge of a frame's last bit.
void Spi::frameShifted(Cycles t) {
    finishFrame();
    if (txCount_ == 0) {
        state_ = State::Deselecting;
        next_ = edgeTime(edge_ + 1);
        return;
    }
    loadFrame(); // the next queued frame follows under the same chip select
    if (!phase1_) setLine(pico_, picoLevel_, wireBit(0) ? Level::High : Level::Low, t);
    next_ = scheduleFrame();
}

// ---------------------------------------------------------------- whole frames

void Spi::connectDevice(SpiDevice& device) {
    device_ = &device;
    refreshWholeAllowed();
    device.bindController(&catchUpHook, this);
    for (Net* n : {&sclk_, &pico_, &poci_, &device.clockPin(), &device.dataInPin(), &device.dataOutPin()}) {
        n->watchListeners(&listenerStarting, this);
    }
}

void Spi::setWholeFrames(bool on) {
    if (!on) catchUp(kNever);
    wholeFramesOn_ = on;
    refreshWholeAllowed();
}

// The device, the switch and the transfer's format (the clock idles low, no parity bit).
void Spi::refreshWholeAllowed() { wholeAllowed_ = device_ != nullptr && wholeFramesOn_ && !polarity_ && !parity_; }

// The frame just loaded: its first edge, or its last one when the device takes it whole.
[[gnu::always_inline]] inline Cycles Spi::scheduleFrame() {
    wholeFrame_ = wholeFramePossible();
    return edgeTime(edge_ + (wholeFrame_ ? 2u * static_cast<uint32_t>(bits_) : 1u));
}

// Whole frames need the plain wiring, with nothing else following the lines: the clock and data
// out routed to the device's pins alone, no listener on the controller's lines, the device the
// only one on its clock pin, none on its data-in pin, and its data-out pin followed at most by
// the pin multiplexer's feed to the controller's data in. The clock idles low (the device's
// mode) and no parity bit is sampled half way. The check of the switch and the format is inline
// (spi.h); the wiring is looked at again only after it changed.
void Spi::rereadWiring() const {
    wiringQuiet_ = linesQuiet();
    wiringSeen_ = Net::wiringChanges();
}

bool Spi::linesQuiet() const {
    const auto alone = [](const Net& n) { return n.listenerCount() == 0 && n.routes().empty() && n.feedCount() == 0; };
    if (sclk_.listenerCount() != 0 || pico_.listenerCount() != 0 || sclk_.feedCount() != 0 || pico_.feedCount() != 0 ||
        !alone(poci_))
        return false;
    const auto& clockRoutes = sclk_.routes();
    const auto& dataRoutes = pico_.routes();
    if (clockRoutes.size() != 1 || clockRoutes[0] != &device_->clockPin()) return false;
    if (dataRoutes.size() != 1 || dataRoutes[0] != &device_->dataInPin()) return false;
    const Net& clock = device_->clockPin();
    if (!device_->onlyDeviceFollowsClock() || !clock.routes().empty() || clock.feedCount() != 0) return false;
    const Net& in = device_->dataInPin();
    const Net& out = device_->dataOutPin();
    return alone(in) && out.listenerCount() == 0 && out.routes().empty() &&
           (out.feedCount() == 0 || (out.feedCount() == 1 && out.feeds(poci_)));
}

// The frame's last edge: the device takes every bit at once, and the lines end as the last edge
// leaves them (the clock idle low, data out at the last bit).
void Spi::exchangeFrame(Cycles t) {
    wholeFrame_ = false;
    ++wholeFrames_;
    const uint32_t in = device_->clockBits(t, deviceBits_, static_cast<unsigned>(bits_), poci_);
    shiftIn_ = msbFirst_ ? in : reversed(in, bits_);
    edge_ += 2u * static_cast<uint32_t>(bits_);
    bit_ = bits_;
    setLine(pico_, picoLevel_, wireBit(bits_ - 1) ? Level::High : Level::Low, t);
    frameShifted(t);
}

void Spi::catchUp(Cycles t) {
    if (!wholeFrame_) return;
    wholeFrame_ = false;
    next_ = edgeTime(edge_ + 1);
    advanceTo(t == kNever ? board_.now() : t);
    board_.reschedule();
}

void Spi::endTransfer(Cycles t) {
    if (fourWireActive_) {
        setLine(cs_[static_cast<size_t>(activeCs_)], csLevel_[static_cast<size_t>(activeCs_)], Level::High, t);
    }
    state_ = State::Idle;
    idleSince_ = t;
    next_ = kNever;
    ris_ |= s::kRisIdle;
    // Otherwise the lines are idle already: the clock at its level, the chip selects high.
    if (idleLinesStale_) updateIdleLines(t);
    tryStart(t);
}

void Spi::abortTransfer(Cycles now) {
    wholeFrame_ = false;
    state_ = State::Idle;
    next_ = kNever;
    idleSince_ = now;
    updateIdleLines(now);
}

void Spi::advanceTo(Cycles now) {
    while (next_ <= now) {
        const Cycles t = next_;
        switch (state_) {
        case State::Selecting: begin(t); break;
        case State::Shifting:
            if (wholeFrame_) {
                exchangeFrame(t);
            } else {
                processEdge(t);
            }
            break;
        case State::Deselecting: endTransfer(t); break;
        case State::Idle: next_ = kNever; break;
        }
    }
}

// ---------------------------------------------------------------- registers

void Spi::resetRegisters(Cycles now) {
    clkSel_ = clkDiv_ = ctl0_ = ctl1_ = clkCtl_ = ifls_ = ris_ = 0;
    txHead_ = txCount_ = rxHead_ = rxCount_ = 0;
    queues_ = 0;
    abortTransfer(now);
}

bool Spi::pollable(uint32_t offset) const { return offset != s::kRxData; }

Cycles Spi::pollableUntil(uint32_t offset, uint32_t mask) const {
    if (offset != s::kStat) return kNever;
    switch (state_) {
    case State::Idle: return kNever;
    case State::Selecting:
    case State::Deselecting: return next_;
    case State::Shifting: break;
    }
    const bool busyAlone = (mask & ~s::kStatBusy) == 0;
    return edgeTime(edge_ + (busyAlone ? edgesToBusyEnd() : edgesToFrameEnd()));
}

// A whole frame reaches the device alone, and so do the frames queued behind it.
Cycles Spi::keepsToItselfUntil() const {
    if (state_ != State::Shifting || !wholeFrame_) return 0;
    return edgeTime(edge_ + edgesToBusyEnd());
}

namespace {
// STAT by the frames in the transmit and receive queues (busy while any waits to go out), at
// index tx * kTxStep + rx (Spi::queues_).
constexpr std::array<uint8_t, (Spi::kFifoDepth + 1) * (Spi::kFifoDepth + 1)> makeStatus() {
    std::array<uint8_t, (Spi::kFifoDepth + 1) * (Spi::kFifoDepth + 1)> t{};
    for (int tx = 0; tx <= Spi::kFifoDepth; ++tx) {
        for (int rx = 0; rx <= Spi::kFifoDepth; ++rx) {
            t[static_cast<size_t>(tx * (Spi::kFifoDepth + 1) + rx)] = static_cast<uint8_t>(
                (tx == 0 ? s::kStatTxEmpty : 0u) | (tx < Spi::kFifoDepth ? s::kStatTxNotFull : 0u) |
                (rx == 0 ? s::kStatRxEmpty : 0u) | (rx == Spi::kFifoDepth ? s::kStatRxFull : 0u) |
                (tx > 0 ? s::kStatBusy : 0u));
        }
    }
    return t;
}
constexpr auto kStatus = makeStatus();
} // namespace

uint32_t Spi::read(uint32_t offset, Cycles /*now*/) {
    // The registers that busy-waits poll and the firmware reads per byte, first.
    if (offset == s::kStat) {
        if (!powered_) return 0;
        assert(queues_ == txCount_ * kTxStep + rxCount_);
        return kStatus[queues_] | (state_ != State::Idle ? s::kStatBusy : 0u);
    }
    if (offset == s::kCtl0) return powered_ ? ctl0_ : 0u;
    if (offset == s::kRxData) {
        if (!powered_) return 0;
        if (rxCount_ == 0) {
            ris_ |= s::kRisRxUnderflow;
            return 0;
        }
        const uint16_t v = rx_[static_cast<size_t>(rxHead_)];
        rxHead_ = nextSlot(rxHead_);
        --rxCount_;
        --queues_;
        return v;
    }
    if (offset == s::kPwrEn) return powered_ ? regs::kPwrEnEnable : 0u;
    if (!powered_) return 0;
    switch (offset) {
    case s::kClkSel: return clkSel_;
    case s::kClkDiv: return clkDiv_;
    case s::kCtl1: return ctl1_;
    case s::kClkCtl: return clkCtl_;
    case s::kIfls: return ifls_;
    case s::kRis: return ris_;
    default: return 0;
    }
}

void Spi::write(uint32_t offset, uint32_t value, Cycles now) {
    // The writes of every byte first: the same CTL0 again (the chip select chosen before every
    // byte) changes nothing, and a byte queued behind a transfer in progress only waits.
    if (offset == s::kCtl0 && (value & s::kCtl0Mask) == ctl0_ && powered_) return;
    if (offset == s::kTxData && powered_ && txCount_ < kFifoDepth) {
        tx_[static_cast<size_t>((txHead_ + txCount_) & (kFifoDepth - 1))] = static_cast<uint16_t>(value);
        ++txCount_;
        queues_ = static_cast<uint8_t>(queues_ + kTxStep);
        if (state_ == State::Idle) tryStart(now);
        return;
    }
    writeRegister(offset, value, now);
}

void Spi::writeRegister(uint32_t offset, uint32_t value, Cycles now) {
    // A frame handed over whole is brought up to now before a write that may stop it (power,
    // reset, disable). The others leave the frame in progress as it is: a transfer keeps the
    // clock and format it started with.
    if (wholeFrame_ && (offset == s::kPwrEn || offset == s::kRstCtl || offset == s::kCtl1)) catchUp(now);
    if (offset == s::kPwrEn) {
        const bool on = (value & regs::kPwrEnEnable) != 0;
        if (on == powered_) return;
        // A block without power loses its state: its registers return to their reset values.
        if (!on) resetRegisters(now);
        powered_ = on;
        updateIdleLines(now);
        return;
    }
    if (offset == s::kRstCtl) {
        if (value & regs::kRstCtlReset) resetRegisters(now);
        return;
    }
    if (!powered_) return;
    switch (offset) {
    case s::kClkSel: clkSel_ = value & s::kClkSelMask; break;
    case s::kClkDiv: clkDiv_ = value & s::kClkDivMask; break;
    case s::kCtl0:
        ctl0_ = value & s::kCtl0Mask; // a running transfer keeps its format
        updateIdleLines(now);
        break;
    case s::kCtl1: {
        const uint32_t old = ctl1_;
        ctl1_ = value & s::kCtl1Mask;
        // Disabling, or leaving controller mode, stops a transfer at once; queued frames stay.
        if ((old & s::kEnable) && !(ctl1_ & s::kEnable) && state_ != State::Idle) abortTransfer(now);
        if ((old & s::kController) && !(ctl1_ & s::kController) && state_ != State::Idle) abortTransfer(now);
        updateIdleLines(now);
        break;
    }
    case s::kClkCtl: clkCtl_ = value & s::kScrMask; break;
    case s::kIfls: ifls_ = value & s::kIflsMask; return;
    case s::kTxData: ris_ |= s::kRisTxOverflow; return; // the queue is full
    case s::kIclr: ris_ &= ~value; return;
    default: return;
    }
    tryStart(now);
}

} // namespace vboard
