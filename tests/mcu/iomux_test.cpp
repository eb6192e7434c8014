// Pin multiplexer: what a pad shows under each function, peripheral signals in and out, pulls,
// inversion, analog, and the slot/pad pairs that the firmware's pin tables rely on.
#include "hal/hw_gpio.h"
#include "hal/regs/iomux_regs.h"
#include "mcu_fixture.h"
#include "vboard/gpio.h"
#include "vboard/iomux.h"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using vboard::Level;
using vboard::Signal;

// The multiplexer and two ports with stand-in nets for every peripheral signal.
class IomuxTest : public ::testing::Test {
protected:
    // The order matters: blocks, ports and signal nets are wired to the board first, then the
    // platform is attached to its bus, and only then can HW_GPIO_enablePower reach the ports'
    // registers.
    IomuxTest() {
        board.attach(regs::kGpioABase, regs::kBlockSize, gpioA);
        board.attach(regs::kGpioBBase, regs::kBlockSize, gpioB);
        board.attach(regs::kIomuxBase, regs::kBlockSize, iomux);
        iomux.connectGpio(gpioA);
        iomux.connectGpio(gpioB);
        for (size_t i = 0; i < signals.size(); ++i) {
            signals[i] = std::make_unique<vboard::Net>("signal" + std::to_string(i));
            // Turns the index into a Signal, which relies on the enumerators running from 0 up to
            // Count without gaps.
            iomux.bind(static_cast<Signal>(i), *signals[i]);
        }
        korvan_platform_attach(board.busOps());
        HW_GPIO_enablePower(GPIOA);
        HW_GPIO_enablePower(GPIOB);
    }
    // The platform layer would otherwise keep the bus of a board that is destroyed right after
    // this body.
    ~IomuxTest() override { korvan_platform_attach(nullptr); }

    vboard::Net& signal(Signal s) { return *signals[static_cast<size_t>(s)]; }
    // Drives from the chip's side, in the place of a peripheral. The tests use driveExternal for
    // the board's side of a pad.
    void drive(Signal s, Level l) { signal(s).driveInternal(board.now(), l); }

    vboard::Board board;
    vboard::Gpio gpioA{'A'};
    vboard::Gpio gpioB{'B'};
    vboard::Iomux iomux;
    std::array<std::unique_ptr<vboard::Net>, static_cast<size_t>(Signal::Count)> signals;
};

// PB6 (PINCM23) carries plain GPIO (driven high by its port) or SPI chip select 0 (function 3,
// held low by the SPI), so every function shows a different level.
struct FunctionCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They reach
    // the board through the attached platform and global handles such as GPIOB.
    void (*configure)();
    Level external; // what the board side drives
    Level expected;
};

class PadFunctions : public IomuxTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(PadFunctions, ThePadShowsTheSelectedSource) {
    const FunctionCase& c = GetParam();
    // Both sources are driven before the slot is configured, so the pad has to take up the present
    // level of the source it selects, without waiting for an edge.
    drive(Signal::Spi1Cs0, Level::Low);
    HW_GPIO_setPins(GPIOB, 1u << 6);
    HW_GPIO_enableOutput(GPIOB, 1u << 6);
    c.configure();
    vboard::Net& pb6 = iomux.pad('B', 6);
    pb6.driveExternal(board.now(), c.external);
    EXPECT_EQ(pb6.level(), c.expected);
}

// Function 9 has no source on this slot, so the pad floats instead of keeping the port's high
// level. An analog pad has no driver of its own and simply shows what the board side puts on it.
INSTANTIATE_TEST_SUITE_P(
    All, PadFunctions,
    ::testing::Values(
        FunctionCase{"ResetStateFloats", [] {}, Level::Floating, Level::Floating},
        FunctionCase{"Gpio", [] { HW_GPIO_initDigitalOutput(IOMUX_PINCM23); }, Level::Floating, Level::High},
        FunctionCase{"GpioBeatsTheBoard", [] { HW_GPIO_initDigitalOutput(IOMUX_PINCM23); }, Level::Low, Level::High},
        FunctionCase{"PeripheralFunction", [] { HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM23, 3); },
                     Level::Floating, Level::Low},
        FunctionCase{"UnroutedFunctionFloats", [] { HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM23, 9); },
                     Level::Floating, Level::Floating},
        FunctionCase{"AnalogDisconnects", [] { HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM23); }, Level::Floating,
                     Level::Floating},
        FunctionCase{"AnalogLetsTheBoardThrough", [] { HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM23); },
                     Level::High, Level::High},
        FunctionCase{"PullUp",
                     [] {
                         // The shared set-up has enabled the port's output. It must be off here,
                         // because the port's driver would hide the pull.
                         HW_GPIO_disableOutput(GPIOB, 1u << 6);
                         HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM23, HW_GPIO_INVERSION_DISABLE,
                                                          HW_GPIO_RESISTOR_PULL_UP, HW_GPIO_HYSTERESIS_DISABLE,
                                                          HW_GPIO_WAKEUP_DISABLE);
                     },
                     Level::Floating, Level::High},
        FunctionCase{"PullDown",
                     [] {
                         // The port's data bit is still high. With the output disabled it must not
                         // show, so Low can come from the pull alone.
                         HW_GPIO_disableOutput(GPIOB, 1u << 6);
                         HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM23, HW_GPIO_INVERSION_DISABLE,
                                                          HW_GPIO_RESISTOR_PULL_DOWN, HW_GPIO_HYSTERESIS_DISABLE,
                                                          HW_GPIO_WAKEUP_DISABLE);
                     },
                     Level::Floating, Level::Low},
        FunctionCase{"TheBoardBeatsThePull",
                     [] {
                         // A pull is the weakest source: an external high wins over the pull-down.
                         HW_GPIO_disableOutput(GPIOB, 1u << 6);
                         HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM23, HW_GPIO_INVERSION_DISABLE,
                                                          HW_GPIO_RESISTOR_PULL_DOWN, HW_GPIO_HYSTERESIS_DISABLE,
                                                          HW_GPIO_WAKEUP_DISABLE);
                     },
                     Level::High, Level::High},
        FunctionCase{"InputWithoutPullFloats",
                     [] {
                         // The counterpart to the two pull cases: with neither driver nor pull,
                         // the pad floats.
                         HW_GPIO_disableOutput(GPIOB, 1u << 6);
                         HW_GPIO_initDigitalInput(IOMUX_PINCM23);
                     },
                     Level::Floating, Level::Floating}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(IomuxTest, APeripheralOutputFollowsItsSignalOnlyWhileSelected) {
    vboard::Net& pa8 = iomux.pad('A', 8);
    int edges = 0;
    // Counts changes of the pad, not of the signal. The signal's first level, driven before the
    // slot is selected, must not be counted.
    pa8.listen([&](vboard::Cycles, Level) { ++edges; });
    drive(Signal::TimA0Cc0, Level::High);
    EXPECT_EQ(pa8.level(), Level::Floating);

    // Selecting the function is an edge in itself: floating to high here, then low and high again
    // below, which makes the three edges expected. The count is checked before the switch back to
    // GPIO adds another.
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM19, 5);
    EXPECT_EQ(pa8.level(), Level::High) << "takes the signal's level when selected";
    drive(Signal::TimA0Cc0, Level::Low);
    EXPECT_EQ(pa8.level(), Level::Low);
    drive(Signal::TimA0Cc0, Level::High);
    EXPECT_EQ(pa8.level(), Level::High);
    EXPECT_EQ(edges, 3);

    HW_GPIO_initDigitalOutput(IOMUX_PINCM19); // back to GPIO, output disabled
    EXPECT_EQ(pa8.level(), Level::Floating);
    drive(Signal::TimA0Cc0, Level::Low);
    EXPECT_EQ(pa8.level(), Level::Floating) << "the deselected signal no longer reaches the pad";
}

TEST_F(IomuxTest, APortReachesAPadOnlyWhileItsSlotSelectsGpio) {
    vboard::Net& pb6 = iomux.pad('B', 6);
    std::vector<Level> heard;
    pb6.listen([&](vboard::Cycles, Level l) { heard.push_back(l); });
    // The chip select is held low while the port drives high, so the level on the pad tells which
    // of them is connected.
    drive(Signal::Spi1Cs0, Level::Low);
    HW_GPIO_setPins(GPIOB, 1u << 6);
    HW_GPIO_enableOutput(GPIOB, 1u << 6);
    HW_GPIO_initDigitalOutput(IOMUX_PINCM23);
    EXPECT_EQ(pb6.level(), Level::High);

    // Changes both the data and the output enable, then returns to a high, enabled line. The port
    // therefore ends each call in the state in which the last step expects to find it.
    const auto toggle = [&] {
        HW_GPIO_clearPins(GPIOB, 1u << 6);
        HW_GPIO_setPins(GPIOB, 1u << 6);
        HW_GPIO_disableOutput(GPIOB, 1u << 6);
        HW_GPIO_enableOutput(GPIOB, 1u << 6);
    };
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM23, 3); // chip select 0
    toggle();
    EXPECT_EQ(pb6.level(), Level::Low) << "the port's changes no longer reach the pad";
    // The same port activity against an analog slot: the pad must float throughout, although the
    // port's output is enabled again at the end.
    HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM23);
    toggle();
    EXPECT_EQ(pb6.level(), Level::Floating);
    HW_GPIO_initDigitalOutput(IOMUX_PINCM23);
    EXPECT_EQ(pb6.level(), Level::High) << "back on GPIO, the pad takes the port's present level";
    HW_GPIO_clearPins(GPIOB, 1u << 6);
    // One entry for each change of source or level: GPIO high, chip select low, analog floating,
    // GPIO high, then the clear. The two calls of toggle add none, which also rules out short
    // glitches that the level checks would miss.
    EXPECT_EQ(heard, (std::vector<Level>{Level::High, Level::Low, Level::Floating, Level::High, Level::Low}));
}

TEST_F(IomuxTest, OneSlotCarriesEitherOfItsTwoTimerFunctions) {
    // The two signals have opposite levels, so the pad shows which one the slot carries. Swapping
    // both afterwards proves that it follows the second function and has let go of the first:
    // TimG8Cc0 would now show Low.
    drive(Signal::TimG8Cc0, Level::High);
    drive(Signal::TimA0Cc1, Level::Low);
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM8, 2);
    EXPECT_EQ(iomux.pad('A', 3).level(), Level::High);
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM8, 8);
    EXPECT_EQ(iomux.pad('A', 3).level(), Level::Low);
    drive(Signal::TimG8Cc0, Level::Low);
    drive(Signal::TimA0Cc1, Level::High);
    EXPECT_EQ(iomux.pad('A', 3).level(), Level::High);
}

TEST_F(IomuxTest, APeripheralInputSeesItsPadOnlyWithTheInputEnabled) {
    vboard::Net& poci = signal(Signal::Spi1Poci);
    // slotPad takes the slot's number counted from 1, so 24 is the pad of IOMUX_PINCM24, the slot
    // configured below.
    vboard::Net& pb7 = iomux.slotPad(24);
    pb7.driveExternal(board.now(), Level::High);
    EXPECT_EQ(poci.level(), Level::Floating);

    // Selecting the function alone is not enough: without input enable the signal stays floating
    // although the pad is driven high.
    HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM24, 3); // function without input enable
    EXPECT_EQ(poci.level(), Level::Floating);
    // The pad has been high all along, so the signal must take its level from the change of
    // configuration, not from an edge on the pad.
    HW_GPIO_initPeripheralInputFunction(IOMUX_PINCM24, 3);
    EXPECT_EQ(poci.level(), Level::High);
    pb7.driveExternal(board.now(), Level::Low);
    EXPECT_EQ(poci.level(), Level::Low);
    pb7.driveExternal(board.now(), Level::High);
    EXPECT_EQ(poci.level(), Level::High);

    HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM24);
    EXPECT_EQ(poci.level(), Level::Floating) << "analog disconnects the input too";
}

TEST_F(IomuxTest, AnInvertedPeripheralInputFollowsItsPadInverted) {
    namespace m = regs::iomux;
    vboard::Net& poci = signal(Signal::Spi1Poci);
    vboard::Net& pb7 = iomux.slotPad(24);
    pb7.driveExternal(board.now(), Level::High);
    const uint32_t slot = regs::kIomuxBase + m::pincm(IOMUX_PINCM24);
    // Written as a raw slot value: function 3 with input enable and inversion. The pad is already
    // high, so the signal must turn low from this write alone.
    board.write32(slot, 3u | m::kInputEnable | m::kInvert);
    EXPECT_EQ(poci.level(), Level::Low);
    pb7.driveExternal(board.now(), Level::Low);
    EXPECT_EQ(poci.level(), Level::High);
    // The pad stays low while the inversion bit goes away, so the signal has to drop from high to
    // low without any edge on the pad.
    board.write32(slot, 3u | m::kInputEnable);
    EXPECT_EQ(poci.level(), Level::Low) << "inversion off";
    pb7.driveExternal(board.now(), Level::High);
    EXPECT_EQ(poci.level(), Level::High);
}

TEST_F(IomuxTest, InversionAppliesToTheInput) {
    HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM33, HW_GPIO_INVERSION_ENABLE, HW_GPIO_RESISTOR_NONE,
                                     HW_GPIO_HYSTERESIS_DISABLE, HW_GPIO_WAKEUP_DISABLE);
    // The inversion lies between the pad and the port's input data: a high pad reads as 0, a low
    // one as its bit.
    iomux.pad('B', 16).driveExternal(board.now(), Level::High);
    EXPECT_EQ(HW_GPIO_readPins(GPIOB, 1u << 16), 0u);
    iomux.pad('B', 16).driveExternal(board.now(), Level::Low);
    EXPECT_EQ(HW_GPIO_readPins(GPIOB, 1u << 16), 1u << 16);
}

TEST_F(IomuxTest, AnalogCrystalPinsDropEveryDigitalUse) {
    // The crystal pins as the firmware leaves them: GPIO outputs first, then analog.
    for (IOMUX_PINCM slot : {IOMUX_PINCM10, IOMUX_PINCM11}) {
        // Sets up input buffer and pull-up, so that the later switch to analog has a pull and an
        // input to remove besides the port's driver.
        HW_GPIO_initDigitalInputFeatures(slot, HW_GPIO_INVERSION_DISABLE, HW_GPIO_RESISTOR_PULL_UP,
                                         HW_GPIO_HYSTERESIS_DISABLE, HW_GPIO_WAKEUP_DISABLE);
    }
    // The line numbers come from the slot table, which keeps the port's mask and the two slots in
    // step.
    const vboard::PadId xin = vboard::Iomux::padOf(10);
    const vboard::PadId xout = vboard::Iomux::padOf(11);
    const uint32_t lines = (1u << xin.pin) | (1u << xout.pin);
    HW_GPIO_setPins(GPIOA, lines);
    HW_GPIO_enableOutput(GPIOA, lines);
    // The port reads back its own high outputs through the enabled input buffers. This shows that
    // the digital path works before it is taken away, so the zero at the end means something.
    EXPECT_EQ(HW_GPIO_readPins(GPIOA, lines), lines);

    // The port's data and output enable are left as they are. The slot setting alone has to cut
    // them off from the pad.
    HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM10);
    HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM11);
    EXPECT_EQ(iomux.slotPad(10).level(), Level::Floating) << "neither driver nor pull";
    EXPECT_EQ(iomux.slotPad(11).level(), Level::Floating);
    // Only the first crystal pad is driven. Both lines must still read 0, the driven one because
    // its input buffer is off.
    iomux.slotPad(10).driveExternal(board.now(), Level::High);
    EXPECT_EQ(HW_GPIO_readPins(GPIOA, lines), 0u) << "no digital input either";
}

TEST_F(IomuxTest, SlotRegistersReadBackWhatTheOperationsWrote) {
    HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM56, HW_GPIO_INVERSION_DISABLE, HW_GPIO_RESISTOR_PULL_DOWN,
                                     HW_GPIO_HYSTERESIS_ENABLE, HW_GPIO_WAKEUP_ENABLE);
    // config takes the slot number counted from 1, matching PINCM56. The value read back holds the
    // GPIO function, the input enable and each feature asked for.
    EXPECT_EQ(iomux.config(56), regs::iomux::kFuncGpio | regs::iomux::kInputEnable | regs::iomux::kPullDown |
                                    regs::iomux::kHysteresis | regs::iomux::kWakeUp);
    // Each operation writes the whole slot: nothing of the previous set-up survives.
    HW_GPIO_initDigitalInput(IOMUX_PINCM56);
    EXPECT_EQ(iomux.config(56), regs::iomux::kFuncGpio | regs::iomux::kInputEnable);
    HW_GPIO_initPeripheralInputFunction(IOMUX_PINCM24, 3);
    // Reads through the bus address of the slot rather than through config, so the register offset
    // is checked as well.
    EXPECT_EQ(board.read32(regs::kIomuxBase + regs::iomux::pincm(IOMUX_PINCM24)), 3u | regs::iomux::kInputEnable);
}

TEST(IomuxTable, EveryPadHasExactlyOneSlot) {
    std::set<std::pair<char, int>> pads;
    for (int slot = 1; slot <= vboard::Iomux::kSlots; ++slot) {
        const vboard::PadId p = vboard::Iomux::padOf(slot);
        // emplace reports false when the pad is already in the set, which catches two slots
        // sharing a pad. slotOf is then checked as the inverse of padOf.
        EXPECT_TRUE(pads.emplace(p.port, p.pin).second) << "PINCM" << slot << " repeats a pad";
        EXPECT_EQ(vboard::Iomux::slotOf(p.port, p.pin), slot);
    }
    // Two ports of 32 lines make 64 pads. As no slot may repeat a pad, this total also catches a
    // missing slot.
    EXPECT_EQ(pads.size(), 64u);
}

// The slots, pads and functions that the firmware's pin tables and board set-up name: selecting
// each must put the named signal, and only it, on the named pad.
struct FirmwarePin {
    IOMUX_PINCM slot;
    char port;
    int pin;
    uint32_t function; // 1: plain GPIO
    // Rows for plain GPIO carry Signal::Count, which stands for no signal and is not looked at for
    // them.
    Signal signal;     // for a peripheral function
};

class FirmwarePins : public mcutest::McuTest, public ::testing::WithParamInterface<FirmwarePin> {};

TEST_P(FirmwarePins, TheSlotDrivesThePadTheFirmwareNames) {
    const FirmwarePin& f = GetParam();
    HW_GPIO_enablePower(GPIOA);
    HW_GPIO_enablePower(GPIOB);
    const GPIO_Regs port = f.port == 'A' ? GPIOA : GPIOB;
    // The port drives its line even when the row selects a peripheral function.
    HW_GPIO_setPins(port, 1u << f.pin);
    HW_GPIO_enableOutput(port, 1u << f.pin);
    if (f.function == HW_GPIO_FUNCTION_GPIO) {
        HW_GPIO_initDigitalOutput(f.slot);
    } else {
        bool routed = false;
        // The route table is searched because a wrong function number might otherwise pass
        // unnoticed: the pad's level alone does not name its source. Routes count slots from 1 and
        // the enumerators from 0, hence the + 1.
        for (const auto& r : vboard::Iomux::routes()) {
            routed = routed || (r.pincm == f.slot + 1 && r.function == f.function && r.signal == f.signal);
        }
        // Stops the row here if no route joins this slot, function and signal, since the pad
        // checks would then prove nothing.
        ASSERT_TRUE(routed);
        HW_GPIO_initPeripheralOutputFunction(f.slot, f.function);
    }
    // Goes over all 64 pads, so a slot that reaches a wrong pad as well as the named one is caught
    // too.
    for (char p : {'A', 'B'}) {
        for (int pin = 0; pin < 32; ++pin) {
            const bool named = p == f.port && pin == f.pin;
            if (f.function == HW_GPIO_FUNCTION_GPIO) {
                EXPECT_EQ(mcu.pad(p, pin).level(), named ? Level::High : Level::Floating) << p << pin;
            } else if (!named) {
                // For a peripheral function the named pad itself is left out: its level depends on
                // what the peripheral puts out, and the route was checked above. The other pads
                // must float.
                EXPECT_EQ(mcu.pad(p, pin).level(), Level::Floating) << p << pin;
            }
        }
    }
}

// Some slots appear more than once with different functions, such as PINCM8 with 2 and 8 or
// PINCM23 with 3 and 1.
INSTANTIATE_TEST_SUITE_P(
    All, FirmwarePins,
    ::testing::Values(
        FirmwarePin{IOMUX_PINCM19, 'A', 8, 5, Signal::TimA0Cc0},
        FirmwarePin{IOMUX_PINCM3, 'A', 28, 4, Signal::TimA0Cc3}, FirmwarePin{IOMUX_PINCM8, 'A', 3, 2, Signal::TimG8Cc0},
        FirmwarePin{IOMUX_PINCM8, 'A', 3, 8, Signal::TimA0Cc1},
        FirmwarePin{IOMUX_PINCM37, 'A', 15, 5, Signal::TimA1Cc0},
        FirmwarePin{IOMUX_PINCM37, 'A', 15, 8, Signal::TimA0Cc2},
        FirmwarePin{IOMUX_PINCM34, 'A', 12, 4, Signal::TimG0Cc0},
        FirmwarePin{IOMUX_PINCM23, 'B', 6, 3, Signal::Spi1Cs0}, FirmwarePin{IOMUX_PINCM7, 'A', 2, 5, Signal::Spi1Cs0},
        FirmwarePin{IOMUX_PINCM25, 'B', 8, 3, Signal::Spi1Pico},
        FirmwarePin{IOMUX_PINCM26, 'B', 9, 3, Signal::Spi1Sclk}, FirmwarePin{IOMUX_PINCM13, 'B', 1, 1, Signal::Count},
        FirmwarePin{IOMUX_PINCM45, 'B', 19, 1, Signal::Count}, FirmwarePin{IOMUX_PINCM43, 'B', 17, 1, Signal::Count},
        FirmwarePin{IOMUX_PINCM32, 'B', 15, 1, Signal::Count}, FirmwarePin{IOMUX_PINCM58, 'B', 27, 1, Signal::Count},
        FirmwarePin{IOMUX_PINCM56, 'B', 25, 1, Signal::Count}, FirmwarePin{IOMUX_PINCM27, 'B', 10, 1, Signal::Count},
        FirmwarePin{IOMUX_PINCM23, 'B', 6, 1, Signal::Count}, FirmwarePin{IOMUX_PINCM33, 'B', 16, 1, Signal::Count},
        FirmwarePin{IOMUX_PINCM30, 'B', 13, 1, Signal::Count}),
    [](const auto& p) {
        // The function is part of the name because slot and pad alone would repeat: the two rows
        // of PINCM8 become PINCM8_PA3_f2 and PINCM8_PA3_f8.
        return "PINCM" + std::to_string(p.param.slot + 1) + "_P" + p.param.port + std::to_string(p.param.pin) + "_f" +
               std::to_string(p.param.function);
    });

} // namespace
