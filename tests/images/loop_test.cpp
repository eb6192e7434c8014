// The loop bodies: what each image sends to the IC on every pass by itself, how fast it serves
// the host's register commands, when it writes its sign of life, and the stand-alone
// demonstration's and the minimal H-bridge image's own loops.
#include "image_traffic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace images {
namespace {

using vboard::milliseconds;

// Runs the image until its start-up frames are out; returns how many there were.
size_t startUp(Session& s) {
    const size_t n = startupTraffic(s.cfg()).frames().size();
    EXPECT_TRUE(s.runUntil([&] { return s.frameCount() >= n; }, milliseconds(50)));
    return n;
}

class EveryImageLoop : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryImageLoop, IdlePassesSendOnlyTheirOwnFrames) {
    Session s(GetParam());
    Traffic expected = startupTraffic(s.cfg());
    const size_t first = startUp(s);
    const Cycles budget = s.name() == "fw_hbridge_forward" ? milliseconds(3100) : milliseconds(60);
    s.runFor(budget);

    idlePass(s.name(), expected);
    const size_t perPass = expected.frames().size() - first;
    const size_t count = s.frameCount() - first;
    if (perPass == 0) {
        EXPECT_EQ(count, 0u) << "an idle pass of " << s.name() << " sends nothing";
        return;
    }
    while (expected.frames().size() < first + count) idlePass(s.name(), expected);
    ASSERT_GE(count / perPass, 3u) << "too few passes to tell";
    const size_t whole = count - count % perPass; // the last pass may be cut off by the budget
    const auto from = expected.frames().begin() + static_cast<long>(first);
    EXPECT_EQ(seen(s.frames(), first, whole), std::vector<Expected>(from, from + static_cast<long>(whole)));
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImageLoop, ::testing::ValuesIn(allImages()),
                         [](const auto& test) { return test.param; });

// ---- paced loops ----

struct Period {
    const char* image;
    Cycles between; // from one loop frame to the next
};

class LoopPeriod : public ::testing::TestWithParam<Period> {};

TEST_P(LoopPeriod, OwnFramesFollowTheLoopsDelay) {
    const auto& p = GetParam();
    Session s(p.image);
    const size_t first = startUp(s);
    // The handlers' time in each gap, from the frames' starts.
    std::vector<Cycles> handlerTime{s.handlerCycles()};
    const size_t before = s.frameCount();
    s.ic().onFrame([&](const KorvanIc::Frame&) { handlerTime.push_back(s.handlerCycles()); });
    s.runFor(4 * p.between + milliseconds(1));
    ASSERT_GE(s.frameCount() - first, 4u);
    for (size_t i = first + 1; i < s.frameCount(); ++i) {
        const Cycles gap = s.frames()[i].start - s.frames()[i - 1].start;
        const Cycles handlers = i > before ? handlerTime[i - before + 1] - handlerTime[i - before] : 0;
        EXPECT_GE(gap, p.between);
        EXPECT_LT(gap, p.between + milliseconds(1) + handlers)
            << "a pass is the delay, the handlers' time and one frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, LoopPeriod,
                         ::testing::Values(Period{"fw_demo_standalone", milliseconds(10)},
                                           Period{"fw_hbridge_forward", milliseconds(1000)}),
                         [](const auto& test) { return std::string(test.param.image); });

// ---- register commands and the sign of life ----

struct Service {
    const char* image;
    Cycles atLeast; // a command set right after the previous one completed waits at least this
    Cycles atMost;
    bool announcesEveryPass; // deviceID is written again on every pass
};

class CommandService : public ::testing::TestWithParam<Service> {};

TEST_P(CommandService, ASingleReadWaitsForTheNextRunOfTheRegisterTask) {
    const auto& p = GetParam();
    Session s(p.image);
    startUp(s);
    s.runFor(milliseconds(1));
    s.ic().setReg(korvan::GD_VGS_CNFG, 0x1357);
    s.set<uint16_t>(obj::ManReadAddr, korvan::GD_VGS_CNFG);
    ASSERT_TRUE(s.command(obj::ManReadCmd, milliseconds(250)));
    EXPECT_EQ(s.get<uint16_t>(obj::ManReadData), 0x1357);

    s.ic().setReg(korvan::GD_VGS_CNFG, 0x2468);
    const Cycles issued = s.now();
    const Cycles handlersBefore = s.handlerCycles();
    ASSERT_TRUE(s.command(obj::ManReadCmd, milliseconds(250)));
    const Cycles waited = s.now() - issued;
    EXPECT_GE(waited, p.atLeast);
    EXPECT_LE(waited, p.atMost + (s.handlerCycles() - handlersBefore)) << "the loop's delay stands still in handlers";
    EXPECT_EQ(s.get<uint16_t>(obj::ManReadData), 0x2468) << "the flag falls only after the data is in";
}

TEST_P(CommandService, SignOfLife) {
    const auto& p = GetParam();
    Session s(p.image);
    startUp(s);
    s.runFor(milliseconds(120));
    const bool neverAnnounces = s.cfg().loop == catalogue::LoopBody::RegisterTaskThenWait100ms;
    EXPECT_EQ(s.get<uint16_t>(obj::deviceID), neverAnnounces ? 0 : 1);
    // The host clears it: images that announce on every pass set it again.
    s.set<uint16_t>(obj::deviceID, 0);
    s.runFor(milliseconds(120));
    EXPECT_EQ(s.get<uint16_t>(obj::deviceID), p.announcesEveryPass ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Images, CommandService,
                         ::testing::Values(Service{"fw_bridge_10ms", milliseconds(10), milliseconds(11), true},
                                           Service{"fw_bridge_100ms", milliseconds(100), milliseconds(101), false},
                                           Service{"fw_bridge_nodelay_fullmirror", 0, milliseconds(1), true},
                                           Service{"fw_bridge_nodelay", 0, milliseconds(1), true},
                                           Service{"fw_gui_ramp", 0, milliseconds(1), false},
                                           Service{"fw_gui_gatedrive_direct", 0, milliseconds(1), false}),
                         [](const auto& test) { return std::string(test.param.image); });

TEST(SignOfLife, SnapshotAndDemonstrationAnnounceOnEveryPass) {
    for (const char* image : {"fw_bridge_snapshot_xtal", "fw_demo_standalone"}) {
        SCOPED_TRACE(image);
        Session s(image);
        s.runFor(milliseconds(30));
        EXPECT_EQ(s.get<uint16_t>(obj::deviceID), 1);
        s.set<uint16_t>(obj::deviceID, 0);
        // Longer than a pass: the snapshot's pass reads all 50 registers (12.5 ms at 250 us each).
        s.runFor(milliseconds(30));
        EXPECT_EQ(s.get<uint16_t>(obj::deviceID), 1);
    }
}

// ---- the stand-alone demonstration's reading ----

TEST(DemoStandalone, LoopReadsTheCurrentSenseOutputInVolts) {
    Session s("fw_demo_standalone");
    auto* reading = static_cast<volatile float*>(s.image().symbol("adcVoltage"));
    ASSERT_NE(reading, nullptr);
    s.ic().setLoadCurrent([](Cycles) { return 2.0; });
    s.runFor(milliseconds(30));
    const double volts = s.ic().csaOutputVolts(s.now());
    ASSERT_GT(volts, 0.5);
    EXPECT_NEAR(*reading, volts, 3.3 / 4096 * 2) << "12 bits against 3.3 V";

    s.ic().setLoadCurrent([](Cycles) { return 0.5; });
    s.runFor(milliseconds(30));
    EXPECT_NEAR(*reading, s.ic().csaOutputVolts(s.now()), 3.3 / 4096 * 2);
    EXPECT_LT(*reading, volts);
}

// ---- the ramp tick and frequency changes ----

// The host moves PWM1's frequency back and forth while the ramp steps it at every tick, up and
// down: at the return of every tick, PWM1's compare value is its stored duty's for the load its
// timer has. On the core, ticks fall anywhere in a frequency change, also inside the computing
// of the new load's compare values.
TEST(RampTick, EveryTickLeavesTheCompareValueOfItsDutyForTheLoad) {
    Session s("fw_gui_ramp_live"); // takes a new pacing on every pass
    startUp(s);
    const auto* duties = static_cast<const volatile uint8_t*>(s.image().symbol("pwmDutyCycle"));
    ASSERT_NE(duties, nullptr);
    const vboard::Timer& pwm1 = s.eb().mcu().timg8();
    uint64_t ticks = 0;
    uint64_t wrong = 0;
    std::string firstWrong;
    s.board().setInterruptHook([&](int line, bool entering, Cycles t) {
        if (line != 16 || entering) return;
        ++ticks;
        const uint32_t load = pwm1.load();
        const uint32_t duty = duties[1];
        if (pwm1.compare(0) == load * (100 - duty) / 100) return;
        if (wrong++ == 0) {
            firstWrong = "at cycle " + std::to_string(t) + ": compare " + std::to_string(pwm1.compare(0)) +
                         " for duty " + std::to_string(duty) + " at load " + std::to_string(load);
        }
    });
    s.set<uint16_t>(obj::accRate3, 0); // a step at every tick
    s.set<uint8_t>(obj::rampPWM1, 1);
    uint8_t lowest = 100;
    uint8_t highest = 0;
    for (int round = 0; round < 8; ++round) {
        s.set<uint8_t>(obj::pwm1, round % 2 == 0 ? 100 : 0);
        for (int change = 0; change < 8; ++change) {
            s.set<uint32_t>(obj::PWM1freq, change % 2 == 0 ? 7000 : 20000);
            s.runFor(milliseconds(2));
            const uint8_t duty = duties[1];
            lowest = std::min(lowest, duty);
            highest = std::max(highest, duty);
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << ticks << " ticks; the first " << firstWrong;
    EXPECT_GT(ticks, 500u);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 100) << "the ramp went all the way each way";
}

// ---- the minimal H-bridge image ----

TEST(HBridgeForward, WritesTheBridgeModeOnceASecondWithGdIn1OnItsTimer) {
    Session s("fw_hbridge_forward");
    // Whatever the register holds, the write-only frame sets it to H-bridge mode alone.
    ASSERT_TRUE(s.runUntil([&] { return s.ic().awake(); }, milliseconds(20)));
    s.ic().setReg(korvan::GD_CNFG, 0xFFFF);
    s.runFor(milliseconds(2500));

    ASSERT_EQ(s.frameCount(), 3u);
    for (const auto& f : s.frames()) {
        EXPECT_EQ(seen(f), (Expected{false, korvan::GD_CNFG, 0x0008}));
        EXPECT_TRUE(f.valid);
    }
    EXPECT_EQ(s.ic().reg(korvan::GD_CNFG), 0x0008);
    EXPECT_EQ(s.padSignal(vboard::EvaluationBoard::kGdIn1), vboard::Signal::TimA0Cc3);
    EXPECT_EQ(s.padSignal(vboard::EvaluationBoard::kGdIn2), std::nullopt);
    EXPECT_EQ(s.level(vboard::EvaluationBoard::kGdIn2), vboard::Level::Low);
}

} // namespace
} // namespace images
