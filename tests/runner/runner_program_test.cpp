// Runs the real korvan-board program on the host images, as a user does.
#include "arm_elf_header.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One finished run as the tests see it. The status starts at -1 and gets a real exit code only
// after a normal exit, so a run that ended otherwise matches none of the expected 0, 1 or 2.
struct Result {
    int status = -1;
    std::string out; // standard output and standard error together
};

// Gives each test a folder of its own and the two steps most tests are made of: script() writes a
// host script there and returns its path, and run() puts that path on the program's command line,
// waits for the end and hands back status and text. The parametrised suites below derive from it.
class RunnerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart, the test name the tests
        // within one process. The path goes unquoted into shell commands in most tests, so neither
        // part may bring in a space or another character the shell treats specially.
        dir_ = fs::temp_directory_path() / ("korvan-runner-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parametrised test's name holds a slash, as in
        // NamesTheProblemAndRunsNothing/UnknownImage, so dir_ can be two levels deep.
        // create_directories makes both; create_directory would fail for want of the parent.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the text byte for byte and returns the path for use in run(). The file name is fixed
    // because expected messages such as "host.txt:2:" contain it, so a second call within a test
    // replaces the first script: run the first before writing the next.
    std::string script(const std::string& text) {
        const fs::path p = dir_ / "host.txt";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the path is returned, so the program started next finds the whole
        // script.
        std::ofstream(p) << text;
        return p.string();
    }

    // Runs korvan-board with `args`; `input` goes through a pipe to its standard input.
    static Result run(const std::string& args, const std::string& input = {}) {
        // The input is printf's format string inside single quotes. Callers therefore write a line
        // end as backslash and n, two characters that printf turns into one line feed, and must
        // keep percent signs and single quotes out. With no input there is no pipe, and the
        // program inherits the standard input of the test itself.
        const std::string feed = input.empty() ? "" : "printf '" + input + "' | ";
        // The exit status of a shell pipeline is that of its last command, so with a feed in front
        // the status is still the runner's and not printf's. Because args is pasted in as shell
        // text, a caller may also put quoting or a redirection in it.
        const std::string cmd =
            feed + std::string(KORVAN_BOARD) + " --images " + KORVAN_IMAGE_DIR + " " + args + " 2>&1";
        Result r;
        FILE* p = ::popen(cmd.c_str(), "r");
        std::array<char, 4096> buf{};
        // Reads until the pipe's end before pclose waits for the child. Waiting first could hang:
        // a child with more output than the pipe holds would block in its write while the test
        // blocks in its wait.
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
        const int st = ::pclose(p);
        // pclose returns a wait status, in which the exit code is encoded; it may be taken out
        // only if the shell ended normally. For exit code 2 the raw value st is not 2, so
        // comparing st directly would be wrong.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    fs::path dir_;
};

TEST_F(RunnerProgram, ListsTheFifteenImagesWithFamilyAndWhatTheyServe) {
    const Result r = run("list");
    EXPECT_EQ(r.status, 0) << r.out;
    struct Listed {
        const char* name;
        const char* says;
    };
    for (const Listed& l :
         {Listed{"fw_gui_gatedrive", "host-driven: device object (64 bytes), register mirror, register commands"},
          Listed{"fw_bridge_snapshot_xtal",
                 "register bridge: device object (60 bytes), register mirror, no register commands"},
          Listed{"fw_demo_standalone", "stand-alone demonstration: device object (60 bytes), no register commands"},
          Listed{"fw_hbridge_forward", "minimal H-bridge: nothing"}}) {
        // The line end in front ties the name to the start of a line, and the space behind it
        // stops a longer name from matching: without it, fw_gui_gatedrive would also be found in
        // fw_gui_gatedrive_direct. An image on the very first line of the output could not be
        // found this way.
        const auto at = r.out.find(std::string("\n") + l.name + " ");
        ASSERT_NE(at, std::string::npos) << l.name << "\n" << r.out;
        // Cuts out the line without its line ends. With the line feed before the name at 10 and
        // the next one at 50, it takes 50 - 10 - 1 = 39 characters, positions 11 to 49.
        const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(l.says), std::string::npos) << line;
    }
    // Fifteen line ends leave no room for a heading, a summary or a warning beside the images. An
    // image added to the folder changes this number.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 15);
}

// Bad input: one message naming what was wrong (and the line), status 2, and nothing run.
struct BadRun {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it must be unique there and made of letters and digits, as GoogleTest demands.
    const char* name;
    const char* image;
    const char* script; // nullptr: no script
    // A piece of text that must occur somewhere in the output; what stands before it, such as the
    // folder of the script, is left open.
    const char* message;
};

// GoogleTest finds this by the argument's type and uses it to show the parameter in a failure,
// instead of dumping the bytes of the struct. It has to stay in the same namespace as BadRun to be
// found.
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

// RunnerProgram already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base and make the class ambiguous.
class RunnerRejects : public RunnerProgram, public ::testing::WithParamInterface<BadRun> {};

TEST_P(RunnerRejects, NamesTheProblemAndRunsNothing) {
    const BadRun& c = GetParam();
    const std::string args = std::string("run ") + c.image + (c.script ? " " + script(c.script) : "");
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The run is started without --quiet-spi, so any traffic would leave "spi " lines here.
    // Several scripts have a good line before the bad one, for instance "wait 1ms" before "read
    // GD_NOPE"; with neither traffic nor summary in the output, the whole script must have been
    // checked before its first line was run.
    EXPECT_EQ(r.out.find("spi "), std::string::npos) << "something ran: " << r.out;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerRejects,
    ::testing::Values(
        BadRun{"UnknownImage", "fw_no_such_image", nullptr, "unknown image 'fw_no_such_image'"},
        BadRun{"UnknownRegister", "fw_gui_ramp", "wait 1ms\nread GD_NOPE\n", "host.txt:2: unknown register 'GD_NOPE'"},
        BadRun{"UnknownField", "fw_gui_ramp", "set pwm1 5\n\nset pwm7 5\n",
               "host.txt:3: unknown device-object field 'pwm7'"},
        BadRun{"ValueOutsideType", "fw_gui_ramp", "set nSleep 300\n",
               "host.txt:1: value 300 does not fit field nSleep"},
        BadRun{"MalformedLine", "fw_gui_ramp", "wait\n", "host.txt:1: usage: wait DURATION"},
        BadRun{"FieldTheImageLacks", "fw_bridge_10ms", "wait 1ms\nprint VM_ADC\n",
               "host.txt:2: the device object of fw_bridge_10ms has no field VM_ADC (60 bytes)"},
        BadRun{"NoDeviceObject", "fw_hbridge_forward", "read GD_CNFG\n",
               "host.txt:1: image fw_hbridge_forward has no device object (gBrushedObj)"},
        BadRun{"NoMirror", "fw_demo_standalone", "print mirror\n",
               "host.txt:1: image fw_demo_standalone has no register mirror (gDeviceSpiReg)"},
        BadRun{"UnmeasuredPin", "fw_gui_ramp", "until PB3.duty > 5\n",
               "host.txt:1: PB3.duty: only the PWM pins PA28, PA8, PA3 and PA15 are measured"},
        BadRun{"FloatOutOfRange", "fw_gui_ramp", "set firmwareVersion 1e300\n",
               "host.txt:1: value 1e300 does not fit field firmwareVersion"},
        BadRun{"PinLevelThatCannotHold", "fw_gui_ramp", "until PA8 == 255\n",
               "host.txt:1: a pin's level is 0 or 1, not 255"},
        BadRun{"PinWithADotAlone", "fw_gui_ramp", "print PA3.\n", "host.txt:1: unknown field, register or pin 'PA3.'"}),
    [](const auto& p) { return std::string(p.param.name); });

// An interactive session reports a bad line or a failed expectation and goes on; its status
// at the end is the worst it met.
struct InteractiveCase {
    const char* name;
    // Goes through printf in run(), hence the doubled backslashes: the C++ literal \\n reaches
    // printf as \n and the program as a line feed. The scripts of the other tables are written to
    // a file directly and use a plain \n.
    const char* input;
    int status;
    // Texts that must each occur in the output; their order and what lies between them are not
    // checked.
    std::vector<std::string> shown;
};

void PrintTo(const InteractiveCase& c, std::ostream* os) { *os << c.name; }

// 70 000 bytes on one line, then a command.
const char* overlongLine() {
    // Static, because the case keeps just the pointer from c_str() and reads it when the test
    // runs, long after this function has returned. 70000 lies above the limit of 65536 named in
    // the expected message, yet the whole shell command stays below 131072 bytes, the most Linux
    // accepts as one argument; popen passes the command to the shell as one.
    static const std::string text = std::string(70000, 'x') + "\\nprint pwm1\\n";
    return text.c_str();
}

class RunnerInteractive : public RunnerProgram, public ::testing::WithParamInterface<InteractiveCase> {};

// The lone "-" makes the program take its commands from standard input. Unlike a script file with
// a bad line, which is refused before the run, a session here ends with its summary in every case,
// including those with status 2.
TEST_P(RunnerInteractive, ReportsAndGoesOn) {
    const InteractiveCase& c = GetParam();
    const Result r = run("run fw_gui_ramp - --quiet-spi --quiet-pins", c.input);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_NE(r.out.find("summary: fw_gui_ramp"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerInteractive,
    ::testing::Values(
        InteractiveCase{"AllGood",
                        "until deviceID == 1 within 50ms\\nprint deviceID\\nset pwm1 7\\nexpect pwm1 == 7\\n",
                        0,
                        {"value deviceID = 1", "ok    pwm1 == 7 (pwm1 = 7)"}},
        InteractiveCase{"BadLineThenMore",
                        "set pwm9 1\\nset pwm1 3\\nprint pwm1\\n",
                        2,
                        {"stdin:1: unknown device-object field 'pwm9'", "value pwm1 = 3"}},
        InteractiveCase{"FailedExpectationThenMore",
                        "until deviceID == 1 within 50ms\\nexpect deviceID == 7\\nprint deviceID\\n",
                        1,
                        {"stdin:2: expected deviceID == 7, found deviceID = 1", "value deviceID = 1"}},
        InteractiveCase{"WorstStatusWins",
                        "until deviceID == 1 within 50ms\\nexpect deviceID == 7\\nwait nope\\nprint deviceID\\n",
                        2,
                        {"stdin:3: 'nope' is not a duration", "value deviceID = 1"}},
        // A line without end (a device, a stream of bytes) is read but not kept.
        InteractiveCase{
            "OverlongLine", overlongLine(), 2, {"stdin:1: line longer than 65536 bytes\n", "value pwm1 = 0"}},
        InteractiveCase{"Help",
                        "until deviceID == 1 within 50ms\\nhelp\\nprint deviceID\\n",
                        0,
                        {"A host script has one command a line", "Exit status:", "value deviceID = 1"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunnerProgram, AnInteractiveSessionThatCannotReadItsInputFails) {
    // The shell can open a directory for reading, so the program starts and meets the error at its
    // first read. No input is passed to run(), as a pipe and this redirection would both claim
    // standard input.
    const Result r = run("run fw_gui_ramp - --quiet-spi --quiet-pins < " + dir_.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("korvan-board: cannot read standard input: Is a directory\n"), std::string::npos) << r.out;
}

// What the runner echoes of a script stays one readable line: bytes escaped, long words cut.
TEST_F(RunnerProgram, BinaryAndOverlongWordsAreEscapedAndCut) {
    // The length 13 is needed because of the zero byte: built from the pointer alone, the string
    // would end after "set pw". The count covers "set " (4), "pw" (2), the zero byte, "m1" (2),
    // the byte FF, " 3" (2) and the line end. Change it together with the text.
    const Result zero = run("run fw_gui_ramp " + script(std::string("set pw\0m1\xFF 3\n", 13)));
    EXPECT_EQ(zero.status, 2) << zero.out;
    EXPECT_NE(zero.out.find("host.txt:1: unknown device-object field 'pw\\x00m1\\xFF'\n"), std::string::npos)
        << zero.out;
    const Result longWord = run("run fw_gui_ramp " + script("jump" + std::string(5000, 'x') + "\n"));
    EXPECT_EQ(longWord.status, 2);
    EXPECT_NE(longWord.out.find("host.txt:1: unknown command 'jumpxxxx"), std::string::npos) << longWord.out;
    EXPECT_NE(longWord.out.find("xxx...'\n"), std::string::npos) << longWord.out;
    // The word has 5004 characters, so output below 200 shows that it was cut and also that it was
    // not repeated in full in some second message.
    EXPECT_LT(longWord.out.size(), 200u);
}

// A file may be named with a line end or a terminal's escape: a message names it on one line,
// those bytes escaped, and UTF-8 as it is.
TEST_F(RunnerProgram, FileNamesWithControlCharactersStayOnOneLine) {
    // C3 A9 is an e with an acute accent in UTF-8, and ESC [2J clears a terminal's screen. The
    // line end followed by "fake: ok" would look like a message of its own if it were printed raw.
    // A hex escape in C++ takes in as many hex digits as follow, so the character after one must
    // not be a digit or a letter from a to f.
    const std::string odd = "\xC3\xA9t\xC3\xA9\nfake: ok\x1B[2J";
    const std::string shown = "\xC3\xA9t\xC3\xA9\\x0Afake: ok\\x1B[2J";
    const fs::path scriptFile = dir_ / (odd + ".txt");
    std::ofstream(scriptFile) << "frobnicate 1\n";
    const fs::path elfFile = dir_ / (odd + ".elf");
    std::ofstream(elfFile) << "hello\n";
    // Lies in a folder that is not created, so opening it fails and the program has to name the
    // file in its message.
    const fs::path vcdFile = dir_ / "no-such-dir" / (odd + ".vcd");
    struct Case {
        const char* name;
        std::string args;
        std::string message;
    };
    // The single quotes make the shell hand over the name, with its line end and escape byte, as
    // one unchanged argument. They work as long as the path itself contains no single quote.
    for (const Case& c :
         {Case{"script", "run fw_gui_ramp '" + scriptFile.string() + "'",
               shown + ".txt:1: unknown command 'frobnicate'\n"},
          Case{"elf", "run '" + elfFile.string() + "'", shown + ".elf: not an ELF file (bad magic)\n"},
          Case{"waveform", "run fw_gui_ramp --time 1ms --vcd '" + vcdFile.string() + "'", shown + ".vcd"}}) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
        // One line end in total: the one that closes the message. A name printed raw would add its
        // own and give 2.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

TEST_F(RunnerProgram, ADirectoryAsTheScriptIsBadInput) {
    // The same directory given as standard input fails the session with status 1, since that shows
    // up while reading. Named as the script, it is found out before the run and counts as bad
    // input, status 2.
    const Result r = run("run fw_gui_ramp " + dir_.string());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("cannot read host script " + dir_.string() + ": it is a directory"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
}

TEST_F(RunnerProgram, AScriptLargerThanAnyHostScriptIsRefused) {
    // What a script that never ends (/dev/zero, an endless pipe) reaches: no memory eaten up.
    std::string text;
    while (text.size() <= (4u << 20)) text += "# a comment line of a generated script\n";
    // The loop stops at the first size above 4 MiB. One line has 39 bytes, so the text ends at
    // 107547 lines or 4194333 bytes, 29 over the limit of 4194304. The failure messages below are
    // cut to 400 characters to stay readable should the program echo the script.
    const Result r = run("run fw_gui_ramp " + script(text));
    EXPECT_EQ(r.status, 2) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("host.txt: it is larger than 4 MiB"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out.substr(0, 400);
}

TEST_F(RunnerProgram, AWaveformFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
    // Without the early check, five seconds of board time would be run before the file turned out
    // to be unwritable; the summary would then stand in the output.
    const Result r = run("run fw_gui_ramp --time 5s --vcd " + (dir_ / "no-such-dir" / "w.vcd").string());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("--vcd: cannot write waveform file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << "ran first: " << r.out;
}

TEST_F(RunnerProgram, OutputThatCannotBeWrittenFailsTheRun) {
    // Does not use run(), which would join both streams. Redirections act from left to right:
    // standard error first goes to the pipe, then standard output alone moves to /dev/full, where
    // writes fail for lack of space. The other way round both would end in /dev/full and the
    // message would be lost.
    const std::string cmd =
        std::string(KORVAN_BOARD) + " --images " + KORVAN_IMAGE_DIR + " run fw_gui_ramp --time 20ms 2>&1 >/dev/full";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string err;
    std::array<char, 4096> buf{};
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) err.append(buf.data(), n);
    const int st = ::pclose(p);
    // An ASSERT and not an EXPECT, because the exit code on the next line has a meaning only after
    // a normal exit.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1) << err;
    EXPECT_NE(err.find("korvan-board: cannot write standard output"), std::string::npos) << err;
}

TEST_F(RunnerProgram, MissingScriptFile) {
    const Result r = run("run fw_gui_ramp " + (dir_ / "absent.txt").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("cannot read host script"), std::string::npos) << r.out;
}

TEST_F(RunnerProgram, FailedExpectationStopsTheRunWithStatusOne) {
    // A script file stops at its first failed expectation, while an interactive session goes on.
    // The last line would be reported as "pwm1 = 50" if it were run, which is what the final check
    // looks for.
    const Result r = run("run fw_gui_ramp --quiet-spi " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nexpect deviceID == 7\nset pwm1 50\n"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("host.txt:3: expected deviceID == 7, found deviceID = 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pwm1 = 50"), std::string::npos) << "ran past the failure: " << r.out;
}

TEST_F(RunnerProgram, CommandTheImageDoesNotServeFails) {
    // The snapshot image reads the registers once and never serves a command.
    const Result r = run("run fw_bridge_snapshot_xtal --quiet-spi " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nread GD_CNFG\n"));
    // Status 1 and not 2: the line is well formed and the register exists, so the failure shows
    // only once the image has run and left the request flag set.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("host.txt:3: read GD_CNFG (0x0B): ManReadCmd still set after 1 s; image "
                         "fw_bridge_snapshot_xtal has no register update task"),
              std::string::npos)
        << r.out;
}

// Register commands that lost their data while the runner reported them done.
struct ServedCase {
    const char* name;
    const char* image;
    const char* script;
};

void PrintTo(const ServedCase& c, std::ostream* os) { *os << c.name; }

class RunnerServes : public RunnerProgram, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(RunnerServes, TheIcHoldsWhatTheHostWrote) {
    const ServedCase& c = GetParam();
    const Result r = run(std::string("run ") + c.image + " --quiet-pins " + script(c.script));
    EXPECT_EQ(r.status, 0) << r.out;
    // Each script in the table contains exactly two expect lines. The count proves that both were
    // reached, beyond the status saying that none failed; a new case needs two as well.
    EXPECT_NE(r.out.find("expectations: 2 held"), std::string::npos) << r.out;
}

// In AddressBeyondTheMap, 0x49 is 0x40 + 9, and the value is expected in slot 9 of the mirror. The
// two FirstCommand cases leave out the usual wait for deviceID on purpose: with it, the command
// would no longer fall into start-up.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerServes,
    ::testing::Values(
        // Issued at time 0: start-up clears the command flags, so the runner waits for its end.
        ServedCase{"FirstCommandDuringStartUpBridge", "fw_bridge_nodelay",
                   "write GD_IDRV_CNFG 0x1234\nread GD_IDRV_CNFG\nexpect ManReadData == 0x1234\nexpect GD_IDRV_CNFG == "
                   "0x1234\n"},
        ServedCase{"FirstCommandDuringStartUpHostDriven", "fw_gui_ramp",
                   "write GD_IDRV_CNFG 0x4321\nread GD_IDRV_CNFG\nexpect ManReadData == 0x4321\nexpect GD_IDRV_CNFG == "
                   "0x4321\n"},
        // Right after the wake-up request the nSleep line is still low: the write waits for it.
        ServedCase{"WriteRightAfterWakeUp", "fw_gui_ramp",
                   "until deviceID == 1 within 50ms\nwait 5ms\nset nSleep 0\nwait 1ms\nset nSleep 1\n"
                   "write GD_IDRV_CNFG 0x4321\nread GD_IDRV_CNFG\nexpect ManReadData == 0x4321\nexpect GD_IDRV_CNFG == "
                   "0x4321\n"},
        ServedCase{"WriteRightAfterWakeUpOnChange", "fw_gui_gatedrive_direct",
                   "until deviceID == 1 within 50ms\nwait 5ms\nset nSleep 0\nwait 1ms\nset nSleep 1\n"
                   "write GD_IDRV_CNFG 0x4321\nread GD_IDRV_CNFG\nexpect ManReadData == 0x4321\nexpect GD_IDRV_CNFG == "
                   "0x4321\n"},
        // An address byte outside the map: the IC and the mirror name the same register.
        ServedCase{"AddressBeyondTheMap", "fw_bridge_nodelay",
                   "until deviceID == 1 within 50ms\nwait 5ms\nwrite 0x49 0x1234\nrefresh\n"
                   "expect IC_CNFG1 == 0x1234\nexpect 9 == 0x1234\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunnerProgram, TheTraceCollapsesRepeatsAndShowsWhatHeld) {
    // The one print command names two things: GD_CNFG gives the "value" line checked below, and
    // mirror gives the table with a row per register, in which the same register appears as "11
    // 0x0B". 0x4E20 is 20000, written in hex so that the reply is shown in hex too.
    const Result r = run("run fw_gui_ramp --quiet-pins " +
                         script("until deviceID == 1 within 50ms\nwait 20ms\nexpect GD_CNFG == 0x0020\n"
                                "expect PWM1freq == 0x4E20\nprint GD_CNFG mirror\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The continuous task's read-modify-write of IC_CTRL, every pass: one line.
    EXPECT_NE(r.out.find("spi   read/write IC_CTRL (0x29)            data 0x2000  reply 0x82 2000  CLR_FLT=0 "
                         "IC_CTRL_12_8=0x0 IPROPI_MODE=enabled  ×"),
              std::string::npos)
        << r.out;
    // Another test counts more than 300 IC_CTRL frames in the first 10 ms of this image, and this
    // script runs for longer than 20 ms. With a line per frame the output would pass 200 lines by
    // far.
    EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 200) << r.out;
    EXPECT_NE(r.out.find("ok    GD_CNFG == 0x0020 (GD_CNFG = 0x0020)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok    PWM1freq == 0x4E20 (PWM1freq = 0x4E20)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("value GD_CNFG (0x0B) = 0x0020  EN_GD=disabled BRG_MODE=HALF_BRIDGE_MODE"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    11 0x0B GD_CNFG              0x0020  EN_GD=disabled BRG_MODE=HALF_BRIDGE_MODE\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    IC_CTRL (0x29)"), std::string::npos) << "no count per register: " << r.out;
}

// An option and what the trace must show with it. There is no name field and no name generator, so
// GoogleTest numbers the cases 0 to 5 by their place in the table; inserting one in the middle
// renumbers those after it.
struct SpiOptionCase {
    const char* option;
    bool everyFrame; // one line per frame
    bool ictrl;      // IC_CTRL frames shown
    bool others;     // frames of other registers shown
};

class RunnerSpiOption : public RunnerProgram, public ::testing::WithParamInterface<SpiOptionCase> {};

TEST_P(RunnerSpiOption, ChoosesTheFramesShown) {
    const SpiOptionCase& c = GetParam();
    const Result r = run(std::string("run fw_gui_ramp --quiet-pins --time 10ms ") + c.option);
    EXPECT_EQ(r.status, 0) << r.out;
    // Counts trace lines that mention a register. The test for the "spi" tag is needed because the
    // summary lists registers by name as well, and an IC_CTRL entry there would otherwise count as
    // a frame.
    const auto spiLines = [&](const std::string& what) {
        std::size_t n = 0;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) {
            if (l.find("  spi   ") != std::string::npos && l.find(what) != std::string::npos) ++n;
        }
        return n;
    };
    EXPECT_EQ(spiLines("IC_CTRL") > 0, c.ictrl) << r.out;
    EXPECT_EQ(spiLines("GD_CNFG") > 0, c.others) << r.out;
    // The multiplication sign marks a collapsed repeat, and the frames that repeat here are those
    // of IC_CTRL. It is therefore expected when they are shown and not printed one by one: true
    // for the default and for "--spi IC_CTRL", false for "--spi all", which prints each frame, and
    // for "--spi 11", which leaves them out.
    EXPECT_EQ(r.out.find("×") != std::string::npos, c.ictrl && !c.everyFrame) << r.out;
    if (c.everyFrame) {
        EXPECT_GT(spiLines("IC_CTRL"), 300u);
    }
}

// A register can be chosen by name or by number: 11 is 0x0B, GD_CNFG. The empty option stands for
// the default, where frames of all registers are shown but repeats are collapsed.
INSTANTIATE_TEST_SUITE_P(Table, RunnerSpiOption,
                         ::testing::Values(SpiOptionCase{"", false, true, true},
                                           SpiOptionCase{"--spi all", true, true, true},
                                           SpiOptionCase{"--spi none", false, false, false},
                                           SpiOptionCase{"--quiet-spi", false, false, false},
                                           SpiOptionCase{"--spi IC_CTRL", false, true, false},
                                           SpiOptionCase{"--spi 11", false, false, true}));

TEST_F(RunnerProgram, BadTraceOptionsAreRefused) {
    // The cases cover an unknown register, a list with nothing in it, signals chosen without a
    // waveform file, an unknown signal, and empty values. The two single quotes make the shell
    // pass an empty argument; left out, the option would have no argument at all, which is a
    // different mistake.
    for (const char* bad : {"--spi GD_NOPE", "--spi ,", "--vcd-signals PWM1", "--vcd x.vcd --vcd-signals PWM9",
                            // an empty value names nothing, and is not taken as the option left out
                            "--spi ''", "--vcd ''", "--vcd x.vcd --vcd-signals ''", "--time ''"}) {
        const Result r = run(std::string("run fw_gui_ramp --time 1ms ") + bad);
        EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
        EXPECT_EQ(r.out.find("summary"), std::string::npos) << bad << ": " << r.out;
    }
}

TEST_F(RunnerProgram, AnOkLineShowsTheValueFoundInFull) {
    // Compared with a hex value: a 32-bit field with all its digits, a float field that holds
    // no whole number as the number it holds.
    const Result r = run("run fw_gui_ramp --quiet-spi --quiet-pins " +
                         script("set GD_PWM_freq 0x12345\nexpect GD_PWM_freq == 0x12345\n"
                                "set firmwareVersion -5\nexpect firmwareVersion < 0x1\n"
                                "set firmwareVersion 1e30\nexpect firmwareVersion > 0x1\n"
                                "set firmwareVersion 2.5\nexpect firmwareVersion > 0x2\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // 0x12345 needs five hex digits, so a display fixed at the four digits of a 16-bit register
    // would lose one. -5, 1e+30 and 2.5 are shown in decimal although the comparison was written
    // in hex. The line end closes each text, so nothing may follow the value.
    for (const char* ok : {"ok    GD_PWM_freq == 0x12345 (GD_PWM_freq = 0x12345)\n",
                           "ok    firmwareVersion < 0x1 (firmwareVersion = -5)\n",
                           "ok    firmwareVersion > 0x1 (firmwareVersion = 1e+30)\n",
                           "ok    firmwareVersion > 0x2 (firmwareVersion = 2.5)\n"}) {
        EXPECT_NE(r.out.find(ok), std::string::npos) << ok << r.out;
    }
}

// Every comparison on both sides of its edge, in one interactive session that goes on after a
// failed expectation: each line holds or fails as the operator says.
TEST_F(RunnerProgram, EveryComparisonHoldsExactlyWhereItShould) {
    struct Case {
        const char* condition;
        bool holds;
    };
    // Eight conditions hold and eight fail, which the count at the end of the test relies on. For
    // each operator the values sit at the edge around 7: "< 8" holds and "< 7" does not, "<= 7"
    // holds and "<= 6" does not. "pwm1 7" has no operator and means equality.
    const Case cases[] = {{"pwm1 == 7", true}, {"pwm1 == 6", false}, {"pwm1 7", true},    {"pwm1 8", false},
                          {"pwm1 != 8", true}, {"pwm1 != 7", false}, {"pwm1 < 8", true},  {"pwm1 < 7", false},
                          {"pwm1 <= 7", true}, {"pwm1 <= 6", false}, {"pwm1 > 6", true},  {"pwm1 > 7", false},
                          {"pwm1 >= 7", true}, {"pwm1 >= 8", false}, {"PB19 == 1", true}, {"PB19 != 1", false}};
    std::string input = "until deviceID == 1 within 50ms\\nset pwm1 7\\n";
    for (const Case& c : cases) input += std::string("expect ") + c.condition + "\\n";
    const Result r = run("run fw_gui_ramp - --quiet-spi --quiet-pins", input);
    EXPECT_EQ(r.status, 1) << r.out;
    int line = 3;
    for (const Case& c : cases) {
        const std::string cond = c.condition;
        const auto space = cond.find(' ');
        const std::string lhs = cond.substr(0, space);
        // as the runner shows it: `==` where the line leaves the operator out
        const std::string shown =
            cond.find_first_of("=!<>") == std::string::npos ? lhs + " ==" + cond.substr(space) : cond;
        const bool pin = lhs == "PB19";
        const std::string ok = "ok    " + shown + " (" + lhs + " = " + (pin ? "1" : "7") + ")\n";
        // Built for the conditions that hold as well, although it is used only for those that
        // fail: line++ has to count each expect line. Moved into the failing branch, it would give
        // wrong numbers from the second failure on. A pin's level carries "(high)" here but not in
        // the ok line.
        const std::string failed = "stdin:" + std::to_string(line++) + ": expected " + shown + ", found " + lhs +
                                   " = " + (pin ? "1 (high)" : "7") + "\n";
        EXPECT_NE(r.out.find(c.holds ? ok : failed), std::string::npos)
            << cond << (c.holds ? " holds" : " fails") << "\n"
            << r.out;
    }
    EXPECT_NE(r.out.find("expectations: 8 held"), std::string::npos) << r.out;
}

// A PWM pin that stands still reads as its level: 100 % high, 0 % low, at no frequency.
TEST_F(RunnerProgram, ASteadyPwmPinsDutyIsItsLevel) {
    const Result r = run("run fw_gui_gatedrive_direct --quiet-spi --quiet-pins " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nset PWM1freq 20000\nset pwm1 100\n"
                                "wait 25ms\nexpect PA3 == 1\nexpect PA3.duty == 100\nexpect PA3.freq == 0\n"
                                "expect PA15 == 0\nexpect PA15.duty == 0\nexpect PA15.freq == 0\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // Three expectations for PA3, driven high by a duty of 100, and three for PA15, which stays
    // low. The count shows that none was passed over.
    EXPECT_NE(r.out.find("expectations: 6 held"), std::string::npos) << r.out;
}

TEST_F(RunnerProgram, AnOperandStillBeingMeasuredSaysSo) {
    // The on-change image applies a duty at once; at the first rising edge no period is whole.
    const Result r = run("run fw_gui_gatedrive_direct --quiet-spi " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nset PWM1freq 20000\nset pwm1 50\n"
                                "until PA3 == 1 within 10ms\nprint PA3.duty\n"));
    // Printing a value that is not there yet is no failure, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("value PA3.duty is still being measured"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
}

// A small ARM executable: the vector table (initial stack pointer, reset at 8) and a branch to
// itself, with the two host-visible variables where each case puts them. One that `clearsReadCommand`
// marks the end of its start-up and then clears the single-register read's flag over and over,
// without a frame to the IC.
struct TinyElf {
    // By default the object takes 0x20000100 to 0x2000013F and the mirror, 50 slots of 2 bytes,
    // 0x20000200 to 0x20000263. Both lie inside the RAM, which ends at 0x20008000, and do not
    // overlap. The cases set these fields by position, so their order matters.
    uint32_t objectAt = 0x20000100, objectSize = 64;
    uint32_t mirrorAt = 0x20000200, mirrorSize = 100;
    bool clearsReadCommand = false;

    // Builds the file image in memory: ELF header, program header, code, symbols, names, section
    // table. The structs are copied as they lie in memory, which gives the little-endian file
    // wanted here on a little-endian host.
    std::vector<uint8_t> bytes() const {
        // File offsets, spaced by hand. The longer code has 24 bytes of the 32 up to 0x120, four
        // symbols of 16 bytes fill the 64 up to 0x160 exactly, and the names take 60 of the 64 up
        // to 0x1A0. A fifth symbol or a longer name needs the offsets moved, or one part
        // overwrites the next.
        static constexpr uint32_t kCode = 0x100, kSyms = 0x120, kStr = 0x160, kSh = 0x1A0;
        // A string table begins with a zero byte, so that offset 0 means no name. The names then
        // start at 1, 13 and 27, the numbers used in the symbols below; changing a name's length
        // shifts those behind it.
        static constexpr char kNames[] = "\0gBrushedObj\0gDeviceSpiReg\0_ZN8platform15mainLoopReachedEv\0";
        constexpr uint32_t kManReadCmd = 50; // its offset in the device object
        // Little-endian: the stack pointer 0x20008000, then the reset vector 0x00000009, which is
        // address 8 with the lowest bit set for Thumb state, then the instruction 0xE7FE, a branch
        // to itself.
        std::vector<uint8_t> code = {0x00, 0x80, 0x00, 0x20, 0x09, 0x00, 0x00, 0x00, 0xFE, 0xE7};
        if (clearsReadCommand) {
            // With the default object this is 0x20000100 + 50 = 0x20000132, stored at the end of
            // the code as the bytes 32 01 00 20.
            const uint32_t flag = objectAt + kManReadCmd;
            // The ldr at address 8 sees pc as 12 and reads 12 + 8 = 20, where the flag's address
            // lies behind the two nops. The store is at 12, and the branch at 14 sees pc as 18 and
            // goes back 6, to 12 again. Adding or removing an instruction changes both distances
            // and the address of the start-up symbol.
            code = {0x00,
                    0x80,
                    0x00,
                    0x20,
                    0x09,
                    0x00,
                    0x00,
                    0x00,
                    0x02,
                    0x48, // ldr r0, [pc, #8]: the flag's address
                    0x00,
                    0x21, // movs r1, #0
                    0x01,
                    0x70, // loop (the end of start-up): strb r1, [r0]
                    0xFD,
                    0xE7, // b loop
                    0x00,
                    0xBF,
                    0x00,
                    0xBF, // nop, nop
                    static_cast<uint8_t>(flag),
                    static_cast<uint8_t>(flag >> 8),
                    static_cast<uint8_t>(flag >> 16),
                    static_cast<uint8_t>(flag >> 24)};
        }
        const auto codeSize = static_cast<Elf32_Word>(code.size());
        const Elf32_Ehdr eh = armExecutableHeader(0x9, sizeof(Elf32_Ehdr), 1, kSh, 3);
        // Loads the code at address 0, where the core looks for its vector table. The object and
        // the mirror are in no segment: they exist just as symbols, which is what lets a case
        // place them anywhere without changing the rest of the file.
        const Elf32_Phdr ph{PT_LOAD, kCode, 0, 0, codeSize, codeSize, PF_R | PF_X, 4};
        // ELF reserves the first symbol as an empty one. The function's value 0xD is address 12,
        // the store in the loop, with the Thumb bit set; section index 1 marks the symbols as
        // defined.
        const Elf32_Sym syms[4] = {{},
                                   {1, objectAt, objectSize, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 1},
                                   {13, mirrorAt, mirrorSize, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 1},
                                   {27, 0xD, 4, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1}};
        // Without the loop the code has nothing at address 12, so the start-up symbol is left out.
        // The count sets both the size given in the section header and the bytes copied, which
        // have to agree.
        const std::size_t symCount = clearsReadCommand ? 4 : 3;
        Elf32_Shdr sh[3]{};
        // Entry 0 stays zero, as ELF requires. The 2 links the symbols to the string table in
        // entry 2, and the 1 after it is the index of the first symbol that is not local.
        sh[1] = {0, SHT_SYMTAB,       0, 0, kSyms, static_cast<Elf32_Word>(symCount * sizeof(Elf32_Sym)), 2, 1,
                 4, sizeof(Elf32_Sym)};
        sh[2] = {0, SHT_STRTAB, 0, 0, kStr, sizeof kNames, 0, 0, 1, 0};
        // The section table comes last, so its end is the size of the file: 0x1A0 + 3 * 40 = 536
        // bytes. The gaps between the parts stay zero. put() does not check the range, so whatever
        // is added must lie below this size.
        std::vector<uint8_t> out(kSh + sizeof sh);
        auto put = [&](std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); };
        put(0, &eh, sizeof eh);
        put(sizeof eh, &ph, sizeof ph);
        put(kCode, code.data(), code.size());
        put(kSyms, syms, symCount * sizeof(Elf32_Sym));
        put(kStr, kNames, sizeof kNames);
        put(kSh, sh, sizeof sh);
        return out;
    }
};

struct ElfPlacement {
    const char* name;
    TinyElf elf;
    int status;
    const char* message;
    // The order of the lines tells the faults apart: a missing object is reported at host.txt:1, a
    // missing mirror at host.txt:2. Cases that need other commands bring a script of their own.
    const char* script = "print object\nprint mirror\nprint pwm1\n";
};

void PrintTo(const ElfPlacement& c, std::ostream* os) { *os << c.name; }

class RunnerElfVariables : public RunnerProgram, public ::testing::WithParamInterface<ElfPlacement> {};

// The host reads and writes the whole device object and all 50 mirror slots: an ELF that puts
// either where the board's memory does not hold it whole offers no such variable.
TEST_P(RunnerElfVariables, OnlyVariablesTheMemoryHoldsWhole) {
    const ElfPlacement& c = GetParam();
    // The messages call the image "tiny" after this file name, so the two must change together.
    const fs::path elf = dir_ / "tiny.elf";
    const auto bytes = c.elf.bytes();
    std::ofstream(elf, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const Result r = run("run " + elf.string() + " " + script(c.script));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

// ObjectAcrossTheEndOfRam ends at 0x20007FF8 + 64 = 0x20008038, past 0x20008000. In
// ObjectLargerThanRam the sum 0x20000100 + 0xFFFFFFF0 wraps to 0x200000F0 in 32 bits, so a check
// on a 32-bit end address would let it pass. A mirror of 98 bytes has 49 slots, one short. In
// MirrorSmallerThanItsSlots the 2 bytes fit the RAM exactly, but 50 slots from there would not.
// BothInside looks for slot 49, the last, to see the whole mirror printed.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerElfVariables,
    ::testing::Values(
        ElfPlacement{"BothInside", {}, 0, "49 0x31 OUT12_PWM_DC         0x0000\n"},
        ElfPlacement{
            "ObjectAcrossTheEndOfRam", {0x20007FF8}, 2, "host.txt:1: image tiny has no device object (gBrushedObj)"},
        ElfPlacement{"ObjectLargerThanRam",
                     {0x20000100, 0xFFFFFFF0},
                     2,
                     "host.txt:1: image tiny has no device object (gBrushedObj)"},
        ElfPlacement{
            "ObjectAcrossTheEndOfFlash", {0x1FFF0}, 2, "host.txt:1: image tiny has no device object (gBrushedObj)"},
        // Held whole, but too short for the fields a register command uses.
        ElfPlacement{"ObjectWithoutTheCommandFields",
                     {0x20007FF8, 8},
                     2,
                     "host.txt:2: the device object of tiny has no field ManWriteAddr (8 bytes)",
                     "print nSleep\nwrite GD_CNFG 0x1234\n"},
        ElfPlacement{"MirrorAcrossTheEndOfRam",
                     {0x20000100, 64, 0x20007FFE},
                     2,
                     "host.txt:2: image tiny has no register mirror (gDeviceSpiReg)"},
        // The flag falls, but the image sent nothing to the IC: no command was served.
        ElfPlacement{"AnImageThatClearsTheFlagWithoutAFrame",
                     {0x20000100, 64, 0x20000200, 100, true},
                     1,
                     "host.txt:1: read GD_CNFG (0x0B): ManReadCmd fell but no frame went to the IC; the command was "
                     "not served",
                     "read GD_CNFG\nprint pwm1\n"},
        ElfPlacement{"MirrorOneSlotShort",
                     {0x20000100, 64, 0x20000200, 98},
                     2,
                     "host.txt:2: image tiny has no register mirror (gDeviceSpiReg)"},
        ElfPlacement{"MirrorSmallerThanItsSlots",
                     {0x20000100, 64, 0x20007FFE, 2},
                     2,
                     "host.txt:2: image tiny has no register mirror (gDeviceSpiReg)"}),
    [](const auto& p) { return std::string(p.param.name); });

// A file named .elf that is no ARM executable is bad input, and leaves no waveform behind.
TEST_F(RunnerProgram, AnElfFileThatIsNoneIsBadInput) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string x86(64, '\0');
    // The magic, then 1 for 32-bit, 1 for little-endian and 1 for the version: 7 bytes. The
    // literal is split after \x7F because the E that follows is a hex digit and would be taken
    // into the escape.
    std::memcpy(x86.data(),
                "\x7F"
                "ELF\x01\x01\x01",
                7);
    // Byte 18 is the low byte of the header's machine field. EM_386 is 3, the number the expected
    // message shows.
    x86[18] = EM_386;
    // 60 bytes hold the 52-byte ELF header whole but cut the 32-byte program header that follows,
    // which would end at 84. The vector is a temporary that lives to the end of this statement,
    // long enough for the string to copy from it.
    const std::string truncated(reinterpret_cast<const char*>(TinyElf{}.bytes().data()), 60);
    for (const Case& c :
         {Case{"empty", "", "not an ELF file (bad magic)"}, Case{"text", "hello\n", "not an ELF file (bad magic)"},
          Case{"x86", x86, "not an ARM file (machine 3)"},
          Case{"truncated", truncated, "truncated file: the program headers"}}) {
        SCOPED_TRACE(c.name);
        const fs::path elf = dir_ / (std::string(c.name) + ".elf");
        std::ofstream(elf, std::ios::binary) << c.bytes;
        const fs::path vcd = dir_ / "w.vcd";
        const Result r = run("run " + elf.string() + " --time 1ms --vcd " + vcd.string());
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(elf.string() + ": " + c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(vcd));
    }
}

// Refused for the image's lack: the waveform file is not created (nor an old one emptied).
TEST_F(RunnerProgram, ARunRefusedForBadInputLeavesTheWaveformFileAlone) {
    const fs::path vcd = dir_ / "old.vcd";
    std::ofstream(vcd) << "an earlier waveform\n";
    const Result r = run("run fw_bridge_10ms --vcd " + vcd.string() + " " + script("print VM_ADC\n"));
    EXPECT_EQ(r.status, 2) << r.out;
    std::ifstream in(vcd);
    // Stream buffer iterators read each character, white space included, so the comparison is
    // exact. The parentheses around the first argument keep the line from being parsed as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "an earlier waveform\n");
}

TEST_F(RunnerProgram, RunHelpDescribesTheScriptLanguageAndTheExitStatuses) {
    const Result r = run("run --help");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* s : {"A host script has one command a line", "until COND [within D]", "Exit status: 0",
                          "2 bad input", "--spi", "--vcd-signals"}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
}

TEST_F(RunnerProgram, ImagesFolderAlsoAfterRun) {
    // run() already puts --images before the command, so the option is given twice here. The
    // second run points the later one at the test's empty folder; that the image is then unknown
    // shows that the later one wins.
    const Result r = run("run fw_gui_ramp --quiet-spi --time 1ms --images " + std::string(KORVAN_IMAGE_DIR));
    EXPECT_EQ(r.status, 0) << r.out;
    const Result missing = run("run fw_gui_ramp --time 1ms --images " + dir_.string());
    EXPECT_EQ(missing.status, 2) << missing.out;
    EXPECT_NE(missing.out.find("unknown image 'fw_gui_ramp'"), std::string::npos) << missing.out;
}

TEST_F(RunnerProgram, RegisterSessionThroughTheHandshake) {
    const Result r = run("run fw_bridge_nodelay " + script("until deviceID == 1 within 50ms\nwait 5ms\n"
                                                           "write GD_IDRV_CNFG 0x1234\n"
                                                           "read GD_IDRV_CNFG\n"
                                                           "expect ManReadData == 0x1234\n"
                                                           "expect GD_IDRV_CNFG == 0x1234\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The decoded traffic shows the write frame and the read frame of the two commands.
    EXPECT_NE(r.out.find("spi   write      GD_IDRV_CNFG (0x0C)       data 0x1234  reply 0x82 "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("spi   read       GD_IDRV_CNFG (0x0C)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("host  read GD_IDRV_CNFG (0x0C) = 0x1234"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expectations: 2 held"), std::string::npos) << r.out;
}

TEST_F(RunnerProgram, RegisterFieldsDecodedByTheHostContract) {
    // The trace and `print mirror` name the fields the driver relies on with their codes; the
    // image that renames register 37 shows its own name.
    const Result r = run("run fw_gui_ramp_ipropi_mirror --quiet-pins " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nwrite GD_CNFG 0x0005\n"
                                "write GD_CSA_CNFG 0x000E\nrefresh\nprint mirror\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The reply's data is 0020, the value the trace test finds in GD_CNFG after start-up, while
    // the frame sends 0005. The decoded fields belong to the data sent.
    EXPECT_NE(r.out.find("data 0x0005  reply 0x82 0020  EN_GD=enabled BRG_MODE=PHASE_MODE\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("11 0x0B GD_CNFG              0x0005  EN_GD=enabled BRG_MODE=PHASE_MODE\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("15 0x0F GD_CSA_CNFG          0x000E  CSA_DIV=DIV_8 CSA_GAIN=GAIN_80\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("37 0x25 HS_OCP_DG            0x0000\n"), std::string::npos) << r.out;
}

// The numbers for a 3.3 V reference: 1.65 / 3.3 * 4096 = 2048. The full 3.3 V would give 4096, one
// more than 12 bits can hold, so the result stops at 4095. The wait after each change gives the
// image time to convert the new voltage.
TEST_F(RunnerProgram, AnalogInputReachesTheSupplyReading) {
    // VM_ADC is the raw result of the conversion of the supply-voltage input: half the
    // reference gives half the 12-bit range.
    const Result r = run("run fw_gui_ramp --quiet-spi --quiet-pins " +
                         script("until deviceID == 1 within 50ms\nanalog 2 1.65\nwait 1ms\nexpect VM_ADC == 2048\n"
                                "analog 2 3.3\nwait 1ms\nexpect VM_ADC == 4095\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("host  ADC input 2 = 1.65 V"), std::string::npos) << r.out;
}

TEST_F(RunnerProgram, RampWritesAWaveform) {
    const fs::path vcd = dir_ / "ramp.vcd";
    // The ramp heads for 3 %. Waiting for 2.5 ends the run near the top without asking the
    // measured duty to come out at 3 exactly, and the 200 ms limit makes a ramp that stands still
    // fail.
    const Result r = run("run fw_gui_ramp --quiet-spi --vcd " + vcd.string() + " " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nset rampPWM1 1\nset pwm1 3\nuntil PA3.duty "
                                ">= 2.5 within 200ms\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("pin   PA3 PWM1: 20000 Hz, 1 %"), std::string::npos) << r.out;
    std::ifstream in(vcd);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$timescale 1ps $end"), std::string::npos);
    // The space before and the " $end" behind make each a whole name in a declaration, so that a
    // longer name ending or beginning alike does not match.
    for (const char* signal :
         {" PWM1 $end", " SCLK $end", " nSCS $end", " nSleep $end", " DRVOFF $end", " ramp_tick $end"}) {
        EXPECT_NE(text.find(signal), std::string::npos) << signal;
    }
    EXPECT_NE(text.find("$enddefinitions $end"), std::string::npos);
    EXPECT_EQ(text.find("$date 2026 $end"), std::string::npos) << "not the real date";
    EXPECT_GT(text.size(), 10000u) << "hardly any changes recorded";
}

TEST_F(RunnerProgram, WaveformOfTheChosenSignalsOnly) {
    const fs::path vcd = dir_ / "pwm.vcd";
    const Result r = run("run fw_gui_ramp --quiet-spi --quiet-pins --time 20ms --vcd " + vcd.string() +
                         " --vcd-signals PWM1,nSleep");
    EXPECT_EQ(r.status, 0) << r.out;
    std::ifstream in(vcd);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The identifiers ! and \" are the first two printable characters after the space, given out
    // in the order of the signals. With $upscope directly behind, the text proves that no third
    // signal was declared.
    EXPECT_NE(text.find("$var wire 1 ! PWM1 $end\n$var wire 1 \" nSleep $end\n$upscope"), std::string::npos)
        << text.substr(0, 400);
    EXPECT_EQ(text.find("SCLK"), std::string::npos);
}

} // namespace
