// The on-change flavour of the device-control task: lines driven only when a request differs
// from the line's driven level, duty targets applied at once.
#include "bridge_test_names.h"
#include "control_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace bridge_test {
namespace {

using BRIDGE_SUITE(OnChangeControl) = ControlTest;

TEST_F(BRIDGE_SUITE(OnChangeControl), OnChangeDisableActsOnceAgainstTheLinesDrivenLevel) {
    gBrushedObj.drvoff = 1;
    fw.pass();
    EXPECT_EQ(fw.pad(Pads::kDrvOff), Level::High);
    EXPECT_EQ(fw.pinUse(Pads::kGdIn1), PinUse::OutputLow);
    EXPECT_EQ(fw.pinUse(Pads::kPwm1), PinUse::OutputLow);

    // The line is already high: the request equals it, so no disable step runs again and a new
    // target is applied.
    gBrushedObj.en_gd_in1 = 40;
    fw.pass();
    EXPECT_EQ(gBrushedObj.en_gd_in1, 40);
    EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_3), 40);

    // Someone else drives DRVOFF low (a driver operation, as the gate-driver sequence does): the
    // next pass sees the line's real level and disables again.
    KORVANQ1_setDrvOff(KORVANQ1, false);
    ASSERT_EQ(fw.pad(Pads::kDrvOff), Level::Low);
    fw.pass();
    EXPECT_EQ(fw.pad(Pads::kDrvOff), Level::High);
    EXPECT_EQ(gBrushedObj.en_gd_in1, 0);

    gBrushedObj.drvoff = 0;
    fw.pass();
    EXPECT_EQ(fw.pad(Pads::kDrvOff), Level::Low);
}

// ---- duty targets (on-change flavour) ----

TEST_F(BRIDGE_SUITE(OnChangeControl), OnChangeAppliesTargetsAtOnceAndTheRampFindsThemThere) {
    gBrushedObj.rampPWM1 = true; // ignored by this flavour
    gBrushedObj.en_gd_in1 = 30;
    gBrushedObj.ph_gd_in2 = 70;
    gBrushedObj.pwm1 = 45;
    gBrushedObj.pwm2 = 100;
    fw.pass();
    // x-adjust, at the head of every pass, sets PWM1's target to its own 50 % first.
    const uint32_t pwm1 = kXAdjustEveryPass ? kXAdjustTargetDuty : 45;
    const std::pair<PWM_CHANNELS, uint32_t> want[] = {
        {PWM_CHANNEL_3, 30}, {PWM_CHANNEL_0, 70}, {PWM_CHANNEL_1, pwm1}, {PWM_CHANNEL_2, 100}};
    for (auto [ch, duty] : want) {
        EXPECT_EQ(HAL_getDutyCycle(ch), duty) << "channel " << int(ch);
        EXPECT_EQ(compareOf(fw, ch), compareFor(fw, ch, duty)) << "channel " << int(ch);
    }
    // The ramp line was started; its first tick finds every output at target and stops (the
    // board runs on without a further pass, which in fw_gui_xadjust would start it again).
    const uint64_t ticks = fw.tickCount();
    fw.board().advanceIdle(fw.now() + vboard::milliseconds(2));
    EXPECT_FALSE(fw.rampLineEnabled());
    EXPECT_LE(fw.tickCount(), ticks + 1);
    for (auto [ch, duty] : want) EXPECT_EQ(HAL_getDutyCycle(ch), duty);
}

} // namespace
} // namespace bridge_test
