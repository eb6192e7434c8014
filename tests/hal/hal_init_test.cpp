// The microcontroller's state after HAL_Init in this image: pins, timers, SPI, ADC, clocks and
// the HAL tables.
#include "hal/board_config.h"
#include "hal/regs/iomux_regs.h"
#include "hal_fixture.h"

#include <map>

namespace haltest {
namespace {

using InitState = HalBoard;

struct SlotSetup {
    int pincm;
    uint32_t function;
    bool inputEnabled;
};

std::vector<SlotSetup> expectedSlots() {
    const auto& f = facts();
    std::vector<SlotSetup> s = {
        {19, 5, false}, {3, 4, false},                                  // TIMA0 compare 0 (PA8), 3 (PA28)
        {26, 3, false}, {25, 3, false}, {24, 3, true},                  // SPI clock, data out, data in
        {13, 1, false}, {45, 1, false}, {43, 1, false}, {32, 1, false}, // PB1, PB19, PB17, PB15
        {58, 1, false}, {33, 1, true},  {30, 1, false},                 // PB27, PB16 (input), PB13
    };
    if (f.config == Config::Host) {
        s.insert(s.end(), {{8, 2, false}, {37, 5, false}, {34, 4, false}}); // TIMG8, TIMA1, TIMG0
    } else {
        s.insert(s.end(), {{8, 8, false}, {37, 8, false}}); // TIMA0 compare 1 and 2
    }
    if (f.config != Config::Demo && f.config != Config::HBridge) s.push_back({56, 1, true}); // PB25 input
    if (f.line6 == Line6::PB10) s.push_back({27, 1, false});
    if (f.line6 == Line6::FrameSelectPB6) {
        s.insert(s.end(), {{23, 1, false}, {7, 5, false}}); // PB6 plain GPIO, hardware select on PA2
    } else {
        s.push_back({23, 3, false}); // PB6 is the hardware chip select
    }
    return s;
}

// Port B output lines and their first levels.
std::map<int, Level> expectedPortBOutputs() {
    std::map<int, Level> out = {{1, Level::Low},  {19, Level::High}, {17, Level::High},
                                {15, Level::Low}, {27, Level::High}, {13, Level::Low}};
    if (facts().line6 == Line6::PB10) out[10] = Level::High;
    if (facts().line6 == Line6::FrameSelectPB6) out[6] = Level::High;
    return out;
}

using HAL_SUITE(InitState) = InitState;

TEST_F(HAL_SUITE(InitState), PinFunctionsDirectionsAndFirstLevels) {
    const auto outputs = expectedPortBOutputs();
    std::map<int, std::unique_ptr<Probe>> probes;
    for (const auto& [pin, level] : outputs) probes[pin] = std::make_unique<Probe>(mcu.pad('B', pin));

    HAL_Init();

    for (const auto& s : expectedSlots()) {
        const uint32_t cfg = mcu.iomux().config(s.pincm);
        EXPECT_EQ((cfg & regs::iomux::kFuncMask) >> regs::iomux::kFuncShift, s.function) << "PINCM" << s.pincm;
        EXPECT_EQ((cfg & regs::iomux::kInputEnable) != 0, s.inputEnabled) << "PINCM" << s.pincm;
        EXPECT_EQ(cfg & (regs::iomux::kPullUp | regs::iomux::kPullDown), 0u) << "PINCM" << s.pincm;
    }
    if (facts().config == Config::Demo || facts().config == Config::HBridge) {
        EXPECT_EQ(mcu.iomux().config(56), 0u) << "PB25 is not set up";
    }
    const bool crystal = facts().wait == ClockWait::LowAndHighFrequency;
    for (int slot : {10, 11}) {
        EXPECT_EQ((mcu.iomux().config(slot) & regs::iomux::kAnalog) != 0, crystal) << "crystal pin PINCM" << slot;
    }

    uint32_t portBOutputs = 0;
    for (const auto& [pin, level] : outputs) {
        portBOutputs |= 1u << pin;
        EXPECT_EQ(mcu.pad('B', pin).level(), level) << "PB" << pin;
        // Data before driver: the pad never showed any level but its first one.
        for (const auto& e : probes[pin]->edges()) EXPECT_EQ(e.level, level) << "PB" << pin << " at " << e.t;
    }
    EXPECT_EQ(mcu.gpioB().doe(), portBOutputs);
    uint32_t portAOutputs = (1u << 8) | (1u << 28) | (1u << 3) | (1u << 15);
    if (hostDriven()) portAOutputs |= 1u << 12;
    EXPECT_EQ(mcu.gpioA().doe(), portAOutputs);

    // Every PWM pin starts low (duty 0); the inputs float.
    for (int pin : {8, 3, 15, 28}) EXPECT_EQ(mcu.pad('A', pin).level(), Level::Low) << "PA" << pin;
    EXPECT_EQ(mcu.pad('B', 16).level(), Level::Floating);
    if (facts().config != Config::Demo && facts().config != Config::HBridge) {
        EXPECT_EQ(mcu.pad('B', 25).level(), Level::Floating);
    }
}

TEST_F(HAL_SUITE(InitState), TimersCountAtTheirLoadsWithDutyZero) {
    HAL_Init();

    struct Expect {
        vboard::Timer* timer;
        uint32_t load;
        std::vector<int> units;
        uint32_t compare;
    };
    std::vector<Expect> expect;
    if (hostDriven()) {
        expect = {{&mcu.tima0(), 400, {0, 3}, 400},
                  {&mcu.timg8(), 400, {0}, 400},
                  {&mcu.tima1(), 400, {0}, 400},
                  {&mcu.timg0(), 2000, {0}, 1000}};
    } else {
        expect = {{&mcu.tima0(), 400, {0, 1, 2, 3}, 400}};
        for (auto* unused : {&mcu.timg8(), &mcu.tima1(), &mcu.timg0()}) {
            EXPECT_FALSE(unused->powered()) << unused->name();
        }
    }
    for (const auto& e : expect) {
        EXPECT_TRUE(e.timer->counting()) << e.timer->name();
        EXPECT_EQ(e.timer->load(), e.load) << e.timer->name();
        for (int u : e.units) EXPECT_EQ(e.timer->compare(u), e.compare) << e.timer->name() << " unit " << u;
    }
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) {
        const auto chan = static_cast<PWM_CHANNELS>(x);
        EXPECT_EQ(pwmDutyCycle[x], 0) << "channel " << int{x};
        EXPECT_EQ(HAL_getDutyCycle(chan), 0);
        EXPECT_EQ(HAl_getPWMFreq(chan), 20000u) << "channel " << int{x};
    }
    for (const auto& a : adcChannel) EXPECT_EQ(a.value, 0);

    // Every PWM pin stays low at duty 0.
    for (int pin : {8, 3, 15, 28}) {
        const Waveform w = measure(board, mcu.pad('A', pin), vboard::microseconds(200));
        EXPECT_EQ(w.period, 0u) << "PA" << pin;
        EXPECT_EQ(w.dutyPercent, 0.0) << "PA" << pin;
    }
}

// One byte on SPI_CS_0: the clock runs at the image's bit rate, mode 1, under the chip select
// that the image's pin multiplexer routes.
TEST_F(HAL_SUITE(InitState), SpiBitRateAndChipSelectPin) {
    HAL_Init();
    Probe sclk(mcu.slotPad(26));
    Probe hardwareSelect(facts().line6 == Line6::FrameSelectPB6 ? mcu.pad('A', 2) : mcu.pad('B', 6));
    Probe pb6(mcu.pad('B', 6));
    EXPECT_EQ(mcu.slotPad(26).level(), Level::Low) << "clock idles low";
    EXPECT_EQ(hardwareSelect.level(), Level::High) << "chip select idles high";

    HAL_writeSPI8withTimeout(SPI_CHANNEL_0, SPI_CS_0, 0x5A, 0);
    while (HAL_isSPIBusy(SPI_CHANNEL_0)) {
    }
    const auto rises = sclk.times(Level::High);
    ASSERT_EQ(rises.size(), 8u);
    const Cycles bit = (rises.back() - rises.front()) / 7;
    EXPECT_EQ(vboard::kCpuHz / bit, facts().spiBitRate);
    EXPECT_EQ(hardwareSelect.times(Level::Low).size(), 1u);
    EXPECT_EQ(hardwareSelect.level(), Level::High);
    if (facts().line6 == Line6::FrameSelectPB6) {
        EXPECT_TRUE(pb6.edges().empty()) << "PB6 is the driver's own select line, not the controller's";
    }
}

// Each timer period triggers the ADC; inputs are converted in the image's order into its
// memories, and the HAL table entries pick up the results of their memories.
TEST_F(HAL_SUITE(InitState), AdcSequenceAndMemoryMapping) {
    constexpr double kVolts[3] = {0.5, 1.5, 2.5}; // on inputs 0, 1, 2
    for (int in = 0; in < 3; ++in) {
        mcu.adc1().setAnalogSource(in, [v = kVolts[in]](Cycles) { return v; });
    }
    static std::vector<HW_ADC12_IIDX> handled;
    handled.clear();
    // The ADC interrupt as the images that have it run it (the H-bridge image has none).
    if (facts().config != Config::HBridge) {
        board.setHandler(5, [] { handled.push_back(HAL_processADCIRQ(ADC1)); });
        board.write32(nvic::kISER, 1u << 5);
    }

    HAL_Init();
    handled.clear();
    const uint64_t converted = mcu.adc1().conversions();
    board.advanceIdle(board.now() + vboard::microseconds(200)); // four periods of TIMA0
    const double conversions = static_cast<double>(mcu.adc1().conversions() - converted);

    auto code = [](double v) { return static_cast<int>(v / 3.3 * 4095.0); };
    switch (facts().config) {
    case Config::Host:
    case Config::Bridge: {
        // Memories 0, 1, 2, 0, 1, 2 ...: one interrupt per result, in conversion order.
        ASSERT_GE(handled.size(), 9u);
        for (size_t i = 0; i < handled.size(); ++i) {
            EXPECT_GE(int{handled[i]}, 9) << i;
            EXPECT_LE(int{handled[i]}, 11) << i;
            if (i > 0) {
                EXPECT_EQ(int{handled[i]}, 9 + (handled[i - 1] - 9 + 1) % 3) << i;
            }
        }
        EXPECT_NEAR(adcChannel[ADC_CHAN_0].value, code(kVolts[1]), 1); // memory 0 <- input 1
        EXPECT_NEAR(adcChannel[ADC_CHAN_1].value, code(kVolts[2]), 1); // memory 1 <- input 2
        EXPECT_NEAR(adcChannel[ADC_CHAN_2].value, code(kVolts[0]), 1); // memory 2 <- input 0
        // One conversion sequence per timer period.
        EXPECT_NEAR(conversions, 3.0 * 4, 3.0);
        break;
    }
    case Config::Demo:
        ASSERT_GE(handled.size(), 3u);
        for (auto pend : handled) EXPECT_EQ(int{pend}, 9);
        EXPECT_NEAR(adcChannel[ADC_CHAN_0].value, code(kVolts[1]), 1);
        EXPECT_EQ(adcChannel[ADC_CHAN_1].value, 0);
        EXPECT_EQ(adcChannel[ADC_CHAN_2].value, 0);
        EXPECT_NEAR(conversions, 4.0, 1.0) << "one conversion per trigger";
        break;
    case Config::HBridge:
        // Memory 0 converts input 1 over and over after the first trigger.
        EXPECT_NEAR(mcu.adc1().result(0), code(kVolts[1]), 1);
        EXPECT_GT(conversions, 3.0 * 4) << "conversions follow each other without a trigger";
        for (const auto& a : adcChannel) EXPECT_EQ(a.value, 0);
        break;
    }
}

// The clock check waits for the low-frequency oscillator (and the crystal in the crystal
// image); the demonstration and H-bridge images go on at once.
TEST_F(HAL_SUITE(InitState), ClockReadyWaits) {
    // Time counted access by access: two reads of the same register in a row are not a wait.
    board.setPollSkipping(false);
    HAL_Init();
    const Cycles fromReset = board.now();
    switch (facts().wait) {
    case ClockWait::LowFrequency:
    case ClockWait::LowAndHighFrequency: EXPECT_GE(fromReset, mcu.sysctl().lfoscReadyAt()); break;
    case ClockWait::None: EXPECT_LT(fromReset, mcu.sysctl().lfoscReadyAt()); break;
    }
}

TEST_F(HAL_SUITE(InitState), CrystalImageAlsoWaitsForTheHighFrequencyClock) {
    // Past the low-frequency start-up, only the crystal can hold the start-up back.
    board.advanceIdle(2 * mcu.sysctl().lfoscReadyAt());
    HAL_Init();
    if (facts().wait == ClockWait::LowAndHighFrequency) {
        EXPECT_TRUE(mcu.sysctl().hfxtEnabled());
        EXPECT_GE(board.now(), mcu.sysctl().hfclkReadyAt());
    } else {
        EXPECT_FALSE(mcu.sysctl().hfxtEnabled());
    }
}

TEST_F(HAL_SUITE(InitState), ClockTreeSettings) {
    HAL_Init();
    const auto& sys = mcu.sysctl();
    EXPECT_EQ(sys.sysoscHz(), 32'000'000u);
    EXPECT_EQ(sys.borLevel(), 0u);
    EXPECT_FALSE(sys.sysPllEnabled());
    EXPECT_EQ(sys.cpuClockDivider(), 1u);
    EXPECT_EQ(sys.ulpClockDivider(), 1u);
}

TEST_F(HAL_SUITE(InitState), RetentionRecordsMarkedEmpty) {
    gTIMA0Backup.backupRdy = true;
    gSPI1Backup.backupRdy = true;
    gPWM2Backup.backupRdy = true;
    HAL_Init();
    EXPECT_FALSE(gTIMA0Backup.backupRdy);
    EXPECT_FALSE(gSPI1Backup.backupRdy);
    EXPECT_EQ(gPWM2Backup.backupRdy, !hostDriven()) << "only the host-driven images have PWM2's record";
}

TEST_F(HAL_SUITE(InitState), GpioTablesMatchTheImage) {
    HAL_Init();
    EXPECT_EQ(static_cast<int>(GPIO_OUTPUT_PINS_MAX), facts().outputLines);
    constexpr int kOutputPins[] = {1, 19, 17, 15, 27, 25};
    for (int i = 0; i < facts().outputLines && i < 6; ++i) {
        EXPECT_EQ(gpioOutputPin[i].port, GPIOB);
        EXPECT_EQ(gpioOutputPin[i].pin, 1u << kOutputPins[i]) << "output " << i;
        EXPECT_EQ(static_cast<int>(gpioOutputPin[i].iomux) + 1, vboard::Iomux::slotOf('B', kOutputPins[i]));
    }
    if constexpr (GPIO_OUTPUT_PINS_MAX > GPIO_OUTPUT_PIN_6) {
        ASSERT_NE(facts().line6, Line6::None);
        const int pin = facts().line6 == Line6::PB10 ? 10 : 6;
        EXPECT_EQ(gpioOutputPin[GPIO_OUTPUT_PIN_6].pin, 1u << pin);
        EXPECT_EQ(static_cast<int>(gpioOutputPin[GPIO_OUTPUT_PIN_6].iomux) + 1, vboard::Iomux::slotOf('B', pin));
    }
    EXPECT_EQ(gpioInputPin[GPIO_INPUT_PIN_0].pin, 1u << facts().input0Pin);
    EXPECT_EQ(static_cast<int>(gpioInputPin[GPIO_INPUT_PIN_0].iomux) + 1,
              vboard::Iomux::slotOf('B', facts().input0Pin));
    if (facts().input0Pin == 16) {
        EXPECT_EQ(gpioInputPin[GPIO_INPUT_PIN_1].pin, 1u << 13);
    } else {
        EXPECT_FALSE(gpioInputPin[GPIO_INPUT_PIN_1].port.valid()) << "entry 1 is empty";
        EXPECT_EQ(gpioInputPin[GPIO_INPUT_PIN_1].pin, 0u);
    }
    EXPECT_EQ(spiChannel[SPI_CHANNEL_0], SPI1);
    EXPECT_EQ(spiCS[SPI_CS_0], HW_SPI_CHIP_SELECT_0);
    EXPECT_EQ(spiCS[SPI_CS_3], HW_SPI_CHIP_SELECT_3);
}

TEST_F(HAL_SUITE(InitState), AdcTableMatchesTheImage) {
    HAL_Init();
    const auto cfg = facts().config;
    EXPECT_EQ(adcChannel[ADC_CHAN_0].inst, ADC1);
    EXPECT_EQ(adcChannel[ADC_CHAN_0].endOfSeq, HW_ADC12_IIDX_MEM0_RESULT_LOADED);
    EXPECT_EQ(adcChannel[ADC_CHAN_0].refVoltage_mV, 3300);
    for (int x : {1, 2}) {
        const HAL_ADC_CHAN& a = adcChannel[x];
        if (cfg == Config::Host || cfg == Config::Bridge) {
            EXPECT_EQ(a.inst, ADC1);
            EXPECT_EQ(static_cast<int>(a.memIDX), x);
            EXPECT_EQ(static_cast<int>(a.endOfSeq), 9 + x);
            EXPECT_EQ(a.refVoltage_mV, 3300);
        } else {
            EXPECT_FALSE(a.inst.valid()) << "entry " << x;
            EXPECT_EQ(a.refVoltage_mV, cfg == Config::Demo ? 3300 : 0) << "entry " << x;
        }
    }
}

} // namespace
} // namespace haltest
