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

Result run(const std::string& args) {
    const std::string cmd = std::string(KORVAN_BOARD) + " --images " + KORVAN_IMAGE_DIR + " " + args + " 2>&1";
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

} // namespace
