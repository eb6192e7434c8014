#include "runner/session.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace runner {

namespace {

std::string hex16(uint32_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFFu);
    return b;
}

std::string number(double v) {
    char b[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(b, sizeof b, "%.0f", v);
    else std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

std::string registerLabel(uint16_t address) {
    const auto name = registerName(static_cast<uint8_t>(address));
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", address);
    if (address < kRegisterCount && !name.empty()) return std::string(name) + " (" + b + ")";
    return std::string("address ") + std::to_string(address) + " (" + b + ")";
}

const char* compareText(Compare c) {
    switch (c) {
    case Compare::Eq: return "==";
    case Compare::Ne: return "!=";
    case Compare::Lt: return "<";
    case Compare::Le: return "<=";
    case Compare::Gt: return ">";
    case Compare::Ge: return ">=";
    }
    return "?";
}

const FieldInfo& field(const char* name) { return *findField(name); }

} // namespace

Session::Session(const std::string& imagePath, const std::string& imageName, const SessionOptions& options,
                 std::ostream& out)
    : out_(out), options_(options), imageName_(imageName),
      pwm_{{{"GD_IN1", 'A', 28, {}}, {"GD_IN2", 'A', 8, {}}, {"PWM1", 'A', 3, {}}, {"PWM2", 'A', 15, {}}}} {
    auto& mcu = board_.mcu();
    if (!options_.vcdPath.empty()) {
        vcd_ = std::make_unique<VcdWriter>(options_.vcdPath);
        for (auto& p : pwm_) vcd_->follow(mcu.pad(p.port, p.pin), p.name, 0);
        using EB = vboard::EvaluationBoard;
        vcd_->follow(board_.pad(EB::kSclk), "SCLK", 0);
        vcd_->follow(board_.pad(EB::kSdi), "SDI", 0);
        vcd_->follow(board_.pad(EB::kSdo), "SDO", 0);
        vcd_->follow(board_.pad(EB::kNScs), "nSCS", 0);
        vcd_->follow(board_.pad(EB::kNSleep), "nSleep", 0);
        vcd_->follow(board_.pad(EB::kDrvOff), "DRVOFF", 0);
        const int tick = vcd_->addSignal("ramp_tick");
        board_.board().setInterruptHook([this, tick](int line, bool entering, vboard::Cycles t) {
            if (line == 16) vcd_->change(tick, t, entering ? vboard::Level::High : vboard::Level::Low);
        });
    }
    for (auto& p : pwm_) {
        p.meter.attach(mcu.pad(p.port, p.pin));
        if (!options_.tracePins) continue;
        mcu.pad(p.port, p.pin).listen([this, &p](vboard::Cycles t, vboard::Level l) {
            if (l != vboard::Level::High || !p.meter.valid(t)) return;
            const int duty = static_cast<int>(std::lround(p.meter.duty()));
            const long freq = std::lround(p.meter.frequency());
            // A duty change inside a period bends that one period by a fraction of a percent.
            if (duty == p.shownDuty && std::labs(freq - p.shownFreq) <= p.shownFreq / 100) return;
            p.shownDuty = duty;
            p.shownFreq = freq;
            out_ << stamp() << "  pin   P" << p.port << p.pin << " " << p.name << ": " << freq << " Hz, " << duty << " %\n";
        });
    }
    if (options_.tracePins) {
        struct Line {
            const char* name;
            char port;
            int pin;
        };
        for (const Line& line : {Line{"nSleep", 'B', 19}, Line{"DRVOFF", 'B', 1}}) {
            mcu.pad(line.port, line.pin).listen([this, line](vboard::Cycles, vboard::Level l) {
                out_ << stamp() << "  pin   P" << line.port << line.pin << " " << line.name << " "
                     << (l == vboard::Level::High ? "high" : l == vboard::Level::Low ? "low" : "floating") << "\n";
            });
        }
    }
    board_.ic().onFrame([this](const vboard::KorvanIc::Frame& f) { onFrame(f); });

    image_ = std::make_unique<vboard::Image>(imagePath, board_.board());
    object_ = static_cast<uint8_t*>(image_->symbol("gBrushedObj"));
    objectSize_ = object_ ? image_->symbolSize("gBrushedObj") : 0;
    mirror_ = static_cast<uint16_t*>(image_->symbol("gDeviceSpiReg"));
    wallStart_ = std::chrono::steady_clock::now();
}

void Session::announce() {
    out_ << "image " << imageName_ << ": device object "
         << (object_ ? std::to_string(objectSize_) + " bytes" : std::string("absent")) << ", register mirror "
         << (mirror_ ? "100 bytes" : "absent") << "\n";
}

Session::~Session() = default;

std::string Session::stamp() const {
    char b[32];
    std::snprintf(b, sizeof b, "%12.6f ms", static_cast<double>(board_.board().now()) * 1e3 / vboard::kCpuHz);
    return b;
}

void Session::onFrame(const vboard::KorvanIc::Frame& f) {
    if (!f.valid) {
        ++badFrames_;
        if (options_.traceSpi) {
            out_ << stamp() << "  spi   frame of " << f.clocks << " clocks ignored"
                 << (f.answered ? "" : " (IC asleep)") << "\n";
        }
        return;
    }
    (f.read ? reads_ : writes_)++;
    if (!options_.traceSpi) return;
    char b[160];
    std::snprintf(b, sizeof b, "  spi   %-5s %-22s data 0x%04X  reply 0x%02X %04X", f.read ? "read" : "write",
                  registerLabel(f.address).c_str(), f.data, (f.reply >> 16) & 0xFFu, f.reply & 0xFFFFu);
    const std::string fields = decodeRegister(imageName_, f.address, f.read ? f.reply & 0xFFFFu : f.data);
    out_ << stamp() << b << (fields.empty() ? "" : "  " + fields) << "\n";
}

uint8_t* Session::object(const std::string& where) const {
    if (object_ == nullptr) throw ScriptError(where + ": image " + imageName_ + " has no device object (gBrushedObj)");
    return object_;
}

uint16_t* Session::mirror(const std::string& where) const {
    if (mirror_ == nullptr) throw ScriptError(where + ": image " + imageName_ + " has no register mirror (gDeviceSpiReg)");
    return mirror_;
}

double Session::readField(const FieldInfo& f) const {
    const uint8_t* p = object_ + f.offset;
    switch (f.type) {
    case FieldType::U8:
    case FieldType::Bool: return *p;
    case FieldType::U16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case FieldType::U32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case FieldType::F32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
    return 0;
}

void Session::writeField(const FieldInfo& f, double value) {
    uint8_t* p = object_ + f.offset;
    switch (f.type) {
    case FieldType::U8:
    case FieldType::Bool: *p = static_cast<uint8_t>(value); break;
    case FieldType::U16: {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        break;
    }
    case FieldType::U32: {
        const auto v = static_cast<uint32_t>(value);
        std::memcpy(p, &v, 4);
        break;
    }
    case FieldType::F32: {
        const auto v = static_cast<float>(value);
        std::memcpy(p, &v, 4);
        break;
    }
    }
}

void Session::check(const Command& c, const std::string& where) const {
    auto needField = [&](const Operand& op) {
        if (op.kind == Operand::Kind::Field) {
            object(where);
            if (op.field->offset + fieldSize(op.field->type) > objectSize_) {
                throw ScriptError(where + ": the device object of " + imageName_ + " has no field " + op.text + " (" +
                                  std::to_string(objectSize_) + " bytes)");
            }
        } else if (op.kind == Operand::Kind::Register) {
            mirror(where);
        } else if (op.kind == Operand::Kind::PinDuty || op.kind == Operand::Kind::PinFreq) {
            const bool measured = std::any_of(pwm_.begin(), pwm_.end(),
                                              [&](const WatchedPwm& p) { return p.port == op.port && p.pin == op.pin; });
            if (!measured) {
                throw ScriptError(where + ": " + op.text + ": only the PWM pins PA28, PA8, PA3 and PA15 are measured");
            }
        }
    };
    using Op = Command::Op;
    switch (c.op) {
    case Op::Read:
    case Op::Write:
    case Op::Refresh:
    case Op::Writeback: object(where); break;
    case Op::Set:
    case Op::Mirror: needField(c.target); break;
    case Op::Until:
    case Op::Expect: needField(c.condition.lhs); break;
    case Op::Print:
        for (const auto& op : c.items) needField(op);
        for (const auto& w : c.printWords) {
            if (w == "mirror") mirror(where);
            if (w == "object") object(where);
        }
        break;
    case Op::Wait:
    case Op::Analog: break;
    }
}

double Session::operandValue(const Operand& op) const {
    auto& mcu = board_.mcu();
    switch (op.kind) {
    case Operand::Kind::Field: return readField(*op.field);
    case Operand::Kind::Register: {
        uint16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(mirror_) + 2 * op.reg, 2);
        return v;
    }
    case Operand::Kind::PinLevel: return mcu.pad(op.port, op.pin).high() ? 1 : 0;
    case Operand::Kind::PinDuty:
    case Operand::Kind::PinFreq: {
        for (const auto& p : pwm_) {
            if (p.port != op.port || p.pin != op.pin) continue;
            switch (p.meter.state(now())) {
            case PwmMeter::State::Toggling:
                return op.kind == Operand::Kind::PinFreq ? p.meter.frequency() : p.meter.duty();
            case PwmMeter::State::Steady:
                return op.kind == Operand::Kind::PinFreq ? 0 : (mcu.pad(op.port, op.pin).high() ? 100 : 0);
            case PwmMeter::State::Measuring:
                return std::nan(""); // no whole period yet: no comparison holds
            }
        }
        return std::nan("");
    }
    }
    return 0;
}

bool Session::holds(const Condition& c) const {
    const double v = operandValue(c.lhs);
    if (std::isnan(v)) return false;
    switch (c.op) {
    case Compare::Eq: return v == c.value;
    case Compare::Ne: return v != c.value;
    case Compare::Lt: return v < c.value;
    case Compare::Le: return v <= c.value;
    case Compare::Gt: return v > c.value;
    case Compare::Ge: return v >= c.value;
    }
    return false;
}

std::string Session::describe(const Operand& op) const {
    const double v = operandValue(op);
    switch (op.kind) {
    case Operand::Kind::Field: return op.text + " = " + number(v);
    case Operand::Kind::Register: return registerLabel(op.reg) + " = " + hex16(static_cast<uint32_t>(v));
    case Operand::Kind::PinLevel: return op.text + " = " + (v != 0 ? "1 (high)" : "0 (low)");
    case Operand::Kind::PinDuty: return op.text + " = " + number(std::round(v * 10) / 10) + " %";
    case Operand::Kind::PinFreq: return op.text + " = " + number(std::round(v)) + " Hz";
    }
    return op.text;
}

void Session::handshake(const FieldInfo& flag, const std::string& what, const std::string& where) {
    writeField(flag, 1);
    const bool done = image_->runUntil([&] { return readField(flag) == 0; }, options_.commandLimit);
    if (!done) {
        throw RunFailure(where + ": " + what + ": " + std::string(flag.name) + " still set after " +
                         number(vboard::toSeconds(options_.commandLimit)) + " s (nSleep is " +
                         number(readField(field("nSleep"))) + "); the image did not serve the command");
    }
}

void Session::runFor(vboard::Cycles cycles) { image_->runFor(cycles); }

void Session::execute(const Command& c, const std::string& where) {
    using Op = Command::Op;
    switch (c.op) {
    case Op::Read: {
        writeField(field("ManReadAddr"), c.address);
        handshake(field("ManReadCmd"), "read " + registerLabel(c.address), where);
        out_ << stamp() << "  host  read " << registerLabel(c.address) << " = "
             << hex16(static_cast<uint32_t>(readField(field("ManReadData")))) << "\n";
        break;
    }
    case Op::Write:
        writeField(field("ManWriteAddr"), c.address);
        writeField(field("ManWriteData"), c.value);
        handshake(field("ManWriteCmd"), "write " + registerLabel(c.address), where);
        out_ << stamp() << "  host  wrote " << registerLabel(c.address) << " = " << hex16(static_cast<uint32_t>(c.value))
             << "\n";
        break;
    case Op::Refresh:
        handshake(field("ReadCmd"), "refresh the mirror", where);
        out_ << stamp() << "  host  mirror refreshed\n";
        break;
    case Op::Writeback:
        handshake(field("WriteCmd"), "write the mirror back", where);
        out_ << stamp() << "  host  mirror written back\n";
        break;
    case Op::Set:
        writeField(*c.target.field, c.value);
        out_ << stamp() << "  host  " << c.target.text << " = " << number(c.value) << "\n";
        break;
    case Op::Mirror: {
        const auto v = static_cast<uint16_t>(c.value);
        std::memcpy(reinterpret_cast<uint8_t*>(mirror_) + 2 * c.target.reg, &v, 2);
        out_ << stamp() << "  host  mirror " << registerLabel(c.target.reg) << " = " << hex16(v) << "\n";
        break;
    }
    case Op::Wait: image_->runFor(c.duration); break;
    case Op::Until: {
        const bool met = image_->runUntil([&] { return holds(c.condition); }, c.duration);
        if (!met) {
            throw RunFailure(where + ": " + c.condition.text + " did not hold within " +
                             number(vboard::toSeconds(c.duration)) + " s; " + describe(c.condition.lhs));
        }
        out_ << stamp() << "  host  " << c.condition.text << "\n";
        break;
    }
    case Op::Expect:
        if (!holds(c.condition)) {
            throw RunFailure(where + ": expected " + c.condition.lhs.text + " " + compareText(c.condition.op) + " " +
                             number(c.condition.value) + ", found " + describe(c.condition.lhs));
        }
        ++expectations_;
        out_ << stamp() << "  ok    " << describe(c.condition.lhs) << "\n";
        break;
    case Op::Print: {
        std::size_t item = 0;
        for (const auto& w : c.printWords) {
            if (w == "mirror") printMirror();
            else if (w == "object") printObject();
            else out_ << stamp() << "  value " << describe(c.items[item++]) << "\n";
        }
        break;
    }
    case Op::Analog: {
        const double volts = c.value;
        board_.mcu().adc1().setAnalogSource(c.analogInput, [volts](vboard::Cycles) { return volts; });
        board_.board().reschedule();
        out_ << stamp() << "  host  ADC input " << int(c.analogInput) << " = " << number(volts) << " V\n";
        break;
    }
    }
}

void Session::printMirror() {
    out_ << stamp() << "  register mirror:\n";
    for (int a = 0; a < kRegisterCount; ++a) {
        uint16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(mirror_) + 2 * a, 2);
        const std::string fields = decodeRegister(imageName_, static_cast<uint8_t>(a), v);
        char b[64];
        std::snprintf(b, sizeof b, "    %2d 0x%02X %-20s %s", a, a, std::string(registerName(imageName_, static_cast<uint8_t>(a))).c_str(),
                      hex16(v).c_str());
        out_ << b << (fields.empty() ? "" : "  " + fields) << "\n";
    }
}

void Session::printObject() {
    out_ << stamp() << "  device object:\n";
    for (const auto& f : deviceObjectFields()) {
        if (f.offset + fieldSize(f.type) > objectSize_) continue;
        char b[64];
        std::snprintf(b, sizeof b, "    %2u %-16s %s\n", f.offset, std::string(f.name).c_str(), number(readField(f)).c_str());
        out_ << b;
    }
}

void Session::printSummary() {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    const double virt = vboard::toSeconds(now());
    char b[200];
    std::snprintf(b, sizeof b, "summary: %s ran %.6f s of virtual time in %.3f s (%.1f virtual s per wall s)\n",
                  imageName_.c_str(), virt, wall, wall > 0 ? virt / wall : 0.0);
    out_ << b;
    out_ << "  SPI frames: " << reads_ << " reads, " << writes_ << " writes, " << badFrames_ << " ignored\n";
    out_ << "  IC: " << (board_.ic().awake() ? "awake" : "asleep") << ", DRVOFF "
         << (board_.ic().drvOff() ? "high" : "low") << "\n";
    for (const auto& p : pwm_) {
        const auto& pad = board_.mcu().pad(p.port, p.pin);
        if (p.meter.valid(now())) {
            std::snprintf(b, sizeof b, "  P%c%-2d %-6s %8.1f Hz %5.1f %%\n", p.port, p.pin, p.name, p.meter.frequency(),
                          p.meter.duty());
        } else {
            std::snprintf(b, sizeof b, "  P%c%-2d %-6s steady %s\n", p.port, p.pin, p.name,
                          pad.high() ? "high" : pad.level() == vboard::Level::Low ? "low" : "floating");
        }
        out_ << b;
    }
    if (expectations_ > 0) out_ << "  expectations: " << expectations_ << " held\n";
    if (vcd_) {
        vcd_->write();
        out_ << "  waveform: " << options_.vcdPath << "\n";
    }
}

} // namespace runner
