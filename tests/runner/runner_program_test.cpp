// Runs the real korvan-board program on the host images, as a user does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out; // standard output and standard error together
};

class RunnerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvan-runner-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string script(const std::string& text) {
        const fs::path p = dir_ / "host.txt";
        std::ofstream(p) << text;
        return p.string();
    }

    // Runs korvan-board with `args`; `input` goes through a pipe to its standard input.
    static Result run(const std::string& args, const std::string& input = {}) {
        const std::string feed = input.empty() ? "" : "printf '" + input + "' | ";
        const std::string cmd =
            feed + std::string(KORVAN_BOARD) + " --images " + KORVAN_IMAGE_DIR + " " + args + " 2>&1";
        Result r;
        FILE* p = ::popen(cmd.c_str(), "r");
        std::array<char, 4096> buf{};
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
        const int st = ::pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    fs::path dir_;
};

TEST_F(RunnerProgram, ListsTheFifteenImages) {
    const Result r = run("list");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* name : {"fw_gui_gatedrive", "fw_gui_ramp", "fw_bridge_snapshot_xtal", "fw_hbridge_forward"}) {
        EXPECT_NE(r.out.find(std::string(name) + "\n"), std::string::npos) << name;
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 15);
}

// Bad input: one message naming what was wrong (and the line), status 2, and nothing run.
struct BadRun {
    const char* name;
    const char* image;
    const char* script; // nullptr: no script
    const char* message;
};

void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

class RunnerRejects : public RunnerProgram, public ::testing::WithParamInterface<BadRun> {};

TEST_P(RunnerRejects, NamesTheProblemAndRunsNothing) {
    const BadRun& c = GetParam();
    const std::string args = std::string("run ") + c.image + (c.script ? " " + script(c.script) : "");
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("spi "), std::string::npos) << "something ran: " << r.out;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerRejects,
    ::testing::Values(
        BadRun{"UnknownImage", "fw_no_such_image", nullptr, "unknown image 'fw_no_such_image'"},
        BadRun{"UnknownRegister", "fw_gui_ramp", "wait 1ms\nread GD_NOPE\n", "host.txt:2: unknown register 'GD_NOPE'"},
        BadRun{"UnknownField", "fw_gui_ramp", "set pwm1 5\n\nset pwm7 5\n", "host.txt:3: unknown device-object field 'pwm7'"},
        BadRun{"ValueOutsideType", "fw_gui_ramp", "set nSleep 300\n", "host.txt:1: value 300 does not fit field nSleep"},
        BadRun{"MalformedLine", "fw_gui_ramp", "wait\n", "host.txt:1: usage: wait DURATION"},
        BadRun{"FieldTheImageLacks", "fw_bridge_10ms", "wait 1ms\nprint VM_ADC\n",
               "host.txt:2: the device object of fw_bridge_10ms has no field VM_ADC (60 bytes)"},
        BadRun{"NoDeviceObject", "fw_hbridge_forward", "read GD_CNFG\n",
               "host.txt:1: image fw_hbridge_forward has no device object (gBrushedObj)"},
        BadRun{"NoMirror", "fw_demo_standalone", "print mirror\n",
               "host.txt:1: image fw_demo_standalone has no register mirror (gDeviceSpiReg)"},
        BadRun{"UnmeasuredPin", "fw_gui_ramp", "until PB3.duty > 5\n",
               "host.txt:1: PB3.duty: only the PWM pins PA28, PA8, PA3 and PA15 are measured"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunnerProgram, InteractiveSessionStopsAtTheFirstBadLine) {
    const Result r = run("run fw_gui_ramp - --quiet-spi --quiet-pins",
                         "until deviceID == 1 within 50ms\\nprint deviceID\\nset pwm9 1\\nprint pwm1\\n");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("value deviceID = 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stdin:3: unknown device-object field 'pwm9'"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("value pwm1"), std::string::npos) << "went on past the bad line: " << r.out;
}

TEST_F(RunnerProgram, MissingScriptFile) {
    const Result r = run("run fw_gui_ramp " + (dir_ / "absent.txt").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("cannot read host script"), std::string::npos) << r.out;
}

TEST_F(RunnerProgram, FailedExpectationStopsTheRunWithStatusOne) {
    const Result r = run("run fw_gui_ramp --quiet-spi " + script("until deviceID == 1 within 50ms\nwait 5ms\nexpect deviceID == 7\nset pwm1 50\n"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("host.txt:3: expected deviceID == 7, found deviceID = 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pwm1 = 50"), std::string::npos) << "ran past the failure: " << r.out;
}

TEST_F(RunnerProgram, CommandTheImageDoesNotServeFails) {
    // The snapshot image reads the registers once and never serves a command.
    const Result r = run("run fw_bridge_snapshot_xtal --quiet-spi " + script("until deviceID == 1 within 50ms\nwait 5ms\nread GD_CNFG\n"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("host.txt:3: read GD_CNFG (0x0B): ManReadCmd still set after 1 s"), std::string::npos)
        << r.out;
}

TEST_F(RunnerProgram, RegisterSessionThroughTheHandshake) {
    const Result r = run("run fw_bridge_nodelay " + script("until deviceID == 1 within 50ms\nwait 5ms\n"
                                                            "write GD_IDRV_CNFG 0x1234\n"
                                                            "read GD_IDRV_CNFG\n"
                                                            "expect ManReadData == 0x1234\n"
                                                            "expect GD_IDRV_CNFG == 0x1234\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The decoded traffic shows the write frame and the read frame of the two commands.
    EXPECT_NE(r.out.find("spi   write GD_IDRV_CNFG (0x0C)    data 0x1234  reply 0x82 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("spi   read  GD_IDRV_CNFG (0x0C)"), std::string::npos) << r.out;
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
    EXPECT_NE(r.out.find("data 0x0005  reply 0x82 0020  EN_GD=enabled BRG_MODE=PHASE_MODE\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("11 0x0B GD_CNFG              0x0005  EN_GD=enabled BRG_MODE=PHASE_MODE\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("15 0x0F GD_CSA_CNFG          0x000E  CSA_DIV=DIV_8 CSA_GAIN=GAIN_80\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("37 0x25 HS_OCP_DG            0x0000\n"), std::string::npos) << r.out;

}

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
    const Result r = run("run fw_gui_ramp --quiet-spi --vcd " + vcd.string() + " " +
                         script("until deviceID == 1 within 50ms\nwait 5ms\nset rampPWM1 1\nset pwm1 3\nuntil PA3.duty >= 2.5 within 200ms\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("pin   PA3 PWM1: 20000 Hz, 1 %"), std::string::npos) << r.out;
    std::ifstream in(vcd);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$timescale 1ps $end"), std::string::npos);
    for (const char* signal : {" PWM1 $end", " SCLK $end", " nSCS $end", " nSleep $end", " DRVOFF $end", " ramp_tick $end"}) {
        EXPECT_NE(text.find(signal), std::string::npos) << signal;
    }
    EXPECT_NE(text.find("$enddefinitions $end"), std::string::npos);
    EXPECT_GT(text.size(), 10000u) << "hardly any changes recorded";
}

} // namespace
