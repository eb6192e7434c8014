// The continuous flavour of the device-control task: lines driven on every pass, duty targets
// reached through the ramp tick per ramp flag, the PWM2 set-up applied on every pass.
#include "bridge_test_names.h"
#include "control_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace bridge_test {
namespace {

using BRIDGE_SUITE(ContinuousControl) = ControlTest;

TEST_F(BRIDGE_SUITE(ContinuousControl), DisableRequestTakesEveryPwmPinOffAndHoldsTheGateTargetsAtZero) {
    gBrushedObj.en_gd_in1 = 30;
    gBrushedObj.ph_gd_in2 = 40;
    gBrushedObj.drvoff = 1;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) { // the host keeps writing targets
            gBrushedObj.en_gd_in1 = 55;
            gBrushedObj.ph_gd_in2 = 66;
        }
        fw.pass();
        EXPECT_EQ(fw.pad(Pads::kDrvOff), Level::High);
        EXPECT_EQ(fw.pinUse(Pads::kGdIn1), PinUse::OutputLow);
        EXPECT_EQ(fw.pinUse(Pads::kGdIn2), PinUse::OutputLow);
        EXPECT_EQ(fw.pinUse(Pads::kPwm1), PinUse::OutputLow);
        // The PWM2 set-up comes after the disable step.
        EXPECT_EQ(fw.pinUse(Pads::kPwm2), expectedPwm2()) << toString(fw.pinUse(Pads::kPwm2));
        EXPECT_EQ(gBrushedObj.en_gd_in1, 0);
        EXPECT_EQ(gBrushedObj.ph_gd_in2, 0);
    }
    EXPECT_FALSE(fw.eval().ic().outputsEnabled());
}

TEST_F(BRIDGE_SUITE(ContinuousControl), ReleasedDisableLeavesThePinsUntilTheirOwnRequests) {
    gBrushedObj.drvoff = 1;
    fw.pass();
    gBrushedObj.drvoff = 0;
    fw.runPasses(3);
    EXPECT_EQ(fw.pad(Pads::kDrvOff), Level::Low);
    EXPECT_EQ(fw.pinUse(Pads::kPwm1), PinUse::OutputLow); // nothing gives PWM1 back to its timer
    EXPECT_EQ(fw.pinUse(Pads::kGdIn1), PinUse::OutputLow);
    EXPECT_EQ(fw.pinUse(Pads::kGdIn2), PinUse::OutputLow);
    EXPECT_EQ(fw.pinUse(Pads::kPwm2), expectedPwm2());

    // A bridge-mode request (half-bridge in the mirror) reconnects the gate-driver inputs.
    gui_mirrorSlot(11) = 0x0000;
    gBrushedObj.drvModeChanged = true;
    fw.pass();
    EXPECT_EQ(fw.pinUse(Pads::kGdIn1), PinUse::Timer);
    EXPECT_EQ(fw.pinUse(Pads::kGdIn2), PinUse::Timer);
    EXPECT_EQ(fw.pinUse(Pads::kPwm1), PinUse::OutputLow);
}

TEST_F(BRIDGE_SUITE(ContinuousControl), HostWriteOfTheCurrentSenseBitIsUndoneUnlessTheMirrorChoosesTheSetUp) {
    gBrushedObj.IPROPIChanged = false;
    gui_mirrorSlot(kIcCtrl) = 0;
    fw.runPasses(2);
    ASSERT_EQ(fw.ic().reg(kIcCtrl) & kCurrentSenseBit, 0);

    // A single-register write stores the value sent in the mirror.
    gBrushedObj.ManWriteAddr = kIcCtrl;
    gBrushedObj.ManWriteData = kCurrentSenseBit;
    gBrushedObj.ManWriteCmd = true;
    ASSERT_TRUE(fw.runUntil([] { return !gui_flagSet(gBrushedObj.ManWriteCmd); }, vboard::milliseconds(5)));
    fw.runPasses(2);
    // The images that set the bit up by SPI clear it again unless the mirror's bit chooses the
    // active set-up; the others leave the IC's register alone.
    const bool kept = !kPwm2WithSpi || pwm2Active(false, true);
    EXPECT_EQ((fw.ic().reg(kIcCtrl) & kCurrentSenseBit) != 0, kept);
    EXPECT_EQ(fw.pinUse(Pads::kPwm2), pwm2Active(false, true) ? PinUse::Timer : PinUse::InputHighZ);
}

// ---- ramp start (continuous flavour) ----

struct RampStartCase {
    const char* name;
    int output; // 0 GD_IN1, 1 GD_IN2, 2 PWM1, 3 PWM2
    bool differs;
    bool flag;
    bool phaseMode; // drvMode 1 taken from the mirror before
    bool starts;
};

class RampStartTest : public ControlTest, public ::testing::WithParamInterface<RampStartCase> {};
using BRIDGE_SUITE(RampStart) = RampStartTest;

TEST_P(BRIDGE_SUITE(RampStart), StartsTheRampInterruptOnlyForAFlaggedDifferingTarget) {
    const RampStartCase c = GetParam();
    if (c.phaseMode) {
        gui_mirrorSlot(11) = 0x0004;
        gBrushedObj.drvModeChanged = true;
        fw.pass();
        gBrushedObj.drvModeChanged = false;
        ASSERT_EQ(drvMode, 1);
    }
    volatile uint8_t* targets[] = {&gBrushedObj.en_gd_in1, &gBrushedObj.ph_gd_in2, &gBrushedObj.pwm1,
                                   &gBrushedObj.pwm2};
    volatile bool* flags[] = {&gBrushedObj.rampin1, &gBrushedObj.rampin2, &gBrushedObj.rampPWM1, &gBrushedObj.rampPWM2};
    const PWM_CHANNELS channels[] = {PWM_CHANNEL_3, PWM_CHANNEL_0, PWM_CHANNEL_1, PWM_CHANNEL_2};
    constexpr uint8_t kTarget = 3;
    *targets[c.output] = c.differs ? kTarget : 0;
    *flags[c.output] = c.flag;
    fw.pass();
    EXPECT_EQ(fw.rampLineEnabled() || fw.tickCount() > 0, c.starts);
    if (c.starts) {
        const PWM_CHANNELS ch = channels[c.output];
        const uint64_t pacing = std::max({accValue1, accValue2, accValue3});
        const vboard::Cycles ramp = (kTarget * (pacing + 1) + 4) * kTickCycles;
        EXPECT_TRUE(fw.runUntil([&] { return HAL_getDutyCycle(ch) == kTarget; }, ramp));
    } else {
        // Without a start nothing moves, however long it waits.
        fw.runUntilTime(fw.now() + vboard::milliseconds(10));
        EXPECT_EQ(HAL_getDutyCycle(channels[c.output]), 0);
        EXPECT_EQ(fw.tickCount(), 0u);
    }
}

BRIDGE_INSTANTIATE(Cases, BRIDGE_SUITE(RampStart),
                   ::testing::Values(RampStartCase{"GdIn1Flagged", 0, true, true, false, true},
                                     RampStartCase{"GdIn1NoFlag", 0, true, false, false, false},
                                     RampStartCase{"GdIn2Flagged", 1, true, true, false, true},
                                     RampStartCase{"GdIn2FlaggedPhaseMode", 1, true, true, true, false},
                                     RampStartCase{"Pwm1Flagged", 2, true, true, false, true},
                                     RampStartCase{"Pwm1AtTarget", 2, false, true, false, false},
                                     RampStartCase{"Pwm2Flagged", 3, true, true, false, true},
                                     RampStartCase{"Pwm2NoFlag", 3, true, false, false, false}),
                   [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace bridge_test
