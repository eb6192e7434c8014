// The ramp tick, counted in ticks of the 8 kHz timer: the host sets a duty target and its ramp
// flag, the device-control task starts the tick, and the tick moves each output one percentage
// point per pacing interval and stops itself when every reachable target is met. The pacing is
// the image's own (200 with fixed pacing or the default rates, 0 without pacing).
#include "bridge_harness.h"
#include "bridge_test_names.h"
#include "control_probes.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace bridge_test {
namespace {

static_assert(kImage.deviceControl == catalogue::DeviceControl::Continuous,
              "the on-change flavour sets duties at once and has no ramps to count");
enum Out { GdIn2 = PWM_CHANNEL_0, Pwm1 = PWM_CHANNEL_1, Pwm2 = PWM_CHANNEL_2, GdIn1 = PWM_CHANNEL_3 };

class RampTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw.startUp();
        gBrushedObj.PWM1freq = 20000;
        gBrushedObj.PWM2freq = 20000;
        gBrushedObj.GD_PWM_freq = 20000;
        fw.pass();
        ASSERT_FALSE(fw.rampLineEnabled());
        gdPacing = accValue1;
        pwm1Pacing = accValue2;
        pwm2Pacing = accValue3;
    }

    // An output already at `duty`, with its target there too (as after an earlier ramp).
    void settle(Out out, uint8_t duty) {
        HAL_setDutyCycle(static_cast<PWM_CHANNELS>(out), duty);
        target(out) = duty;
    }

    static volatile uint8_t& target(Out out) {
        switch (out) {
        case GdIn1: return gBrushedObj.en_gd_in1;
        case GdIn2: return gBrushedObj.ph_gd_in2;
        case Pwm1: return gBrushedObj.pwm1;
        case Pwm2: return gBrushedObj.pwm2;
        }
        return gBrushedObj.pwm1;
    }

    // Runs the loop until the ramp has started and switched itself off again.
    bool runRamp(uint64_t maxTicks) {
        fw.clearTicks();
        return fw.runUntil([&] { return !fw.ticks().empty() && !fw.rampLineEnabled(); }, (maxTicks + 4) * kTickCycles);
    }

    uint8_t dutyAfterTick(std::size_t k, Out out) const { return fw.ticks().at(k - 1).duty[out]; }

    Firmware fw;
    uint64_t gdPacing = 0;
    uint64_t pwm1Pacing = 0;
    uint64_t pwm2Pacing = 0;
};
using BRIDGE_SUITE(Ramp) = RampTest;

TEST_F(BRIDGE_SUITE(Ramp), OutputMovesOnePointPerPacingIntervalAndTheLineStopsOnArrival) {
    settle(Pwm1, 60);
    gBrushedObj.pwm1 = 50;
    gBrushedObj.rampPWM1 = true;
    const uint64_t step = pwm1Pacing + 1;
    ASSERT_TRUE(runRamp(10 * step));

    // With pacing 200: 59 after the 201st tick, 50 after 2010 ticks, and no tick after that.
    const auto& ticks = fw.ticks();
    ASSERT_EQ(ticks.size(), 10 * step);
    for (std::size_t k = 1; k <= ticks.size(); ++k) {
        ASSERT_EQ(dutyAfterTick(k, Pwm1), 60 - k / step) << "tick " << k;
        ASSERT_EQ(ticks[k - 1].lineEnabled, k < ticks.size()) << "tick " << k;
    }
    if (step > 1) {
        EXPECT_EQ(dutyAfterTick(step - 1, Pwm1), 60);
    }
    EXPECT_EQ(dutyAfterTick(step, Pwm1), 59);
    // Counter 1 has nothing to move and still starts again after each of its stepping ticks.
    if (gdPacing == pwm1Pacing) {
        EXPECT_EQ(ticks[step - 1].count[0], 0);
    }

    fw.runUntilTime(fw.now() + vboard::milliseconds(5));
    EXPECT_EQ(fw.ticks().size(), 10 * step);
    EXPECT_EQ(accCount1, 0);
    EXPECT_EQ(accCount2, 0);
    EXPECT_EQ(accCount3, 0);
    EXPECT_EQ(compareOf(fw, PWM_CHANNEL_1), compareFor(fw, PWM_CHANNEL_1, 50));
    EXPECT_NEAR(fw.ic().input(vboard::KorvanIc::Input::Pwm1, fw.now()).duty, 0.5, 0.01);
}

TEST_F(BRIDGE_SUITE(Ramp), TargetChangedMidRampIsFollowedFromThePresentDuty) {
    settle(Pwm1, 57);
    gBrushedObj.pwm1 = 80;
    gBrushedObj.rampPWM1 = true;
    std::size_t reversedAt = 0;
    fw.onTick([&](const TickRecord& r) {
        if (reversedAt == 0 && r.duty[Pwm1] == 60) {
            gBrushedObj.pwm1 = 20; // the host, between two ticks
            reversedAt = fw.ticks().size();
        }
        if (reversedAt != 0 && r.duty[Pwm1] == 56) gBrushedObj.pwm1 = 56;
    });
    const uint64_t step = pwm1Pacing + 1;
    ASSERT_TRUE(runRamp((3 + 4) * step));
    ASSERT_EQ(reversedAt, 3 * step);
    // Rising at 60: the next step goes to 59, one pacing interval later.
    for (std::size_t k = reversedAt + 1; k < reversedAt + step; ++k) ASSERT_EQ(dutyAfterTick(k, Pwm1), 60);
    EXPECT_EQ(dutyAfterTick(reversedAt + step, Pwm1), 59);
    EXPECT_EQ(dutyAfterTick(reversedAt + 4 * step, Pwm1), 56);
    // The host met the output there after that tick: the next tick finds it arrived and stops.
    EXPECT_EQ(fw.ticks().size(), 7 * step + 1);
    EXPECT_EQ(fw.ticks().back().duty[Pwm1], 56);
}

TEST_F(BRIDGE_SUITE(Ramp), GateDriverInputsMoveInOppositeDirectionsOnTheSameTicks) {
    settle(GdIn2, 10);
    gBrushedObj.en_gd_in1 = 4;
    gBrushedObj.ph_gd_in2 = 6;
    gBrushedObj.rampin1 = true;
    gBrushedObj.rampin2 = true;
    const uint64_t step = gdPacing + 1;
    ASSERT_TRUE(runRamp(4 * step));
    ASSERT_EQ(fw.ticks().size(), 4 * step);
    for (std::size_t k = 1; k <= fw.ticks().size(); ++k) {
        ASSERT_EQ(dutyAfterTick(k, GdIn1), k / step) << "tick " << k;
        ASSERT_EQ(dutyAfterTick(k, GdIn2), 10 - k / step) << "tick " << k;
    }
    EXPECT_EQ(compareOf(fw, PWM_CHANNEL_3), compareFor(fw, PWM_CHANNEL_3, 4));
    EXPECT_EQ(compareOf(fw, PWM_CHANNEL_0), compareFor(fw, PWM_CHANNEL_0, 6));
}

TEST_F(BRIDGE_SUITE(Ramp), GdIn2RampAloneFinishesWithAnyPacing) {
    // GD_IN2's arrival counts too: its ramp is not cut short by the other outputs being at target.
    gBrushedObj.ph_gd_in2 = 3;
    gBrushedObj.rampin2 = true;
    const uint64_t step = gdPacing + 1;
    ASSERT_TRUE(runRamp(3 * step));
    EXPECT_EQ(fw.ticks().size(), 3 * step);
    EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_0), 3);
    EXPECT_EQ(compareOf(fw, PWM_CHANNEL_0), compareFor(fw, PWM_CHANNEL_0, 3));
}

TEST_F(BRIDGE_SUITE(Ramp), UnreachableTargetNeverMovesAndDoesNotKeepTheLineOn) {
    settle(GdIn1, 100); // 100 at 100: arrived
    gBrushedObj.pwm2 = 255;
    gBrushedObj.pwm1 = 3;
    gBrushedObj.rampPWM1 = true;
    const uint64_t step = pwm1Pacing + 1;
    ASSERT_TRUE(runRamp(3 * step));
    EXPECT_EQ(fw.ticks().size(), 3 * step); // off as soon as the reachable target is met
    EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_1), 3);

    // A flagged target of 255 starts the tick on every pass; it never approaches the target.
    gBrushedObj.rampPWM2 = true;
    fw.clearTicks();
    fw.runUntilTime(fw.now() + vboard::milliseconds(30));
    EXPECT_FALSE(fw.ticks().empty());
    for (const TickRecord& r : fw.ticks()) {
        ASSERT_EQ(r.duty[Pwm2], 0);
        ASSERT_EQ(r.duty[Pwm1], 3);
        ASSERT_EQ(r.duty[GdIn1], 100);
        ASSERT_FALSE(r.lineEnabled); // every tick finds all reachable targets met
    }
}

TEST_F(BRIDGE_SUITE(Ramp), EnableWithEveryOutputAtTargetGivesOneTickWithoutAStep) {
    settle(Pwm1, 40);
    fw.clearTicks();
    __NVIC_EnableIRQ(TIMG0_INT_IRQn); // as the x-adjust sequence does
    fw.runUntilTime(fw.now() + vboard::milliseconds(5));
    ASSERT_EQ(fw.ticks().size(), 1u);
    EXPECT_FALSE(fw.ticks()[0].lineEnabled);
    EXPECT_EQ(fw.ticks()[0].duty[Pwm1], 40);
    EXPECT_EQ(fw.ticks()[0].count, (std::array<uint16_t, 3>{0, 0, 0}));
}

TEST_F(BRIDGE_SUITE(Ramp), PacingLoweredBelowTheCountStepsOnTheNextTick) {
    if (pwm1Pacing < 100) GTEST_SKIP() << "needs a pacing above 100";
    gBrushedObj.pwm1 = 2;
    gBrushedObj.rampPWM1 = true;
    fw.onTick([&](const TickRecord&) {
        if (fw.ticks().size() != 100) return;
        if constexpr (kImage.loop == catalogue::LoopBody::HostTasksWithLivePacing) {
            gBrushedObj.accRate3 = 2; // the live-pacing loop turns it into 2 x 20000 / 1000 = 40
        } else {
            accValue2 = 40; // main's own store
        }
    });
    ASSERT_TRUE(runRamp(200));
    EXPECT_EQ(dutyAfterTick(100, Pwm1), 0);
    EXPECT_EQ(dutyAfterTick(101, Pwm1), 1); // the count (100) is above the new pacing
    EXPECT_EQ(dutyAfterTick(141, Pwm1), 1);
    EXPECT_EQ(dutyAfterTick(142, Pwm1), 2);
    EXPECT_EQ(fw.ticks().size(), 142u);
}

TEST_F(BRIDGE_SUITE(Ramp), FrequencyChangesDuringARampLoseNoStep) {
    // Every pass changes PWM1's frequency while the tick steps its duty: the duty the HAL stores,
    // the compare value on the timer and the number of steps must all agree at the end.
    gBrushedObj.pwm1 = 6;
    gBrushedObj.rampPWM1 = true;
    fw.clearTicks();
    const uint64_t step = pwm1Pacing + 1;
    bool high = false;
    ASSERT_TRUE(fw.runUntil(
        [&] {
            high = !high;
            gBrushedObj.PWM1freq = high ? 10000 : 20000;
            return !fw.ticks().empty() && !fw.rampLineEnabled();
        },
        (6 * step + 4) * kTickCycles));
    // (A live-pacing loop recomputes the pacing from each new frequency.)
    if constexpr (kImage.loop != catalogue::LoopBody::HostTasksWithLivePacing) {
        EXPECT_EQ(fw.ticks().size(), 6 * step);
    }
    EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_1), 6);
    fw.pass();
    EXPECT_EQ(compareOf(fw, PWM_CHANNEL_1), compareFor(fw, PWM_CHANNEL_1, 6));
}

} // namespace
} // namespace bridge_test
