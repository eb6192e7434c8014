// A ramp tick that falls inside a duty or frequency update: an interrupt whose handler changes a
// duty cycle is made pending at every register access of the update, one run per access. In
// every run the tick must be taken exactly once, its change must last, and every stored duty
// must agree with its compare value. The handler changes it as HAL_setDutyCycle does, or as the
// ramp tick does (its own step, without a mask).
#include "hal_fixture.h"

#include "hal/pwm_channels.h"

#include <functional>
#include <string>

namespace haltest {
namespace {

constexpr int kTickLine = 20; // a line no peripheral of the board uses

struct HandlerChange {
    PWM_CHANNELS chan;
    uint8_t duty;
    bool asTheRampTickSteps = false; // 0 to 100 only
};
HandlerChange gChange;

void stepAsTheRampTick(PWM_CHANNELS chan, uint8_t duty) {
    switch (chan) {
    case PWM_CHANNEL_0: HAL_stepDutyCycle<PWM_CHANNEL_0>(duty); break;
    case PWM_CHANNEL_1: HAL_stepDutyCycle<PWM_CHANNEL_1>(duty); break;
    case PWM_CHANNEL_2: HAL_stepDutyCycle<PWM_CHANNEL_2>(duty); break;
    default: HAL_stepDutyCycle<PWM_CHANNEL_3>(duty); break;
    }
}

void tickHandler() {
    if (gChange.asTheRampTickSteps) {
        stepAsTheRampTick(gChange.chan, gChange.duty);
    } else {
        HAL_setDutyCycle(gChange.chan, gChange.duty);
    }
}

struct RaceCase {
    std::string name;
    std::function<void()> update;      // the update made by the main loop
    std::array<uint8_t, 4> mainDuties; // the duties it leaves, without the handler
    HandlerChange change;              // what the handler does
};

class Race : public HalBoard {
protected:
    void SetUp() override {
        HalBoard::SetUp();
        HAL_Init();
        board.setHandler(kTickLine, tickHandler);
        board.write32(nvic::kISER, 1u << kTickLine);
    }

    static constexpr std::array<uint8_t, 4> kStartDuties{30, 40, 60, 70};

    void restart() {
        for (uint8_t x = 0; x < 4; ++x) HAL_setPWMFreq(static_cast<PWM_CHANNELS>(x), 20000);
        for (uint8_t x = 0; x < 4; ++x) HAL_setDutyCycle(static_cast<PWM_CHANNELS>(x), kStartDuties[x]);
    }

    void checkConsistent(const std::array<uint8_t, 4>& expected, const std::string& where) {
        for (uint8_t x = 0; x < 4; ++x) {
            const auto chan = static_cast<PWM_CHANNELS>(x);
            EXPECT_EQ(pwmDutyCycle[x], expected[x]) << where << ", channel " << int{x};
            const vboard::Timer& t = timerOf(mcu, chan);
            EXPECT_EQ(t.compare(ccUnitOf(chan)), expectedCompare(t.load(), pwmDutyCycle[x]))
                << where << ", channel " << int{x};
        }
    }

    void run(const RaceCase& c) {
        restart();
        const uint64_t before = board.accessCount();
        c.update();
        const uint64_t accesses = board.accessCount() - before;
        ASSERT_GT(accesses, 0u);
        checkConsistent(c.mainDuties, c.name + " without a tick");

        std::array<uint8_t, 4> expected = c.mainDuties;
        expected[c.change.chan] = c.change.duty > 100 ? 100 : c.change.duty;
        gChange = c.change;
        for (uint64_t k = 1; k <= accesses; ++k) {
            restart();
            const uint64_t start = board.accessCount();
            const uint64_t entries = board.handlerEntries(kTickLine);
            board.setAccessHook([this, target = start + k](uint64_t index) {
                if (index == target) board.pendIrq(kTickLine);
            });
            c.update();
            board.setAccessHook(nullptr);
            const std::string where =
                c.name + ", tick at access " + std::to_string(k) + " of " + std::to_string(accesses);
            EXPECT_EQ(board.handlerEntries(kTickLine), entries + 1) << where;
            checkConsistent(expected, where);
        }
    }
};

using HAL_SUITE(Race) = Race;

TEST_F(HAL_SUITE(Race), TickDuringFrequencyChangeOnTheSameTimer) {
    run({"frequency of channel 3",
         [] { HAL_setPWMFreq(PWM_CHANNEL_3, 10000); },
         {30, 40, 60, 70},
         {PWM_CHANNEL_0, 85}});
}

TEST_F(HAL_SUITE(Race), TickDuringFrequencyChangeTouchesTheChangedChannel) {
    run({"frequency of channel 0", [] { HAL_setPWMFreq(PWM_CHANNEL_0, 3000); }, {30, 40, 60, 70}, {PWM_CHANNEL_3, 5}});
}

TEST_F(HAL_SUITE(Race), TickDuringFrequencyChangeOnAnotherChannel) {
    run({"frequency of channel 1", [] { HAL_setPWMFreq(PWM_CHANNEL_1, 7000); }, {30, 40, 60, 70}, {PWM_CHANNEL_2, 99}});
}

TEST_F(HAL_SUITE(Race), TickDuringDutyChangeOfTheSameChannel) {
    run({"duty of channel 0", [] { HAL_setDutyCycle(PWM_CHANNEL_0, 20); }, {20, 40, 60, 70}, {PWM_CHANNEL_0, 90}});
}

TEST_F(HAL_SUITE(Race), TickDuringDutyChangeOfAnotherChannel) {
    run({"duty of channel 1", [] { HAL_setDutyCycle(PWM_CHANNEL_1, 55); }, {30, 55, 60, 70}, {PWM_CHANNEL_3, 1}});
}

TEST_F(HAL_SUITE(Race), TickDuringFrequencyChangeWithAnOutOfRangeDuty) {
    run({"frequency of channel 2",
         [] { HAL_setPWMFreq(PWM_CHANNEL_2, 15000); },
         {30, 40, 60, 70},
         {PWM_CHANNEL_2, 200}});
}

TEST_F(HAL_SUITE(Race), RampTickStepDuringUpdates) {
    const RaceCase cases[] = {
        {"frequency of channel 3, a step of channel 0",
         [] { HAL_setPWMFreq(PWM_CHANNEL_3, 10000); },
         {30, 40, 60, 70},
         {PWM_CHANNEL_0, 31, true}},
        {"frequency of channel 0, a step of it",
         [] { HAL_setPWMFreq(PWM_CHANNEL_0, 3000); },
         {30, 40, 60, 70},
         {PWM_CHANNEL_0, 29, true}},
        {"frequency of channel 1, a step of channel 2",
         [] { HAL_setPWMFreq(PWM_CHANNEL_1, 7000); },
         {30, 40, 60, 70},
         {PWM_CHANNEL_2, 61, true}},
        {"duty of channel 3, a step of it",
         [] { HAL_setDutyCycle(PWM_CHANNEL_3, 20); },
         {30, 40, 60, 20},
         {PWM_CHANNEL_3, 100, true}},
    };
    for (const RaceCase& c : cases) run(c);
}

} // namespace
} // namespace haltest
