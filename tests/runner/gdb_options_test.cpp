// korvan-board's options of a live run (--gdb, --gdb-no-wait, --exit-on-detach, --realtime) as
// a user meets them: bad values refused before anything runs, and the pacing to the wall clock.
// (The debugging sessions themselves run against the ELF images: tests/gdb.)
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Result {
    int status = -1;
    std::string out;
    double wallSeconds = 0;
};

// `input`, if any, goes through a pipe to the program's standard input.
Result run(const std::string& args, const std::string& input = {}) {
    const std::string feed = input.empty() ? "" : "printf '" + input + "' | ";
    const std::string cmd = feed + std::string(KORVAN_BOARD) + " --images " + KORVAN_IMAGE_DIR + " " + args + " 2>&1";
    Result r;
    const auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

struct BadOption {
    const char* name;
    const char* args;
    const char* message;
};

void PrintTo(const BadOption& c, std::ostream* os) { *os << c.name; }

class LiveOptionRejected : public ::testing::TestWithParam<BadOption> {};

TEST_P(LiveOptionRejected, WithStatusTwoAndNothingRun) {
    const Result r = run(std::string("run fw_gui_ramp --quiet-spi ") + GetParam().args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(GetParam().message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << "something ran: " << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveOptionRejected,
    ::testing::Values(
        BadOption{"GdbOnAHostImage", "--gdb 0", "--gdb: a GDB server needs an ARM image on the core"},
        BadOption{"PortOutOfRange", "--gdb 70000", "--gdb: no TCP port '70000' (0 to 65535)"},
        BadOption{"PortEmpty", "--gdb ''", "--gdb: no TCP port '' (0 to 65535)"},
        BadOption{"PortNegative", "--gdb=-1", "--gdb: no TCP port '-1' (0 to 65535)"},
        BadOption{"PortNotDecimal", "--gdb 0x50", "--gdb: no TCP port '0x50' (0 to 65535)"},
        BadOption{"PortBeyondAnyInteger", "--gdb 99999999999999999999",
                  "--gdb: no TCP port '99999999999999999999' (0 to 65535)"},
        BadOption{"NoWaitWithoutGdb", "--gdb-no-wait", "--gdb-no-wait requires --gdb"},
        BadOption{"ExitOnDetachWithoutGdb", "--exit-on-detach", "--exit-on-detach requires --gdb"},
        BadOption{"FactorZero", "--realtime 0", "--realtime: the factor must be a positive number, not '0'"},
        BadOption{"FactorNegative", "--realtime=-0.5", "--realtime: the factor must be a positive number, not '-0.5'"},
        BadOption{"FactorNotANumber", "--realtime fast",
                  "--realtime: the factor must be a positive number, not 'fast'"},
        BadOption{"FactorInfinite", "--realtime inf", "--realtime: the factor must be a positive number, not 'inf'"},
        BadOption{"FactorWithJunk", "--realtime 2x", "--realtime: the factor must be a positive number, not '2x'"}),
    [](const auto& p) { return std::string(p.param.name); });

// The wall clock never runs behind virtual time divided by the factor (the board itself runs
// several times faster than real time).
struct Pacing {
    const char* name;
    const char* args;
    double atLeastSeconds;
};

void PrintTo(const Pacing& c, std::ostream* os) { *os << c.name; }

class RealTime : public ::testing::TestWithParam<Pacing> {};

TEST_P(RealTime, VirtualTimeKeepsToTheWallClock) {
    const Result r = run(std::string("run fw_gui_ramp --quiet-spi --quiet-pins ") + GetParam().args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(r.wallSeconds, GetParam().atLeastSeconds) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, RealTime,
                         ::testing::Values(Pacing{"FactorOneByDefault", "--time 400ms --realtime", 0.4},
                                           Pacing{"TenTimesSlower", "--time 30ms --realtime 0.1", 0.3},
                                           Pacing{"TwiceAsFast", "--realtime=2 --time 600ms", 0.3}),
                         [](const auto& p) { return std::string(p.param.name); });

// Pacing changes wall time alone: a paced run holds the same lines at the same virtual times as
// one at full speed (every wait, and the whole run, as long as the script says, not a stretch more).
TEST(RealTimeRun, HoldsTheSameLinesAtTheSameVirtualTimes) {
    const std::string script = "until deviceID == 1 within 50ms\\nwait 100us\\nprint deviceID\\nset pwm1 9\\n"
                               "wait 0.3ms\\nprint pwm1\\nwait 1.1ms\\nprint pwm1\\n";
    const auto withoutSummary = [](const std::string& out) { return out.substr(0, out.find("summary: ")); };
    const Result unpaced = run("run fw_gui_ramp - --quiet-pins", script);
    ASSERT_EQ(unpaced.status, 0) << unpaced.out;
    ASSERT_NE(unpaced.out.find("value pwm1 = 9"), std::string::npos) << unpaced.out;
    for (const char* factor : {"100", "1000"}) {
        const Result paced = run(std::string("run fw_gui_ramp - --quiet-pins --realtime ") + factor, script);
        EXPECT_EQ(paced.status, 0) << paced.out;
        EXPECT_EQ(withoutSummary(paced.out), withoutSummary(unpaced.out)) << factor;
    }
    struct Length {
        const char* time;
        const char* ran;
    };
    for (const Length& l : {Length{"1.1ms", "ran 0.001100 s of virtual time"}, Length{"2.6ms", "ran 0.002600 s"}}) {
        const Result r = run(std::string("run fw_gui_ramp --quiet-spi --quiet-pins --realtime 100 --time ") + l.time);
        EXPECT_NE(r.out.find(l.ran), std::string::npos) << r.out;
    }
}

} // namespace
