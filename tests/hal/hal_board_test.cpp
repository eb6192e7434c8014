// Board configuration details that the pin levels and loads alone do not show: the SPI wire
// format, when a new compare value takes effect, the ADC's conversion time, and that every block
// in use starts from its reset state whatever an earlier run left in it.
#include "hal/regs/adc_regs.h"
#include "hal/regs/gpio_regs.h"
#include "hal/regs/spi_regs.h"
#include "hal/regs/timer_regs.h"
#include "hal_fixture.h"

namespace haltest {
namespace {

using BoardSetup = HalBoard;
using HAL_SUITE(BoardSetup) = BoardSetup;

// Mode 1: the clock idles low, data changes on the rising (first) edge and is captured on the
// falling (second) one; eight bits a byte, most significant first. The bytes are chosen so that
// neither reads the same backwards.
TEST_F(HAL_SUITE(BoardSetup), SpiShiftsMode1MostSignificantBitFirst) {
    HAL_Init();
    vboard::Net& picoPad = mcu.slotPad(25);
    Probe sclk(mcu.slotPad(26));
    Probe pico(picoPad);
    const Level before = picoPad.level();
    const uint8_t bytes[2] = {0xC1, 0x2D};
    for (uint8_t b : bytes) HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, b, 0);
    while (HAL_isSPIBusy(SPI_CHANNEL_0)) {
    }

    const auto rises = sclk.times(Level::High);
    const auto falls = sclk.times(Level::Low);
    ASSERT_EQ(rises.size(), 16u);
    ASSERT_EQ(falls.size(), 16u);
    for (size_t i = 0; i < rises.size(); ++i) EXPECT_LT(rises[i], falls[i]) << "clock " << i << " starts rising";
    // Data never changes on a capturing edge.
    for (const auto& e : pico.edges()) {
        for (Cycles f : falls) EXPECT_NE(e.t, f) << "data out changed on a falling edge";
    }
    auto levelAt = [&](Cycles t) {
        Level l = before;
        for (const auto& e : pico.edges()) {
            if (e.t < t) l = e.level;
        }
        return l;
    };
    for (int byte = 0; byte < 2; ++byte) {
        unsigned value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value << 1) | (levelAt(falls[static_cast<size_t>(8 * byte + bit)]) == Level::High ? 1u : 0u);
        }
        EXPECT_EQ(value, bytes[byte]) << "byte " << byte;
    }
}

// Compare values are updated immediately: a duty set just after the counter left zero acts on the
// way up in the same period, not one period later.
TEST_F(HAL_SUITE(BoardSetup), NewDutyActsWithinThePresentPeriod) {
    HAL_Init();
    for (const auto chan : {PWM_CHANNEL_0, PWM_CHANNEL_1, PWM_CHANNEL_2, PWM_CHANNEL_3}) {
        vboard::Timer& timer = timerOf(mcu, chan);
        const uint64_t zeros = timer.zeroEvents(board.now());
        while (timer.zeroEvents(board.now()) == zeros) board.advanceIdle(board.now() + 2);
        const Cycles zeroAt = board.now();
        Probe pin(mcu.pad('A', pwmPinOf(chan)));
        HAL_setDutyCycle(chan, 50);
        // Load 400 at 16 MHz: the counter passes 200 about 400 CPU cycles after zero and reaches
        // the load 800 cycles after it.
        board.advanceIdle(zeroAt + 790);
        EXPECT_EQ(pin.times(Level::High).size(), 1u) << "channel " << int{chan};
        EXPECT_EQ(pin.level(), Level::High) << "channel " << int{chan};
        HAL_setDutyCycle(chan, 0);
    }
}

// One sample clock of sampling and twelve of conversion, at 1 MHz: 13 us a result.
TEST_F(HAL_SUITE(BoardSetup), AdcConvertsInThirteenMicroseconds) {
    HAL_Init();
    const int memories = facts().config == Config::Host || facts().config == Config::Bridge ? 3 : 1;
    for (int m = 0; m < memories; ++m) {
        EXPECT_EQ(mcu.adc1().conversionCycles(m), vboard::microseconds(13)) << "memory " << m;
    }
    if (facts().config != Config::HBridge) {
        EXPECT_EQ(mcu.adc1().read(regs::adc::kScomp0, board.now()), 1u);
        EXPECT_EQ(mcu.adc1().read(regs::adc::kScomp1, board.now()), 1u);
    }
}

// Whatever a run before a warm restart left in the blocks, the board configuration resets each
// block it uses before programming it: a byte left queued in the SPI must never reach the IC
// ahead of the first frame, and settings the configuration does not write return to their reset
// values.
TEST_F(HAL_SUITE(BoardSetup), EveryBlockInUseStartsFromReset) {
    std::vector<std::pair<vboard::Timer*, uint32_t>> timers = {{&mcu.tima0(), regs::kTimA0Base}};
    if (hostDriven()) {
        timers.insert(
            timers.end(),
            {{&mcu.timg8(), regs::kTimG8Base}, {&mcu.tima1(), regs::kTimA1Base}, {&mcu.timg0(), regs::kTimG0Base}});
    }
    auto power = [this](uint32_t base) { board.write32(base + regs::kPwrEnOffset, regs::kPwrEnEnable); };
    power(regs::kGpioABase);
    board.write32(regs::kGpioABase + regs::gpio::kDoutSet, 1u << 0); // PA0: not used by the board
    for (const auto& [timer, base] : timers) {
        power(base);
        board.write32(base + regs::timer::evMask(1), regs::timer::kEventZero);
    }
    power(regs::kSpi1Base);
    board.write32(regs::kSpi1Base + regs::spi::kTxData, 0xEE); // queued while the controller is off
    power(regs::kAdc1Base);
    board.write32(regs::kAdc1Base + regs::adc::memCtl(5), 7u);
    ASSERT_EQ(mcu.spi1().txQueued(), 1);

    Probe sclk(mcu.slotPad(26));
    HAL_Init();
    board.advanceIdle(board.now() + vboard::microseconds(200));

    EXPECT_EQ(mcu.gpioA().dout() & 1u, 0u);
    for (const auto& [timer, base] : timers) {
        EXPECT_EQ(timer->read(regs::timer::evMask(1), board.now()), 0u) << timer->name();
    }
    EXPECT_EQ(mcu.spi1().txQueued(), 0);
    EXPECT_EQ(mcu.spi1().framesShifted(), 0u);
    EXPECT_TRUE(sclk.times(Level::High).empty()) << "a stale byte went out";
    EXPECT_EQ(mcu.adc1().read(regs::adc::memCtl(5), board.now()), 0u);

    EXPECT_TRUE(mcu.gpioA().powered());
    EXPECT_TRUE(mcu.gpioB().powered());
    EXPECT_TRUE(mcu.spi1().powered());
    EXPECT_TRUE(mcu.adc1().powered());
    // The math accelerator is reset and powered in every image but the minimal H-bridge one.
    const bool mathAcl = facts().config != Config::HBridge;
    EXPECT_EQ(mcu.mathacl().powered(), mathAcl);
    EXPECT_EQ(mcu.mathacl().resets() > 0, mathAcl);
}

} // namespace
} // namespace haltest
