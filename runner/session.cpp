/*
 * Holds one run together: a board, the firmware image loaded onto it, the trace and the
 * measurements, and carries out host commands against them. The constructor hooks pins and IC
 * frames, loads the image and finds the device object and register mirror in its memory. check
 * tests that what a command uses exists; execute then reads and writes that memory directly and
 * relies on check having passed. Virtual time advances through run, which register commands reach
 * by way of handshake. Trace lines start with line, which keeps the SPI frames in order, and
 * printSummary closes the run.
 */
#include "runner/session.h"

#include "vboard/elf_image.h"

#include "runner/register_fields.h"
#include "runner/text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace runner {

namespace {

std::string hex16(uint32_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFFu);
    return b;
}

// Whole values below 1e15 print in full, others with four significant digits: 640 gives "640",
// 1234.56 gives "1235". The bound keeps the text within the 32-byte buffer.
std::string number(double v) {
    char b[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(b, sizeof b, "%.0f", v);
    else
        std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

// A field's value in hex, as the script wrote its own: all its digits, and only for a whole
// value a hex number can show (a float field holds any number).
std::string hexField(double v) {
    // A value outside 32 bits or with a fraction goes to number instead, as the cast below could
    // not represent it: 12 gives "0x000C", 2.5 stays "2.5".
    if (v < 0 || v > 4294967295.0 || v != std::floor(v)) return number(v);
    char b[16];
    std::snprintf(b, sizeof b, "0x%04" PRIX32, static_cast<uint32_t>(v));
    return b;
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

// The four PWM pins the runner measures.
constexpr std::array<const char*, 4> kPwmNames = {"GD_IN1", "GD_IN2", "PWM1", "PWM2"};

} // namespace

// The names offered for a waveform, and the choice when none are given. followVcd matches these
// strings one by one, so a name added here also needs a match there to produce a signal.
const std::vector<std::string>& vcdSignalNames() {
    static const std::vector<std::string> names = {"GD_IN1", "GD_IN2", "PWM1",   "PWM2",   "SCLK",     "SDI",
                                                   "SDO",    "nSCS",   "nSleep", "DRVOFF", "ramp_tick"};
    return names;
}

// Order matters here: the pin listeners and the frame hook are attached before the image is
// loaded, so that no early activity is missed, and the symbols are looked up after loading. The
// listeners hold this and references into pwm_, so the Session and the elements of pwm_ have to
// keep their addresses.
Session::Session(const std::string& imagePath, const std::string& imageName, const SessionOptions& options,
                 std::ostream& out)
    : out_(out), options_(options), imageName_(imageName), pwm_{{{kPwmNames[0], 'A', 28, {}},
                                                                 {kPwmNames[1], 'A', 8, {}},
                                                                 {kPwmNames[2], 'A', 3, {}},
                                                                 {kPwmNames[3], 'A', 15, {}}}},
      spi_(out, options.spi, options.spiRegisters) {
    known_ = imageInfo(imageName_, info_);
    auto& mcu = board_.mcu();
    for (auto& p : pwm_) {
        mcu.pad(p.port, p.pin).listen([this, &p](vboard::Cycles t, vboard::Level l) {
            // The meter is fed whether or not pins are traced, because conditions and the summary
            // read it.
            const auto report = p.meter.edge(t, l);
            if (!report || !options_.tracePins) return;
            line() << stamp() << "  pin   P" << p.port << p.pin << " " << p.name << ": ";
            if (report->kind == PwmReport::Kind::OddPeriod) {
                out_ << "one " << (report->longer ? "long" : "short") << " period (" << durationText(report->oddPeriod)
                     << ") at the duty change, then ";
            }
            out_ << report->frequencyHz << " Hz, " << report->duty << " %\n";
        });
    }
    if (options_.tracePins) {
        struct Line {
            const char* name;
            char port;
            int pin;
        };
        for (const Line& l : {Line{"nSleep", 'B', 19}, Line{"DRVOFF", 'B', 1}}) {
            mcu.pad(l.port, l.pin).listen([this, l](vboard::Cycles, vboard::Level level) {
                line() << stamp() << "  pin   P" << l.port << l.pin << " " << l.name << " "
                       << (level == vboard::Level::High  ? "high"
                           : level == vboard::Level::Low ? "low"
                                                         : "floating")
                       << "\n";
            });
        }
    }
    board_.ic().setFrameLog(false); // the trace takes each frame as it ends
    board_.ic().onFrame([this](const vboard::KorvanIc::Frame& f) { onFrame(f); });

    try {
        image_ = vboard::loadFirmware(imagePath, board_.board());
    } catch (const vboard::ImageError& e) {
        throw ScriptError(e.what()); // an ELF file that is none, or not one for this board
    }
    // A missing symbol gives null and is no error yet: a script that needs no object can still
    // run, and object() throws when a command does need it.
    object_ = static_cast<uint8_t*>(image_->symbol("gBrushedObj"));
    objectSize_ = object_ ? image_->symbolSize("gBrushedObj") : 0;
    // The host reads and writes the mirror's 50 slots: a smaller variable is no mirror.
    mirror_ = static_cast<uint16_t*>(image_->symbol("gDeviceSpiReg"));
    // 50 slots of 2 bytes make 100; with a smaller symbol the mirror counts as absent, which keeps
    // the offsets used later inside it.
    if (image_->symbolSize("gDeviceSpiReg") < 2u * kRegisterCount) mirror_ = nullptr;
    if (vboard::isElfPath(imagePath)) {
        // The build's stack proof: its first line is the worst case in bytes.
        std::ifstream proof(imagePath.substr(0, imagePath.size() - 4) + ".stack.txt");
        // The path swaps its last four characters, "fw.elf" becoming "fw.stack.txt". A file that
        // is not there is no error; the core summary shows the figure when it is above 0.
        proof >> stackProofBytes_;
    }
    wallStart_ = std::chrono::steady_clock::now();
}

void Session::openWaveform() {
    if (options_.vcdPath.empty() || vcd_) return;
    try {
        vcd_ = std::make_unique<VcdWriter>(options_.vcdPath);
    } catch (const VcdError& e) {
        throw ScriptError(std::string("--vcd: ") + e.what());
    }
    followVcd();
}

void Session::followVcd() {
    auto& mcu = board_.mcu();
    using EB = vboard::EvaluationBoard;
    const std::vector<std::string>& chosen = options_.vcdSignals.empty() ? vcdSignalNames() : options_.vcdSignals;
    auto wanted = [&](const std::string& name) {
        return std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    };
    for (auto& p : pwm_) {
        if (wanted(p.name)) vcd_->follow(mcu.pad(p.port, p.pin), p.name);
    }
    const std::pair<const char*, EB::PadRef> lines[] = {{"SCLK", EB::kSclk},     {"SDI", EB::kSdi},
                                                        {"SDO", EB::kSdo},       {"nSCS", EB::kNScs},
                                                        {"nSleep", EB::kNSleep}, {"DRVOFF", EB::kDrvOff}};
    for (const auto& [name, pad] : lines) {
        if (wanted(name)) vcd_->follow(board_.pad(pad), name);
    }
    // The tick is high from entering interrupt 16 to leaving it, so the pulse width is the virtual
    // time spent in the handler; other interrupts are ignored.
    if (wanted("ramp_tick")) {
        const int tick = vcd_->addSignal("ramp_tick", vboard::Level::Low);
        board_.board().setInterruptHook([this, tick](int irq, bool entering, vboard::Cycles t) {
            if (irq == 16) vcd_->change(tick, t, entering ? vboard::Level::High : vboard::Level::Low);
        });
    }
}

void Session::announce() {
    line() << "image " << imageName_;
    if (known_) out_ << " (" << info_.family << ")";
    out_ << ": device object " << (object_ ? std::to_string(objectSize_) + " bytes" : std::string("absent"))
         << ", register mirror " << (mirror_ ? "100 bytes" : "absent") << "\n";
}

Session::~Session() = default;

std::string Session::stamp() const { return stampText(board_.board().now()); }

// Starts an output line: SPI frames still held by the trace are written first, so that they stand
// before the event that followed them. Continuations of a line go to out_ directly.
std::ostream& Session::line() {
    spi_.flush(now());
    return out_;
}

// The count is what handshake compares to tell a served command from a flag that was merely
// cleared.
void Session::onFrame(const vboard::KorvanIc::Frame& f) {
    ++framesSeen_;
    spi_.frame(f);
}

uint8_t* Session::object(const std::string& where) const {
    if (object_ == nullptr) throw ScriptError(where + ": image " + imageName_ + " has no device object (gBrushedObj)");
    return object_;
}

uint16_t* Session::mirror(const std::string& where) const {
    if (mirror_ == nullptr)
        throw ScriptError(where + ": image " + imageName_ + " has no register mirror (gDeviceSpiReg)");
    return mirror_;
}

// Copies with memcpy, as a field's offset need not suit the alignment of its type, and takes the
// bytes in the host's own order. There is no bounds test: a caller needs check to have passed. A
// double holds a 32-bit integer or float exactly, so nothing is lost on the way to a comparison.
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

// The counterpart of readField: casts to the field's width and copies. The casts rely on the range
// check the script parser made, since a double outside the target type has no defined conversion.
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

// Throws a ScriptError when the image lacks what the command uses; neither virtual time nor memory
// changes. It has to come before execute, because operandValue and writeField use object_ and
// mirror_ untested.
void Session::check(const Command& c, const std::string& where) const {
    auto needField = [&](const Operand& op) {
        if (op.kind == Operand::Kind::Field) {
            object(where);
            // The field's end has to lie within the object: a 4-byte field at offset 62 ends at 66
            // and is refused for an object of 64 bytes.
            if (op.field->offset + fieldSize(op.field->type) > objectSize_) {
                throw ScriptError(where + ": the device object of " + imageName_ + " has no field " + op.text + " (" +
                                  std::to_string(objectSize_) + " bytes)");
            }
        } else if (op.kind == Operand::Kind::Register) {
            mirror(where);
        } else if (op.kind == Operand::Kind::PinDuty || op.kind == Operand::Kind::PinFreq) {
            const bool measured = std::any_of(
                pwm_.begin(), pwm_.end(), [&](const WatchedPwm& p) { return p.port == op.port && p.pin == op.pin; });
            if (!measured) {
                throw ScriptError(where + ": " + op.text + ": only the PWM pins PA28, PA8, PA3 and PA15 are measured");
            }
        }
    };
    // A register command writes and reads these fields (nSleep when it was not served).
    auto needFields = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            Operand op;
            op.field = &field(name);
            op.text = name;
            needField(op);
        }
    };
    using Op = Command::Op;
    switch (c.op) {
    case Op::Read: needFields({"ManReadAddr", "ManReadCmd", "ManReadData", "nSleep"}); break;
    case Op::Write: needFields({"ManWriteAddr", "ManWriteData", "ManWriteCmd", "nSleep"}); break;
    case Op::Refresh: needFields({"ReadCmd", "nSleep"}); break;
    case Op::Writeback: needFields({"WriteCmd", "nSleep"}); break;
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

// Reduces an operand to one double, so that holds can compare fields, registers and pins alike.
// NaN means that a pin has no measurement yet.
double Session::operandValue(const Operand& op) const {
    auto& mcu = board_.mcu();
    switch (op.kind) {
    case Operand::Kind::Field: return readField(*op.field);
    case Operand::Kind::Register: {
        uint16_t v;
        // Slots are 2 bytes apart: register 11 starts at byte 22.
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(mirror_) + 2 * op.reg, 2);
        return v;
    }
    case Operand::Kind::PinLevel: return mcu.pad(op.port, op.pin).high() ? 1 : 0;
    case Operand::Kind::PinDuty:
    case Operand::Kind::PinFreq: {
        for (const auto& p : pwm_) {
            if (p.port != op.port || p.pin != op.pin) continue;
            // The state is asked for at the current time, not just at the last edge. A steady pin
            // has no period, so it gives 0 Hz and a duty of 0 or 100 % by its level.
            switch (p.meter.state(now())) {
            case PwmMeter::State::Toggling:
                return op.kind == Operand::Kind::PinFreq ? p.meter.frequency() : p.meter.duty();
            case PwmMeter::State::Steady:
                return op.kind == Operand::Kind::PinFreq ? 0 : (mcu.pad(op.port, op.pin).high() ? 100 : 0);
            case PwmMeter::State::Measuring: return std::nan(""); // no whole period yet: no comparison holds
            }
        }
        return std::nan("");
    }
    }
    return 0;
}

bool Session::holds(const Condition& c) const {
    const double v = operandValue(c.lhs);
    // Needed for !=, which is true for NaN in C++ and would let an unmeasured pin pass.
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
    if (std::isnan(v)) return op.text + " is still being measured (no whole period yet)";
    switch (op.kind) {
    case Operand::Kind::Field: return op.text + " = " + number(v);
    case Operand::Kind::Register: {
        const auto value = static_cast<uint16_t>(v);
        const std::string fields = decodeFields(op.reg, value);
        return registerLabel(op.reg) + " = " + hex16(value) + (fields.empty() ? "" : "  " + fields);
    }
    case Operand::Kind::PinLevel: return op.text + " = " + (v != 0 ? "1 (high)" : "0 (low)");
    case Operand::Kind::PinDuty: return op.text + " = " + number(std::round(v * 10) / 10) + " %";
    case Operand::Kind::PinFreq: return op.text + " = " + number(std::round(v)) + " Hz";
    }
    return op.text;
}

// The condition as it held, the value in the script's own notation: "GD_CNFG == 0x000C".
std::string Session::conditionText(const Condition& c) const {
    // Reads the operand afresh. execute calls this once the condition has held, so a pin is past
    // its first measurement and v is a number.
    const double v = operandValue(c.lhs);
    std::string found;
    if (c.lhs.kind == Operand::Kind::Register)
        found = hex16(static_cast<uint32_t>(v));
    else if (c.hex)
        found = hexField(v);
    else if (c.lhs.kind == Operand::Kind::PinDuty)
        found = number(std::round(v * 10) / 10) + " %";
    else if (c.lhs.kind == Operand::Kind::PinFreq)
        found = number(std::round(v)) + " Hz";
    else
        found = number(v);
    return c.lhs.text + " " + compareText(c.op) + " " + c.valueText + " (" + c.lhs.text + " = " + found + ")";
}

// Returns at once when the main loop has been reached, so callers can ask again at no cost. Host
// writes wait for it because start-up code could overwrite what was put into memory earlier.
void Session::awaitStartUp(const std::string& where) {
    auto& board = board_.board();
    if (board.mainLoopReached()) return;
    if (!run([&] { return board.mainLoopReached(); }, options_.startUpLimit)) {
        throw RunFailure(where + ": the image did not finish its start-up within " +
                         number(vboard::toSeconds(options_.startUpLimit)) + " s; no host command was issued");
    }
}

// Sets the flag to 1, lets the firmware run until it has put it back to 0, then asks for proof
// that a frame reached the IC. Operands such as ManReadAddr have to be in place before the call.
// On a timeout the flag is left set.
void Session::handshake(const FieldInfo& flag, const std::string& what, const std::string& where) {
    awaitStartUp(where);
    // Counted after start-up, so the frames of start-up are not taken for the command's.
    const uint64_t framesBefore = framesSeen_;
    writeField(flag, 1);
    const bool done = run([&] { return readField(flag) == 0; }, options_.commandLimit);
    if (!done) {
        // A known image without a register task explains the timeout by itself; otherwise nSleep
        // is shown, which is why check asks for that field too.
        const std::string reason =
            known_ && !info_.registerTask
                ? "image " + imageName_ + " has no register update task: it serves no register command"
                : "the image did not serve the command (nSleep is " + number(readField(field("nSleep"))) + ")";
        throw RunFailure(where + ": " + what + ": " + std::string(flag.name) + " still set after " +
                         number(vboard::toSeconds(options_.commandLimit)) + " s; " + reason);
    }
    if (framesSeen_ == framesBefore) {
        throw RunFailure(where + ": " + what + ": " + std::string(flag.name) +
                         " fell but no frame went to the IC; the command was not served");
    }
}

// The one place here where the firmware is made to run: through stretch_ when it is set, else
// straight through the image. Without a condition the limit alone ends the run.
bool Session::run(const std::function<bool()>& condition, vboard::Cycles limit) {
    return stretch_ ? stretch_(condition, limit) : image_->runUntil(condition, limit);
}

void Session::runFor(vboard::Cycles cycles) { run(nullptr, cycles); }

// Carries out one command that check has accepted. One that fails throws RunFailure before its
// result line is printed.
void Session::execute(const Command& c, const std::string& where) {
    using Op = Command::Op;
    switch (c.op) {
    case Op::Read: {
        // handshake waits for start-up too, but the address has to be written after that wait, or
        // start-up could clear it again.
        awaitStartUp(where);
        writeField(field("ManReadAddr"), c.address);
        handshake(field("ManReadCmd"), "read " + registerLabel(c.address), where);
        const auto data = static_cast<uint16_t>(readField(field("ManReadData")));
        // The low six bits pick the register whose fields are shown: 0x010B gives 0x0B, register
        // 11.
        const std::string fields = decodeFields(static_cast<uint8_t>(c.address & 0x3Fu), data);
        line() << stamp() << "  host  read " << registerLabel(c.address) << " = " << hex16(data)
               << (fields.empty() ? "" : "  " + fields) << "\n";
        break;
    }
    case Op::Write:
        awaitStartUp(where);
        writeField(field("ManWriteAddr"), c.address);
        writeField(field("ManWriteData"), c.value);
        handshake(field("ManWriteCmd"), "write " + registerLabel(c.address), where);
        line() << stamp() << "  host  wrote " << registerLabel(c.address) << " = "
               << hex16(static_cast<uint32_t>(c.value)) << "\n";
        break;
    case Op::Refresh:
        handshake(field("ReadCmd"), "refresh the mirror", where);
        line() << stamp() << "  host  mirror refreshed\n";
        break;
    case Op::Writeback:
        handshake(field("WriteCmd"), "write the mirror back", where);
        line() << stamp() << "  host  mirror written back\n";
        break;
    case Op::Set:
        awaitStartUp(where);
        writeField(*c.target.field, c.value);
        line() << stamp() << "  host  " << c.target.text << " = " << c.valueText << "\n";
        break;
    case Op::Mirror: {
        awaitStartUp(where);
        const auto v = static_cast<uint16_t>(c.value);
        std::memcpy(reinterpret_cast<uint8_t*>(mirror_) + 2 * c.target.reg, &v, 2);
        line() << stamp() << "  host  mirror " << registerLabel(c.target.reg) << " = " << hex16(v) << "\n";
        break;
    }
    case Op::Wait: run(nullptr, c.duration); break;
    case Op::Until: {
        const bool met = run([&] { return holds(c.condition); }, c.duration);
        if (!met) {
            throw RunFailure(where + ": " + c.condition.text + " did not hold within " +
                             number(vboard::toSeconds(c.duration)) + " s; " + describe(c.condition.lhs));
        }
        line() << stamp() << "  host  " << conditionText(c.condition) << "\n";
        break;
    }
    case Op::Expect:
        // Tested once, at the present moment; no virtual time passes, unlike until.
        if (!holds(c.condition)) {
            throw RunFailure(where + ": expected " + c.condition.lhs.text + " " + compareText(c.condition.op) + " " +
                             c.condition.valueText + ", found " + describe(c.condition.lhs));
        }
        ++expectations_;
        line() << stamp() << "  ok    " << conditionText(c.condition) << "\n";
        break;
    case Op::Print: {
        // Advances for operand words alone: in "print pwm1 mirror PB19", PB19 is the third word
        // but items[1].
        std::size_t item = 0;
        for (const auto& w : c.printWords) {
            if (w == "mirror")
                printMirror();
            else if (w == "object")
                printObject();
            else
                line() << stamp() << "  value " << describe(c.items[item++]) << "\n";
        }
        break;
    }
    case Op::Analog: {
        const double volts = c.value;
        board_.mcu().adc1().setAnalogSource(c.analogInput, [volts](vboard::Cycles) { return volts; });
        board_.board().reschedule();
        line() << stamp() << "  host  ADC input " << int(c.analogInput) << " = " << number(volts) << " V\n";
        break;
    }
    }
}

void Session::printMirror() {
    line() << stamp() << "  register mirror:\n";
    for (int a = 0; a < kRegisterCount; ++a) {
        uint16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(mirror_) + 2 * a, 2);
        const std::string fields = decodeFields(static_cast<uint8_t>(a), v);
        char b[160];
        std::snprintf(b, sizeof b, "    %2d 0x%02X %-20s %s%s%s\n", a, a,
                      std::string(registerName(imageName_, static_cast<uint8_t>(a))).c_str(), hex16(v).c_str(),
                      fields.empty() ? "" : "  ", fields.c_str());
        out_ << b;
    }
}

void Session::printObject() {
    line() << stamp() << "  device object:\n";
    for (const auto& f : deviceObjectFields()) {
        // An image with a smaller object prints the fields that fit; the rest would lie beyond its
        // end.
        if (f.offset + fieldSize(f.type) > objectSize_) continue;
        char b[64];
        std::snprintf(b, sizeof b, "    %2u %-16s %s\n", f.offset, std::string(f.name).c_str(),
                      number(readField(f)).c_str());
        out_ << b;
    }
}

// Prints the trace's totals, the IC's state, the pins and the core's figures, then closes the
// waveform. Closing comes last, so if it fails, the other figures are already out before
// RunFailure is thrown.
void Session::printSummary() {
    spi_.flush(now(), true);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    const double virt = vboard::toSeconds(now());
    char b[200];
    std::snprintf(b, sizeof b, "summary: %s ran %.6f s of virtual time in %.3f s (%.1f virtual s per wall s)\n",
                  imageName_.c_str(), virt, wall, wall > 0 ? virt / wall : 0.0);
    out_ << b;
    spi_.summary(out_);
    out_ << "  IC: " << (board_.ic().awake() ? "awake" : "asleep") << ", DRVOFF "
         << (board_.ic().drvOff() ? "high" : "low") << "\n";
    for (const auto& p : pwm_) {
        const auto& pad = board_.mcu().pad(p.port, p.pin);
        // Without a valid measurement the pin counts as steady and its level is given; one neither
        // high nor low is floating.
        if (p.meter.valid(now())) {
            std::snprintf(b, sizeof b, "  P%c%-2d %-6s %8.1f Hz %5.1f %%\n", p.port, p.pin, p.name, p.meter.frequency(),
                          p.meter.duty());
        } else {
            std::snprintf(b, sizeof b, "  P%c%-2d %-6s steady %s\n", p.port, p.pin, p.name,
                          pad.high()                          ? "high"
                          : pad.level() == vboard::Level::Low ? "low"
                                                              : "floating");
        }
        out_ << b;
    }
    if (expectations_ > 0) out_ << "  expectations: " << counted(expectations_, "held", "held") << "\n";
    printCoreSummary();
    if (vcd_) {
        try {
            vcd_->close();
        } catch (const VcdError& e) {
            throw RunFailure(e.what());
        }
        out_ << "  waveform: " << oneLine(options_.vcdPath) << "\n";
    }
}

} // namespace runner

namespace runner {

// The cast gives null for an image of another kind, which then reports an empty string, the same
// as an ELF image without a fault.
std::string Session::firmwareFault() const {
    const auto* elf = dynamic_cast<const vboard::ElfImage*>(image_.get());
    return elf == nullptr ? std::string() : elf->faultReport();
}

void Session::printCoreSummary() {
    auto* elf = dynamic_cast<vboard::ElfImage*>(image_.get());
    if (elf == nullptr) return;
    const auto& core = elf->core();
    char b[200];
    std::snprintf(b, sizeof b, "  core: %" PRIu64 " instructions, %" PRIu64 " cycles\n", core.instructions(),
                  static_cast<uint64_t>(core.cycles()));
    out_ << b;
    for (int line = 0; line < vboard::Board::kIrqLines; ++line) {
        const uint64_t n = core.exceptionsTaken(16 + line);
        if (n > 0) out_ << "  interrupt line " << line << ": " << n << " taken\n";
    }
    const uint32_t stackTop = elf->symbolAddress("__stack_top");
    const uint32_t lowest = core.lowestSp();
    // The stack grows down, so the depth is top minus lowest: 0x20001000 and 0x20000F00 give 256
    // bytes. The test keeps the unsigned subtraction from wrapping when the lowest pointer is not
    // below the top.
    out_ << "  deepest stack: " << (stackTop > lowest ? stackTop - lowest : 0) << " bytes";
    if (stackProofBytes_ > 0) out_ << " (static proof " << stackProofBytes_ << " bytes)";
    out_ << "\n";
    const std::string fault = elf->faultReport();
    if (!fault.empty()) out_ << "  firmware fault: " << fault << "\n";
}

} // namespace runner
