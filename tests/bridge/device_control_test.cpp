// The device-control task of the host-driven images, in either flavour, driven through the
// device object and observed on the pads, the timers, the ADC and the IC's frame log.
#include "bridge_test_names.h"
#include "control_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bridge_test {
namespace {

using BRIDGE_SUITE(DeviceControl) = ControlTest;

// ---- disable line ----

// ---- sleep line ----

struct SleepStep {
    uint8_t request;
    Level expected;
};

TEST_F(BRIDGE_SUITE(DeviceControl), SleepLineFollowsTheRequestAndIgnoresOtherValues) {
    std::vector<SleepStep> steps;
    if constexpr (kContinuous) {
        // 0 and 1 are pin levels; any other value is no output level and leaves the line.
        steps = {{0, Level::Low},  {2, Level::Low},    {1, Level::High},
                 {2, Level::High}, {255, Level::High}, {0, Level::Low}};
    } else {
        // Non-zero counts as awake: a low line is driven high, a high one is left.
        steps = {{0, Level::Low},  {2, Level::High}, {2, Level::High},
                 {1, Level::High}, {0, Level::Low},  {1, Level::High}};
    }
    for (const SleepStep& s : steps) {
        gBrushedObj.nSleep = s.request;
        fw.runPasses(2);
        EXPECT_EQ(fw.pad(Pads::kNSleep), s.expected) << "nSleep " << int(s.request);
        EXPECT_EQ(fw.eval().ic().awake(), s.expected == Level::High);
    }
}

// A register command set in the same breath as the wake-up request is served only once the IC
// is awake: the host's handshake ends with the value in the IC, not only in the mirror.
TEST_F(BRIDGE_SUITE(DeviceControl), RegisterWriteRightAfterWakeUpReachesTheIc) {
    constexpr uint8_t kGdIdrvCnfg = 12;
    gBrushedObj.nSleep = 0;
    fw.runPasses(2);
    ASSERT_FALSE(fw.eval().ic().awake());

    gBrushedObj.nSleep = 1;
    gBrushedObj.ManWriteAddr = kGdIdrvCnfg;
    gBrushedObj.ManWriteData = 0x4321;
    gBrushedObj.ManWriteCmd = true;
    ASSERT_TRUE(fw.runUntil([] { return !gui_flagSet(gBrushedObj.ManWriteCmd); }, vboard::milliseconds(50)));

    EXPECT_EQ(fw.eval().ic().reg(kGdIdrvCnfg), 0x4321u);
    EXPECT_EQ(gui_mirrorSlot(kGdIdrvCnfg), 0x4321u);
    // One write frame, and it reached the IC awake (the continuous task's own IC_CTRL frames
    // go out asleep or not).
    int writes = 0;
    for (const FrameRecord& r : fw.frames()) {
        if (r.frame.clocks != 24 || r.frame.read || r.frame.address != kGdIdrvCnfg) continue;
        ++writes;
        EXPECT_TRUE(r.frame.answered) << "the write went to the sleeping IC in pass " << r.pass;
    }
    EXPECT_EQ(writes, 1);
}

// ---- frequencies ----

using BRIDGE_SUITE(FirstPass) = ::testing::Test;

TEST(BRIDGE_SUITE(FirstPass), FrequencyDefaultsReachTheTimersOnTheFirstPass) {
    // No host activity: the short defaults leave every frequency request at 0, the full ones at
    // the 20 kHz the timers already run at.
    Firmware fw;
    fw.startUp();
    vboard::Timer* timers[] = {&timerOf(fw, PWM_CHANNEL_1), &timerOf(fw, PWM_CHANNEL_2), &timerOf(fw, PWM_CHANNEL_3)};
    for (vboard::Timer* t : timers) ASSERT_EQ(t->load(), 400u);
    const vboard::Cycles start = fw.now();
    std::vector<uint64_t> zeros;
    for (vboard::Timer* t : timers) zeros.push_back(t->zeroEvents(start));
    fw.runPasses(3);
    const bool fullDefaults = kImage.defaults == catalogue::DeviceDefaults::FullSet;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timers[i]->load(), fullDefaults ? 400u : 0u) << timers[i]->name();
        if (fullDefaults) {
            // Left alone, not restarted: one zero event per period since the start.
            const double periods = static_cast<double>(fw.now() - start) / (2.0 * 400 * 2);
            EXPECT_NEAR(static_cast<double>(timers[i]->zeroEvents(fw.now()) - zeros[i]), periods, 1.5);
        }
    }
}

TEST_F(BRIDGE_SUITE(DeviceControl), FrequencyRequestsMoveTheirTimersOnly) {
    gBrushedObj.PWM1freq = 10000;
    gBrushedObj.GD_PWM_freq = 3000;
    fw.runPasses(2);
    EXPECT_EQ(timerOf(fw, PWM_CHANNEL_1).load(), 800u);
    EXPECT_EQ(timerOf(fw, PWM_CHANNEL_3).load(), 2666u); // GD_IN1 and GD_IN2 share it
    EXPECT_EQ(timerOf(fw, PWM_CHANNEL_2).load(), 400u);
    EXPECT_EQ(HAl_getPWMFreq(PWM_CHANNEL_0), 3000u);

    // A request of 0 is passed on like any other.
    gBrushedObj.PWM2freq = 0;
    fw.pass();
    EXPECT_EQ(timerOf(fw, PWM_CHANNEL_2).load(), 0u);
}

TEST_F(BRIDGE_SUITE(DeviceControl), AFrequencyTheTimerCannotHitExactlyDoesNotStutterTheOutput) {
    // 7000 Hz reads back as 7005 Hz, so every pass asks again; the output must keep running.
    HAL_setDutyCycle(PWM_CHANNEL_1, 50);
    gBrushedObj.pwm1 = 50;
    gBrushedObj.PWM1freq = 7000;
    fw.pass();
    const vboard::Timer& t = timerOf(fw, PWM_CHANNEL_1);
    ASSERT_EQ(t.load(), 1142u);
    const vboard::Cycles start = fw.now();
    const uint64_t zeros = t.zeroEvents(start);
    fw.runUntilTime(start + vboard::milliseconds(10));
    // Uninterrupted counting: one zero event per period of 2 x 1142 timer clocks (2 CPU cycles
    // each). Not so where x-adjust sets 18 kHz at the head of every pass: the task's request then
    // moves the timer back on every pass, and only the end result is the host's frequency.
    const double periods = static_cast<double>(fw.now() - start) / (2.0 * 1142 * 2);
    if constexpr (!kXAdjustEveryPass) {
        EXPECT_NEAR(static_cast<double>(t.zeroEvents(fw.now()) - zeros), periods, 1.5);
    }
    const auto view = fw.eval().ic().input(vboard::KorvanIc::Input::Pwm1, fw.now());
    EXPECT_NEAR(view.frequencyHz, 7005.0, 1.0);
    EXPECT_NEAR(view.duty, 0.5, 0.01);
}

// ---- supply reading ----

TEST_F(BRIDGE_SUITE(DeviceControl), SupplyReadingIsTheLatestResultOfConversionMemoryOne) {
    for (double volts : {12.0, 6.0, 30.0}) {
        fw.eval().setSupplyVolts(volts);
        fw.runUntilTime(fw.now() + vboard::milliseconds(1)); // conversions run on the PWM timer
        fw.pass();
        const uint16_t memory1 = fw.eval().mcu().adc1().result(1);
        EXPECT_EQ(gBrushedObj.VM_ADC, memory1);
        const double sense = volts * fw.eval().supplyDividerRatio();
        EXPECT_NEAR(gBrushedObj.VM_ADC, std::min(sense, 3.3) / 3.3 * 4095.0, 3.0) << volts << " V";
    }
}

// ---- bridge mode ----

struct BridgeModeCase {
    uint16_t gdCnfg;
    uint8_t mode;
    PinUse gdIn1;
    PinUse gdIn2;
};

class BridgeModeTest : public ControlTest, public ::testing::WithParamInterface<BridgeModeCase> {};
using BRIDGE_SUITE(BridgeMode) = BridgeModeTest;

TEST_P(BRIDGE_SUITE(BridgeMode), TakesTheModeFromTheMirrorAndSetsUpTheGateDriverInputs) {
    const BridgeModeCase c = GetParam();
    // Both inputs running and low outputs before, so that "unchanged" shows.
    HAL_setDutyCycle(PWM_CHANNEL_3, 30);
    HAL_setDutyCycle(PWM_CHANNEL_0, 70);
    HAL_configurePWMPin(PWM_CHANNEL_3, PIN_MODE_OUTPUT_LOW);
    HAL_configurePWMPin(PWM_CHANNEL_0, PIN_MODE_OUTPUT_LOW);
    gBrushedObj.en_gd_in1 = 30;
    gBrushedObj.ph_gd_in2 = 70;
    gui_mirrorSlot(11) = c.gdCnfg;
    gBrushedObj.drvModeChanged = true;
    for (int i = 0; i < 3; ++i) { // the request is never cleared: it repeats on every pass
        fw.pass();
        EXPECT_EQ(drvMode, c.mode);
        EXPECT_EQ(fw.pad(Pads::kDrvOff), Level::High);
        EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_3), 0);
        EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_0), 0);
        EXPECT_EQ(compareOf(fw, PWM_CHANNEL_3), compareFor(fw, PWM_CHANNEL_3, 0));
        EXPECT_EQ(fw.pinUse(Pads::kGdIn1), c.gdIn1) << toString(fw.pinUse(Pads::kGdIn1));
        EXPECT_EQ(fw.pinUse(Pads::kGdIn2), c.gdIn2) << toString(fw.pinUse(Pads::kGdIn2));
    }

    // Leaving half-bridge mode: a change of GD_IN2's target alone no longer reaches its output.
    gBrushedObj.drvModeChanged = false;
    gBrushedObj.en_gd_in1 = 0;
    gBrushedObj.rampin2 = true;
    gBrushedObj.ph_gd_in2 = 25;
    fw.runPasses(3);
    const bool followed = c.mode == 0;
    if (kContinuous) {
        EXPECT_EQ(fw.tickCount() > 0, followed);
    }
    if (!kContinuous) {
        EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_0), followed ? 25 : 0);
    }
}

BRIDGE_INSTANTIATE(Modes, BRIDGE_SUITE(BridgeMode),
                   ::testing::Values(BridgeModeCase{0x0020, 0, PinUse::Timer, PinUse::Timer},
                                     BridgeModeCase{0x0025, 1, PinUse::Timer, PinUse::OutputHigh},
                                     BridgeModeCase{0x0009, 2, PinUse::Timer, PinUse::Timer},
                                     BridgeModeCase{0xFFFF, 3, PinUse::OutputLow, PinUse::OutputLow}),
                   [](const auto& p) { return "field" + std::to_string(p.param.mode); });

// ---- PWM2 line set-up ----

struct Pwm2Case {
    bool ipropiChanged;
    bool mirrorBit;
};

class Pwm2SetupTest : public ControlTest, public ::testing::WithParamInterface<Pwm2Case> {};
using BRIDGE_SUITE(Pwm2Setup) = Pwm2SetupTest;

TEST_P(BRIDGE_SUITE(Pwm2Setup), ChoosesTheImagesSetUpOnEveryPassAndKeepsOtherControlBits) {
    const Pwm2Case c = GetParam();
    fw.ic().setReg(kIcCtrl, 0x0140); // other bits the IC holds
    gBrushedObj.IPROPIChanged = c.ipropiChanged;
    const uint16_t mirror = c.mirrorBit ? 0x2002 : 0x0002;
    gui_mirrorSlot(kIcCtrl) = mirror;
    if constexpr (!kContinuous) IpropiMode = 0x5A; // so that the task's own write shows
    fw.clearFrames();
    fw.runPasses(3);

    PinUse want;
    uint16_t icCtrl = 0x0140;
    std::size_t framesPerPass = 0;
    if constexpr (kContinuous) {
        const bool active = pwm2Active(c.ipropiChanged, c.mirrorBit);
        want = active ? PinUse::Timer : PinUse::InputHighZ;
        if (kPwm2WithSpi) {
            icCtrl = active ? 0x2140 : 0x0140;
            framesPerPass = 2; // the read and the write of the read-modify-write
        }
    } else {
        // Only the released set-up, pins only, and only when IPROPIChanged is set; otherwise the
        // pin stays the timer output that start-up made it (x-adjust releases it on every pass).
        want = c.ipropiChanged || kXAdjustEveryPass ? PinUse::InputHighZ : PinUse::Timer;
        if (kXAdjustEveryPass) {
            icCtrl = (0x0140 & ~0x3F00) | 0x0200;
            framesPerPass = kXAdjustFramesPerPass; // the task itself sends none
        }
        EXPECT_EQ(IpropiMode, c.ipropiChanged ? 0 : 0x5A) << "written 0 only while IPROPIChanged is set";
    }
    EXPECT_EQ(fw.pinUse(Pads::kPwm2), want) << toString(fw.pinUse(Pads::kPwm2));
    EXPECT_EQ(fw.ic().reg(kIcCtrl), icCtrl);
    EXPECT_EQ(gui_mirrorSlot(kIcCtrl), mirror); // the task never writes the mirror
    ASSERT_EQ(fw.frames().size(), 3 * framesPerPass);
    for (std::size_t i = 0; i < fw.frames().size() && !kXAdjustEveryPass; ++i) {
        const auto& f = fw.frames()[i].frame;
        EXPECT_EQ(f.address, kIcCtrl);
        EXPECT_EQ(f.read, i % 2 == 0);
    }
}

BRIDGE_INSTANTIATE(Requests, BRIDGE_SUITE(Pwm2Setup),
                   ::testing::Values(Pwm2Case{false, false}, Pwm2Case{true, false}, Pwm2Case{false, true},
                                     Pwm2Case{true, true}),
                   [](const auto& p) {
                       return std::string(p.param.ipropiChanged ? "Ipropi" : "NoIpropi") +
                              (p.param.mirrorBit ? "MirrorBit" : "NoMirrorBit");
                   });

} // namespace
} // namespace bridge_test
