// Where sibling images differ: ramp pacing and direct duty cycles, live pacing, single reads and
// the mirror, the snapshot that serves nothing, and the x-adjust loop.
#include "image_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace images {
namespace {

namespace korvan = vboard::korvan;
using vboard::milliseconds;

// PWM1's duty in percent as its timer makes it: the output is high while the centre-aligned
// counter is above the compare value.
int pwm1Percent(Session& s) {
    vboard::Timer& t = s.eb().mcu().timg8(); // PWM1's timer in the host-driven images
    const double load = t.load() & 0xFFFFu;
    if (load == 0) return -1;
    return static_cast<int>(std::lround(100.0 * (load - t.compare(0)) / load));
}

// Runs until `ticks` ramp ticks have been taken, stopping outside the handler.
void runTicks(Session& s, uint64_t ticks) {
    ASSERT_TRUE(s.runUntil([&] { return s.ticks() >= ticks && !s.board().inHandler(); }, milliseconds(5000)))
        << "after " << s.ticks() << " ticks";
}

void startUp(Session& s) {
    ASSERT_TRUE(s.runUntil([&] { return s.frameCount() >= korvan::kRegisterCount; }, milliseconds(50)));
    s.runFor(milliseconds(2));
}

// ---- a ramped PWM1 request ----

struct RampCase {
    const char* image;
    uint64_t ticksPerStep; // 0: the duty is applied at once
};

class RampedRequest : public ::testing::TestWithParam<RampCase> {};

TEST_P(RampedRequest, Pwm1MovesAtTheImagesPace) {
    const auto& p = GetParam();
    Session s(p.image);
    startUp(s);
    s.set<uint32_t>(obj::PWM1freq, 20000);
    s.runFor(milliseconds(1));
    ASSERT_EQ(pwm1Percent(s), 0);
    const uint64_t ticksBefore = s.ticks();
    ASSERT_EQ(ticksBefore, 0u) << "no ramp ran yet";

    s.set<uint8_t>(obj::pwm1, 5);
    s.set<uint8_t>(obj::rampPWM1, 1);
    if (p.ticksPerStep == 0) {
        ASSERT_TRUE(s.runUntil([&] { return pwm1Percent(s) == 5; }, milliseconds(2)));
        EXPECT_LE(s.ticks(), 1u) << "set at once, not ramped";
        return;
    }
    // One step for every ticksPerStep ticks, however the ticks fall: two may come back to back
    // when the line is enabled with a tick already pending and the next one arrives during the
    // handler (on the core, whose handler takes its real cycles).
    const auto stepsSoFar = [&] { return static_cast<int>(std::min<uint64_t>(5, s.ticks() / p.ticksPerStep)); };
    runTicks(s, 2 * p.ticksPerStep - 1);
    EXPECT_EQ(pwm1Percent(s), stepsSoFar());
    EXPECT_LE(stepsSoFar(), 2);
    runTicks(s, 2 * p.ticksPerStep);
    EXPECT_EQ(pwm1Percent(s), stepsSoFar());
    runTicks(s, 5 * p.ticksPerStep);
    EXPECT_EQ(pwm1Percent(s), 5);
    s.runFor(milliseconds(1));
    EXPECT_FALSE(s.board().irqEnabled(16)) << "the ramp switches itself off once arrived";
    EXPECT_EQ(s.ticks(), 5 * p.ticksPerStep);
}

INSTANTIATE_TEST_SUITE_P(Images, RampedRequest,
                         ::testing::Values(RampCase{"fw_gui_gatedrive", 201}, RampCase{"fw_gui_gatedrive_direct", 0},
                                           RampCase{"fw_gui_ramp", 201}, RampCase{"fw_gui_basic", 1},
                                           RampCase{"fw_gui_ramp_live", 201}, RampCase{"fw_gui_ramp_ipropi_pins", 201},
                                           RampCase{"fw_gui_ramp_ipropi_mirror", 201}),
                         [](const auto& test) { return std::string(test.param.image); });

// ---- live pacing ----

struct LivePacing {
    const char* name;
    uint16_t accRate3;
    uint64_t ticksPerStep; // 0: no step within the run
};

class RampLive : public ::testing::TestWithParam<LivePacing> {};

TEST_P(RampLive, Pwm1PacingFollowsTheHostsRate) {
    const auto& p = GetParam();
    Session s("fw_gui_ramp_live");
    startUp(s);
    s.set<uint16_t>(obj::accRate3, p.accRate3);
    s.runFor(milliseconds(1)); // the next pass recomputes the pacing
    s.set<uint8_t>(obj::pwm1, 3);
    s.set<uint8_t>(obj::rampPWM1, 1);
    if (p.ticksPerStep == 0) {
        runTicks(s, 2000);
        EXPECT_EQ(pwm1Percent(s), 0);
        return;
    }
    runTicks(s, p.ticksPerStep - 1);
    EXPECT_EQ(pwm1Percent(s), 0);
    runTicks(s, p.ticksPerStep);
    EXPECT_EQ(pwm1Percent(s), 1);
    runTicks(s, 3 * p.ticksPerStep);
    EXPECT_EQ(pwm1Percent(s), 3);
}

// 10 x 20000 / 1000 = 200; 1 x 20 = 20; 3277 x 20 = 65540 does not fit the 16-bit pacing and gets
// the longest one, 65535, rather than a wrapped 4 (a step every 5 ticks).
INSTANTIATE_TEST_SUITE_P(Rates, RampLive,
                         ::testing::Values(LivePacing{"Default", 10, 201}, LivePacing{"EveryTick", 0, 1},
                                           LivePacing{"Short", 1, 21}, LivePacing{"TooLongForThePacing", 3277, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- single reads and the mirror ----

struct SingleRead {
    const char* image;
    uint8_t reg;
    bool mirrorUpdated;
};

class SingleReadMirror : public ::testing::TestWithParam<SingleRead> {};

TEST_P(SingleReadMirror, ReplyAlwaysReachesTheHostTheMirrorOnlyWhereTheImageSaysSo) {
    const auto& p = GetParam();
    Session s(p.image);
    startUp(s);
    const uint16_t before = s.mirror(p.reg);
    s.ic().setReg(p.reg, static_cast<uint16_t>(before ^ 0x5A5A));
    s.set<uint16_t>(obj::ManReadAddr, p.reg);
    ASSERT_TRUE(s.command(obj::ManReadCmd));
    EXPECT_EQ(s.get<uint16_t>(obj::ManReadData), before ^ 0x5A5A);
    EXPECT_EQ(s.mirror(p.reg), p.mirrorUpdated ? before ^ 0x5A5A : before);
}

INSTANTIATE_TEST_SUITE_P(Images, SingleReadMirror,
                         ::testing::Values(SingleRead{"fw_bridge_nodelay_fullmirror", korvan::HB_STAT1, true},
                                           SingleRead{"fw_bridge_nodelay", korvan::HB_STAT1, false},
                                           SingleRead{"fw_bridge_nodelay_fullmirror", korvan::GD_VGS_CNFG, true},
                                           SingleRead{"fw_bridge_nodelay", korvan::GD_VGS_CNFG, true}),
                         [](const auto& test) {
                             return std::string(test.param.image) + "_" +
                                    std::string(korvan::registerName(test.param.reg));
                         });

// ---- the snapshot ----

TEST(BridgeSnapshot, ServesNoCommandAndKeepsItsSnapshot) {
    Session s("fw_bridge_snapshot_xtal");
    startUp(s);
    const size_t frames = s.frameCount();
    std::array<uint16_t, korvan::kRegisterCount> snapshot{};
    for (int a = 0; a < korvan::kRegisterCount; ++a) snapshot[a] = s.mirror(a);

    s.ic().setReg(korvan::GD_VGS_CNFG, static_cast<uint16_t>(snapshot[korvan::GD_VGS_CNFG] ^ 0xFFFF));
    s.set<uint8_t>(obj::nSleep, 1);
    s.set<uint16_t>(obj::ManReadAddr, korvan::GD_VGS_CNFG);
    s.set<uint16_t>(obj::ManWriteAddr, korvan::GD_IDRV_CNFG);
    s.set<uint16_t>(obj::ManWriteData, 0x1234);
    for (size_t flag : {obj::ManReadCmd, obj::ReadCmd, obj::ManWriteCmd, obj::WriteCmd}) s.set<uint8_t>(flag, 1);
    s.runFor(milliseconds(300));

    for (size_t flag : {obj::ManReadCmd, obj::ReadCmd, obj::ManWriteCmd, obj::WriteCmd}) {
        EXPECT_EQ(s.flag(flag), 1) << "flag at offset " << flag << " is never served";
    }
    EXPECT_EQ(s.frameCount(), frames) << "no frame after the start-up snapshot";
    for (int a = 0; a < korvan::kRegisterCount; ++a) EXPECT_EQ(s.mirror(a), snapshot[a]) << "slot " << a;
    EXPECT_EQ(s.get<uint16_t>(obj::deviceID), 1);
}

// ---- x-adjust ----

TEST(XAdjust, Pwm1Reads60PercentAt18kHzAfterEveryPassOfTheSequence) {
    Session s("fw_gui_xadjust");
    // Record PWM1's timer state at every access point while the timer counts (a frequency change
    // stops it while it rewrites load and compare values), with the number of frames seen so far.
    struct State {
        size_t frames;
        int percent;
        uint32_t load;
    };
    std::vector<State> states;
    std::optional<State> last; // what the previous access point showed, counting or not
    s.board().setAccessHook([&](uint64_t) {
        vboard::Timer& timer = s.eb().mcu().timg8();
        const State now{s.frameCount(), timer.counting() ? pwm1Percent(s) : -1, timer.load()};
        if (!last || last->percent != now.percent || last->load != now.load) {
            if (now.percent >= 0) states.push_back(now);
        }
        last = now;
    });
    const size_t first = korvan::kRegisterCount; // start-up reads the mirror, then the loop begins
    constexpr size_t kPerPass = 22;
    ASSERT_TRUE(s.runUntil([&] { return s.frameCount() >= first + 6 * kPerPass; }, milliseconds(50)));
    s.board().setAccessHook(nullptr);

    const uint32_t load18kHz = 16'000'000 / (2 * 18000);
    for (size_t pass = 1; pass <= 5; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const size_t end = first + pass * kPerPass; // its 22 frames are out
        std::vector<State> after;
        for (const auto& st : states) {
            if (st.frames == end) after.push_back(st);
        }
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.front().percent, 60) << "first change after the sequence's frames";
        bool at18kHz = false;
        for (const auto& st : after) at18kHz = at18kHz || (st.percent == 60 && st.load == load18kHz);
        EXPECT_TRUE(at18kHz);
    }
    EXPECT_EQ(s.get<uint8_t>(obj::pwm1), 50) << "the sequence's ramp target";
}

} // namespace
} // namespace images
