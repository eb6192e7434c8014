// Host scripts: what the host program does through the debug link, one command a line.
//
//   read REG | ADDR                 single-register read through ManReadCmd; prints the reply
//   write REG | ADDR VALUE          single-register write through ManWriteCmd
//   refresh                         whole mirror from the IC (ReadCmd)
//   writeback                       registers 9 to 49 from the mirror to the IC (WriteCmd)
//   set FIELD VALUE                 write a device-object field
//   mirror REG VALUE                write a mirror slot
//   wait DURATION                   let virtual time pass (e.g. 10ms, 2.5s, 100us, 640cycles)
//   until CONDITION [within DURATION]   run until the condition holds (default limit 1s)
//   print ITEM...                   a field, a register (its mirror slot), a pin, `mirror`, `object`
//   expect CONDITION                the run fails when it does not hold
//   analog INPUT VOLTS              set an ADC input of the board (0 to 3.3 V)
//
// A CONDITION is `OPERAND [OP] VALUE` with OP one of == != < <= > >= (== when left out). An
// OPERAND is a field, a register (by name or by address 0 to 49: its mirror slot), a pin (PA3:
// its level, 0 or 1; PA3.duty: percent high over the last period; PA3.freq: hertz). Comments
// start with #.
#pragma once

#include "runner/host_contract.h"
#include "vboard/time.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Operand {
    enum class Kind : uint8_t { Field, Register, PinLevel, PinDuty, PinFreq } kind = Kind::Field;
    const FieldInfo* field = nullptr;
    uint8_t reg = 0;
    char port = 'A';
    uint8_t pin = 0;
    std::string text; // as written, for messages
};

enum class Compare : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Condition {
    Operand lhs;
    Compare op = Compare::Eq;
    double value = 0;
    std::string valueText; // the value as written
    bool hex = false;      // ... in hex
    std::string text;
};

struct Command {
    enum class Op : uint8_t { Read, Write, Refresh, Writeback, Set, Mirror, Wait, Until, Print, Expect, Analog };
    Op op = Op::Wait;
    int line = 0;
    std::string text;
    uint16_t address = 0;        // Read, Write (what goes into ManReadAddr / ManWriteAddr)
    Operand target;              // Set, Mirror
    double value = 0;            // Write, Set, Mirror, Analog
    std::string valueText;       // the value as written (Set)
    vboard::Cycles duration = 0; // Wait, Until (limit)
    Condition condition;         // Until, Expect
    std::vector<Operand> items;  // Print; `mirror` and `object` are Register/Field-less markers
    std::vector<std::string> printWords;
    uint8_t analogInput = 0;
};

// Parses one line (no command for a blank or comment line). `where` names the source and line
// for messages ("script.txt:12").
bool parseLine(const std::string& line, int lineNumber, const std::string& where, Command& out);
std::vector<Command> parseScript(const std::string& text, const std::string& sourceName);

// The script language and the exit statuses, as `run --help` and the interactive `help` show them.
const char* scriptLanguageHelp();

// "1.5ms", "20us", "3s", "640cycles" -> cycles; throws ScriptError.
vboard::Cycles parseDuration(const std::string& word, const std::string& where);

} // namespace runner
