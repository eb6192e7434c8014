// SPI bytes, GPIO lines and the millisecond delay.
#include "hal_fixture.h"

namespace haltest {
namespace {

class Io : public HalBoard {
protected:
    void SetUp() override {
        HalBoard::SetUp();
        HAL_Init();
    }
    // Data in follows data out, as a wire from the controller's output pad to its input pad.
    void loopBack() {
        vboard::Net& poci = mcu.slotPad(24);
        mcu.slotPad(25).listen([&poci](Cycles t, Level l) { poci.driveExternal(t, l); });
    }
};

using Spi = Io;

using HAL_SUITE(Spi) = Spi;

TEST_F(HAL_SUITE(Spi), ThreeBytesComeBackInArrivalOrderUnderOneSelect) {
    loopBack();
    vboard::Net& select = facts().line6 == Line6::FrameSelectPB6 ? mcu.pad('A', 2) : mcu.pad('B', 6);
    Probe cs(select);
    Probe sclk(mcu.slotPad(26));
    const uint8_t frame[3] = {0xA5, 0x3C, 0x81};
    // The timeout argument is not a bound: any value behaves the same.
    const uint32_t timeouts[3] = {0, 1, 0xFFFFFFFFu};
    for (int i = 0; i < 3; ++i) HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, frame[i], timeouts[i]);
    EXPECT_TRUE(HAL_isSPIBusy(SPI_CHANNEL_0));
    while (HAL_isSPIBusy(SPI_CHANNEL_0)) {
    }
    EXPECT_EQ(cs.times(Level::Low).size(), 1u);
    ASSERT_EQ(cs.times(Level::High).size(), 1u);
    const Cycles selectedFrom = cs.times(Level::Low).front();
    const Cycles selectedTo = cs.times(Level::High).front();
    size_t clocks = 0;
    for (Cycles t : sclk.times(Level::High)) clocks += t > selectedFrom && t < selectedTo;
    EXPECT_EQ(clocks, 24u);
    EXPECT_LE(selectedTo, board.now()) << "the select is released once the controller is idle";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(HAL_readSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, timeouts[i]), frame[i]);
}

TEST_F(HAL_SUITE(Spi), ReadWaitsForTheByteToArrive) {
    loopBack();
    const Cycles start = board.now();
    HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0x96, 0);
    EXPECT_EQ(HAL_readSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0), 0x96);
    EXPECT_GE(board.now() - start, 8u * vboard::kCpuHz / facts().spiBitRate);
}

TEST_F(HAL_SUITE(Spi), WriteWaitsWhileTheQueueIsFull) {
    loopBack();
    // Four queued and one shifting: the sixth byte has to wait for room.
    for (int i = 0; i < 6; ++i) HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, static_cast<uint8_t>(0x10 + i), 0);
    EXPECT_GE(mcu.spi1().framesShifted(), 1u);
    while (HAL_isSPIBusy(SPI_CHANNEL_0)) {
    }
    EXPECT_EQ(mcu.spi1().framesShifted(), 6u);
    // The receive queue kept the first four; every read returns them oldest first.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(HAL_readSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0), 0x10 + i);
}

TEST_F(HAL_SUITE(Spi), ChipSelectCodeChoosesTheLine) {
    loopBack();
    Probe cs0(facts().line6 == Line6::FrameSelectPB6 ? mcu.pad('A', 2) : mcu.pad('B', 6));
    HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_2, 0x42, 0);
    while (HAL_isSPIBusy(SPI_CHANNEL_0)) {
    }
    EXPECT_TRUE(cs0.edges().empty()) << "another line was selected";
    EXPECT_EQ(HAL_readSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0), 0x42);
    // The selection stays until the next call: the next byte goes out on line 0 again.
    HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0x24, 0);
    while (HAL_isSPIBusy(SPI_CHANNEL_0)) {
    }
    EXPECT_EQ(cs0.times(Level::Low).size(), 1u);
    EXPECT_EQ(HAL_readSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0), 0x24);
}

using Gpio = Io;

using HAL_SUITE(Gpio) = Gpio;

TEST_F(HAL_SUITE(Gpio), OutputLevelsTouchOnlyTheirLine) {
    for (uint8_t x = 0; x < GPIO_OUTPUT_PINS_MAX; ++x) {
        const auto line = static_cast<GPIO_OUTPUT_PINS>(x);
        if (x == GPIO_OUTPUT_PIN_5) continue; // an input on the board: levels have no effect there
        const uint32_t mask = gpioOutputPin[x].pin;
        const uint32_t others = mcu.gpioB().dout() & ~mask;
        for (const auto& [mode, level] :
             {std::pair{PIN_MODE_OUTPUT_HIGH, Level::High}, std::pair{PIN_MODE_OUTPUT_LOW, Level::Low},
              std::pair{PIN_MODE_OUTPUT_HIGH, Level::High}}) {
            HAL_setGPIOOutput(line, mode);
            EXPECT_EQ(mcu.gpioB().dout() & ~mask, others) << "output " << int{x};
            int pin = 0;
            while (((mask >> pin) & 1u) == 0) ++pin;
            EXPECT_EQ(mcu.pad('B', pin).level(), level) << "output " << int{x};
        }
    }
}

TEST_F(HAL_SUITE(Gpio), OtherModesLeaveTheLineAsItWas) {
    for (const auto mode : {PIN_MODE_INPUT_PU, PIN_MODE_INPUT_PD, PIN_MODE_INPUT_HZ, PIN_MODE_PERIPHERAL, PIN_MODE_MAX,
                            static_cast<PIN_MODE>(99)}) {
        const uint32_t dout = mcu.gpioB().dout();
        const uint32_t doe = mcu.gpioB().doe();
        const uint32_t nSleepSlot = mcu.iomux().config(45);
        const uint64_t accesses = board.accessCount();
        HAL_setGPIOOutput(GPIO_OUTPUT_PIN_1, mode);
        if constexpr (GPIO_OUTPUT_PINS_MAX > GPIO_OUTPUT_PIN_5) HAL_setGPIOOutput(GPIO_OUTPUT_PIN_5, mode);
        EXPECT_EQ(board.accessCount(), accesses) << "mode " << int{mode};
        EXPECT_EQ(mcu.gpioB().dout(), dout);
        EXPECT_EQ(mcu.gpioB().doe(), doe);
        EXPECT_EQ(mcu.iomux().config(45), nSleepSlot);
        EXPECT_EQ(mcu.pad('B', 19).level(), Level::High);
    }
}

// An entry without a port has no line to act on: nothing is touched, nothing faults.
TEST_F(HAL_SUITE(Gpio), RequestsOnAnEmptyEntryTouchNothing) {
    const HAL_GPIO_PINS saved = gpioOutputPin[GPIO_OUTPUT_PIN_4];
    gpioOutputPin[GPIO_OUTPUT_PIN_4] = {};
    const uint64_t accesses = board.accessCount();
    HAL_setGPIOOutput(GPIO_OUTPUT_PIN_4, PIN_MODE_OUTPUT_LOW);
    HAL_setGPIOOutput(GPIO_OUTPUT_PIN_4, PIN_MODE_OUTPUT_HIGH);
    EXPECT_EQ(board.accessCount(), accesses);
    gpioOutputPin[GPIO_OUTPUT_PIN_4] = saved;
    EXPECT_EQ(mcu.pad('B', 27).level(), Level::High);

    if (facts().input0Pin == 13) {
        // The image's table leaves input entry 1 empty.
        EXPECT_FALSE(HAL_readGPIOInput(GPIO_INPUT_PIN_1));
        EXPECT_EQ(board.accessCount(), accesses);
    }
}

TEST_F(HAL_SUITE(Gpio), InputReadsThePadOfItsEntry) {
    // PB16 is a real input in every image; entry 0 is PB16 or PB13 depending on the image.
    vboard::Net& pad = mcu.pad('B', facts().input0Pin);
    if (facts().input0Pin == 13) {
        // The board drives PB13 low as an output; its input buffer is off, so it reads low.
        EXPECT_FALSE(HAL_readGPIOInput(GPIO_INPUT_PIN_0));
        return;
    }
    for (const auto& [level, expect] : {std::pair{Level::High, true}, std::pair{Level::Low, false},
                                        std::pair{Level::High, true}, std::pair{Level::Floating, false}}) {
        pad.driveExternal(board.now(), level);
        EXPECT_EQ(HAL_readGPIOInput(GPIO_INPUT_PIN_0), expect) << "pad level " << int(level);
    }
    // Another line of the port high does not make the input read high.
    pad.driveExternal(board.now(), Level::Low);
    mcu.pad('B', 25).driveExternal(board.now(), Level::High);
    EXPECT_FALSE(HAL_readGPIOInput(GPIO_INPUT_PIN_0));
}

// The millisecond delay on a board whose peripherals are idle (HAL_Init not run).
class Delay : public HalBoard {};

using HAL_SUITE(Delay) = Delay;

TEST_F(HAL_SUITE(Delay), WaitsTheWholeTimeForAnyArgument) {
    const uint32_t cases[] = {1, 2, 1000, 134217, 134218, 200000, 0xFFFFFFFFu};
    for (const uint32_t ms : cases) {
        const Cycles start = board.now();
        HAL_delayMilliSeconds(ms);
        const Cycles waited = board.now() - start;
        const Cycles asked = static_cast<Cycles>(ms) * 32000u;
        // The delay loop burns 2 cycles and then 4 a pass; at most 3 cycles are left over.
        EXPECT_LE(waited, asked) << ms << " ms";
        EXPECT_GE(waited + 3, asked) << ms << " ms";
    }
}

TEST_F(HAL_SUITE(Delay), ZeroReturnsAtOnce) {
    const Cycles start = board.now();
    const uint64_t accesses = board.accessCount();
    HAL_delayMilliSeconds(0);
    EXPECT_EQ(board.now(), start);
    EXPECT_EQ(board.accessCount(), accesses);
}

// Interrupts keep running during the delay, and their time adds to it.
TEST_F(HAL_SUITE(Delay), InterruptsAreTakenWhileWaiting) {
    static int ticks;
    ticks = 0;
    board.setHandler(20, [] { ++ticks; });
    board.write32(nvic::kISER, 1u << 20);
    const Cycles start = board.now();
    board.at(start + 10000, [this] { board.pendIrq(20); });
    HAL_delayMilliSeconds(1);
    EXPECT_EQ(ticks, 1);
    EXPECT_GE(board.now() - start, 32000u - 3);
}

} // namespace
} // namespace haltest
