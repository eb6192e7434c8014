// GPIO ports through the HW_GPIO_ operations: set, clear and output enable touch only their
// lines, readPins masks, and the pads show what the port drives.
#include "hal/hw_gpio.h"
#include "hal/regs/gpio_regs.h"
#include "mcu_fixture.h"
#include "platform/platform.h"

#include <cstdint>
#include <vector>

namespace {

using vboard::Level;

// Powers both ports up front, so the tests can use their registers straight away.
class GpioTest : public mcutest::McuTest {
protected:
    GpioTest() {
        HW_GPIO_enablePower(GPIOA);
        HW_GPIO_enablePower(GPIOB);
    }
    // Makes every line of `port` plain GPIO.
    void allLinesGpio(char port) {
        // slotOf counts slots from 1, as in the PINCM names, while the IOMUX_PINCM values count
        // from 0, hence the - 1.
        for (int pin = 0; pin < 32; ++pin)
            HW_GPIO_initDigitalOutput(static_cast<IOMUX_PINCM>(vboard::Iomux::slotOf(port, pin) - 1));
    }
    // Writes through the board rather than through an HW_GPIO_ operation, so a starting state does
    // not depend on the code under test.
    void writeReg(GPIO_Regs port, uint32_t offset, uint32_t value) { board.write32(port.base + offset, value); }
};

enum class Op { Set, Clear, EnableOutput, DisableOutput };

struct LineCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    Op op;
    uint32_t before; // data out (Set/Clear) or output enable (Enable/Disable)
    uint32_t mask;
    uint32_t after;
};

class GpioLines : public GpioTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(GpioLines, TouchOnlyTheLinesOfTheMask) {
    const LineCase& c = GetParam();
    // Picks which of the two registers the operation should change. The other one is filled with
    // ones and has to come out the same, as do both registers of port A.
    const bool data = c.op == Op::Set || c.op == Op::Clear;
    // Port B gets the starting pattern; port A a different one that must survive untouched.
    writeReg(GPIOB, data ? regs::gpio::kDout : regs::gpio::kDoe, c.before);
    writeReg(GPIOB, data ? regs::gpio::kDoe : regs::gpio::kDout, 0xFFFFFFFFu);
    writeReg(GPIOA, regs::gpio::kDout, 0x5A5A5A5Au);
    writeReg(GPIOA, regs::gpio::kDoe, 0xA5A5A5A5u);

    switch (c.op) {
    case Op::Set: HW_GPIO_setPins(GPIOB, c.mask); break;
    case Op::Clear: HW_GPIO_clearPins(GPIOB, c.mask); break;
    case Op::EnableOutput: HW_GPIO_enableOutput(GPIOB, c.mask); break;
    case Op::DisableOutput: HW_GPIO_disableOutput(GPIOB, c.mask); break;
    }

    EXPECT_EQ(data ? mcu.gpioB().dout() : mcu.gpioB().doe(), c.after);
    EXPECT_EQ(data ? mcu.gpioB().doe() : mcu.gpioB().dout(), 0xFFFFFFFFu);
    EXPECT_EQ(mcu.gpioA().dout(), 0x5A5A5A5Au);
    EXPECT_EQ(mcu.gpioA().doe(), 0xA5A5A5A5u);
}

// SetKeepsHighLines: 0x80000001 | 0x00020002 = 0x80020003. ClearKeepsOthers: 0xA002 without 0x8002
// leaves 0x2000. The rows with an empty mask, and those whose lines already have the wanted level,
// must change nothing.
INSTANTIATE_TEST_SUITE_P(
    All, GpioLines,
    ::testing::Values(LineCase{"SetOneLine", Op::Set, 0x00000000u, 1u << 19, 1u << 19},
                      LineCase{"SetKeepsHighLines", Op::Set, 0x80000001u, 0x00020002u, 0x80020003u},
                      LineCase{"SetAlreadyHigh", Op::Set, 0x0000F000u, 0x00001000u, 0x0000F000u},
                      LineCase{"SetNothing", Op::Set, 0x12345678u, 0u, 0x12345678u},
                      LineCase{"ClearTopLine", Op::Clear, 0xFFFFFFFFu, 1u << 31, 0x7FFFFFFFu},
                      LineCase{"ClearKeepsOthers", Op::Clear, 0x0000A002u, 0x00008002u, 0x00002000u},
                      LineCase{"ClearAlreadyLow", Op::Clear, 0x00000001u, 0x00000002u, 0x00000001u},
                      LineCase{"EnableSome", Op::EnableOutput, 0x00000002u, 0x0A0A8000u, 0x0A0A8002u},
                      LineCase{"DisableSome", Op::DisableOutput, 0xFFFFFFFFu, 0x00010001u, 0xFFFEFFFEu},
                      LineCase{"DisableNothing", Op::DisableOutput, 0x00F0000Fu, 0u, 0x00F0000Fu}),
    [](const auto& p) { return std::string(p.param.name); });

// The firmware relies on set and clear being single writes: an interrupt that drives other lines
// of the same port between any two accesses must never be undone.
void setLine5() { HW_GPIO_setPins(GPIOB, 1u << 5); }

TEST_F(GpioTest, AnInterruptOnTheSamePortIsNeverUndone) {
    // The test pends interrupt 16 by hand, so it needs both a handler and its enable bit, which is
    // written straight to the controller.
    board.setHandler(16, setLine5);
    board.write32(nvic::kISER, 1u << 16);
    // Access points: the clear, the set, then a read that gives a late injection its chance.
    for (uint64_t k = 0; k < 3; ++k) {
        writeReg(GPIOB, regs::gpio::kDout, 0x0000000Fu);
        // Counted after the starting pattern is written, so the numbering begins with the clear: k
        // = 0 hits the clear, k = 1 the set and k = 2 the read.
        const uint64_t start = board.accessCount();
        board.setAccessHook([&, start, k](uint64_t index) {
            // The index matches a single access, so the interrupt is pended once per pass although
            // the handler's own write may pass through this hook too.
            if (index == start + 1 + k) board.pendIrq(16);
        });
        HW_GPIO_clearPins(GPIOB, 1u << 3);
        HW_GPIO_setPins(GPIOB, 1u << 8);
        board.read32(GPIOB.base + regs::gpio::kDin);
        // Removed before the next pass writes its starting pattern, which must run undisturbed.
        board.setAccessHook(nullptr);
        // The board counts entries over the whole test, so the total grows by one per pass. It
        // also proves that the injection really happened.
        EXPECT_EQ(board.handlerEntries(16), k + 1);
        EXPECT_EQ(mcu.gpioB().dout(), 0x00000127u) << "interrupt at access point " << k;
    }
}

TEST_F(GpioTest, PadsFollowDataOnlyWhileTheOutputIsEnabled) {
    allLinesGpio('B');
    vboard::Net& pb1 = mcu.pad('B', 1);
    vboard::Net& pb19 = mcu.pad('B', 19);
    std::vector<Level> seen;
    // Registered before the first change, so the list at the end also shows that setting the data
    // with the output disabled caused no event on the pad.
    pb19.listen([&](vboard::Cycles, Level l) { seen.push_back(l); });

    HW_GPIO_setPins(GPIOB, 1u << 19);
    EXPECT_EQ(pb19.level(), Level::Floating) << "no driver before the output is enabled";
    HW_GPIO_enableOutput(GPIOB, (1u << 19) | (1u << 1));
    EXPECT_EQ(pb19.level(), Level::High);
    EXPECT_EQ(pb1.level(), Level::Low);
    HW_GPIO_clearPins(GPIOB, 1u << 19);
    EXPECT_EQ(pb19.level(), Level::Low);

    // A disabled output lets the board side through.
    pb1.driveExternal(board.now(), Level::High);
    EXPECT_EQ(pb1.level(), Level::Low) << "the port's driver wins while enabled";
    HW_GPIO_disableOutput(GPIOB, 1u << 1);
    EXPECT_EQ(pb1.level(), Level::High);
    EXPECT_EQ((std::vector<Level>{Level::High, Level::Low}), seen);
}

TEST_F(GpioTest, ReadPinsReturnsTheInputDataUnderTheMask) {
    for (int pin = 0; pin < 32; ++pin)
        HW_GPIO_initDigitalInput(static_cast<IOMUX_PINCM>(vboard::Iomux::slotOf('B', pin) - 1));
    const uint32_t pattern = 0x80010003u | (1u << 16) | (1u << 13);
    for (int pin = 0; pin < 32; ++pin)
        mcu.pad('B', pin).driveExternal(board.now(), ((pattern >> pin) & 1u) ? Level::High : Level::Low);

    struct Case {
        uint32_t mask;
        uint32_t expected;
    };
    for (const Case& c :
         {Case{0xFFFFFFFFu, pattern}, Case{1u << 16, 1u << 16}, Case{1u << 31, 1u << 31}, Case{1u << 2, 0u},
          Case{0u, 0u}, Case{0x0000FFFFu, 0x00002003u}, Case{(1u << 13) | (1u << 12), 1u << 13}}) {
        EXPECT_EQ(HW_GPIO_readPins(GPIOB, c.mask), c.expected) << std::hex << "mask 0x" << c.mask;
    }
    EXPECT_EQ(HW_GPIO_readPins(GPIOA, 0xFFFFFFFFu), 0u) << "port A sees nothing of port B's pads";
}

TEST_F(GpioTest, ReadPinsSeesOnlyInputEnabledPads) {
    HW_GPIO_initDigitalInput(IOMUX_PINCM33);  // PB16
    HW_GPIO_initDigitalOutput(IOMUX_PINCM30); // PB13: an output, its input buffer off
    // Both pads are driven high from outside, so the input buffer is what makes the difference
    // between them.
    mcu.pad('B', 16).driveExternal(board.now(), Level::High);
    mcu.pad('B', 13).driveExternal(board.now(), Level::High);
    EXPECT_EQ(HW_GPIO_readPins(GPIOB, (1u << 16) | (1u << 13)), 1u << 16);
    mcu.pad('B', 16).driveExternal(board.now(), Level::Floating);
    EXPECT_EQ(HW_GPIO_readPins(GPIOB, 1u << 16), 0u) << "a floating input reads low";
}

TEST_F(GpioTest, TheEmptyHandleTouchesNoRegister) {
    const GPIO_Regs empty{};
    EXPECT_FALSE(empty == GPIOA);
    EXPECT_TRUE(GPIOB == GPIO_Regs{{regs::kGpioBBase}});
    // The access count shows that an empty handle is turned away before the bus is touched.
    // Checking register contents alone would miss a stray read.
    const uint64_t before = board.accessCount();
    HW_GPIO_setPins(empty, 1u << 3);
    HW_GPIO_clearPins(empty, 1u << 3);
    HW_GPIO_enableOutput(empty, 1u << 3);
    HW_GPIO_disableOutput(empty, 1u << 3);
    EXPECT_EQ(HW_GPIO_readPins(empty, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(board.accessCount(), before);
}

} // namespace
