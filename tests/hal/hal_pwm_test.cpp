// PWM channels: loads and read-backs, shared timers, duty to compare values, pin modes, and the
// waveforms on the pins.
#include "hal/regs/iomux_regs.h"
#include "hal_fixture.h"

namespace haltest {
namespace {

class Pwm : public HalBoard {
protected:
    void SetUp() override {
        HalBoard::SetUp();
        HAL_Init();
    }
    uint32_t compareOf(PWM_CHANNELS chan) { return timerOf(mcu, chan).compare(ccUnitOf(chan)); }
    uint32_t loadOf(PWM_CHANNELS chan) { return timerOf(mcu, chan).load(); }
};

constexpr PWM_CHANNELS kChannels[] = {PWM_CHANNEL_0, PWM_CHANNEL_1, PWM_CHANNEL_2, PWM_CHANNEL_3};

struct FrequencyCase {
    uint32_t hz;
    uint32_t load;
    uint32_t readBack;
};

using HAL_SUITE(Pwm) = Pwm;

TEST_F(HAL_SUITE(Pwm), LoadsAndReadBacks) {
    const FrequencyCase cases[] = {
        {20000, 400, 20000},       {7000, 1142, 7005}, // the read-back differs from the request
        {3000, 2666, 3000},        {10000, 800, 10000}, {0, 0, 0},
        {8'000'000, 1, 8'000'000}, {8'000'001, 0, 0}, // load truncates to 0
        {0x80000000u, 0, 0},                          // the doubling wraps to 0
        {123, 65040, 123},                            // the slowest frequency that fits 16 bits
        {122, 65535, 122},                            // too slow: the largest load the timer counts
        {1, 65535, 122},
    };
    for (const auto chan : kChannels) {
        for (const auto& c : cases) {
            HAL_setPWMFreq(chan, c.hz);
            EXPECT_EQ(loadOf(chan), c.load) << "channel " << int{chan} << " at " << c.hz << " Hz";
            EXPECT_EQ(HAl_getPWMFreq(chan), c.readBack) << "channel " << int{chan} << " at " << c.hz << " Hz";
        }
        HAL_setPWMFreq(chan, 20000);
    }
}

// A load beyond 16 bits would make the counter run on its low bits, far faster than asked; the
// largest load gives the slowest period and the read-back tells the truth about the pin.
TEST_F(HAL_SUITE(Pwm), TooSlowFrequencyRunsAtTheSlowestPeriodOnThePin) {
    HAL_setDutyCycle(PWM_CHANNEL_0, 50);
    HAL_setPWMFreq(PWM_CHANNEL_0, 100);
    const Waveform w = measure(board, mcu.pad('A', 8), 3 * 4 * 65535);
    ASSERT_EQ(w.period, 4u * 65535u); // 2 x load counts at 16 MHz
    EXPECT_EQ(vboard::kCpuHz / w.period, HAl_getPWMFreq(PWM_CHANNEL_0));
    EXPECT_NEAR(w.dutyPercent, 50.0, 0.01);
}

TEST_F(HAL_SUITE(Pwm), SharedTimersMoveTogetherAndKeepTheirDuties) {
    const uint8_t duty[4] = {30, 40, 60, 70};
    for (const auto chan : kChannels) HAL_setDutyCycle(chan, duty[chan]);

    HAL_setPWMFreq(PWM_CHANNEL_3, 10000);

    EXPECT_EQ(loadOf(PWM_CHANNEL_0), 800u);
    EXPECT_EQ(loadOf(PWM_CHANNEL_3), 800u);
    EXPECT_EQ(compareOf(PWM_CHANNEL_0), 560u);
    EXPECT_EQ(compareOf(PWM_CHANNEL_3), 240u);
    if (allChannelsOnTimA0()) {
        EXPECT_EQ(compareOf(PWM_CHANNEL_1), 480u);
        EXPECT_EQ(compareOf(PWM_CHANNEL_2), 320u);
        for (const auto chan : kChannels) EXPECT_EQ(HAl_getPWMFreq(chan), 10000u);
    } else {
        for (const auto chan : {PWM_CHANNEL_1, PWM_CHANNEL_2}) {
            EXPECT_EQ(loadOf(chan), 400u);
            EXPECT_EQ(compareOf(chan), expectedCompare(400, duty[chan]));
            EXPECT_EQ(HAl_getPWMFreq(chan), 20000u);
        }
        // Channel 1 has a timer of its own: only it moves.
        HAL_setPWMFreq(PWM_CHANNEL_1, 3000);
        EXPECT_EQ(loadOf(PWM_CHANNEL_1), 2666u);
        EXPECT_EQ(compareOf(PWM_CHANNEL_1), expectedCompare(2666, 40));
        EXPECT_EQ(loadOf(PWM_CHANNEL_0), 800u);
        EXPECT_EQ(loadOf(PWM_CHANNEL_2), 400u);
    }
    for (const auto chan : kChannels) EXPECT_EQ(HAL_getDutyCycle(chan), duty[chan]);
}

TEST_F(HAL_SUITE(Pwm), DutyToCompareValue) {
    struct Case {
        uint8_t duty;
        uint32_t compare;
        uint8_t stored;
    };
    const Case cases[] = {
        {0, 400, 0},   {25, 300, 25}, {50, 200, 50}, {33, 268, 33},
        {100, 0, 100}, {101, 0, 100}, {255, 0, 100}, // above 100 is taken as 100
    };
    for (const auto chan : kChannels) {
        for (const auto& c : cases) {
            HAL_setDutyCycle(chan, c.duty);
            EXPECT_EQ(compareOf(chan), c.compare) << "channel " << int{chan} << " duty " << int{c.duty};
            EXPECT_EQ(HAL_getDutyCycle(chan), c.stored) << "channel " << int{chan} << " duty " << int{c.duty};
        }
    }
}

// Every duty at loads with every kind of remainder by 100, the largest and the smallest: the
// compare values computed with the load are those of the division, on every channel, after
// every frequency change (each switches the channel's set of values).
TEST_F(HAL_SUITE(Pwm), EveryDutyAtEveryLoadGivesTheQuotient) {
    for (const uint32_t hz : {7000u, 20000u, 3001u, 122u, 8'000'000u, 4'000'000u, 19'999u}) {
        for (const auto chan : kChannels) {
            HAL_setPWMFreq(chan, hz);
            const uint32_t load = loadOf(chan);
            for (uint32_t duty = 0; duty <= 100; ++duty) {
                HAL_setDutyCycle(chan, static_cast<uint8_t>(duty));
                ASSERT_EQ(compareOf(chan), expectedCompare(load, duty))
                    << "channel " << int{chan} << ", load " << load << ", duty " << duty;
            }
        }
    }
}

TEST_F(HAL_SUITE(Pwm), DutyAbove100KeepsThePinHigh) {
    HAL_setDutyCycle(PWM_CHANNEL_3, 180);
    board.advanceIdle(board.now() + vboard::microseconds(10));
    Probe pin(mcu.pad('A', 28));
    board.advanceIdle(board.now() + vboard::microseconds(200));
    EXPECT_EQ(pin.level(), Level::High);
    EXPECT_TRUE(pin.times(Level::Low).empty());
}

// After a frequency change each pin's waveform shows the duty cycle stored for its channel.
TEST_F(HAL_SUITE(Pwm), MeasuredDutyEqualsStoredDutyAfterFrequencyChange) {
    const uint8_t duty[4] = {10, 35, 50, 83};
    for (const auto chan : kChannels) HAL_setDutyCycle(chan, duty[chan]);
    struct Step {
        PWM_CHANNELS chan;
        uint32_t hz;
    };
    for (const Step step : {Step{PWM_CHANNEL_3, 10000}, Step{PWM_CHANNEL_1, 3000}, Step{PWM_CHANNEL_0, 7000},
                            Step{PWM_CHANNEL_2, 25000}}) {
        HAL_setPWMFreq(step.chan, step.hz);
        for (const auto chan : kChannels) {
            const uint32_t load = loadOf(chan);
            const Waveform w = measure(board, mcu.pad('A', pwmPinOf(chan)), 3 * 4 * load);
            EXPECT_EQ(w.period, 4u * load) << "channel " << int{chan} << " after " << step.hz << " Hz";
            // The compare value truncates: the pin's duty is at most one count above the stored one.
            EXPECT_GE(w.dutyPercent, HAL_getDutyCycle(chan) - 1e-9) << "channel " << int{chan};
            EXPECT_LE(w.dutyPercent, HAL_getDutyCycle(chan) + 100.0 / load) << "channel " << int{chan};
        }
    }
}

// A caller that compares its request with the rounded read-back asks again on every pass; the
// timer must keep running undisturbed, so every period on the pins stays exactly as long.
TEST_F(HAL_SUITE(Pwm), RepeatedRequestForTheSameLoadLeavesTheTimerAlone) {
    HAL_setDutyCycle(PWM_CHANNEL_0, 50);
    HAL_setDutyCycle(PWM_CHANNEL_3, 20);
    HAL_setPWMFreq(PWM_CHANNEL_3, 7000);
    ASSERT_NE(HAl_getPWMFreq(PWM_CHANNEL_3), 7000u);
    Probe gdIn2(mcu.pad('A', 8));
    Probe gdIn1(mcu.pad('A', 28));
    const Cycles until = board.now() + 10 * 4 * 1142;
    while (board.now() < until) {
        if (HAl_getPWMFreq(PWM_CHANNEL_3) != 7000) HAL_setPWMFreq(PWM_CHANNEL_3, 7000);
    }
    for (const Probe* p : {&gdIn2, &gdIn1}) {
        const auto rises = p->times(Level::High);
        ASSERT_GE(rises.size(), 8u);
        for (size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], 4u * 1142u) << "period " << i;
    }
    EXPECT_EQ(compareOf(PWM_CHANNEL_3), expectedCompare(1142, 20));
}

class PwmPin : public Pwm {
protected:
    uint32_t slotConfig(PWM_CHANNELS chan) { return mcu.iomux().config(static_cast<int>(pwmChannel[chan].iomux) + 1); }
    uint32_t function(PWM_CHANNELS chan) {
        return (slotConfig(chan) & regs::iomux::kFuncMask) >> regs::iomux::kFuncShift;
    }
    bool outputEnabled(PWM_CHANNELS chan) { return (mcu.gpioA().doe() >> pwmPinOf(chan)) & 1u; }
};

using HAL_SUITE(PwmPin) = PwmPin;

TEST_F(HAL_SUITE(PwmPin), ModesGiveThePinItsFunctionAndLevel) {
    struct Case {
        PIN_MODE mode;
        uint32_t function;
        bool output;
        uint32_t pull;
        Level level;
    };
    const Case cases[] = {
        {PIN_MODE_OUTPUT_HIGH, 1, true, 0, Level::High},
        {PIN_MODE_OUTPUT_LOW, 1, true, 0, Level::Low},
        {PIN_MODE_INPUT_PU, 1, false, regs::iomux::kPullUp, Level::High},
        {PIN_MODE_INPUT_PD, 1, false, regs::iomux::kPullDown, Level::Low},
        {PIN_MODE_INPUT_HZ, 1, false, 0, Level::Floating},
    };
    for (const auto chan : kChannels) {
        HAL_setDutyCycle(chan, 100); // the timer drives the pin high from its next compare point on
        board.advanceIdle(board.now() + vboard::microseconds(100));
        for (const auto& c : cases) {
            HAL_configurePWMPin(chan, c.mode);
            EXPECT_EQ(function(chan), c.function) << "channel " << int{chan} << " mode " << int{c.mode};
            EXPECT_EQ(outputEnabled(chan), c.output) << "channel " << int{chan} << " mode " << int{c.mode};
            EXPECT_EQ(slotConfig(chan) & (regs::iomux::kPullUp | regs::iomux::kPullDown), c.pull);
            EXPECT_EQ(mcu.pad('A', pwmPinOf(chan)).level(), c.level)
                << "channel " << int{chan} << " mode " << int{c.mode};
        }
        // Back to the timer, straight from an input mode: the pin shows the timer's output at once.
        HAL_configurePWMPin(chan, PIN_MODE_PERIPHERAL);
        EXPECT_EQ(function(chan), pwmChannel[chan].iomux_func);
        EXPECT_EQ(mcu.pad('A', pwmPinOf(chan)).level(), timerOf(mcu, chan).ccOutput(ccUnitOf(chan)).level());
        EXPECT_EQ(mcu.pad('A', pwmPinOf(chan)).level(), Level::High) << "channel " << int{chan};
        HAL_setDutyCycle(chan, 0);
    }
}

// The data level is set before the pin leaves the timer, so it goes straight from the timer's
// level to the requested one, even when the port still holds an older level.
TEST_F(HAL_SUITE(PwmPin), OutputModeNeverGlitches) {
    for (const auto chan : kChannels) {
        vboard::Net& pad = mcu.pad('A', pwmPinOf(chan));
        HAL_configurePWMPin(chan, PIN_MODE_OUTPUT_HIGH); // the port's data now says high
        HAL_configurePWMPin(chan, PIN_MODE_PERIPHERAL);  // the timer drives low (duty 0)
        ASSERT_EQ(pad.level(), Level::Low);
        Probe probe(pad);
        HAL_configurePWMPin(chan, PIN_MODE_OUTPUT_LOW);
        EXPECT_TRUE(probe.edges().empty()) << "channel " << int{chan};

        HAL_setDutyCycle(chan, 100);
        board.advanceIdle(board.now() + vboard::microseconds(100));
        HAL_configurePWMPin(chan, PIN_MODE_PERIPHERAL); // timer high, port data low
        ASSERT_EQ(pad.level(), Level::High);
        probe.clear();
        HAL_configurePWMPin(chan, PIN_MODE_OUTPUT_HIGH);
        EXPECT_TRUE(probe.edges().empty()) << "channel " << int{chan};
        HAL_configurePWMPin(chan, PIN_MODE_PERIPHERAL);
        HAL_setDutyCycle(chan, 0);
    }
}

TEST_F(HAL_SUITE(PwmPin), GpioUseKeepsDutyAndCompare) {
    HAL_setDutyCycle(PWM_CHANNEL_2, 64);
    const uint32_t compare = compareOf(PWM_CHANNEL_2);
    HAL_configurePWMPin(PWM_CHANNEL_2, PIN_MODE_OUTPUT_LOW);
    board.advanceIdle(board.now() + vboard::microseconds(100));
    HAL_configurePWMPin(PWM_CHANNEL_2, PIN_MODE_PERIPHERAL);
    EXPECT_EQ(HAL_getDutyCycle(PWM_CHANNEL_2), 64);
    EXPECT_EQ(compareOf(PWM_CHANNEL_2), compare);
    const Waveform w = measure(board, mcu.pad('A', 15), vboard::microseconds(200));
    EXPECT_NEAR(w.dutyPercent, 64.0, 100.0 / 400);
}

TEST_F(HAL_SUITE(PwmPin), UndefinedModeChangesNothing) {
    for (const auto chan : kChannels) {
        const uint32_t before = slotConfig(chan);
        const uint32_t doe = mcu.gpioA().doe();
        const uint64_t accesses = board.accessCount();
        for (auto mode : {PIN_MODE_MAX, static_cast<PIN_MODE>(200)}) HAL_configurePWMPin(chan, mode);
        EXPECT_EQ(board.accessCount(), accesses);
        EXPECT_EQ(slotConfig(chan), before);
        EXPECT_EQ(mcu.gpioA().doe(), doe);
    }
}

} // namespace
} // namespace haltest
