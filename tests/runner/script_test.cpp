/*
 * Feeds script texts to parseScript and checks what comes back. Valid text has to give a list of
 * Commands with names resolved to addresses, field offsets or pins and times turned into cycles; a
 * malformed line has to throw ScriptError. No test executes a command. Two tables hold the limits:
 * ScriptTakes has values that are still accepted, ScriptRejects has lines that are refused,
 * several of them one step past the same edge, so a changed limit usually touches both.
 */
#include "runner/script.h"

#include <gtest/gtest.h>

namespace {

using runner::Command;
using runner::parseScript;
using runner::ScriptError;

TEST(ScriptParse, CommandsAndOperands) {
    const auto cmds = parseScript("# a session\n"
                                  "read IC_CNFG1\n"
                                  "write 0x0B 0x0008   # GD_CNFG\n"
                                  "set pwm1 60\n"
                                  "set rampPWM1 1\n"
                                  "mirror HS_OCP_DG 0xFFFF\n"
                                  "wait 2.5ms\n"
                                  "until pwm1 == 50 within 300ms\n"
                                  "expect PA3.duty >= 49.5\n"
                                  "print pwm1 GD_CNFG PB19 mirror\n"
                                  "analog 1 1.25\n"
                                  "refresh\n",
                                  "s");
    // The text has twelve lines, but the first holds only a comment and gives no command, so
    // eleven are left.
    ASSERT_EQ(cmds.size(), 11u);
    EXPECT_EQ(cmds[0].op, Command::Op::Read);
    EXPECT_EQ(cmds[0].address, 9);
    EXPECT_EQ(cmds[0].line, 2);
    EXPECT_EQ(cmds[1].address, 11);
    EXPECT_EQ(cmds[1].value, 8);
    EXPECT_EQ(cmds[2].target.field->offset, 26);
    EXPECT_EQ(cmds[3].target.field->offset, 56);
    EXPECT_EQ(cmds[4].target.reg, 37);
    // Durations are kept in cycles, 32,000 to the millisecond: 2.5 ms gives 80,000, and the 300 ms
    // limit of the until gives 9,600,000.
    EXPECT_EQ(cmds[5].duration, 80'000u);
    EXPECT_EQ(cmds[6].duration, 9'600'000u);
    EXPECT_EQ(cmds[6].condition.value, 50);
    EXPECT_EQ(cmds[7].condition.lhs.kind, runner::Operand::Kind::PinDuty);
    EXPECT_EQ(cmds[7].condition.op, runner::Compare::Ge);
    // Four words follow print but only three become items: the word mirror is not stored as an
    // operand, which leaves PB19 last, at index 2.
    EXPECT_EQ(cmds[8].items.size(), 3u);
    EXPECT_EQ(cmds[8].items[2].kind, runner::Operand::Kind::PinLevel);
    EXPECT_EQ(cmds[8].items[2].port, 'B');
    EXPECT_EQ(cmds[8].items[2].pin, 19);
    EXPECT_EQ(cmds[9].analogInput, 1);
    EXPECT_EQ(cmds[10].op, Command::Op::Refresh);
}

// A file from an editor that writes a byte-order mark and CR LF line ends reads as a plain one.
TEST(ScriptParse, ByteOrderMarkAndLineEndsOfOtherEditors) {
    // A hex escape in a string literal takes in every hex digit after it. The r of read ends \xBF;
    // a command starting with a to f, such as analog or expect, would be drawn into the escape
    // unless the literal were split there.
    const auto cmds = parseScript("\xEF\xBB\xBFread IC_CNFG1\r\nwait 2.5ms\r\n", "s");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].op, Command::Op::Read);
    EXPECT_EQ(cmds[0].address, 9);
    EXPECT_EQ(cmds[1].duration, 80'000u);
    // Only at the very start: elsewhere the bytes are no command.
    EXPECT_THROW(parseScript("wait 1ms\n\xEF\xBB\xBFread IC_CNFG1\n", "s"), ScriptError);
}

// The default limit lands in the same duration member as an explicit "within": 1,000 ms at 32,000
// cycles each. The line leaves out the comparison as well, which the parser has to accept.
TEST(ScriptParse, UntilWithoutLimitWaitsOneSecond) {
    const auto cmds = parseScript("until ManReadCmd 0\n", "s");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].duration, 32'000'000u);
}

// Values at the very edge of what a command takes are taken, in every notation.
struct EdgeLine {
    const char* line;
    double value; // the command's value, its condition's, or its duration in cycles
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EdgeLine. Without it a failure would show the parameter as raw bytes instead of the script line.
void PrintTo(const EdgeLine& c, std::ostream* os) { *os << c.line; }

class ScriptTakes : public ::testing::TestWithParam<EdgeLine> {};

TEST_P(ScriptTakes, TheValueAtTheEdge) {
    const auto cmds = parseScript(std::string(GetParam().line) + "\n", "s");
    ASSERT_EQ(cmds.size(), 1u);
    const Command& c = cmds[0];
    // The number sits in a different member depending on the command, so a table entry for a new
    // kind of command may need a new branch here. Anything but wait, until and expect is read from
    // value.
    const double value = c.op == Command::Op::Wait                                   ? double(c.duration)
                         : c.op == Command::Op::Until || c.op == Command::Op::Expect ? c.condition.value
                                                                                     : c.value;
    // Exact comparison is fine for the large entries: an hour is 115,200,000,000 cycles, a whole
    // number far below 2^53. For analog, 3.3 has to parse to the very double the literal gives.
    EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptTakes,
                         ::testing::Values(EdgeLine{"set pwm1 255", 255}, EdgeLine{"set pwm1 0x0", 0},
                                           EdgeLine{"set pwm1 0b101", 5}, EdgeLine{"set pwm1 0B11111111", 255},
                                           EdgeLine{"set PWM1freq 4294967295", 4294967295.0},
                                           EdgeLine{"write GD_CNFG 0xFFFF", 0xFFFF}, EdgeLine{"mirror 49 0b1", 1},
                                           EdgeLine{"expect PA3.duty == 100", 100}, EdgeLine{"expect PA3.duty == 0", 0},
                                           EdgeLine{"expect PA3.freq == 0", 0}, EdgeLine{"expect PA31 1", 1},
                                           EdgeLine{"wait 3600s", 3600.0 * 32'000'000}, EdgeLine{"analog 11 3.3", 3.3},
                                           EdgeLine{"analog 0 0", 0}));

// Every malformed line is refused with a message naming the line and what was wrong.
struct BadLine {
    const char* line;
    const char* message;
};

class ScriptRejects : public ::testing::TestWithParam<BadLine> {};

// The bad line comes second, after a valid wait, so the prefix "host.txt:2: " proves that lines
// are counted and that the caller's script name is used.
TEST_P(ScriptRejects, NamesLineAndProblem) {
    const BadLine& c = GetParam();
    try {
        parseScript(std::string("wait 1ms\n") + c.line + "\n", "host.txt");
        FAIL() << "accepted: " << c.line;
    } catch (const ScriptError& e) {
        const std::string what = e.what();
        // rfind with start position 0 can match only at the beginning, so this is a starts-with
        // test.
        EXPECT_EQ(what.rfind("host.txt:2: ", 0), 0u) << what;
        // The table needs to hold only a part of the message, found anywhere in it.
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

// Many entries sit one past an accepted value: 256 for pwm1, 0x10000 for a register, address 50
// for the mirror, pin PA32. The nan entry matters because NaN compares false with both limits, so
// a check that only asks for "below 0 or above 3.3" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptRejects,
    ::testing::Values(
        BadLine{"jump 3", "unknown command 'jump'"}, BadLine{"set pwm9 3", "unknown device-object field 'pwm9'"},
        BadLine{"set pwm1 256", "does not fit field pwm1 (at most 255)"},
        BadLine{"set rampPWM1 2", "does not fit field rampPWM1 (at most 1)"},
        BadLine{"set PWM1freq 4294967296", "does not fit field PWM1freq"},
        BadLine{"set pwm1 -1", "is not a whole number"}, BadLine{"set pwm1 12abc", "is not a whole number"},
        BadLine{"set pwm1", "usage: set FIELD VALUE"}, BadLine{"write GD_CNFG 0x10000", "does not fit 16 bits"},
        BadLine{"read NO_SUCH_REG", "unknown register 'NO_SUCH_REG'"},
        BadLine{"read 70000", "does not fit the 16-bit address field"},
        BadLine{"mirror 50 5", "register address 50 has no mirror slot"},
        BadLine{"mirror GD_NOPE 5", "unknown register 'GD_NOPE'"},
        BadLine{"expect 0x40 == 1", "register address 0x40 has no mirror slot"},
        BadLine{"wait 10parsecs", "unknown time unit"}, BadLine{"wait soon", "is not a duration"},
        BadLine{"wait 2h", "unknown time unit"}, BadLine{"wait 7200s", "longer than an hour"},
        BadLine{"until pwm1 ~ 3", "unknown comparison '~'"},
        BadLine{"until pwm1 == 50 within never", "is not a duration"},
        BadLine{"expect PC3 1", "unknown field, register or pin 'PC3'"},
        BadLine{"expect PA32 1", "unknown field, register or pin 'PA32'"},
        BadLine{"expect PA3.phase 1", "unknown field, register or pin"}, BadLine{"expect", "a condition is OPERAND"},
        BadLine{"print", "usage: print"}, BadLine{"analog 12 1.0", "is not 0 to 11"},
        BadLine{"expect PA3.duty == 100.5", "a duty is 0 to 100 (%), not 100.5"},
        BadLine{"expect PA3.duty >= -1", "a duty is 0 to 100 (%), not -1"},
        BadLine{"expect PA3.freq > -1", "a frequency is not negative: -1"},
        BadLine{"analog 1 3.4", "is not a voltage from 0 to 3.3"}, BadLine{"analog 1 nan", "is not a voltage"}));

} // namespace
