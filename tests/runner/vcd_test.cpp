// The waveform writer, against the exact text a waveform viewer reads.
#include "runner/vcd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using runner::VcdWriter;
using vboard::Level;

// Gives each test a file path of its own and reads the file back whole. Tests that compare the
// full text close the writer first, since changes may still be held back until then.
class Vcd : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes that run at the same time
        // from writing to one another's file.
        path_ = fs::temp_directory_path() / ("korvan-vcd-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd");
    }
    // Runs after a failed assertion too, so no file is left behind. Removing a path that does not
    // exist is no error.
    void TearDown() override { fs::remove(path_); }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path path_;
};

// Fits only a test that adds PWM1 first and nSCS second, because the one-character codes ! and "
// are given out in the order of adding. It stops at $dumpvars; the starting levels that follow
// belong to each test.
constexpr const char* kHeader = "$date today $end\n"
                                "$version korvan-board $end\n"
                                "$timescale 1ps $end\n"
                                "$scope module board $end\n"
                                "$var wire 1 ! PWM1 $end\n"
                                "$var wire 1 \" nSCS $end\n"
                                "$upscope $end\n"
                                "$enddefinitions $end\n"
                                "#0\n"
                                "$dumpvars\n";

TEST_F(Vcd, KnownEdgesInTimeOrderWithTheirLevels) {
    {
        VcdWriter w(path_.string(), "today");
        vboard::Net pwm("PWM1");
        const int cs = w.addSignal("nSCS", Level::High);
        // Added second, so PWM1 gets the code " here. A followed net reports its own edges; the
        // test never calls change for it.
        w.follow(pwm, "PWM1"); // floating until driven
        // The starting level was already dumped as z, so this edge at time 0 is written as a
        // change of its own after $end, under the #0 that is already there.
        pwm.driveInternal(0, Level::Low);
        w.change(cs, 32, Level::Low);       // 1 µs
        pwm.driveInternal(64, Level::High); // 2 µs
        w.change(cs, 64, Level::High);      // the same moment: one time stamp
        // One cycle is 31,250 ps, so cycle 100 becomes #3125000. A level that goes back to
        // floating is written as z.
        pwm.driveInternal(100, Level::Floating);
        w.close();
    }
    const std::string want = std::string("$date today $end\n"
                                         "$version korvan-board $end\n"
                                         "$timescale 1ps $end\n"
                                         "$scope module board $end\n"
                                         "$var wire 1 ! nSCS $end\n"
                                         "$var wire 1 \" PWM1 $end\n"
                                         "$upscope $end\n"
                                         "$enddefinitions $end\n"
                                         "#0\n"
                                         "$dumpvars\n"
                                         "1!\n"
                                         "z\"\n"
                                         "$end\n"
                                         "0\"\n"
                                         "#1000000\n"
                                         "0!\n"
                                         "#2000000\n"
                                         "1\"\n"
                                         "1!\n"
                                         "#3125000\n"
                                         "z\"\n");
    EXPECT_EQ(text(), want);
}

TEST_F(Vcd, ChangesThatArriveOutOfOrderAreWrittenInTimeOrder) {
    {
        VcdWriter w(path_.string(), "today");
        const int a = w.addSignal("PWM1", Level::Low);
        const int b = w.addSignal("nSCS", Level::High);
        // Cycle 320 is 10 µs and cycle 160 is 5 µs. The first change can't go to the file on
        // arrival, or #5000000 would follow #10000000.
        w.change(a, 320, Level::High);
        w.change(b, 160, Level::Low); // earlier than the change before it
        w.close();
    }
    EXPECT_EQ(text(), std::string(kHeader) + "0!\n1\"\n$end\n#5000000\n0\"\n#10000000\n1!\n");
}

TEST_F(Vcd, ALongRunIsWrittenAsItGoes) {
    VcdWriter w(path_.string(), "today");
    const int a = w.addSignal("PWM1", Level::Low);
    w.addSignal("nSCS", Level::High);
    for (vboard::Cycles t = 1; t <= 200'000; ++t) w.change(a, t * 100, t % 2 ? Level::High : Level::Low);
    // Before the close, all but the last moments are in the file already.
    const auto before = fs::file_size(path_);
    // Each change takes at least 12 bytes, a stamp of seven or more digits plus the level line, so
    // the full run is over 2.4 MB. The bound leaves room for what is still held back but fails if
    // the writer keeps everything until the close.
    EXPECT_GT(before, 2'000'000u);
    w.close();
    const std::string all = text();
    // The last change, t = 200,000, is even and so Low, at 200,000 × 100 × 31,250 ps. Its text is
    // 17 characters long, so finding it at size - 17 means that nothing follows it.
    EXPECT_EQ(all.rfind("#625000000000\n0!\n"), all.size() - 17);
}

// A change that comes after later ones were written already (later than the writer waits for
// stragglers) is kept, at the last time written: the file's times never go back.
TEST_F(Vcd, AChangeLaterThanTheWindowIsWrittenWithoutGoingBackInTime) {
    {
        VcdWriter w(path_.string(), "today");
        const int a = w.addSignal("PWM1", Level::Low);
        const int b = w.addSignal("nSCS", Level::High);
        for (vboard::Cycles t = 1; t <= 5000; ++t) w.change(a, t * 100, t % 2 ? Level::High : Level::Low);
        w.change(b, 100, Level::Low); // long before what is in the file already
        w.close();
    }
    std::istringstream in(text());
    unsigned long long last = 0;
    int lateChanges = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) {
            const unsigned long long t = std::stoull(line.substr(1));
            // Equal stamps are allowed, because the late change shares the last time written; only
            // a step back fails.
            EXPECT_GE(t, last) << line;
            last = t;
        }
        // The starting level of nSCS is dumped as 1", and PWM1 uses the code !, so this line can
        // come only from the late change. A count of 1 means it was neither dropped nor written
        // twice.
        if (line == "0\"") ++lateChanges;
    }
    EXPECT_EQ(lateChanges, 1);
    // The late change must not move the end of the file either. The product is 15,625,000,000, too
    // large for 32 bits, hence the ull.
    EXPECT_EQ(last, 5000ull * 100 * 31'250);
}

// The constructor itself has to throw, before any signal is added. The message joins the path with
// the system's text for the error.
TEST(VcdOpen, APathThatCannotBeWrittenIsRefusedAtOnce) {
    try {
        VcdWriter w("/nonexistent-dir/ramp.vcd");
        FAIL() << "opened";
    } catch (const runner::VcdError& e) {
        EXPECT_STREQ(e.what(), "cannot write waveform file /nonexistent-dir/ramp.vcd: No such file or directory");
    }
}

// On Linux /dev/full opens normally but fails each write for lack of space, so the error can't
// show up in the constructor.
TEST(VcdWrite, AFullDeviceIsReportedAtTheClose) {
    VcdWriter w("/dev/full", "today");
    const int a = w.addSignal("PWM1", Level::Low);
    for (vboard::Cycles t = 1; t <= 20'000; ++t) w.change(a, t * 100, t % 2 ? Level::High : Level::Low);
    // The change calls above stand outside this check: an exception from one of them would fail
    // the test. A write error met on the way therefore has to be kept until the close.
    EXPECT_THROW(w.close(), runner::VcdError);
}

} // namespace
