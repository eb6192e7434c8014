// Power enable and reset of the timer, SPI and ADC blocks, and the operations on an empty handle.
#include "peripherals_fixture.h"

#include "hal/hw_adc12.h"
#include "hal/hw_spi.h"
#include "hal/hw_timer.h"
#include "hal/regs/adc_regs.h"
#include "hal/regs/spi_regs.h"
#include "hal/regs/timer_regs.h"
#include "platform/platform.h"

namespace periphtest {
namespace {

// Checks how the timer, SPI and ADC models behave when unpowered, reset or addressed wrongly. A
// table of registers drives the first two tests, which use raw reads and writes to show what power
// and reset do to stored values. The third test starts one block of each kind through the HW_
// operations and resets them in mid-activity. The last two compare the board's access count before
// and after calls with an empty handle or an out-of-range index, so even a stray read would show.
struct RegisterCase {
    const char* name;
    uint32_t base;
    uint32_t offset;
    uint32_t value;
    // What a read gives after writing `value`; bits the register does not hold are dropped, so
    // 0x12345 written to CC3 reads back as 0x2345. It must not be 0, since the tests take 0 to
    // mean that the value was lost.
    uint32_t readBack;
};

// A few registers of each block, with the value a write leaves.
const RegisterCase kRegisters[] = {
    {"TIMA0 LOAD", regs::kTimA0Base, regs::timer::kLoad, 0xFF000190, 0x190},
    {"TIMA1 CC3", regs::kTimA1Base, regs::timer::cc(3), 0x12345, 0x2345},
    {"TIMG0 IMASK", regs::kTimG0Base, regs::timer::kImask, 0xFFFFFFFF, regs::timer::kEventMask},
    {"TIMG8 CLKSEL", regs::kTimG8Base, regs::timer::kClkSel, regs::timer::kClkSelBusclk, regs::timer::kClkSelBusclk},
    {"SPI1 CTL0", regs::kSpi1Base, regs::spi::kCtl0, 0xFFFFFFFF, regs::spi::kCtl0Mask},
    {"SPI1 CLKCTL", regs::kSpi1Base, regs::spi::kClkCtl, 159, 159},
    {"ADC1 MEMCTL2", regs::kAdc1Base, regs::adc::memCtl(2), 0x01000000, 0x01000000},
    {"ADC1 SCOMP1", regs::kAdc1Base, regs::adc::kScomp1, 7, 7},
    {"ADC1 IMASK", regs::kAdc1Base, regs::adc::kImask, 0x700, 0x700},
};

class PowerResetTest : public Peripherals {
protected:
    // Goes straight to the bus address, so the result does not depend on any check inside the HW_
    // operations.
    uint32_t rd(uint32_t base, uint32_t offset) { return platform::readReg(base + offset); }
    void wr(uint32_t base, uint32_t offset, uint32_t value) { platform::writeReg(base + offset, value); }
};

// Each row runs a full cycle: write unpowered, power up, write again, then power off and on.
TEST_F(PowerResetTest, UnpoweredBlocksReadZeroAndIgnoreWrites) {
    for (const auto& c : kRegisters) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rd(c.base, regs::kPwrEnOffset), 0u); // unpowered from power-on
        wr(c.base, c.offset, c.value);
        EXPECT_EQ(rd(c.base, c.offset), 0u);
        wr(c.base, regs::kPwrEnOffset, regs::kPwrEnEnable);
        EXPECT_EQ(rd(c.base, c.offset), 0u) << "the write before power-up was kept";
        wr(c.base, c.offset, c.value);
        EXPECT_EQ(rd(c.base, c.offset), c.readBack);
        // Power off loses the state.
        wr(c.base, regs::kPwrEnOffset, 0);
        wr(c.base, regs::kPwrEnOffset, regs::kPwrEnEnable);
        EXPECT_EQ(rd(c.base, c.offset), 0u);
        // Later rows reuse the same blocks (SPI1 has two, ADC1 three) and begin by expecting the
        // power to be off.
        wr(c.base, regs::kPwrEnOffset, 0);
    }
}

// Power stays on between rows, as reset must not clear it; every register in the table has a reset
// value of 0.
TEST_F(PowerResetTest, ResetRestoresResetValuesAndKeepsPower) {
    for (const auto& c : kRegisters) {
        SCOPED_TRACE(c.name);
        wr(c.base, regs::kPwrEnOffset, regs::kPwrEnEnable);
        wr(c.base, c.offset, c.value);
        ASSERT_EQ(rd(c.base, c.offset), c.readBack);
        wr(c.base, regs::kRstCtlOffset, 0); // bit 0 clear: no reset
        EXPECT_EQ(rd(c.base, c.offset), c.readBack);
        wr(c.base, regs::kRstCtlOffset, regs::kRstCtlReset);
        EXPECT_EQ(rd(c.base, c.offset), 0u);
        EXPECT_EQ(rd(c.base, regs::kPwrEnOffset), regs::kPwrEnEnable);
    }
}

TEST_F(PowerResetTest, ResetStopsRunningBlocks) {
    // A timer driving its pin, an SPI transfer under way, an ADC converting on its own.
    HW_Timer_enablePower(TIMA0);
    const HW_Timer_ClockConfig tclock{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
    HW_Timer_setClockConfig(TIMA0, &tclock);
    const HW_TimerA_PWMConfig tconfig{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, false, HW_TIMER_START};
    HW_TimerA_initPWMMode(TIMA0, &tconfig);
    HW_Timer_setCaptureCompareValue(TIMA0, 200, HW_TIMER_CC_0_INDEX);
    HW_Timer_setCCPDirection(TIMA0, HW_TIMER_CC0_OUTPUT);
    HW_Timer_enableClock(TIMA0);

    HW_SPI_enablePower(SPI1);
    const HW_SPI_ClockConfig sclock{HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1};
    HW_SPI_setClockConfig(SPI1, &sclock);
    const HW_SPI_Config sconfig{HW_SPI_MODE_CONTROLLER, HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, HW_SPI_PARITY_NONE,
                                HW_SPI_DATA_SIZE_8,     HW_SPI_BIT_ORDER_MSB_FIRST,          HW_SPI_CHIP_SELECT_0};
    HW_SPI_init(SPI1, &sconfig);
    // Half a bit is 160 CPU cycles at this divider, so the 16 clock edges of one byte take 2560
    // cycles.
    HW_SPI_setBitRateSerialClockDivider(SPI1, 159);
    HW_SPI_enable(SPI1);
    HW_SPI_transmitData8(SPI1, 0xAA);
    HW_SPI_transmitData8(SPI1, 0x55);

    HW_ADC12_enablePower(ADC1);
    HW_ADC12_initSeqSample(ADC1, HW_ADC12_REPEAT_MODE_ENABLED, HW_ADC12_SAMPLING_SOURCE_AUTO, HW_ADC12_TRIG_SRC_EVENT,
                           HW_ADC12_SEQ_START_ADDR_00, HW_ADC12_SEQ_END_ADDR_00, HW_ADC12_SAMP_CONV_RES_12_BIT,
                           HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
    HW_ADC12_setSubscriberChanID(ADC1, 1);
    HW_ADC12_enableConversions(ADC1);
    // The ADC subscribes to channel 1 and must be enabled before this event arrives; in repeat
    // mode the single event keeps it converting.
    board.publish(1, board.now());

    // Long enough for all three to be active, yet short of the 2560 cycles of the first SPI byte.
    runFor(2000);
    // Without these preconditions the checks after the reset would also pass on blocks that had
    // never started.
    ASSERT_TRUE(tima0.counting());
    ASSERT_TRUE(HW_SPI_isBusy(SPI1));
    ASSERT_EQ(spi.cs(0).level(), Level::Low);
    ASSERT_TRUE(adc.converting());

    HW_Timer_reset(TIMA0);
    HW_SPI_reset(SPI1);
    HW_ADC12_reset(ADC1);
    EXPECT_FALSE(tima0.counting());
    EXPECT_EQ(tima0.counter(board.now()), 0u);
    EXPECT_EQ(tima0.ccOutput(0).level(), Level::Floating);
    EXPECT_FALSE(HW_SPI_isBusy(SPI1));
    EXPECT_TRUE(HW_SPI_isRXFIFOEmpty(SPI1));
    EXPECT_EQ(spi.sclk().level(), Level::Floating); // not the controller any more
    EXPECT_FALSE(adc.converting());
    // Taken after the reset, so only conversions finished later could change it.
    const uint64_t conversions = adc.conversions();
    // 32,000 cycles at 32 MHz, well beyond what was left of the two-byte transfer.
    runFor(vboard::milliseconds(1));
    EXPECT_EQ(adc.conversions(), conversions);
    // kNever means the block has no event scheduled, so nothing from before the reset can still
    // fire.
    EXPECT_EQ(tima0.nextEvent(), vboard::kNever);
    EXPECT_EQ(spi.nextEvent(), vboard::kNever);
    EXPECT_EQ(adc.nextEvent(), vboard::kNever);
}

// A default-constructed handle names no block: setters do nothing and getters return 0, false or
// the no-interrupt code.
TEST_F(PowerResetTest, OperationsOnTheEmptyHandleTouchNothing) {
    const uint64_t accesses = board.accessCount();
    HW_Timer_enablePower(GPTIMER_Regs{});
    HW_Timer_setLoadValue(GPTIMER_Regs{}, 400);
    HW_Timer_setCaptureCompareValue(GPTIMER_Regs{}, 200, HW_TIMER_CC_0_INDEX);
    HW_Timer_enableInterrupt(GPTIMER_Regs{}, HW_TIMER_INTERRUPT_ZERO_EVENT);
    EXPECT_EQ(HW_Timer_getLoadValue(GPTIMER_Regs{}), 0u);
    HW_SPI_transmitData8(SPI_Regs{}, 1);
    HW_SPI_setChipSelect(SPI_Regs{}, HW_SPI_CHIP_SELECT_1);
    EXPECT_FALSE(HW_SPI_isBusy(SPI_Regs{}));
    HW_ADC12_enableConversions(ADC12_Regs{});
    EXPECT_EQ(HW_ADC12_getPendingInterrupt(ADC12_Regs{}), HW_ADC12_IIDX_NO_INT);
    EXPECT_EQ(HW_ADC12_getMemResult(ADC12_Regs{}, HW_ADC12_MEM_IDX_0), 0u);
    EXPECT_EQ(board.accessCount(), accesses);
}

TEST_F(PowerResetTest, CompareUnitsAndMemoriesOutOfRangeAreNotWritten) {
    // Both blocks are powered first, so an ignored call cannot be put down to missing power.
    HW_Timer_enablePower(TIMA0);
    HW_ADC12_enablePower(ADC1);
    // Read after the power writes, which count as accesses themselves.
    const uint64_t accesses = board.accessCount();
    // The casts force indices the enums do not name; 6 and 7 lie past the compare units, and 12
    // past the conversion memories.
    HW_Timer_setCaptureCompareValue(TIMA0, 200, static_cast<HW_TIMER_CC_INDEX>(6));
    HW_Timer_setCaptCompUpdateMethod(TIMA0, HW_TIMER_CC_UPDATE_METHOD_ZERO_EVENT, static_cast<HW_TIMER_CC_INDEX>(7));
    HW_ADC12_configConversionMem(ADC1, static_cast<HW_ADC12_MEM_IDX>(12), 1, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(HW_ADC12_getMemResult(ADC1, static_cast<HW_ADC12_MEM_IDX>(12)), 0u);
    EXPECT_EQ(board.accessCount(), accesses);
}

} // namespace
} // namespace periphtest
