// The ADC through the peripheral operations: results from the analog sources, conversion
// timing, the trigger policies, the interrupt index and the trigger from the timer's load event.
#include "peripherals_fixture.h"

#include "hal/hw_adc12.h"
#include "hal/hw_timer.h"
#include "hal/regs/adc_regs.h"
#include "platform/platform.h"

#include <cmath>
#include <limits>
#include <vector>

namespace periphtest {
namespace {

namespace ar = regs::adc;

// The flags of the three memories that the standard sequence fills. The mask serves both to enable
// these interrupts and to pick them out of the raw status.
constexpr uint32_t kResultInterrupts = HW_ADC12_INTERRUPT_MEM0_RESULT_LOADED | HW_ADC12_INTERRUPT_MEM1_RESULT_LOADED |
                                       HW_ADC12_INTERRUPT_MEM2_RESULT_LOADED;
// One conversion with the board's settings: 1 MHz sample clock, sample time 1, 12 bits.
constexpr Cycles kConversion = (1 + 12) * 32;

// One run of the interrupt handler: when it began and which index it read.
struct Taken {
    Cycles t;
    HW_ADC12_IIDX index;
};
// The handler is a plain function without arguments, so it reaches the running test's record and
// board through these pointers, which the fixture's constructor sets.
std::vector<Taken>* gTaken = nullptr;
vboard::Board* gBoard = nullptr;
// Reads one index per run, which clears just that interrupt; further pending ones bring the
// handler back. The braces evaluate left to right, so the time is taken before the index read
// spends its bus cycles.
void adcHandler() { gTaken->push_back({gBoard->now(), HW_ADC12_getPendingInterrupt(ADC1)}); }

// Sets up ADC1 in the order the tests rely on: power and clock, the kind of conversion, the
// memories, then finish(), which arms it. A test then triggers it, lets board time pass and reads
// results or flags. The handler is installed here, but it runs only in tests that also enable the
// line in the NVIC.
class AdcTest : public Peripherals {
protected:
    AdcTest() {
        gTaken = &taken;
        gBoard = &board;
        board.setHandler(ADC1_INT_IRQn, adcHandler);
    }
    ~AdcTest() override { gTaken = nullptr; }

    // The reset comes first, so that a test can call this again for each case without settings
    // carried over. The 32 MHz oscillator divided by 32 gives a 1 MHz sample clock, so one ADC
    // clock lasts 32 CPU cycles.
    void powerAndClock() {
        HW_ADC12_reset(ADC1);
        HW_ADC12_enablePower(ADC1);
        const HW_ADC12_ClockConfig clock{HW_ADC12_CLOCK_SYSOSC, HW_ADC12_CLOCK_FREQ_RANGE_24_TO_32,
                                         HW_ADC12_CLOCK_DIVIDE_32};
        HW_ADC12_setClockConfig(ADC1, &clock);
    }
    // Only the input and the trigger mode vary between tests. The trigger mode says what follows
    // this memory's conversion: AUTO_NEXT goes straight on, TRIGGER_NEXT waits for another
    // trigger.
    void memory(HW_ADC12_MEM_IDX idx, HW_ADC12_INPUT_CHAN input, HW_ADC12_TRIGGER_MODE trigger) {
        HW_ADC12_configConversionMem(ADC1, idx, input, HW_ADC12_REFERENCE_VOLTAGE_VDDA,
                                     HW_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0, HW_ADC12_AVERAGING_MODE_DISABLED,
                                     HW_ADC12_BURN_OUT_SOURCE_DISABLED, trigger, HW_ADC12_WINDOWS_COMP_MODE_DISABLED);
    }
    // Old flags are cleared before their interrupts are enabled, so that none of them is reported
    // as new. Enabling conversions comes last because initSeqSample leaves the ADC disarmed and a
    // trigger is to find everything configured. Channel 1 must match the one trigger() publishes
    // on.
    void finish(uint32_t interrupts) {
        HW_ADC12_setSampleTime0(ADC1, 1);
        HW_ADC12_setSampleTime1(ADC1, 1);
        HW_ADC12_setSubscriberChanID(ADC1, 1);
        HW_ADC12_clearInterruptStatus(ADC1, interrupts);
        HW_ADC12_enableInterrupt(ADC1, interrupts);
        HW_ADC12_enableConversions(ADC1);
    }

    // The board configuration's sequence: memories 0, 1, 2 from inputs 1, 2, 0, repeated, each
    // run started by a trigger on event channel 1 (12-bit unsigned results unless given).
    void setUpSequence(HW_ADC12_SAMP_CONV_RES resolution = HW_ADC12_SAMP_CONV_RES_12_BIT,
                       HW_ADC12_SAMP_CONV_DATA_FORMAT format = HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED) {
        powerAndClock();
        HW_ADC12_initSeqSample(ADC1, HW_ADC12_REPEAT_MODE_ENABLED, HW_ADC12_SAMPLING_SOURCE_AUTO,
                               HW_ADC12_TRIG_SRC_EVENT, HW_ADC12_SEQ_START_ADDR_00, HW_ADC12_SEQ_END_ADDR_02,
                               resolution, format);
        memory(HW_ADC12_MEM_IDX_0, HW_ADC12_INPUT_CHAN_1, HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
        memory(HW_ADC12_MEM_IDX_1, HW_ADC12_INPUT_CHAN_2, HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
        // Waiting here makes the repeated sequence stop after three conversions. With AUTO_NEXT it
        // would wrap to memory 0 and run on without a trigger.
        memory(HW_ADC12_MEM_IDX_2, HW_ADC12_INPUT_CHAN_0, HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT);
        finish(kResultInterrupts);
    }

    // Stands in for the timer's event. Publishing is not a bus access, so the run starts exactly
    // at now().
    void trigger() { board.publish(1, board.now()); }
    // The raw flags include those whose interrupt is not enabled, and reading them clears nothing.
    uint32_t ris() { return platform::readReg(regs::kAdc1Base + ar::kRis); }

    std::vector<Taken> taken;
};

TEST_F(AdcTest, ResultsAre12BitCodesOfTheSourceAgainst3V3) {
    struct Case {
        double volts;
        uint16_t code;
    };
    // The code is volts / 3.3 * 4095, rounded: 1.0 V gives 1240.9, so 1241, and 1.65 V gives
    // 2047.5, so 2048. Voltages outside the range stop at 0 or 4095. NaN needs a defined result of
    // its own, since converting it to an integer is undefined in C++.
    const Case cases[] = {{0.0, 0},
                          {1.0, 1241},
                          {1.65, 2048},
                          {3.3, 4095},
                          {4.0, 4095},
                          {-0.5, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    setUpSequence();
    double volts = 0;
    // The source reads volts through a reference, so each pass of the loop changes what the next
    // run samples. The other two inputs keep distinct voltages, which would expose a mix-up
    // between inputs and memories.
    adc.setAnalogSource(1, [&](Cycles) { return volts; });
    adc.setAnalogSource(2, [](Cycles) { return 2.0; });
    adc.setAnalogSource(0, [](Cycles) { return 0.5; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        volts = c.volts;
        trigger();
        // 50 us is 1'600 cycles, enough for the three conversions of 416 cycles each, 1'248 in
        // all.
        runFor(vboard::microseconds(50));
        EXPECT_EQ(HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_0), c.code); // input 1
        EXPECT_EQ(HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_1), 2482u);  // input 2
        EXPECT_EQ(HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_2), 620u);   // input 0
    }
}

TEST_F(AdcTest, ResultsTakeTheResolutionAndDataFormatOfTheSequence) {
    struct Case {
        const char* name;
        HW_ADC12_SAMP_CONV_RES resolution;
        HW_ADC12_SAMP_CONV_DATA_FORMAT format;
        double volts;
        uint16_t code;
    };
    constexpr auto kUnsigned = HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED;
    constexpr auto kSigned = HW_ADC12_SAMP_CONV_DATA_FORMAT_SIGNED;
    // Unsigned codes are right-aligned. Signed ones have half the range subtracted and are shifted
    // to the top of 16 bits: 1.0 V at 8 bits is 77, 77 - 128 = -51, and -51 * 256 is 0xCD00 in
    // two's complement. At 12 bits full scale is 4095 - 2048 = 2047, shifted by 4 to 0x7FF0.
    const Case cases[] = {
        {"10 bits, full scale", HW_ADC12_SAMP_CONV_RES_10_BIT, kUnsigned, 3.3, 1023},
        {"10 bits, half way rounds up", HW_ADC12_SAMP_CONV_RES_10_BIT, kUnsigned, 1.65, 512},
        {"8 bits", HW_ADC12_SAMP_CONV_RES_8_BIT, kUnsigned, 1.0, 77},
        {"12 bits signed, zero volts is the most negative", HW_ADC12_SAMP_CONV_RES_12_BIT, kSigned, 0.0, 0x8000},
        {"12 bits signed, mid scale is zero", HW_ADC12_SAMP_CONV_RES_12_BIT, kSigned, 1.65, 0x0000},
        {"12 bits signed, full scale", HW_ADC12_SAMP_CONV_RES_12_BIT, kSigned, 3.3, 0x7FF0},
        {"8 bits signed, left-aligned", HW_ADC12_SAMP_CONV_RES_8_BIT, kSigned, 1.0, 0xCD00},
    };
    double volts = 0;
    // Set once before the loop: the source belongs to the model and outlasts the ADC reset that
    // each set-up makes.
    adc.setAnalogSource(1, [&](Cycles) { return volts; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpSequence(c.resolution, c.format);
        volts = c.volts;
        trigger();
        runFor(vboard::microseconds(50));
        EXPECT_EQ(HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_0), c.code);
    }
}

TEST_F(AdcTest, DisablingConversionsAbandonsTheOneInProgress) {
    setUpSequence();
    adc.setAnalogSource(1, [](Cycles) { return 1.0; });
    trigger();
    // 208 of the 416 cycles: the input has been sampled, but the result is not there yet.
    runFor(kConversion / 2);
    const uint32_t status = regs::kAdc1Base + ar::kStatus;
    EXPECT_NE(platform::readReg(status) & ar::kStatusBusy, 0u);
    const uint32_t ctl0 = platform::readReg(regs::kAdc1Base + ar::kCtl0);
    // Writing back the value just read with one bit cleared disarms the ADC and leaves its other
    // settings for the restart below.
    platform::writeReg(regs::kAdc1Base + ar::kCtl0, ctl0 & ~ar::kEnc);
    EXPECT_EQ(platform::readReg(status) & ar::kStatusBusy, 0u);
    // Long enough for the abandoned run to have finished, so a completion that was still scheduled
    // would show in the count and the flags.
    runFor(vboard::microseconds(50));
    EXPECT_EQ(adc.conversions(), 0u);
    EXPECT_EQ(ris() & kResultInterrupts, 0u);
    // Enabled again, the next trigger starts the run from its first memory.
    HW_ADC12_enableConversions(ADC1);
    trigger();
    runFor(vboard::microseconds(50));
    // A count of 3 shows that the run began again at memory 0.
    EXPECT_EQ(adc.conversions(), 3u); // the whole run, memories 0 to 2
    EXPECT_EQ(HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_0), 1241u);
}

TEST_F(AdcTest, ASequenceSetUpAgainWhileArmedStartsAtItsNewFirstMemory) {
    setUpSequence(); // armed at memory 0
    adc.setAnalogSource(1, [](Cycles) { return 1.0; });
    adc.setAnalogSource(2, [](Cycles) { return 2.0; });
    // The new sequence covers memories 1 and 2 while the old one still waits at memory 0.
    HW_ADC12_initSeqSample(ADC1, HW_ADC12_REPEAT_MODE_ENABLED, HW_ADC12_SAMPLING_SOURCE_AUTO, HW_ADC12_TRIG_SRC_EVENT,
                           HW_ADC12_SEQ_START_ADDR_01, HW_ADC12_SEQ_END_ADDR_02, HW_ADC12_SAMP_CONV_RES_12_BIT,
                           HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
    EXPECT_EQ(platform::readReg(regs::kAdc1Base + ar::kCtl0) & ar::kEnc, 0u) << "disarmed while it changes";
    HW_ADC12_enableConversions(ADC1);
    trigger();
    runFor(vboard::microseconds(50));
    // Had the old position survived, memory 0 would have been converted as well and its flag set.
    EXPECT_EQ(adc.conversions(), 2u); // memories 1 and 2
    EXPECT_EQ(ris() & kResultInterrupts, HW_ADC12_INTERRUPT_MEM1_RESULT_LOADED | HW_ADC12_INTERRUPT_MEM2_RESULT_LOADED);
    EXPECT_EQ(HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_1), 2482u);
}

TEST_F(AdcTest, EachResultRaisesOneInterruptAfterItsConversionTime) {
    setUpSequence();
    __NVIC_EnableIRQ(ADC1_INT_IRQn);
    std::vector<Cycles> sampledAt;
    // Records when the model samples input 1, which memory 0 alone converts.
    adc.setAnalogSource(1, [&](Cycles t) {
        sampledAt.push_back(t);
        return 1.0;
    });
    const Cycles t = board.now();
    trigger();
    // 200 us would hold five whole runs, so exactly three interrupts also show that the sequence
    // does not restart by itself.
    runFor(vboard::microseconds(200));
    ASSERT_EQ(taken.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // The conversions follow one another without a gap, so with 15 cycles of exception entry
        // the handler starts at t + 431, t + 847 and t + 1'263. The time it takes itself does not
        // delay the next result.
        EXPECT_EQ(taken[k].t, t + (k + 1) * kConversion + 15) << k; // + exception entry
        EXPECT_EQ(taken[k].index, static_cast<HW_ADC12_IIDX>(HW_ADC12_IIDX_MEM0_RESULT_LOADED + k)) << k;
    }
    // The input is sampled at the end of its sample time; memory 2 waits for the next trigger.
    EXPECT_EQ(sampledAt, (std::vector<Cycles>{t + 32}));
    EXPECT_EQ(adc.conversions(), 3u);
    EXPECT_EQ(ris() & kResultInterrupts, 0u); // each one cleared by its index read
}

TEST_F(AdcTest, InterruptIndexGivesTheHighestPriorityFirstAndClearsIt) {
    // The line stays disabled in the NVIC, otherwise the handler would read the indexes before the
    // test does.
    setUpSequence();
    HW_ADC12_enableInterrupt(ADC1, HW_ADC12_INTERRUPT_OVERFLOW | HW_ADC12_INTERRUPT_TRIG_OVERFLOW);
    trigger();
    // 100 cycles are well within the first conversion's 416, so the next trigger finds the ADC
    // busy.
    runFor(100);
    trigger(); // while memory 0 converts: trigger overflow
    runFor(vboard::microseconds(50));
    trigger(); // three new results over three unread ones: overflow
    runFor(vboard::microseconds(50));
    (void)HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_3); // never loaded: underflow, not enabled
    const uint32_t pending = ris();
    EXPECT_EQ(pending, HW_ADC12_INTERRUPT_OVERFLOW | HW_ADC12_INTERRUPT_TRIG_OVERFLOW | HW_ADC12_INTERRUPT_UNDERFLOW |
                           kResultInterrupts);

    // Two reads without an interrupt end the list, to show that an index read with nothing left to
    // report changes nothing.
    const HW_ADC12_IIDX order[] = {HW_ADC12_IIDX_OVERFLOW,
                                   HW_ADC12_IIDX_TRIG_OVERFLOW,
                                   HW_ADC12_IIDX_MEM0_RESULT_LOADED,
                                   HW_ADC12_IIDX_MEM1_RESULT_LOADED,
                                   HW_ADC12_IIDX_MEM2_RESULT_LOADED,
                                   HW_ADC12_IIDX_NO_INT,
                                   HW_ADC12_IIDX_NO_INT};
    uint32_t left = pending;
    for (HW_ADC12_IIDX expected : order) {
        EXPECT_EQ(HW_ADC12_getPendingInterrupt(ADC1), expected);
        // An index is one more than the bit number of its flag, so index n clears bit n - 1. Index
        // NO_INT stands for no flag and must be kept out of the shift.
        if (expected != HW_ADC12_IIDX_NO_INT) left &= ~(1u << (expected - 1));
        EXPECT_EQ(ris(), left);
    }
    EXPECT_EQ(ris(), HW_ADC12_INTERRUPT_UNDERFLOW); // masked: never reported, never cleared by the index
}

TEST_F(AdcTest, AnInterruptLeftPendingIsTakenAgainAfterTheHandler) {
    setUpSequence();
    trigger();
    runFor(vboard::microseconds(50)); // three results pending, line off
    __NVIC_EnableIRQ(ADC1_INT_IRQn);  // taken at once, once per result
    // No time is run after the enable, so all three entries happened within that call. The handler
    // clears one result per entry, and the line stays pending until the last is gone.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].index, HW_ADC12_IIDX_MEM0_RESULT_LOADED);
    EXPECT_EQ(taken[1].index, HW_ADC12_IIDX_MEM1_RESULT_LOADED);
    EXPECT_EQ(taken[2].index, HW_ADC12_IIDX_MEM2_RESULT_LOADED);
}

TEST_F(AdcTest, TimerLoadEventStartsASequenceOncePerPeriod) {
    setUpSequence();
    __NVIC_EnableIRQ(ADC1_INT_IRQn);
    // TIMA0 as the board configuration sets it up: 20 kHz, its load event on channel 1.
    HW_Timer_reset(TIMA0);
    HW_Timer_enablePower(TIMA0);
    // The 32 MHz bus clock divided by 2 counts at 16 MHz, so a period of 800 counts is 50 us or
    // 1'600 CPU cycles.
    const HW_Timer_ClockConfig clock{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
    HW_Timer_setClockConfig(TIMA0, &clock);
    const HW_TimerA_PWMConfig config{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, true, HW_TIMER_START};
    HW_TimerA_initPWMMode(TIMA0, &config);
    HW_Timer_enableClock(TIMA0);
    // The counter runs from here. The event is routed only afterwards, which is early enough
    // because the first load event comes 800 cycles later.
    const Cycles t0 = board.now();
    HW_Timer_enableEvent(TIMA0, HW_TIMER_EVENT_ROUTE_1, HW_TIMER_EVENT_LOAD_EVENT);
    HW_Timer_setPublisherChanID(TIMA0, HW_TIMER_PUBLISHER_INDEX_0, 1);

    // The tenth load is at t0 + 15'200 and its last interrupt 1'263 cycles later, at t0 + 16'463.
    // The eleventh load falls on the end time t0 + 16'800, too late for any result of its run.
    board.advanceIdle(t0 + 10 * 1600 + 800); // ten load events, the eleventh just starting
    ASSERT_EQ(taken.size(), 30u);
    EXPECT_EQ(adc.conversions(), 30u);
    for (size_t n = 0; n < 10; ++n) {
        // The first load comes after half a period, 400 counts, and then one every 800; each count
        // is 2 CPU cycles.
        const Cycles load = t0 + (400 + 800 * n) * 2;
        for (size_t k = 0; k < 3; ++k) {
            const Taken& e = taken[3 * n + k];
            EXPECT_EQ(e.t, load + (k + 1) * kConversion + 15) << "period " << n << " memory " << k;
            EXPECT_EQ(e.index, static_cast<HW_ADC12_IIDX>(HW_ADC12_IIDX_MEM0_RESULT_LOADED + k));
        }
    }
    // A run takes 1'248 of the 1'600 cycles between triggers.
    EXPECT_EQ(ris() & HW_ADC12_INTERRUPT_TRIG_OVERFLOW, 0u); // each run ends before the next trigger
}

TEST_F(AdcTest, TriggerPolicyOfTheMemoriesDecidesWhatATriggerStarts) {
    struct Case {
        const char* name;
        bool sequence;
        bool repeat;
        HW_ADC12_SEQ_END_ADDR end;
        HW_ADC12_TRIGGER_MODE lastTrigger;
        int triggers;         // one every 50 us
        uint64_t conversions; // after 200 us
        bool enabledAfter;
    };
    // The run that continues by itself finishes one conversion every 416 cycles, so 200 us hold
    // 6'400 / 416 = 15 whole ones. The two kinds without repeat disarm the ADC when they finish,
    // and their later triggers start nothing.
    const Case cases[] = {
        {"repeated single, trigger next: one per trigger", false, true, HW_ADC12_SEQ_END_ADDR_00,
         HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT, 4, 4, true},
        {"repeated sequence of memory 0, no new trigger: runs on", true, true, HW_ADC12_SEQ_END_ADDR_00,
         HW_ADC12_TRIGGER_MODE_AUTO_NEXT, 1, 200 * 32 / kConversion, true},
        {"single: one, then disabled", false, false, HW_ADC12_SEQ_END_ADDR_00, HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT, 4, 1,
         false},
        {"sequence 0-2: three, then disabled", true, false, HW_ADC12_SEQ_END_ADDR_02, HW_ADC12_TRIGGER_MODE_AUTO_NEXT,
         4, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset inside also stops the sequence that the previous case may have left running.
        powerAndClock();
        const HW_ADC12_REPEAT_MODE repeat = c.repeat ? HW_ADC12_REPEAT_MODE_ENABLED : HW_ADC12_REPEAT_MODE_DISABLED;
        if (c.sequence) {
            HW_ADC12_initSeqSample(ADC1, repeat, HW_ADC12_SAMPLING_SOURCE_AUTO, HW_ADC12_TRIG_SRC_EVENT,
                                   HW_ADC12_SEQ_START_ADDR_00, c.end, HW_ADC12_SAMP_CONV_RES_12_BIT,
                                   HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
        } else {
            HW_ADC12_initSingleSample(ADC1, repeat, HW_ADC12_SAMPLING_SOURCE_AUTO, HW_ADC12_TRIG_SRC_EVENT,
                                      HW_ADC12_SAMP_CONV_RES_12_BIT, HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
        }
        // Memory 0 gets the policy under test only if it is the last one converted; in the longer
        // sequence it must go straight on to memory 1.
        memory(HW_ADC12_MEM_IDX_0, HW_ADC12_INPUT_CHAN_1,
               c.end == HW_ADC12_SEQ_END_ADDR_00 ? c.lastTrigger : HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
        memory(HW_ADC12_MEM_IDX_1, HW_ADC12_INPUT_CHAN_2, HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
        memory(HW_ADC12_MEM_IDX_2, HW_ADC12_INPUT_CHAN_0, c.lastTrigger);
        finish(HW_ADC12_INTERRUPT_MEM0_RESULT_LOADED);
        // The counter runs on from case to case, so each case compares a difference.
        const uint64_t before = adc.conversions();
        const Cycles start = board.now();
        for (int i = 0; i < c.triggers; ++i) {
            // Times are counted from the common start, so the cycles spent in between do not add
            // up. The last of four triggers comes at 150 us and leaves 50 us for its conversion.
            board.advanceIdle(start + static_cast<Cycles>(i) * vboard::microseconds(50));
            trigger();
        }
        board.advanceIdle(start + vboard::microseconds(200));
        EXPECT_EQ(adc.conversions() - before, c.conversions);
        EXPECT_EQ((platform::readReg(regs::kAdc1Base + ar::kCtl0) & ar::kEnc) != 0, c.enabledAfter);
    }
}

TEST_F(AdcTest, TriggersOnOtherChannelsOrInSoftwareModeAreIgnored) {
    setUpSequence();
    // finish() subscribed the ADC to channel 1, so an event on channel 2 must not reach it.
    board.publish(2, board.now());
    runFor(vboard::microseconds(50));
    EXPECT_EQ(adc.conversions(), 0u);
    // Software trigger mode: the event does nothing, the start bit starts the run.
    platform::writeReg(regs::kAdc1Base + ar::kCtl1, ar::kConseqRepeatSequence);
    trigger();
    runFor(vboard::microseconds(50));
    EXPECT_EQ(adc.conversions(), 0u);
    platform::writeReg(regs::kAdc1Base + ar::kCtl1, ar::kConseqRepeatSequence | ar::kStartConv);
    // The sequence is a repeating one, yet it stops after three conversions because memory 2 still
    // waits for a new trigger.
    runFor(vboard::microseconds(50));
    EXPECT_EQ(adc.conversions(), 3u);
}

} // namespace
} // namespace periphtest
