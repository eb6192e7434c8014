#include "vboard/korvan_ic.h"

#include <algorithm>

namespace vboard {

namespace korvan {

namespace {

struct RegisterInfo {
    std::string_view name;
    uint16_t powerOn;
};

constexpr std::array<RegisterInfo, kRegisterCount> kRegisters{{
    {"IC_STAT_1", kStatPowerOn},  {"IC_STAT_2", 0x4B10}, // device identifier 0x4B, revision 1.0
    {"GD_STAT", 0x0000},          {"HB_STAT1", 0x0000},
    {"HB_STAT2", 0x0000},         {"EC_HEAT_ITRIP_STAT", 0x0000},
    {"HS_STAT", 0x0000},          {"SPARE_STAT1", 0x0000},
    {"SPARE_STAT2", 0x0000},      {"IC_CNFG1", 0x1A40},
    {"IC_CNFG2", 0x0300},         {"GD_CNFG", 0x0020}, // half-bridge mode, gate driver disabled
    {"GD_IDRV_CNFG", 0x8888},     {"GD_VGS_CNFG", 0x0044},
    {"GD_VDS_CNFG", 0x0333},      {"GD_CSA_CNFG", 0x0004}, // gain x20, reference divided by 2
    {"GD_AGD_CNFG", 0x0150},      {"GD_PDR_CNFG", 0x0022},
    {"GD_STC_CNFG", 0x0011},      {"GD_SPARE_CNFG1", 0x0000},
    {"HB_ITRIP_DG", 0x0AAA},      {"HB_OUT_CNFG1", 0x0000},
    {"HB_OUT_CNFG2", 0x0000},     {"HB_OCP_CNFG", 0x0555},
    {"HB_OL_CNFG1", 0x0003},      {"HB_OL_CNFG2", 0x0000},
    {"HB_SR_CNFG", 0x0000},       {"HB_ITRIP_CNFG", 0x0155},
    {"HB_ITRIP_FREQ", 0x0020},    {"HS_HEAT_OUT_CNFG", 0x0000},
    {"HS_OC_CNFG", 0x0000},       {"HS_OL_CNFG", 0x0000},
    {"HS_REG_CNFG1", 0x0F00},     {"HS_REG_CNFG2", 0x0000},
    {"HS_PWM_FREQ_CNFG", 0x0004}, {"HEAT_CNFG", 0x0010},
    {"EC_CNFG", 0x0000},          {"SPARE_CNFG1", 0x0000},
    {"SPARE_CNFG2", 0x0000},      {"SPARE_CNFG3", 0x0000},
    {"SPARE_CNFG4", 0x0000},      {"IC_CTRL", 0x0000},
    {"GD_HB_CTRL", 0x0000},       {"HS_EC_HEAT_CTRL", 0x0000},
    {"OUT7_PWM_DC", 0x0000},      {"OUT8_PWM_DC", 0x0000},
    {"OUT9_PWM_DC", 0x0000},      {"OUT10_PWM_DC", 0x0000},
    {"OUT11_PWM_DC", 0x0000},     {"OUT12_PWM_DC", 0x0000},
}};

} // namespace

std::string_view registerName(uint8_t addr) {
    return addr < kRegisterCount ? kRegisters[addr].name : std::string_view{};
}
uint16_t powerOnValue(uint8_t addr) { return addr < kRegisterCount ? kRegisters[addr].powerOn : 0; }

} // namespace korvan

using namespace korvan;

namespace {
// Levels of undriven inputs, as the IC's internal pulls set them.
bool logical(Level l, bool floatingHigh) { return l == Level::Floating ? floatingHigh : l == Level::High; }
} // namespace

KorvanIc::KorvanIc(const Pins& pins) : pins_(pins) {
    resetRegisters();
    awake_ = logical(pins_.nSleep.level(), false);
    drvOffLevel_ = logical(pins_.drvOff.level(), true);
    csLow_ = !logical(pins_.nScs.level(), true);
    clkHigh_ = logical(pins_.sclk.level(), false);
    Net* inputs[kInputs] = {&pins_.gdIn1, &pins_.gdIn2, &pins_.pwm1, &pins_.pwm2, &pins_.nSleep, &pins_.drvOff};
    for (int i = 0; i < kInputs; ++i) {
        monitors_[static_cast<size_t>(i)].level = logical(inputs[i]->level(), i == static_cast<int>(Input::DrvOff));
    }

    pins_.nScs.listen(&chipSelectChanged, this);
    pins_.sclk.listen(&clockChanged, this);
    pins_.nSleep.listen(&sleepChanged, this);
    pins_.drvOff.listen(&drvOffChanged, this);
    Net* pwm[4] = {&pins_.gdIn1, &pins_.gdIn2, &pins_.pwm1, &pins_.pwm2};
    for (int i = 0; i < 4; ++i) {
        inputContexts_[static_cast<size_t>(i)] = {this, i};
        pwm[i]->listen(&inputChanged, &inputContexts_[static_cast<size_t>(i)]);
    }

    driveFault(0);
    pins_.sdo.driveExternal(0, Level::Floating);
}

// A change of the chip select, of sleep or of DRVOFF (which the reply's register value shows),
// and a register set from outside, first bring a frame that the controller hands over whole up
// to that moment.
void KorvanIc::chipSelectChanged(void* ic, Cycles t, Level l) {
    auto* self = static_cast<KorvanIc*>(ic);
    const bool low = !logical(l, true);
    if (low == self->csLow_) return;
    self->catchUp(t);
    self->onChipSelect(t, low);
}

void KorvanIc::clockChanged(void* ic, Cycles t, Level l) {
    auto* self = static_cast<KorvanIc*>(ic);
    const bool high = logical(l, false);
    if (high != self->clkHigh_) self->onClock(t, high);
}

void KorvanIc::sleepChanged(void* ic, Cycles t, Level l) {
    auto* self = static_cast<KorvanIc*>(ic);
    const bool high = logical(l, false);
    self->catchUp(t);
    self->onInput(static_cast<int>(Input::NSleep), t, high);
    if (high != self->awake_) self->onSleep(t, high);
}

void KorvanIc::drvOffChanged(void* ic, Cycles t, Level l) {
    auto* self = static_cast<KorvanIc*>(ic);
    const bool high = logical(l, true);
    self->catchUp(t);
    self->onInput(static_cast<int>(Input::DrvOff), t, high);
    if (high != self->drvOffLevel_) self->onDrvOff(t, high);
}

void KorvanIc::inputChanged(void* input, Cycles t, Level l) {
    const auto* c = static_cast<const InputContext*>(input);
    c->ic->onInput(c->index, t, logical(l, false));
}

// ---- registers ----

uint16_t KorvanIc::reg(uint8_t addr) const {
    if (addr >= kRegisterCount) return 0;
    uint16_t v = regs_[addr];
    if (addr == IC_STAT_1) v = static_cast<uint16_t>((v & ~kStatDrvOff) | (drvOffLevel_ ? kStatDrvOff : 0));
    return v;
}

void KorvanIc::setReg(uint8_t addr, uint16_t value) {
    if (addr >= kRegisterCount) return;
    catchUp(kNever);
    if (addr == IC_STAT_1) value = static_cast<uint16_t>(value & ~kStatDrvOff);
    regs_[addr] = value;
}

void KorvanIc::resetRegisters() {
    for (uint8_t a = 0; a < kRegisterCount; ++a) regs_[a] = powerOnValue(a);
    if (faultPresent_) regs_[IC_STAT_1] = static_cast<uint16_t>(regs_[IC_STAT_1] | kStatFault);
}

void KorvanIc::applyWrite(uint8_t addr, uint16_t value) {
    if (addr >= kRegisterCount || isStatusRegister(addr)) return; // read-only or no register
    if (addr == IC_CTRL && (value & kCtrlClearFlags) != 0) {
        uint16_t clear = kStatSpiError | kStatPowerOn;
        if (!faultPresent_) clear = static_cast<uint16_t>(clear | kStatFault);
        regs_[IC_STAT_1] = static_cast<uint16_t>(regs_[IC_STAT_1] & ~clear);
        value = static_cast<uint16_t>(value & ~kCtrlClearFlags);
    }
    regs_[addr] = value;
}

uint8_t KorvanIc::statusByte() const {
    const uint16_t s = regs_[IC_STAT_1];
    uint8_t b = kStatusMarker;
    if (s & kStatFault) b |= kStatusFault;
    if (drvOffLevel_) b |= kStatusDrvOff;
    if (s & kStatPowerOn) b |= kStatusPowerOn;
    if (s & kStatSpiError) b |= kStatusSpiError;
    return b;
}

// ---- frames ----

uint32_t KorvanIc::replyBit(unsigned index) const {
    return index < kFrameBits ? (shiftOut_ >> (kFrameBits - 1 - index)) & 1u : 0u;
}

void KorvanIc::driveSdo(Cycles t) {
    if (!inFrame_ || !frame_.answered) {
        pins_.sdo.driveExternal(t, Level::Floating);
        return;
    }
    pins_.sdo.driveExternal(t, replyBit(frame_.clocks) ? Level::High : Level::Low);
}

void KorvanIc::onChipSelect(Cycles t, bool low) {
    csLow_ = low;
    if (low) {
        inFrame_ = true;
        frame_ = Frame{};
        frame_.start = t;
        frame_.answered = awake_;
        shiftOut_ = awake_ ? static_cast<uint32_t>(statusByte()) << 16 : 0;
        driveSdo(t);
    } else if (inFrame_) {
        endFrame(t);
    }
}

void KorvanIc::onClock(Cycles t, bool high) {
    clkHigh_ = high;
    if (!inFrame_) return;
    if (high) {
        // Mode 1: data changes on the first (rising) edge of each clock.
        driveSdo(t);
        return;
    }
    // ... and is captured on the second (falling) edge.
    receiveBit(logical(pins_.sdi.level(), false) ? 1u : 0u);
}

void KorvanIc::receiveBit(uint32_t bit) {
    frame_.received = (frame_.received << 1) | bit;
    ++frame_.clocks;
    if (frame_.clocks == 8 && frame_.answered) {
        // The command byte is in: the register's present value follows the status byte.
        shiftOut_ = (shiftOut_ & 0xFF0000u) | reg(static_cast<uint8_t>(frame_.received & 0x3Fu));
    }
}

bool KorvanIc::onlyDeviceFollowsClock() const {
    return pins_.sclk.listenerCount() == 1 && pins_.sclk.listensWith(&clockChanged, this);
}

// The clock cycles of a whole frame: each one's rising edge puts the reply bit out, the
// controller reads its data in, and the falling edge takes the bit in, as onClock does edge by
// edge. Nothing but the pin multiplexer's feed to the controller follows data out
// (spi_device.h), so what the controller reads at either level of data out follows from the
// wiring as it stands; data out ends at the last bit's level. The register's value comes into
// the reply once the command byte is in, before any of its bits go out.
uint32_t KorvanIc::clockBits(Cycles t, uint32_t in, unsigned count, const Net& sampled) {
    clkHigh_ = false;
    const uint32_t mask = static_cast<uint32_t>((uint64_t{1} << count) - 1u);
    const Net& sdo = pins_.sdo;
    const auto reads = [&](Level l) { return sdo.levelThrough(l, sampled) == Level::High ? mask : 0u; };
    if (!inFrame_) return sampled.level() == Level::High ? mask : 0u; // not selected: data out stays as it is
    const unsigned first = frame_.clocks;
    frame_.received = static_cast<uint32_t>((uint64_t{frame_.received} << count) | (in & mask));
    frame_.clocks += count;
    if (!frame_.answered) {
        pins_.sdo.driveExternal(t, Level::Floating);
        return reads(Level::Floating);
    }
    if (first < 8 && frame_.clocks >= 8) {
        // The command byte is in: the register's present value follows the status byte.
        const auto command = static_cast<uint8_t>((frame_.received >> (frame_.clocks - 8)) & 0x3Fu);
        shiftOut_ = (shiftOut_ & 0xFF0000u) | reg(command);
    }
    // Reply bits of the cycles, the first one highest; none past the 24th.
    const uint32_t high =
        first >= kFrameBits ? 0u
                            : static_cast<uint32_t>(((uint64_t{shiftOut_ & 0xFFFFFFu} << 40) << first) >> (64 - count));
    const uint32_t low = ~high & mask;
    const std::array<Level, 2> seen = sdo.levelsThrough(sampled); // with data out low, high
    const uint32_t read = (seen[1] == Level::High ? high : 0u) | (seen[0] == Level::High ? low : 0u);
    pins_.sdo.driveExternal(t, (high & 1u) != 0 ? Level::High : Level::Low);
    return read;
}

void KorvanIc::endFrame(Cycles t) {
    inFrame_ = false;
    frame_.end = t;
    frame_.reply = frame_.answered ? shiftOut_ : 0;
    if (frame_.clocks == kFrameBits) {
        frame_.read = (frame_.received >> 22) & 1u;
        frame_.address = static_cast<uint8_t>((frame_.received >> 16) & 0x3Fu);
        frame_.data = static_cast<uint16_t>(frame_.received & 0xFFFFu);
    }
    if (frame_.answered) {
        if (frame_.clocks == kFrameBits) {
            frame_.valid = true;
            if (!frame_.read) {
                applyWrite(frame_.address, frame_.data);
                driveFault(t);
            }
        } else {
            regs_[IC_STAT_1] = static_cast<uint16_t>(regs_[IC_STAT_1] | kStatSpiError);
        }
    }
    pins_.sdo.driveExternal(t, Level::Floating);
    ++frameCount_;
    if (keepLog_) frames_.push_back(frame_);
    if (frameListener_) frameListener_(frame_);
}

// ---- control lines ----

void KorvanIc::onSleep(Cycles t, bool high) {
    if (high) {
        awake_ = true;
        ++wakeUps_;
        resetRegisters();
    } else {
        awake_ = false;
        if (inFrame_) {
            frame_.answered = false; // cut short: nothing is applied or flagged
            endFrame(t);
        }
    }
    driveFault(t);
}

void KorvanIc::onDrvOff(Cycles t, bool high) {
    (void)t;
    drvOffLevel_ = high;
}

void KorvanIc::onInput(int index, Cycles t, bool high) {
    Monitor& m = monitors_[static_cast<size_t>(index)];
    if (high == m.level) return;
    m.level = high;
    ++m.edges;
    m.lastEdge = t;
    if (high) {
        if (m.rises > 0) {
            m.prevPeriod = m.period;
            m.period = t - m.lastRise;
            m.high = m.lastFall > m.lastRise ? m.lastFall - m.lastRise : 0;
        }
        m.lastRise = t;
        ++m.rises;
    } else {
        m.lastFall = t;
    }
}

KorvanIc::InputView KorvanIc::input(Input which, Cycles now) const {
    const Monitor& m = monitors_[static_cast<size_t>(which)];
    InputView v;
    v.level = m.level;
    v.edges = m.edges;
    v.lastEdge = m.lastEdge;
    // Periodic: the last two periods agree within a factor of two (a single step after a long
    // static level is no period), and the input has not been static for two periods since.
    const bool steady = m.rises >= 3 && m.period > 0 && m.period <= 2 * m.prevPeriod && m.prevPeriod <= 2 * m.period;
    const bool periodic = steady && now - m.lastEdge <= 2 * m.period;
    if (periodic) {
        v.duty = static_cast<double>(m.high) / static_cast<double>(m.period);
        v.frequencyHz = static_cast<double>(kCpuHz) / static_cast<double>(m.period);
    } else {
        v.duty = m.level ? 1.0 : 0.0;
    }
    return v;
}

std::array<KorvanIc::Drive, 2> KorvanIc::gateDriverOutputs() const {
    const uint16_t cnfg = regs_[GD_CNFG];
    if (!outputsEnabled() || (cnfg & 0x1u) == 0) return {Drive::HiZ, Drive::HiZ};
    const bool in1 = monitors_[static_cast<size_t>(Input::GdIn1)].level;
    const bool in2 = monitors_[static_cast<size_t>(Input::GdIn2)].level;
    switch ((cnfg >> 2) & 0x3u) {
    case 0: // independent half-bridges
        return {in1 ? Drive::High : Drive::Low, in2 ? Drive::High : Drive::Low};
    case 1: // phase/enable: input 1 enables, input 2 sets the direction; disabled = brake
        if (!in1) return {Drive::Low, Drive::Low};
        return in2 ? std::array{Drive::High, Drive::Low} : std::array{Drive::Low, Drive::High};
    case 2: // H-bridge: each input drives its side
        if (in1 && in2) return {Drive::Low, Drive::Low};
        if (in1) return {Drive::High, Drive::Low};
        if (in2) return {Drive::Low, Drive::High};
        return {Drive::HiZ, Drive::HiZ};
    default: return {Drive::HiZ, Drive::HiZ};
    }
}

void KorvanIc::setFault(Cycles t, bool present) {
    catchUp(t);
    faultPresent_ = present;
    if (present) regs_[IC_STAT_1] = static_cast<uint16_t>(regs_[IC_STAT_1] | kStatFault);
    driveFault(t);
}

void KorvanIc::driveFault(Cycles t) {
    // Open drain with the board's pull-up: the board side reads high unless the IC pulls low.
    const bool fault = awake_ && (regs_[IC_STAT_1] & kStatFault) != 0;
    pins_.nFault.driveExternal(t, fault ? Level::Low : Level::High);
}

// ---- current sense ----

double KorvanIc::csaOutputVolts(Cycles t) const {
    if (!awake_) return 0.0;
    const uint16_t cnfg = regs_[GD_CSA_CNFG];
    const double gain = 10.0 * static_cast<double>(1u << ((cnfg >> 2) & 0x3u));
    const double divider = (cnfg & 0x2u) ? 8.0 : 2.0;
    const double amps = loadCurrent_ ? loadCurrent_(t) : 0.0;
    const double v = referenceVolts_ / divider + gain * shuntOhms_ * amps;
    return std::clamp(v, 0.0, referenceVolts_);
}

} // namespace vboard
