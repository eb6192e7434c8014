// Timers through the peripheral operations: waveforms on the compare outputs, the counter,
// clock stop, events on the event fabric and the interrupt line.
#include "peripherals_fixture.h"

#include "hal/hw_timer.h"
#include "hal/regs/timer_regs.h"
#include "platform/platform.h"

#include <string>

namespace periphtest {
namespace {

namespace tr = regs::timer;

class TimerTest : public Peripherals {
protected:
    // Powers the timer and programs it as the board configuration does (bus clock, centre-aligned
    // or edge mode, one compare unit driving its pin, immediate update); returns the time at
    // which its counter clock started. The counter starts at 0, counting up.
    Cycles startPwm(GPTIMER_Regs timer, HW_TIMER_CLOCK_DIVIDE divide, HW_TIMER_PWM_MODE mode, uint32_t period,
                    uint32_t compare, HW_TIMER_CC_INDEX cc = HW_TIMER_CC_0_INDEX) {
        HW_Timer_reset(timer);
        HW_Timer_enablePower(timer);
        const HW_Timer_ClockConfig clock{HW_TIMER_CLOCK_BUSCLK, divide, 0};
        HW_Timer_setClockConfig(timer, &clock);
        const HW_TimerA_PWMConfig config{period, mode, true, HW_TIMER_START};
        HW_TimerA_initPWMMode(timer, &config);
        HW_Timer_setCaptureCompareValue(timer, compare, cc);
        HW_Timer_setCaptureCompareOutCtl(timer, HW_TIMER_CC_OCTL_INIT_VAL_LOW, HW_TIMER_CC_OCTL_INV_OUT_DISABLED,
                                         HW_TIMER_CC_OCTL_SRC_FUNCVAL, cc);
        HW_Timer_setCaptCompUpdateMethod(timer, HW_TIMER_CC_UPDATE_METHOD_IMMEDIATE, cc);
        HW_Timer_setCCPDirection(timer, 1u << cc);
        HW_Timer_enableClock(timer);
        return board.now();
    }

    // Runs until just before `t`, so that the next register access happens at `t`.
    void accessAt(Cycles t) { board.advanceIdle(t - vboard::kRegisterAccessCycles); }

    uint32_t counterReg(uint32_t base) { return platform::readReg(base + tr::kCtr); }
};

// ---------------------------------------------------------------- waveforms

struct DutyCase {
    const char* name;
    HW_TIMER_PWM_MODE mode;
    uint32_t period; // the record's period
    uint32_t compare;
    Cycles periodTicks; // counter clocks per PWM period
    Cycles highTicks;   // of which the output is high
};

TEST_F(TimerTest, OutputDutyIsWhatLoadAndCompareImply) {
    const DutyCase cases[] = {
        {"centre 50%", HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 200, 800, 400},
        {"centre 25%", HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 300, 800, 200},
        {"centre 33%", HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 268, 800, 264},
        {"centre 0%: compare = load", HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 400, 800, 0},
        {"centre 100%: compare 0", HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 0, 800, 800},
        {"centre, compare above load holds", HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 401, 800, 0},
        {"edge up: high from the compare value", HW_TIMER_PWM_MODE_EDGE_ALIGN_UP, 400, 100, 400, 300},
        {"edge down: high above the compare value", HW_TIMER_PWM_MODE_EDGE_ALIGN, 400, 100, 400, 299},
        {"edge up, compare = load: high for the last count", HW_TIMER_PWM_MODE_EDGE_ALIGN_UP, 400, 399, 400, 1},
    };
    constexpr Cycles kTick = 2; // bus clock / 2
    NetLog out;
    out.attach(tima0.ccOutput(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.edges.clear();
        const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, c.mode, c.period, c.compare);
        const Cycles p = c.periodTicks * kTick;
        runFor(6 * p);
        // From the third period on (a compare value of 0 first acts at the end of the first),
        // every period looks the same.
        for (Cycles k = 2; k < 6; ++k) {
            EXPECT_EQ(out.highTime(t0 + k * p, t0 + (k + 1) * p, Level::Low), c.highTicks * kTick) << "period " << k;
            const bool toggles = c.highTicks != 0 && c.highTicks != c.periodTicks;
            EXPECT_EQ(out.countIn(t0 + k * p, t0 + (k + 1) * p), toggles ? 2u : 0u) << "period " << k;
        }
    }
}

TEST_F(TimerTest, EdgesFallWhereTheCounterPassesTheCompareValue) {
    // Centre-aligned, load 400, compare 300: high while the counter is above 300, i.e. from
    // count 300 up to the top and back down to 300: ticks 300 .. 500 of each 800.
    NetLog out;
    out.attach(tima0.ccOutput(0));
    const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 300);
    runFor(3 * 1600);
    ASSERT_GE(out.edges.size(), 7u);
    EXPECT_EQ(out.edges[0].level, Level::Low); // driven from the pin-direction write on
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(out.edges[1 + 2 * k].t, t0 + (800 * k + 300) * 2);
        EXPECT_EQ(out.edges[1 + 2 * k].level, Level::High);
        EXPECT_EQ(out.edges[2 + 2 * k].t, t0 + (800 * k + 500) * 2);
        EXPECT_EQ(out.edges[2 + 2 * k].level, Level::Low);
    }
}

TEST_F(TimerTest, TimG0WithTheRampTimerSettingsToggles50PercentAt8kHz) {
    NetLog out;
    out.attach(timg0.ccOutput(0));
    // Bus clock / 1, period 4000 (load 2000), compare 1000.
    const Cycles t0 = startPwm(TIMG0, HW_TIMER_CLOCK_DIVIDE_1, HW_TIMER_PWM_MODE_CENTER_ALIGN, 4000, 1000);
    EXPECT_EQ(HW_Timer_getLoadValue(TIMG0), 2000u);
    runFor(vboard::milliseconds(1));
    for (Cycles k = 1; k < 8; ++k) {
        EXPECT_EQ(out.highTime(t0 + k * 4000, t0 + (k + 1) * 4000, Level::Low), 2000u);
    }
    EXPECT_EQ(out.countIn(t0, t0 + vboard::milliseconds(1)), 16u); // 8 kHz: 8 pulses in 1 ms
}

TEST_F(TimerTest, ACompareWriteActsAtOnce) {
    NetLog out;
    out.attach(tima0.ccOutput(0));
    const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 300);
    // Counting up at 50, still below both compare values: the pulse of this very period starts
    // at the new value.
    accessAt(t0 + 50 * 2);
    HW_Timer_setCaptureCompareValue(TIMA0, 100, HW_TIMER_CC_0_INDEX);
    // Counting down at 500 (count 300), the output high: it falls when the count passes the
    // new value 50 in this same period.
    accessAt(t0 + 500 * 2);
    HW_Timer_setCaptureCompareValue(TIMA0, 50, HW_TIMER_CC_0_INDEX);
    runFor(1600);
    ASSERT_GE(out.edges.size(), 4u);
    EXPECT_EQ(out.edges[1].t, t0 + 100 * 2);
    EXPECT_EQ(out.edges[1].level, Level::High);
    EXPECT_EQ(out.edges[2].t, t0 + 750 * 2);
    EXPECT_EQ(out.edges[2].level, Level::Low);
    EXPECT_EQ(out.edges[3].t, t0 + (800 + 50) * 2); // the next period at the new value
}

TEST_F(TimerTest, ACompareValueWithZeroEventUpdateWaitsForTheZeroEvent) {
    NetLog out;
    out.attach(tima0.ccOutput(0));
    const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 300);
    HW_Timer_setCaptCompUpdateMethod(TIMA0, HW_TIMER_CC_UPDATE_METHOD_ZERO_EVENT, HW_TIMER_CC_0_INDEX);
    accessAt(t0 + 50 * 2);
    HW_Timer_setCaptureCompareValue(TIMA0, 100, HW_TIMER_CC_0_INDEX);
    runFor(2 * 1600);
    ASSERT_GE(out.edges.size(), 5u);
    EXPECT_EQ(out.edges[1].t, t0 + 300 * 2); // this period keeps the old value
    EXPECT_EQ(out.edges[2].t, t0 + 500 * 2);
    EXPECT_EQ(out.edges[3].t, t0 + (800 + 100) * 2); // the new one from the zero event on
    EXPECT_EQ(out.edges[4].t, t0 + (800 + 700) * 2);
}

// A compare value written at count 50 counting up, under each update method: the edges of this
// period and of the next show from when it acts (count 300 before, 100 after; load 400). A
// method switched to immediate while a value waits takes that value at once.
TEST_F(TimerTest, ACompareValueActsWhenItsUpdateMethodSays) {
    struct Case {
        const char* name;
        HW_TIMER_CC_UPDATE_METHOD method;
        bool thenImmediate; // the method set to immediate at count 60
        Cycles edges[4];    // counter ticks of the first four edges after the start
    };
    const Case cases[] = {
        {"zero event: from the next period", HW_TIMER_CC_UPDATE_METHOD_ZERO_EVENT, false, {300, 500, 900, 1500}},
        {"load event: from the top of this period", HW_TIMER_CC_UPDATE_METHOD_LOAD_EVENT, false, {300, 700, 900, 1500}},
        {"immediate", HW_TIMER_CC_UPDATE_METHOD_IMMEDIATE, false, {100, 700, 900, 1500}},
        {"zero event, then immediate before it", HW_TIMER_CC_UPDATE_METHOD_ZERO_EVENT, true, {100, 700, 900, 1500}},
        {"load event, then immediate before it", HW_TIMER_CC_UPDATE_METHOD_LOAD_EVENT, true, {100, 700, 900, 1500}},
    };
    NetLog out;
    out.attach(tima0.ccOutput(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 300);
        HW_Timer_setCaptCompUpdateMethod(TIMA0, c.method, HW_TIMER_CC_0_INDEX);
        accessAt(t0 + 50 * 2);
        HW_Timer_setCaptureCompareValue(TIMA0, 100, HW_TIMER_CC_0_INDEX);
        if (c.thenImmediate) {
            accessAt(t0 + 60 * 2);
            HW_Timer_setCaptCompUpdateMethod(TIMA0, HW_TIMER_CC_UPDATE_METHOD_IMMEDIATE, HW_TIMER_CC_0_INDEX);
        }
        runFor(2 * 1600);
        std::vector<Cycles> seen;
        for (const auto& e : out.edges) { // the timer's own set-up comes before t0
            if (e.t > t0 && seen.size() < 4) seen.push_back((e.t - t0) / 2);
        }
        EXPECT_EQ(seen, std::vector<Cycles>(std::begin(c.edges), std::end(c.edges)));
        EXPECT_EQ(platform::readReg(regs::kTimA0Base + tr::cc(0)), 100u);
    }
}

// A clear takes every event that came before it, whether or not the status was read since.
TEST_F(TimerTest, AClearTakesTheEventsBeforeItWithOrWithoutAReadOfTheStatus) {
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "status read before the clear" : "cleared without a read");
        const Cycles t0 = startPwm(TIMG0, HW_TIMER_CLOCK_DIVIDE_1, HW_TIMER_PWM_MODE_CENTER_ALIGN, 4000, 1000);
        accessAt(t0 + 3 * 4000 + 100); // three periods: zero and load events in each
        if (readFirst) {
            EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kRis), tr::kEventZero | tr::kEventLoad);
        }
        platform::writeReg(regs::kTimG0Base + tr::kIclr, tr::kEventZero | tr::kEventLoad);
        EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kRis), 0u);
        // The next load event, half a period on, sets its flag again.
        accessAt(t0 + 3 * 4000 + 2000 + 1);
        EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kRis), tr::kEventLoad);
    }
}

TEST_F(TimerTest, EventsBeforeTheClockStopsStayInTheStatus) {
    const Cycles t0 = startPwm(TIMG0, HW_TIMER_CLOCK_DIVIDE_1, HW_TIMER_PWM_MODE_CENTER_ALIGN, 4000, 1000);
    accessAt(t0 + 2000 + 100); // past the first load event, not yet at the next zero event
    HW_Timer_disableClock(TIMG0);
    runFor(vboard::milliseconds(1));
    EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kRis), tr::kEventLoad);
    EXPECT_EQ(timg0.loadEvents(board.now()), 1u);
}

// ---------------------------------------------------------------- counter

TEST_F(TimerTest, CounterRunsUpToTheLoadAndBackDown) {
    struct Case {
        Cycles ticks;
        uint32_t count;
        bool down;
    };
    const Case cases[] = {{2, 2, false},  {399, 399, false}, {400, 400, true}, {401, 399, true},
                          {799, 1, true}, {800, 0, false},   {1201, 399, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 400);
        accessAt(t0 + c.ticks * 2);
        EXPECT_EQ(counterReg(regs::kTimA0Base), c.count);
        const uint32_t stat = tima0.read(tr::kStat, board.now()); // at the same moment
        EXPECT_EQ((stat & tr::kStatCountDown) != 0, c.down);
        EXPECT_NE(stat & tr::kStatRunning, 0u);
    }
}

TEST_F(TimerTest, ALoopPollingTheCounterSeesEveryCount) {
    // A slow counter (2048 cycles per count) with its next event far away: a loop reading the
    // same count again and again must still see the next count as soon as it comes.
    HW_Timer_enablePower(TIMG8);
    const HW_Timer_ClockConfig clock{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_8, 255};
    HW_Timer_setClockConfig(TIMG8, &clock);
    const HW_Timer_PWMConfig config{200, HW_TIMER_PWM_MODE_CENTER_ALIGN, HW_TIMER_START};
    HW_Timer_initPWMMode(TIMG8, &config);
    HW_Timer_enableInterrupt(TIMG8, HW_TIMER_INTERRUPT_ZERO_EVENT);
    HW_Timer_enableClock(TIMG8);
    const Cycles t0 = board.now();
    uint32_t count = 0;
    for (int polls = 0; polls < 10000 && count < 5; ++polls) count = counterReg(regs::kTimG8Base);
    EXPECT_EQ(count, 5u);
    EXPECT_GE(board.now(), t0 + 5 * 2048);
    EXPECT_LT(board.now(), t0 + 5 * 2048 + vboard::kRegisterAccessCycles);
}

TEST_F(TimerTest, StoppedClockHoldsCounterAndOutputs) {
    NetLog out;
    out.attach(tima0.ccOutput(0));
    const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 200);
    accessAt(t0 + 300 * 2); // counting up at 300, output high since 200
    HW_Timer_disableClock(TIMA0);
    const uint32_t held = counterReg(regs::kTimA0Base);
    EXPECT_EQ(held, 300u);
    ASSERT_EQ(tima0.ccOutput(0).level(), Level::High);
    const size_t edges = out.edges.size();

    runFor(vboard::milliseconds(5));
    EXPECT_EQ(counterReg(regs::kTimA0Base), held);
    EXPECT_EQ(tima0.ccOutput(0).level(), Level::High);
    EXPECT_EQ(out.edges.size(), edges);
    EXPECT_EQ(platform::readReg(regs::kTimA0Base + tr::kStat) & tr::kStatRunning, 0u);

    // Restarted, it goes on where it stopped: the fall at count 200 counting down (tick 600)
    // comes 300 ticks later.
    HW_Timer_enableClock(TIMA0);
    const Cycles restart = board.now();
    runFor(1600);
    ASSERT_GT(out.edges.size(), edges);
    EXPECT_EQ(out.edges[edges].t, restart + 300 * 2);
    EXPECT_EQ(out.edges[edges].level, Level::Low);
}

TEST_F(TimerTest, LoadReadsBack24BitsAndTheCounterCountsTheLow16) {
    struct Case {
        uint32_t written;
        uint32_t readBack;
        uint64_t periodCycles; // 0: the counter does not count
    };
    const Case cases[] = {
        {400, 400, 1600},
        {0x12345678, 0x345678, 2 * 0x5678 * 2},
        {0x10190, 0x10190, 1600}, // 0x190 = 400 in the low 16 bits
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        HW_Timer_reset(TIMA0);
        HW_Timer_enablePower(TIMA0);
        const HW_Timer_ClockConfig clock{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
        HW_Timer_setClockConfig(TIMA0, &clock);
        const HW_TimerA_PWMConfig config{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, false, HW_TIMER_START};
        HW_TimerA_initPWMMode(TIMA0, &config);
        HW_Timer_setLoadValue(TIMA0, c.written);
        EXPECT_EQ(HW_Timer_getLoadValue(TIMA0), c.readBack);
        HW_Timer_enableClock(TIMA0);
        const Cycles start = board.now();
        const uint64_t before = tima0.zeroEvents(start); // counted since the board started
        runFor(300000);
        const uint64_t events = tima0.zeroEvents(board.now()) - before;
        if (c.periodCycles == 0) {
            EXPECT_EQ(events, 0u);
            EXPECT_EQ(counterReg(regs::kTimA0Base), 0u);
            EXPECT_EQ(tima0.nextEvent(), vboard::kNever);
        } else {
            EXPECT_EQ(events, (board.now() - start) / c.periodCycles);
        }
    }
}

TEST_F(TimerTest, TickTimesFollowClockSourceDividerAndPrescaler) {
    struct Case {
        const char* name;
        HW_TIMER_CLOCK source;
        HW_TIMER_CLOCK_DIVIDE divide;
        uint8_t prescale;
        uint64_t num, den; // cycles per counter clock
    };
    const Case cases[] = {
        {"bus clock / 2", HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0, 2, 1},
        {"bus clock / 8 / 4", HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_8, 3, 32, 1},
        {"4 MHz", HW_TIMER_CLOCK_MFCLK, HW_TIMER_CLOCK_DIVIDE_1, 0, 8, 1},
        {"32.768 kHz / 3", HW_TIMER_CLOCK_LFCLK, HW_TIMER_CLOCK_DIVIDE_3, 0, 3 * 15625, 16},
    };
    constexpr uint64_t kLoad = 100; // 200 counter clocks per period
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HW_Timer_reset(TIMG8);
        HW_Timer_enablePower(TIMG8);
        const HW_Timer_ClockConfig clock{c.source, c.divide, c.prescale};
        HW_Timer_setClockConfig(TIMG8, &clock);
        const HW_Timer_PWMConfig config{2 * kLoad, HW_TIMER_PWM_MODE_CENTER_ALIGN, HW_TIMER_START};
        HW_Timer_initPWMMode(TIMG8, &config);
        HW_Timer_enableClock(TIMG8);
        const Cycles t0 = board.now();
        const uint64_t before = timg8.zeroEvents(t0); // counted since the board started
        // The k-th zero event falls on counter clock 200 k.
        for (uint64_t k = 1; k <= 3; ++k) {
            const Cycles at = t0 + (k * 2 * kLoad * c.num + c.den - 1) / c.den;
            board.advanceIdle(at - 1);
            EXPECT_EQ(timg8.zeroEvents(board.now()) - before, k - 1) << "zero event " << k;
            board.advanceIdle(at);
            EXPECT_EQ(timg8.zeroEvents(board.now()) - before, k) << "zero event " << k;
        }
    }
}

TEST_F(TimerTest, ALoadBelowTheCounterContinuesFromTheLoadCountingDown) {
    const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 400);
    accessAt(t0 + 300 * 2);
    HW_Timer_setLoadValue(TIMA0, 200); // counter 300 counting up
    const Cycles t1 = board.now();
    accessAt(t1 + 50 * 2);
    EXPECT_EQ(counterReg(regs::kTimA0Base), 150u);
    EXPECT_NE(platform::readReg(regs::kTimA0Base + tr::kStat) & tr::kStatCountDown, 0u);
}

// ---------------------------------------------------------------- events and interrupt

TEST_F(TimerTest, LoadEventIsPublishedOncePerPeriod) {
    std::vector<Cycles> published, other;
    board.subscribe(1, [&](Cycles t) { published.push_back(t); });
    board.subscribe(2, [&](Cycles t) { other.push_back(t); });
    const Cycles t0 = startPwm(TIMA0, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 400);
    HW_Timer_enableEvent(TIMA0, HW_TIMER_EVENT_ROUTE_1, HW_TIMER_EVENT_LOAD_EVENT);
    HW_Timer_setPublisherChanID(TIMA0, HW_TIMER_PUBLISHER_INDEX_0, 1);
    runFor(10 * 1600);
    ASSERT_EQ(published.size(), 10u);
    for (size_t k = 0; k < published.size(); ++k) EXPECT_EQ(published[k], t0 + (400 + 800 * k) * 2) << k;
    EXPECT_TRUE(other.empty());
    // Nothing leaves the timer on a route without a channel.
    HW_Timer_enableEvent(TIMA0, HW_TIMER_EVENT_ROUTE_2, HW_TIMER_EVENT_ZERO_EVENT);
    runFor(10 * 1600);
    EXPECT_EQ(published.size(), 20u);
    EXPECT_TRUE(other.empty());
}

std::vector<Cycles>* gTicks = nullptr;
vboard::Board* gBoard = nullptr;
void recordTick() { gTicks->push_back(gBoard->now()); }

TEST_F(TimerTest, TimG0ZeroEventPendsLine16OncePerPeriod) {
    std::vector<Cycles> ticks;
    gTicks = &ticks;
    gBoard = &board;
    board.setHandler(TIMG0_INT_IRQn, recordTick);

    const Cycles t0 = startPwm(TIMG0, HW_TIMER_CLOCK_DIVIDE_1, HW_TIMER_PWM_MODE_CENTER_ALIGN, 4000, 1000);
    HW_Timer_enableInterrupt(TIMG0, HW_TIMER_INTERRUPT_ZERO_EVENT);
    // With the line off the request waits: pending, not taken, and only one however many periods.
    runFor(3 * 4000);
    EXPECT_TRUE(board.irqPending(TIMG0_INT_IRQn));
    EXPECT_TRUE(ticks.empty());
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    EXPECT_EQ(ticks.size(), 1u);

    ticks.clear();
    runFor(vboard::milliseconds(1) - (board.now() - t0) % 4000);
    ASSERT_EQ(ticks.size(), 8u); // 8 kHz
    for (size_t k = 1; k < ticks.size(); ++k) EXPECT_EQ(ticks[k] - ticks[k - 1], 4000u);
    EXPECT_EQ((ticks[0] - t0) % 4000, 15u); // zero event, then exception entry
    gTicks = nullptr;
}

TEST_F(TimerTest, NoInterruptRequestWithoutTheMaskBit) {
    board.setHandler(TIMG0_INT_IRQn, recordTick);
    startPwm(TIMG0, HW_TIMER_CLOCK_DIVIDE_1, HW_TIMER_PWM_MODE_CENTER_ALIGN, 4000, 1000);
    HW_Timer_enableInterrupt(TIMG0, HW_TIMER_INTERRUPT_LOAD_EVENT);
    platform::writeReg(regs::kTimG0Base + tr::kImask, 0); // nothing enabled
    runFor(3 * 4000);
    EXPECT_FALSE(board.irqPending(TIMG0_INT_IRQn));
    // The events still show in the raw status.
    EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kRis), tr::kEventZero | tr::kEventLoad);
    EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kMis), 0u);
    platform::writeReg(regs::kTimG0Base + tr::kImask, tr::kEventLoad);
    EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kMis), tr::kEventLoad);
    platform::writeReg(regs::kTimG0Base + tr::kImask, 0);
    platform::writeReg(regs::kTimG0Base + tr::kIclr, tr::kEventZero);
    EXPECT_EQ(platform::readReg(regs::kTimG0Base + tr::kRis), tr::kEventLoad);
}

TEST_F(TimerTest, GTimerHasTwoCompareUnits) {
    startPwm(TIMG8, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 200);
    HW_Timer_setCaptureCompareValue(TIMG8, 100, HW_TIMER_CC_2_INDEX);
    HW_Timer_setCCPDirection(TIMG8, 0x3F);
    EXPECT_EQ(platform::readReg(regs::kTimG8Base + tr::cc(2)), 0u);
    EXPECT_EQ(platform::readReg(regs::kTimG8Base + tr::kCcpd), 0x3u);
    runFor(1600);
    EXPECT_EQ(timg8.ccOutput(2).level(), Level::Floating);
    EXPECT_NE(timg8.ccOutput(1).level(), Level::Floating);
}

TEST_F(TimerTest, OutputsFollowOutputControlAndPinDirection) {
    startPwm(TIMA1, HW_TIMER_CLOCK_DIVIDE_2, HW_TIMER_PWM_MODE_CENTER_ALIGN, 800, 400); // 0 %: low
    EXPECT_EQ(tima1.ccOutput(0).level(), Level::Low);
    EXPECT_EQ(tima1.ccOutput(1).level(), Level::Floating); // not a pin output
    HW_Timer_setCaptureCompareOutCtl(TIMA1, HW_TIMER_CC_OCTL_INIT_VAL_LOW, HW_TIMER_CC_OCTL_INV_OUT_ENABLED,
                                     HW_TIMER_CC_OCTL_SRC_FUNCVAL, HW_TIMER_CC_0_INDEX);
    EXPECT_EQ(tima1.ccOutput(0).level(), Level::High);
    HW_Timer_setCaptureCompareOutCtl(TIMA1, HW_TIMER_CC_OCTL_INIT_VAL_LOW, HW_TIMER_CC_OCTL_INV_OUT_DISABLED,
                                     HW_TIMER_CC_OCTL_SRC_HIGH, HW_TIMER_CC_0_INDEX);
    EXPECT_EQ(tima1.ccOutput(0).level(), Level::High);
    HW_Timer_setCCPDirection(TIMA1, 0);
    EXPECT_EQ(tima1.ccOutput(0).level(), Level::Floating);
}

} // namespace
} // namespace periphtest
