// Fuzz target for korvan-board's host scripts: the bytes are a script file. It parses into
// commands whose values are all in range, or fails with a ScriptError that names the line at
// fault; each command then goes through the checks a run makes before anything runs, against an
// ARM image (KORVAN_FUZZ_ELF, or the build's fw_gui_ramp.elf). Any crash, sanitizer report or
// broken promise (checked below) is a finding.
#include "fuzz/promise.h"
#include "runner/script.h"
#include "runner/session.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef KORVAN_FUZZ_DEFAULT_ELF
// Parses each input twice, line by line with parseLine and then whole with parseScript, and
// demands that both accept it or both fault the same line. The commands of an accepted script go
// to checkCommand, which tests their values against limits written out here, and then to the check
// of a Session. LLVMFuzzerInitialize has to build that Session before the first input, and later
// inputs reuse it.
#define KORVAN_FUZZ_DEFAULT_ELF ""
#endif

using namespace runner;

namespace {

constexpr const char* kSource = "fuzz.txt";
// A message quotes at most a few words, each cut to a readable length.
constexpr std::size_t kLongestMessage = 600;

std::unique_ptr<Session> gSession;
// Handed to the Session as its output stream; no check here reads it.
std::ostringstream gOut;

bool oneLine(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// The line a message names: "fuzz.txt:N: ..." gives N, or 0.
int namedLine(const std::string& message) {
    const std::string prefix = std::string(kSource) + ":";
    if (message.rfind(prefix, 0) != 0) return 0;
    std::size_t i = prefix.size();
    int n = 0;
    // The bound on n stops the loop before an int can overflow: n ends at 9,999,999 at most. A
    // longer number leaves a digit where the colon is expected, so the result is 0.
    while (i < message.size() && message[i] >= '0' && message[i] <= '9' && n < 1'000'000)
        n = n * 10 + (message[i++] - '0');
    // The size test covers both reads after it. Returning 0 is unambiguous because lines count
    // from 1.
    if (i + 1 >= message.size() || message[i] != ':' || message[i + 1] != ' ') return 0;
    return n;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void checkOperand(const Operand& op) {
    using K = Operand::Kind;
    switch (op.kind) {
    case K::Field:
        // Compares addresses, not contents, so the operand has to point at the very entry that a
        // lookup by name returns.
        require(op.field != nullptr && findField(op.field->name) == op.field, "a field operand names a field");
        break;
    case K::Register: require(op.reg < kRegisterCount, "a register operand has a mirror slot"); break;
    case K::PinLevel:
    case K::PinDuty:
    case K::PinFreq: require((op.port == 'A' || op.port == 'B') && op.pin <= 31, "a pin is PA0 to PB31"); break;
    }
}

// NaN fails the first comparison, and infinity fails the second for a finite max. 3.5 is refused
// because its floor is 3.
bool wholeAndWithin(double v, double max) { return v >= 0 && v <= max && v == std::floor(v); }

void checkCondition(const Condition& c) {
    // Runs first because the Field case below dereferences the field pointer, which this call
    // proves is not null.
    checkOperand(c.lhs);
    require(std::isfinite(c.value), "a condition's value is finite");
    using K = Operand::Kind;
    switch (c.lhs.kind) {
    case K::Field:
        // A float field may be negative or fractional, but a finite double such as 1e39 is still
        // too large for it.
        if (c.lhs.field->type == FieldType::F32)
            require(std::fabs(c.value) <= FLT_MAX, "a float field's value fits a float");
        else
            require(wholeAndWithin(c.value, static_cast<double>(fieldMax(c.lhs.field->type))),
                    "a field's value is whole and fits the field");
        break;
    case K::Register: require(wholeAndWithin(c.value, 0xFFFF), "a register's value fits 16 bits"); break;
    case K::PinLevel: require(c.value == 0 || c.value == 1, "a pin's level is 0 or 1"); break;
    case K::PinDuty: require(c.value >= 0 && c.value <= 100, "a duty is 0 to 100"); break;
    case K::PinFreq: require(c.value >= 0, "a frequency is not negative"); break;
    }
}

void checkCommand(const Command& c) {
    using Op = Command::Op;
    // An hour in CPU cycles. The ull suffix keeps the product from wrapping at 32 bits, which
    // would happen at clock rates above about 1.19 MHz.
    constexpr vboard::Cycles kHour = 3600ull * vboard::kCpuHz;
    switch (c.op) {
    case Op::Write: require(wholeAndWithin(c.value, 0xFFFF), "a register write's value fits 16 bits"); break;
    case Op::Set:
        require(c.target.kind == Operand::Kind::Field, "set names a field");
        // Borrows the value rules of a condition on the same field. checkCondition reads just the
        // operand and the value, so the other members are fillers.
        checkCondition(Condition{c.target, Compare::Eq, c.value, {}, false, {}});
        break;
    case Op::Mirror:
        require(c.target.kind == Operand::Kind::Register && c.target.reg < kRegisterCount, "mirror names a slot");
        require(wholeAndWithin(c.value, 0xFFFF), "a mirror value fits 16 bits");
        break;
    case Op::Wait: require(c.duration <= kHour, "a wait lasts at most an hour"); break;
    case Op::Until:
        require(c.duration <= kHour, "a limit is at most an hour");
        checkCondition(c.condition);
        break;
    case Op::Expect: checkCondition(c.condition); break;
    case Op::Print:
        require(!c.printWords.empty() && c.items.size() <= c.printWords.size(), "print has its items");
        for (const auto& op : c.items) checkOperand(op);
        break;
    case Op::Analog:
        require(c.analogInput <= 11 && c.value >= 0 && c.value <= 3.3, "an analog input is 0 to 11, 0 to 3.3 V");
        break;
    case Op::Read:
    case Op::Refresh:
    case Op::Writeback: break;
    }
}

// Expects expectedLine to be 1 or more: namedLine gives 0 for a message without a proper prefix,
// and that then counts as a mismatch.
void checkError(const ScriptError& e, int expectedLine, const char* what) {
    const std::string message = e.what();
    require(namedLine(message) == expectedLine, what);
    require(oneLine(message), "a message is one line");
    require(message.size() <= kLongestMessage, "a message is of a readable length");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* env = std::getenv("KORVAN_FUZZ_ELF");
    // A variable that is set but empty counts as unset, so the build's default is used.
    const std::string elf = env != nullptr && *env != '\0' ? env : KORVAN_FUZZ_DEFAULT_ELF;
    try {
        gSession = std::make_unique<Session>(elf, "fw_gui_ramp", SessionOptions{}, gOut);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "script_fuzz: cannot load the image '%s' (KORVAN_FUZZ_ELF): %s\n", elf.c_str(), e.what());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(text);
    // The line at fault is the first one that does not parse on its own.
    int firstBad = 0;
    for (std::size_t i = 0; i < lines.size() && firstBad == 0; ++i) {
        const int n = static_cast<int>(i + 1);
        // A fresh Command for each line keeps values of an earlier line from leaking in. The
        // result is dropped; what matters is whether parseLine throws.
        Command c;
        try {
            parseLine(lines[i], n, std::string(kSource) + ":" + std::to_string(n), c);
        } catch (const ScriptError& e) {
            checkError(e, n, "a line's error names that line");
            firstBad = n;
        }
    }
    std::vector<Command> commands;
    try {
        commands = parseScript(text, kSource);
        // A broken promise aborts instead of throwing, so the handler below cannot swallow it.
        require(firstBad == 0, "a script with a bad line is refused");
    } catch (const ScriptError& e) {
        require(firstBad != 0, "a script of good lines parses");
        checkError(e, firstBad, "the script's error names its first bad line");
        return 0;
    }
    int previous = 0;
    for (const Command& c : commands) {
        require(c.line > previous && c.line <= static_cast<int>(lines.size()), "commands keep their lines in order");
        previous = c.line;
        checkCommand(c);
        const std::string where = std::string(kSource) + ":" + std::to_string(c.line);
        try {
            // A command that parsed may still be refused here. That is an accepted outcome if the
            // error names its line, and the loop goes on to the next command.
            gSession->check(c, where);
        } catch (const ScriptError& e) {
            checkError(e, c.line, "a refused command names its line");
        }
    }
    return 0;
}
