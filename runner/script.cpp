/*
 * Turns script text into Command records whose registers, fields, pins, numbers and cycle counts
 * are already checked for form and range. parseScript feeds parseLine, which splits a line into
 * words, picks the verb and hands the operands to the parsers for numbers, addresses, operands and
 * conditions. Bad input ends in a ScriptError thrown through fail, with the caller's source and
 * line in front. Lookup order matters, because one word can be tried as a field, a register, a pin
 * and an address in turn.
 */
#include "runner/script.h"

#include "runner/text.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>

namespace runner {

namespace {

// Cuts the line at the first '#', even in the middle of a word, then splits at white space; a
// carriage return left by a CRLF file counts as white space and vanishes. Without a '#', find
// gives npos and substr keeps the whole line. A blank or comment line yields an empty vector.
std::vector<std::string> words(const std::string& line) {
    std::string body = line.substr(0, line.find('#'));
    std::istringstream in(body);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ScriptError(where + ": " + what); }

// A word of the script inside a message, quoted, escaped and cut to a readable length.
std::string quoted(const std::string& w) { return "'" + printable(w) + "'"; }

bool isHex(const std::string& w) { return w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'); }

// Whole numbers in decimal, 0x hex or 0b binary.
bool parseUnsigned(const std::string& w, uint64_t& out) {
    int base = 10;
    std::string_view s = w;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    // from_chars takes no sign or leading space for an unsigned type and reports a value above 64
    // bits as an error. The pointer test refuses trailing characters: "12ms" stops at the m.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// Whole numbers go first so that hex and binary work here too: "0x10" gives 16. The rest, such as
// "-1.5" or "1e3", is read as floating point; from_chars would also accept "inf" and "nan", which
// isfinite turns away.
bool parseNumber(const std::string& w, double& out) {
    uint64_t u;
    if (parseUnsigned(w, u)) {
        out = static_cast<double>(u);
        return true;
    }
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && p == w.data() + w.size() && std::isfinite(out);
}

// A value for a field: whole and within the field's type (float fields take any number).
double fieldValue(const FieldInfo& f, const std::string& w, const std::string& where) {
    if (f.type == FieldType::F32) {
        double d;
        if (!parseNumber(w, d)) fail(where, quoted(w) + " is not a number (field " + std::string(f.name) + ")");
        // Checked while still a double, because a later conversion to float is undefined for a
        // value beyond the float range.
        if (std::fabs(d) > FLT_MAX) {
            fail(where, "value " + printable(w) + " does not fit field " + std::string(f.name) +
                            " (a 32-bit float, at most 3.4e38 either way)");
        }
        return d;
    }
    uint64_t u;
    if (!parseUnsigned(w, u)) fail(where, quoted(w) + " is not a whole number (field " + std::string(f.name) + ")");
    if (u > fieldMax(f.type)) {
        fail(where, "value " + printable(w) + " does not fit field " + std::string(f.name) + " (at most " +
                        std::to_string(fieldMax(f.type)) + ")");
    }
    return static_cast<double>(u);
}

uint16_t registerValue(const std::string& w, const std::string& where) {
    uint64_t u;
    if (!parseUnsigned(w, u)) fail(where, quoted(w) + " is not a whole number");
    if (u > 0xFFFF) fail(where, "register value " + printable(w) + " does not fit 16 bits");
    return static_cast<uint16_t>(u);
}

// Reads pins like "PA3" or "PA3.duty"; the latter splits at the dot into pin 3 and the suffix that
// selects the kind. Returns false instead of throwing, since parseOperand still has an address to
// try, and leaves op untouched in that case. Port letters and suffixes are case-sensitive.
bool parsePin(const std::string& w, Operand& op) {
    if (w.size() < 3 || w[0] != 'P' || (w[1] != 'A' && w[1] != 'B')) return false;
    std::string rest = w.substr(2);
    std::string suffix;
    const auto dot = rest.find('.');
    if (dot != std::string::npos) {
        suffix = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
        if (suffix.empty()) return false; // "PA3." names nothing
    }
    uint64_t n;
    // Two characters at most, so "PA003" and "PA0x1F" are refused although both numbers are in
    // range.
    if (!parseUnsigned(rest, n) || n > 31 || rest.size() > 2) return false;
    if (suffix.empty())
        op.kind = Operand::Kind::PinLevel;
    else if (suffix == "duty")
        op.kind = Operand::Kind::PinDuty;
    else if (suffix == "freq")
        op.kind = Operand::Kind::PinFreq;
    else
        return false;
    op.port = w[1];
    op.pin = static_cast<uint8_t>(n);
    return true;
}

// A register given by address where its mirror slot is meant: 0 to 49.
uint8_t mirrorAddress(const std::string& w, uint64_t a, const std::string& where) {
    if (a >= static_cast<uint64_t>(kRegisterCount)) {
        fail(where, "register address " + printable(w) + " has no mirror slot (registers are 0 to " +
                        std::to_string(kRegisterCount - 1) + ")");
    }
    return static_cast<uint8_t>(a);
}

// Tries field name, register name, pin, then address; the first match wins, so a field hides a
// register of the same name. An operand given by address means a mirror slot and has to lie within
// the mirror, unlike the addresses parseAddress takes for read and write.
Operand parseOperand(const std::string& w, const std::string& where) {
    Operand op;
    op.text = w;
    if (const FieldInfo* f = findField(w)) {
        op.kind = Operand::Kind::Field;
        op.field = f;
        return op;
    }
    if (auto r = findRegister(w)) {
        op.kind = Operand::Kind::Register;
        op.reg = *r;
        return op;
    }
    if (parsePin(w, op)) return op;
    if (uint64_t a; parseUnsigned(w, a)) {
        op.kind = Operand::Kind::Register;
        op.reg = mirrorAddress(w, a, where);
        return op;
    }
    fail(where, "unknown field, register or pin " + quoted(w));
}

// Register by name or by address (the address goes into the 16-bit command field as written).
uint16_t parseAddress(const std::string& w, const std::string& where) {
    if (auto r = findRegister(w)) return *r;
    uint64_t u;
    if (!parseUnsigned(w, u)) fail(where, "unknown register " + quoted(w));
    if (u > 0xFFFF) fail(where, "register address " + printable(w) + " does not fit the 16-bit address field");
    return static_cast<uint16_t>(u);
}

// Parses the words from index from up to, but not including, index to. For "until GD_CNFG == 12
// within 10ms" the caller passes 1 and 4, so n is 3; the two-word form "GD_CNFG 12" leaves op at
// its default, equality. The bounds let until cut off its time limit first.
Condition parseCondition(const std::vector<std::string>& w, std::size_t from, std::size_t to,
                         const std::string& where) {
    Condition c;
    const std::size_t n = to - from;
    if (n != 2 && n != 3) fail(where, "a condition is OPERAND [== != < <= > >=] VALUE");
    c.lhs = parseOperand(w[from], where);
    const std::string& valueWord = w[from + n - 1];
    if (n == 3) {
        const std::string& o = w[from + 1];
        if (o == "==")
            c.op = Compare::Eq;
        else if (o == "!=")
            c.op = Compare::Ne;
        else if (o == "<")
            c.op = Compare::Lt;
        else if (o == "<=")
            c.op = Compare::Le;
        else if (o == ">")
            c.op = Compare::Gt;
        else if (o == ">=")
            c.op = Compare::Ge;
        else
            fail(where, "unknown comparison " + quoted(o));
    }
    using K = Operand::Kind;
    // How the value is read depends on the left side: a field applies its type's limit, a register
    // 16 bits, and a pin takes a plain number that the checks below narrow.
    if (c.lhs.kind == K::Field) {
        c.value = fieldValue(*c.lhs.field, valueWord, where);
    } else if (c.lhs.kind == K::Register) {
        c.value = registerValue(valueWord, where);
    } else if (!parseNumber(valueWord, c.value)) {
        fail(where, quoted(valueWord) + " is not a number");
    }
    // A pin's level is 0 or 1, its duty 0 to 100 %, its frequency not negative: a value outside
    // could never be met.
    if (c.lhs.kind == K::PinLevel && c.value != 0 && c.value != 1) {
        fail(where, "a pin's level is 0 or 1, not " + printable(valueWord));
    }
    if (c.lhs.kind == K::PinDuty && (c.value < 0 || c.value > 100)) {
        fail(where, "a duty is 0 to 100 (%), not " + printable(valueWord));
    }
    if (c.lhs.kind == K::PinFreq && c.value < 0) fail(where, "a frequency is not negative: " + printable(valueWord));
    c.valueText = printable(valueWord);
    c.hex = isHex(valueWord);
    for (std::size_t i = from; i < to; ++i) c.text += (i > from ? " " : "") + printable(w[i]);
    return c;
}

void expectCount(const std::vector<std::string>& w, std::size_t n, const std::string& usage, const std::string& where) {
    if (w.size() != n) fail(where, "usage: " + usage);
}

} // namespace

// Splits the word where digits and dots end: "2.5s" gives the number 2.5 and the unit s, which is
// 2.5 times kCpuHz cycles. A sign has no place in the number part, so the result cannot be
// negative. An exponent is not taken either: "1e3us" leaves "e3us" as an unknown unit.
vboard::Cycles parseDuration(const std::string& word, const std::string& where) {
    std::size_t i = 0;
    while (i < word.size() && (std::isdigit(static_cast<unsigned char>(word[i])) || word[i] == '.')) ++i;
    double n;
    const std::string number = word.substr(0, i);
    const std::string unit = word.substr(i);
    auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The scan lets several dots through; from_chars stops at the second one in "1.2.3s", and the
    // pointer test refuses the word.
    if (number.empty() || ec != std::errc() || p != number.data() + number.size()) {
        fail(where, quoted(word) + " is not a duration (for example 10ms, 2.5s, 100us, 640cycles)");
    }
    double cycles;
    if (unit == "s")
        cycles = n * vboard::kCpuHz;
    else if (unit == "ms")
        cycles = n * vboard::kCpuHz / 1e3;
    else if (unit == "us")
        cycles = n * vboard::kCpuHz / 1e6;
    else if (unit == "ns")
        cycles = n * vboard::kCpuHz / 1e9;
    else if (unit == "cycles")
        cycles = n;
    else
        fail(where, "unknown time unit in " + quoted(word) + " (s, ms, us, ns or cycles)");
    // Tested before rounding, as llround gives no usable result for a double beyond its integer
    // range.
    if (cycles > 3600.0 * vboard::kCpuHz) fail(where, "duration " + printable(word) + " is longer than an hour");
    return static_cast<vboard::Cycles>(std::llround(cycles));
}

// Builds the command in a local and moves it into out at the end, so a ScriptError or a blank line
// leaves out as it was. Word counts are checked before operands are indexed.
bool parseLine(const std::string& line, int lineNumber, const std::string& where, Command& out) {
    const auto w = words(line);
    if (w.empty()) return false;
    Command c;
    c.line = lineNumber;
    c.text = line.substr(0, line.find('#'));
    while (!c.text.empty() && std::isspace(static_cast<unsigned char>(c.text.back()))) c.text.pop_back();
    const std::string& verb = w[0];
    using Op = Command::Op;
    if (verb == "read") {
        expectCount(w, 2, "read REGISTER|ADDRESS", where);
        c.op = Op::Read;
        c.address = parseAddress(w[1], where);
    } else if (verb == "write") {
        expectCount(w, 3, "write REGISTER|ADDRESS VALUE", where);
        c.op = Op::Write;
        c.address = parseAddress(w[1], where);
        c.value = registerValue(w[2], where);
    } else if (verb == "refresh" || verb == "writeback") {
        expectCount(w, 1, verb, where);
        c.op = verb == "refresh" ? Op::Refresh : Op::Writeback;
    } else if (verb == "set") {
        expectCount(w, 3, "set FIELD VALUE", where);
        c.op = Op::Set;
        const FieldInfo* f = findField(w[1]);
        if (f == nullptr) fail(where, "unknown device-object field " + quoted(w[1]));
        c.target.kind = Operand::Kind::Field;
        c.target.field = f;
        c.target.text = w[1];
        c.value = fieldValue(*f, w[2], where);
        c.valueText = w[2];
    } else if (verb == "mirror") {
        expectCount(w, 3, "mirror REGISTER VALUE", where);
        c.op = Op::Mirror;
        // A name is tried first, then an address; mirrorAddress throws for a number past the last
        // slot, so an empty r afterwards means the word was neither.
        auto r = findRegister(w[1]);
        uint64_t a;
        if (!r && parseUnsigned(w[1], a)) r = mirrorAddress(w[1], a, where);
        if (!r) fail(where, "unknown register " + quoted(w[1]));
        c.target.kind = Operand::Kind::Register;
        c.target.reg = *r;
        c.target.text = w[1];
        c.value = registerValue(w[2], where);
    } else if (verb == "wait") {
        expectCount(w, 2, "wait DURATION", where);
        c.op = Op::Wait;
        c.duration = parseDuration(w[1], where);
    } else if (verb == "until") {
        c.op = Op::Until;
        std::size_t end = w.size();
        c.duration = vboard::kCpuHz; // one second unless the line says otherwise
        // The limit is recognised only as the last two words. "until pwm1 5 within 10ms" has five
        // words, so end becomes 3 and the condition is words 1 and 2.
        if (w.size() >= 3 && w[w.size() - 2] == "within") {
            c.duration = parseDuration(w.back(), where);
            end = w.size() - 2;
        }
        c.condition = parseCondition(w, 1, end, where);
    } else if (verb == "expect") {
        c.op = Op::Expect;
        c.condition = parseCondition(w, 1, w.size(), where);
    } else if (verb == "print") {
        if (w.size() < 2) fail(where, "usage: print FIELD|REGISTER|PIN|mirror|object ...");
        c.op = Op::Print;
        // printWords keeps the order of output, items just the words that are operands. "print
        // pwm1 mirror PB19" stores three words and two items, and the session takes the next item
        // whenever it meets a word other than mirror or object.
        for (std::size_t i = 1; i < w.size(); ++i) {
            c.printWords.push_back(w[i]);
            if (w[i] == "mirror" || w[i] == "object") continue;
            c.items.push_back(parseOperand(w[i], where));
        }
    } else if (verb == "analog") {
        expectCount(w, 3, "analog INPUT VOLTS", where);
        c.op = Op::Analog;
        uint64_t input;
        if (!parseUnsigned(w[1], input) || input > 11) fail(where, "ADC input " + quoted(w[1]) + " is not 0 to 11");
        c.analogInput = static_cast<uint8_t>(input);
        if (!parseNumber(w[2], c.value) || c.value < 0 || c.value > 3.3) {
            fail(where, quoted(w[2]) + " is not a voltage from 0 to 3.3");
        }
    } else {
        fail(where, "unknown command " + quoted(verb));
    }
    out = std::move(c);
    return true;
}

const char* scriptLanguageHelp() {
    return R"(A host script has one command a line; # starts a comment.
  read REG                    single-register read (ManReadCmd); prints the reply
  write REG VALUE             single-register write (ManWriteCmd)
  refresh                     the whole mirror from the IC (ReadCmd)
  writeback                   registers 9 to 49 from the mirror to the IC (WriteCmd)
  set FIELD VALUE             writes a device-object field (pwm1, rampPWM1, PWM1freq, nSleep, ...)
  mirror REG VALUE            writes a mirror slot
  wait DURATION               lets virtual time pass (10ms, 2.5s, 100us, 640cycles)
  until COND [within D]       runs until COND holds (default limit 1 s); fails if it does not
  expect COND                 fails when COND does not hold
  print ITEM...               a field, a register's mirror slot, a pin, mirror (all 50) or object
  analog INPUT VOLTS          sets ADC input 0 to 11 to 0 to 3.3 V
REG is a register name (GD_CNFG) or address (11, 0x0B; read and write take any 16-bit address,
the others 0 to 49). COND is OPERAND [OP] VALUE, OP one of == (default) != < <= > >=; OPERAND is
a field, a register, a pin's level (PB19: 0 or 1), or a PWM pin's duty or frequency (PA3.duty in
percent, PA3.freq in hertz; PWM pins PA28, PA8, PA3, PA15). Register commands wait until the
image has finished its start-up; one the image does not complete within 1 s fails.
Interactive (script -): the same commands one at a time; help lists them; a bad line or a failed
command is reported and the session goes on.
Exit status: 0 the run went through; 1 an expectation or a command failed, or output could not be
written; 2 bad input (unknown image, register or field, malformed line, value out of range,
unreadable script, unwritable waveform file); nothing runs when a script file has bad input.)";
}

// Parses the whole text before returning anything, so an error on the last line means that no
// command comes back from the lines before it.
std::vector<Command> parseScript(const std::string& text, const std::string& sourceName) {
    std::vector<Command> commands;
    // Some editors begin a UTF-8 file with a byte-order mark; it is no part of the first line.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::istringstream in(text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, which keeps the numbers in messages equal to those an
        // editor shows.
        ++n;
        Command c;
        if (parseLine(line, n, sourceName + ":" + std::to_string(n), c)) commands.push_back(std::move(c));
    }
    return commands;
}

} // namespace runner
