// The microcontroller aggregate: every block answers at its base address, and the pin
// multiplexer carries the real timer and SPI signals to the pads that the firmware selects.
#include "hal/hw_gpio.h"
#include "hal/hw_mathacl.h"
#include "hal/hw_spi.h"
#include "hal/hw_timer.h"
#include "mcu_fixture.h"
#include "platform/platform.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using vboard::Cycles;
using vboard::Level;
using vboard::Mcu;
using vboard::Signal;

// Checks the simulated microcontroller from two sides: set-up goes in through bus writes or HW_
// calls, and results are read from the block models and from the nets behind signals and pads. The
// first test switches blocks on one at a time to show that each address reaches one model. The
// parameterized tests start a peripheral, select it in the pin multiplexer and record edges with
// net listeners. Simulated time moves only as the test accesses registers or advances the board,
// so listeners must be attached before the traffic they are to record.
struct BlockCase {
    const char* name;
    uint32_t base;
    std::function<bool(Mcu&)> powered;
};

using McuBlocks = mcutest::McuTest;

TEST_F(McuBlocks, EachBlockAnswersAtItsOwnBaseAddress) {
    const std::vector<BlockCase> blocks{
        {"GPIOA", regs::kGpioABase, [](Mcu& m) { return m.gpioA().powered(); }},
        {"GPIOB", regs::kGpioBBase, [](Mcu& m) { return m.gpioB().powered(); }},
        {"TIMA0", regs::kTimA0Base, [](Mcu& m) { return m.tima0().powered(); }},
        {"TIMA1", regs::kTimA1Base, [](Mcu& m) { return m.tima1().powered(); }},
        {"TIMG0", regs::kTimG0Base, [](Mcu& m) { return m.timg0().powered(); }},
        {"TIMG8", regs::kTimG8Base, [](Mcu& m) { return m.timg8().powered(); }},
        {"SPI1", regs::kSpi1Base, [](Mcu& m) { return m.spi1().powered(); }},
        {"ADC1", regs::kAdc1Base, [](Mcu& m) { return m.adc1().powered(); }},
        {"MATHACL", regs::kMathAclBase, [](Mcu& m) { return m.mathacl().powered(); }},
    };
    // Power builds up through the table: after step i exactly the blocks 0 to i may be on. At i =
    // 2 that is GPIOA, GPIOB and TIMA0, with the other six still off. A base address that reached
    // the wrong model, or two models at once, would break the pattern at that step.
    for (size_t i = 0; i < blocks.size(); ++i) {
        board.write32(blocks[i].base + regs::kPwrEnOffset, regs::kPwrEnEnable);
        for (size_t j = 0; j < blocks.size(); ++j) {
            EXPECT_EQ(blocks[j].powered(mcu), j <= i) << blocks[i].name << " powered, looking at " << blocks[j].name;
        }
    }
    EXPECT_EQ(mcu.timg0().irqLine(), TIMG0_INT_IRQn);
    EXPECT_EQ(mcu.tima0().kind(), vboard::Timer::Kind::A);
    EXPECT_EQ(mcu.timg8().kind(), vboard::Timer::Kind::G);
    EXPECT_THROW(board.read32(regs::kMathAclBase + regs::kBlockSize), vboard::BusError) << "nothing behind the map";
}

// A timer compare output in PWM on the pad of each of its slot functions.
struct TimerPin {
    // Becomes the suffix of the generated test name, so it must be unique in the list and use only
    // letters, digits and underscores.
    const char* name;
    GPTIMER_Regs timer;
    HW_TIMER_CC_INDEX unit;
    // The multiplexer is programmed by slot, while the test watches the pad by port and pin, so
    // the two have to describe the same pad.
    IOMUX_PINCM slot;
    uint32_t function;
    Signal signal;
    char port;
    int pin;
};

class TimerPins : public mcutest::McuTest, public ::testing::WithParamInterface<TimerPin> {
protected:
    // Leaves the timer running in centre-aligned PWM with a compare value of 100. A period of 800
    // counts lasts 50 microseconds here, which means a 16 MHz count rate after the divide by 2.
    void startPwm(GPTIMER_Regs timer, HW_TIMER_CC_INDEX unit) {
        HW_Timer_enablePower(timer);
        const HW_Timer_ClockConfig clock{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
        HW_Timer_setClockConfig(timer, &clock);
        const HW_TimerA_PWMConfig pwmA{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, true, HW_TIMER_START};
        const HW_Timer_PWMConfig pwmG{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, HW_TIMER_START};
        // The A timers take their own configuration type, with one more field. Period and counting
        // mode are the same in both, so the expected number of edges does not depend on the kind
        // of timer.
        if (timer == TIMA0 || timer == TIMA1) {
            HW_TimerA_initPWMMode(timer, &pwmA);
        } else {
            HW_Timer_initPWMMode(timer, &pwmG);
        }
        HW_Timer_setCaptureCompareValue(timer, 100, unit);
        HW_Timer_setCaptureCompareOutCtl(timer, HW_TIMER_CC_OCTL_INIT_VAL_LOW, HW_TIMER_CC_OCTL_INV_OUT_DISABLED,
                                         HW_TIMER_CC_OCTL_SRC_FUNCVAL, unit);
        HW_Timer_setCaptCompUpdateMethod(timer, HW_TIMER_CC_UPDATE_METHOD_IMMEDIATE, unit);
        HW_Timer_enableClock(timer);
        // The direction call takes a mask with one bit per compare unit, so the index is turned
        // into a bit: index 2 gives 0x4.
        HW_Timer_setCCPDirection(timer, 1u << unit);
    }
};

TEST_P(TimerPins, ThePadCarriesTheCompareOutput) {
    const TimerPin& c = GetParam();
    HW_GPIO_enablePower(GPIOA);
    startPwm(c.timer, c.unit);
    vboard::Net& out = mcu.signal(c.signal);
    vboard::Net& pad = mcu.pad(c.port, c.pin);
    ASSERT_NE(out.level(), Level::Floating) << "the timer drives its output";
    EXPECT_EQ(pad.level(), Level::Floating) << "not before the slot selects it";

    // The slot is selected before the listeners start. Otherwise the pad's step from floating to
    // the driven level would be recorded as an edge that the timer's own output never had.
    HW_GPIO_initPeripheralOutputFunction(c.slot, c.function);
    std::vector<std::pair<Cycles, Level>> outEdges, padEdges;
    out.listen([&](Cycles t, Level l) { outEdges.emplace_back(t, l); });
    pad.listen([&](Cycles t, Level l) { padEdges.emplace_back(t, l); });
    board.advanceIdle(board.now() + vboard::microseconds(500)); // ten periods
    // Two edges in each of ten periods make 20. The lower bound also keeps two empty recordings
    // from passing as equal.
    EXPECT_GE(padEdges.size(), 20u);
    EXPECT_EQ(padEdges, outEdges) << "every edge, at its time";
}

INSTANTIATE_TEST_SUITE_P(
    All, TimerPins,
    ::testing::Values(
        TimerPin{"TIMA0cc0_PA8", TIMA0, HW_TIMER_CC_0_INDEX, IOMUX_PINCM19, 5, Signal::TimA0Cc0, 'A', 8},
        TimerPin{"TIMA0cc1_PA3", TIMA0, HW_TIMER_CC_1_INDEX, IOMUX_PINCM8, 8, Signal::TimA0Cc1, 'A', 3},
        TimerPin{"TIMA0cc2_PA15", TIMA0, HW_TIMER_CC_2_INDEX, IOMUX_PINCM37, 8, Signal::TimA0Cc2, 'A', 15},
        TimerPin{"TIMA0cc3_PA28", TIMA0, HW_TIMER_CC_3_INDEX, IOMUX_PINCM3, 4, Signal::TimA0Cc3, 'A', 28},
        TimerPin{"TIMG8cc0_PA3", TIMG8, HW_TIMER_CC_0_INDEX, IOMUX_PINCM8, 2, Signal::TimG8Cc0, 'A', 3},
        TimerPin{"TIMA1cc0_PA15", TIMA1, HW_TIMER_CC_0_INDEX, IOMUX_PINCM37, 5, Signal::TimA1Cc0, 'A', 15},
        TimerPin{"TIMG0cc0_PA12", TIMG0, HW_TIMER_CC_0_INDEX, IOMUX_PINCM34, 4, Signal::TimG0Cc0, 'A', 12}),
    [](const auto& p) { return std::string(p.param.name); });

// One byte over the SPI pads, with the chip select on PB6 (hardware) or on PA2 (PB6 then being
// a plain GPIO line held high).
struct SpiPins {
    const char* name;
    bool alternateChipSelect;
};

class SpiPads : public mcutest::McuTest, public ::testing::WithParamInterface<SpiPins> {};

TEST_P(SpiPads, AByteGoesOutAndComesInThroughThePads) {
    const bool alternate = GetParam().alternateChipSelect;
    HW_GPIO_enablePower(GPIOA);
    HW_GPIO_enablePower(GPIOB);
    HW_SPI_enablePower(SPI1);
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM26, 3);
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM25, 3);
    HW_GPIO_initPeripheralInputFunction(IOMUX_PINCM24, 3);
    if (alternate) {
        HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM7, 5);
        HW_GPIO_initDigitalOutput(IOMUX_PINCM23);
        // The output value is set before the output is enabled. A powered port starts with its
        // data bits at 0, so the other order would pull PB6 low for a moment.
        HW_GPIO_setPins(GPIOB, 1u << 6);
        HW_GPIO_enableOutput(GPIOB, 1u << 6);
    } else {
        HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM23, 3);
    }
    const HW_SPI_ClockConfig clock{HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1};
    const HW_SPI_Config config{HW_SPI_MODE_CONTROLLER, HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, HW_SPI_PARITY_NONE,
                               HW_SPI_DATA_SIZE_8,     HW_SPI_BIT_ORDER_MSB_FIRST,          HW_SPI_CHIP_SELECT_0};
    HW_SPI_setClockConfig(SPI1, &clock);
    HW_SPI_init(SPI1, &config);
    HW_SPI_setBitRateSerialClockDivider(SPI1, 7);
    HW_SPI_enable(SPI1);

    vboard::Net& sclk = mcu.pad('B', 9);
    vboard::Net& pico = mcu.pad('B', 8);
    vboard::Net& poci = mcu.pad('B', 7);
    vboard::Net& cs = alternate ? mcu.pad('A', 2) : mcu.pad('B', 6);
    ASSERT_EQ(sclk.level(), Level::Low) << "clock idles low";
    ASSERT_EQ(cs.level(), Level::High);

    // The board side answers 0x3C, one bit per rising edge, and samples data out at the falling
    // edge (mode 1).
    const uint8_t answer = 0x3C;
    int bit = 0;
    uint32_t seen = 0;
    int csEdges = 0;
    poci.driveExternal(board.now(), (answer & 0x80) ? Level::High : Level::Low);
    // Plays the device on the other end of the bus. The bit index moves on at the falling edge, so
    // the next rising edge presents the next answer bit: for 0x3C, index 0 gives low and index 2
    // gives high, since 0x3C shifted left by 2 is 0xF0.
    sclk.listen([&](Cycles t, Level l) {
        if (l == Level::High && bit < 8) {
            poci.driveExternal(t, ((answer << bit) & 0x80) ? Level::High : Level::Low);
        } else if (l == Level::Low) {
            // Collects the bits most significant first. For 0xA5 the value grows 1, 2, 5, 0xA,
            // 0x14, 0x29, 0x52, 0xA5. Nothing is masked off, so a ninth clock pulse would shift
            // the result and fail the comparison.
            seen = (seen << 1) | (pico.high() ? 1u : 0u);
            ++bit;
        }
    });
    cs.listen([&](Cycles, Level) { ++csEdges; });
    // With the hardware chip select this is the same net as cs, and its count is not checked. It
    // matters when PA2 is the select and PB6 must stay still.
    vboard::Net& pb6 = mcu.pad('B', 6);
    int pb6Edges = 0;
    pb6.listen([&](Cycles, Level) { ++pb6Edges; });

    HW_SPI_transmitData8(SPI1, 0xA5);
    // The empty body is enough: each poll is a register access, which moves simulated time on and
    // lets the transfer proceed.
    while (HW_SPI_isBusy(SPI1)) {
    }
    EXPECT_EQ(seen, 0xA5u);
    // The select falls once and rises once around the byte. A release in the middle would add two
    // more edges.
    EXPECT_EQ(csEdges, 2) << "one assertion";
    ASSERT_FALSE(HW_SPI_isRXFIFOEmpty(SPI1));
    EXPECT_EQ(HW_SPI_receiveData8(SPI1), answer);
    if (alternate) {
        EXPECT_EQ(pb6Edges, 0) << "the GPIO line stays as the port drives it";
        EXPECT_EQ(pb6.level(), Level::High);
    }
}

INSTANTIATE_TEST_SUITE_P(ChipSelect, SpiPads, ::testing::Values(SpiPins{"OnPB6", false}, SpiPins{"OnPA2", true}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
