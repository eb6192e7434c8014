// Board configuration of the four image families.
#include "hal/board_config.h"

#include "catalogue/image.h"
#include "hal/hw_common.h"
#include "hal/hw_gpio.h"
#include "hal/hw_mathacl.h"
#include "hal/hw_sysctl.h"

namespace {

using catalogue::Family;

// Decides which timers serve PA3 and PA15. Host-driven images use TIMG8 and TIMA1 there and add
// TIMG0, while the other families use compare units 1 and 2 of TIMA0. Power, pin functions and
// timer set-up all test this one flag, so they must change together.
constexpr bool kHostDriven = kImage.family == Family::HostDriven;
// The IC's chip select is a plain GPIO line (PB6) framed by the driver; the SPI's hardware chip
// select goes to another pad.
constexpr bool kFrameSelectLine = kImage.halTables == catalogue::HalTables::SevenOutputsFrameSelect;
// PB10 is the seventh output line.
constexpr bool kLinePB10 = kImage.halTables == catalogue::HalTables::SevenOutputs;
// PB25 is an output table entry that the board sets up as an input.
constexpr bool kLinePB25 = kImage.family != Family::StandaloneDemo && kImage.family != Family::MinimalHBridge;
// Gates both the reset and the power-up in BOARD_HW_initPower, so the accelerator gets either both
// or neither.
constexpr bool kMathAccelerator = kImage.powersMathAccelerator();

// Bit mask of line n in its port; n must stay below 32, since a wider shift of a 32-bit value is
// undefined.
constexpr uint32_t line(unsigned n) { return 1u << n; }

// A pad given to a peripheral signal (regs/pin_functions.h).
[[gnu::always_inline]] inline void peripheralOutput(const regs::pins::PinFunction& f) {
    // Slot and function come from the same record, so a pad cannot be paired with another pad's
    // function number.
    HW_GPIO_initPeripheralOutputFunction(HW_GPIO_slotOf(f), f.function);
}
[[gnu::always_inline]] inline void peripheralInput(const regs::pins::PinFunction& f) {
    HW_GPIO_initPeripheralInputFunction(HW_GPIO_slotOf(f), f.function);
}

// Port B lines of the control outputs, with their first levels.
constexpr uint32_t kPortBLow = line(1) /*DRVOFF*/ | line(15) | line(13);
// PB19, PB17 and PB27 give 0x080A0000; PB10 makes it 0x080A0400, PB6 makes it 0x080A0040. PB6 may
// join only when the driver frames the chip select itself, because otherwise SPI1 owns that pad.
constexpr uint32_t kPortBHigh =
    line(19) /*nSleep*/ | line(17) | line(27) | (kLinePB10 ? line(10) : 0u) | (kFrameSelectLine ? line(6) : 0u);
// Without the optional lines this is 0x080AA002. The low and high masks must not overlap: the set
// follows the clear, so a shared line would start high. The inputs PB16 and PB25 are left out so
// that their drivers are not switched on here.
constexpr uint32_t kPortBOutputs = kPortBLow | kPortBHigh;

// Compare values that give duty 0 at the start (equal to the load), 50 % for the ramp tick.
constexpr uint32_t kPwmStartCompare = 400;
// Half of the load 2000 that gPWM_0Config's period of 4000 gives; it has to follow a change of
// that period.
constexpr uint32_t kRampTickCompare = 1000;

// Sets one bit per unit index, so a repeated index changes nothing and an empty list gives 0.
uint32_t ccMask(std::initializer_list<HW_TIMER_CC_INDEX> units) {
    uint32_t m = 0;
    for (auto u : units) m |= 1u << u;
    return m;
}

// Items 3, 4 and 7 of a timer's set-up: compare units, counter clock, pin drivers. Items 5 and 6
// (events, interrupt) sit between clock and pins, so they are passed in.
template <class Timer, class BetweenClockAndPins>
void startCompareUnits(Timer timer, std::initializer_list<HW_TIMER_CC_INDEX> units, uint32_t compare,
                       BetweenClockAndPins between) {
    // Each unit gets its compare value and its low initial level while its pin is still undriven,
    // so no half-configured output reaches the pad.
    for (auto cc : units) {
        HW_Timer_setCaptureCompareValue(timer, compare, cc);
        HW_Timer_setCaptureCompareOutCtl(timer, HW_TIMER_CC_OCTL_INIT_VAL_LOW, HW_TIMER_CC_OCTL_INV_OUT_DISABLED,
                                         HW_TIMER_CC_OCTL_SRC_FUNCVAL, cc);
        HW_Timer_setCaptCompUpdateMethod(timer, HW_TIMER_CC_UPDATE_METHOD_IMMEDIATE, cc);
    }
    HW_Timer_enableClock(timer);
    // Runs the caller's event or interrupt set-up with the counter clock already on and the pins
    // not yet driven; timers that need neither pass an empty lambda.
    between();
    // Last step: the outputs are connected only once every unit in the list is configured.
    HW_Timer_setCCPDirection(timer, ccMask(units));
}

} // namespace

// ---- constant records ----
// BUSCLK 32 MHz / 2 = 16 MHz counter clock; centre-aligned period 800 = load 400 = 20 kHz.
constexpr HW_TimerA_ClockConfig gTIMA0ClockConfig{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
// kPwmStartCompare must stay half of this period. With a period of 1000 the load would be 500, and
// a compare of 400 would start the outputs at (500 - 400) / 500 = 20 % instead of 0. The same
// holds for gPWM1Config and gPWM2Config. The extern declarations in the header give these
// constexpr records external linkage; without them each would be local to this file.
constexpr HW_TimerA_PWMConfig gTIMA0Config{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, true, HW_TIMER_START};
constexpr HW_TimerG_ClockConfig gPWM1ClockConfig{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
constexpr HW_TimerG_PWMConfig gPWM1Config{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, HW_TIMER_START};
constexpr HW_TimerA_ClockConfig gPWM2ClockConfig{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_2, 0};
constexpr HW_TimerA_PWMConfig gPWM2Config{800, HW_TIMER_PWM_MODE_CENTER_ALIGN, true, HW_TIMER_START};
// BUSCLK / 1 = 32 MHz; period 4000 = load 2000 = 8 kHz ramp tick.
constexpr HW_TimerG_ClockConfig gPWM_0ClockConfig{HW_TIMER_CLOCK_BUSCLK, HW_TIMER_CLOCK_DIVIDE_1, 0};
constexpr HW_TimerG_PWMConfig gPWM_0Config{4000, HW_TIMER_PWM_MODE_CENTER_ALIGN, HW_TIMER_START};
constexpr HW_SPI_ClockConfig gSPI1_clockConfig{HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1};
// Polarity 0 with phase 1 means that the clock idles low and data is sampled on its second edge.
// The 8-bit frames match the byte-wide SPI calls of the HAL.
constexpr HW_SPI_Config gSPI1_config{HW_SPI_MODE_CONTROLLER, HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, HW_SPI_PARITY_NONE,
                                     HW_SPI_DATA_SIZE_8,     HW_SPI_BIT_ORDER_MSB_FIRST,          HW_SPI_CHIP_SELECT_0};
// System oscillator 32 MHz / 32 = 1 MHz sample clock.
constexpr HW_ADC12_ClockConfig gMCU_SOClockConfig{HW_ADC12_CLOCK_SYSOSC, HW_ADC12_CLOCK_FREQ_RANGE_24_TO_32,
                                                  HW_ADC12_CLOCK_DIVIDE_32};

BOARD_HW_TimerRetention gTIMA0Backup;
BOARD_HW_SPIRetention gSPI1Backup;
BOARD_HW_TimerRetention gPWM2Backup;

// Checked against 32 MHz / (2 x (SCR + 1)): 7 gives 32 / 16 = 2 MHz, 15 gives 32 / 32 = 1 MHz and
// 159 gives 32 / 320 = 0.1 MHz.
uint32_t BOARD_HW_spiSerialClockDivider() {
    switch (kImage.spiRate) {
    case catalogue::SpiRate::Rate2MHz: return 7;
    case catalogue::SpiRate::Rate1MHz: return 15;
    case catalogue::SpiRate::Rate100kHz: return 159;
    }
    // Reached only by a value outside the listed rates, which then gets the slowest one.
    return 159;
}

// ---- steps ----

void BOARD_HW_initPower() {
    // Everything is reset before anything is powered, and nothing is configured until both passes
    // are done. A peripheral added to one list belongs in the other too, under the same condition.
    HW_GPIO_reset(GPIOA);
    HW_GPIO_reset(GPIOB);
    HW_Timer_reset(TIMA0);
    if constexpr (kHostDriven) {
        HW_Timer_reset(TIMG8);
        HW_Timer_reset(TIMA1);
        HW_Timer_reset(TIMG0);
    }
    HW_SPI_reset(SPI1);
    HW_ADC12_reset(ADC1);
    if constexpr (kMathAccelerator) HW_MathACL_reset(MATHACL);

    HW_GPIO_enablePower(GPIOA);
    HW_GPIO_enablePower(GPIOB);
    HW_Timer_enablePower(TIMA0);
    if constexpr (kHostDriven) {
        HW_Timer_enablePower(TIMG8);
        HW_Timer_enablePower(TIMA1);
        HW_Timer_enablePower(TIMG0);
    }
    HW_SPI_enablePower(SPI1);
    HW_ADC12_enablePower(ADC1);
    if constexpr (kMathAccelerator) HW_MathACL_enablePower(MATHACL);
    // Gives the freshly powered peripherals time to settle before their registers are accessed; 16
    // cycles are 0.5 µs at 32 MHz.
    HW_Common_delayCycles(16);
}

// Needs the GPIO ports powered by BOARD_HW_initPower. The timer pads are multiplexed here, but
// their signals start only when the timer steps set the compare unit directions.
void BOARD_HW_GPIO_init() {
    // Timer outputs: function, then the pin's output driver.
    using namespace regs::pins;
    peripheralOutput(kTimA0Cc0OnPA8);
    HW_GPIO_enableOutput(GPIOA, line(8));
    peripheralOutput(kTimA0Cc3OnPA28);
    HW_GPIO_enableOutput(GPIOA, line(28));
    // PA3 and PA15 carry PWM in every family and only the timer behind them differs. PA12, the
    // output of the ramp tick timer, is used in host-driven images alone.
    if constexpr (kHostDriven) {
        peripheralOutput(kTimG8Cc0OnPA3);
        HW_GPIO_enableOutput(GPIOA, line(3));
        peripheralOutput(kTimA1Cc0OnPA15);
        HW_GPIO_enableOutput(GPIOA, line(15));
        peripheralOutput(kTimG0Cc0OnPA12);
        HW_GPIO_enableOutput(GPIOA, line(12));
    } else {
        peripheralOutput(kTimA0Cc1OnPA3);
        HW_GPIO_enableOutput(GPIOA, line(3));
        peripheralOutput(kTimA0Cc2OnPA15);
        HW_GPIO_enableOutput(GPIOA, line(15));
    }

    // SPI1: clock, data out, data in, chip select.
    peripheralOutput(kSpi1SclkOnPB9);
    peripheralOutput(kSpi1PicoOnPB8);
    peripheralInput(kSpi1PociOnPB7);
    if constexpr (kFrameSelectLine) {
        peripheralOutput(kSpi1Cs0OnPA2); // the frame select line takes PB6: chip select moves
    } else {
        peripheralOutput(kSpi1Cs0OnPB6);
    }

    // Plain GPIO lines.
    HW_GPIO_initDigitalOutput(IOMUX_PINCM13);                         // PB1, DRVOFF
    HW_GPIO_initDigitalOutput(IOMUX_PINCM45);                         // PB19, nSleep
    HW_GPIO_initDigitalOutput(IOMUX_PINCM43);                         // PB17
    HW_GPIO_initDigitalOutput(IOMUX_PINCM32);                         // PB15
    HW_GPIO_initDigitalOutput(IOMUX_PINCM58);                         // PB27
    if constexpr (kLinePB25) HW_GPIO_initDigitalInput(IOMUX_PINCM56); // PB25, no pull
    if constexpr (kLinePB10) HW_GPIO_initDigitalOutput(IOMUX_PINCM27);
    if constexpr (kFrameSelectLine) HW_GPIO_initDigitalOutput(IOMUX_PINCM23); // PB6, frame select
    HW_GPIO_initDigitalInput(IOMUX_PINCM33);                                  // PB16, no pull
    HW_GPIO_initDigitalOutput(IOMUX_PINCM30);                                 // PB13

    // Data before drivers: each port B output shows only its first level.
    HW_GPIO_clearPins(GPIOB, kPortBLow);
    HW_GPIO_setPins(GPIOB, kPortBHigh);
    // A single call switches on all port B drivers, after both level groups are in the data
    // register.
    HW_GPIO_enableOutput(GPIOB, kPortBOutputs);
}

void BOARD_HW_SYSCTL_init() {
    HW_SYSCTL_setBORThreshold(HW_SYSCTL_BOR_THRESHOLD_LEVEL_0);
    // The timer, SPI and ADC dividers in this file are all worked out from 32 MHz, so this step
    // comes before those peripherals are set up.
    HW_SYSCTL_setSYSOSCFreq(HW_SYSCTL_SYSOSC_FREQ_BASE);
    if constexpr (kHostDriven) {
        HW_SYSCTL_disableHFXT();
        HW_SYSCTL_disableSYSPLL();
    } else {
        // Both dividers are left at 1, which keeps the CPU and bus clocks at the oscillator's
        // rate.
        HW_SYSCTL_setULPCLKDivider(HW_SYSCTL_ULPCLK_DIV_1);
        HW_SYSCTL_setMCLKDivider(HW_SYSCTL_MCLK_DIVIDER_DISABLE);
        if constexpr (kImage.clock == catalogue::ClockVariant::CrystalStarted) {
            // The crystal runs but clocks nothing the firmware uses.
            HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM10);
            HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM11);
            // Its pads are switched to analog first. The wait for the crystal to become ready
            // comes later, in BOARD_HW_SYSCTL_CLK_init.
            HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE_32_48_MHZ, 0, false);
        }
    }
}

void BOARD_HW_TIMA0_init() {
    HW_Timer_setClockConfig(TIMA0, &gTIMA0ClockConfig);
    HW_TimerA_initPWMMode(TIMA0, &gTIMA0Config);
    auto publishLoadEvent = [] {
        // The ADC subscribes to channel 1: one conversion trigger per PWM period.
        HW_Timer_enableEvent(TIMA0, HW_TIMER_EVENT_ROUTE_1, HW_TIMER_EVENT_LOAD_EVENT);
        // This channel number must equal the ADC's subscriber channel in BOARD_HW_MCU_SO_init, or
        // the conversions get no trigger. At 20 kHz the event comes every 50 µs.
        HW_Timer_setPublisherChanID(TIMA0, HW_TIMER_PUBLISHER_INDEX_0, 1);
    };
    // The unit lists mirror the pin functions chosen in BOARD_HW_GPIO_init: units 0 and 3 drive
    // PA8 and PA28 in every family, units 1 and 2 drive PA3 and PA15 only where TIMG8 and TIMA1 do
    // not.
    if constexpr (kHostDriven) {
        startCompareUnits(TIMA0, {HW_TIMER_CC_0_INDEX, HW_TIMER_CC_3_INDEX}, kPwmStartCompare, publishLoadEvent);
    } else {
        startCompareUnits(TIMA0, {HW_TIMER_CC_0_INDEX, HW_TIMER_CC_1_INDEX, HW_TIMER_CC_2_INDEX, HW_TIMER_CC_3_INDEX},
                          kPwmStartCompare, publishLoadEvent);
    }
}

// Call only in host-driven images: TIMG8 has no power in the others. The same goes for TIMA1 and
// TIMG0 in the next two functions.
void BOARD_HW_PWM1_init() {
    HW_Timer_setClockConfig(TIMG8, &gPWM1ClockConfig);
    HW_Timer_initPWMMode(TIMG8, &gPWM1Config);
    startCompareUnits(TIMG8, {HW_TIMER_CC_0_INDEX}, kPwmStartCompare, [] {});
}

void BOARD_HW_PWM2_init() {
    HW_Timer_setClockConfig(TIMA1, &gPWM2ClockConfig);
    HW_TimerA_initPWMMode(TIMA1, &gPWM2Config);
    startCompareUnits(TIMA1, {HW_TIMER_CC_0_INDEX}, kPwmStartCompare, [] {});
}

void BOARD_HW_PWM_0_init() {
    HW_Timer_setClockConfig(TIMG0, &gPWM_0ClockConfig);
    HW_Timer_initPWMMode(TIMG0, &gPWM_0Config);
    // The counter reaches zero once per up-down period, so the interrupt comes every 125 µs
    // whatever the compare value; that value shapes only the signal on PA12.
    startCompareUnits(TIMG0, {HW_TIMER_CC_0_INDEX}, kRampTickCompare,
                      [] { HW_Timer_enableInterrupt(TIMG0, HW_TIMER_INTERRUPT_ZERO_EVENT); });
}

void BOARD_HW_SPI1_init() {
    HW_SPI_setClockConfig(SPI1, &gSPI1_clockConfig);
    HW_SPI_init(SPI1, &gSPI1_config);
    HW_SPI_setBitRateSerialClockDivider(SPI1, BOARD_HW_spiSerialClockDivider());
    HW_SPI_setFIFOThreshold(SPI1, HW_SPI_RX_FIFO_LEVEL_1_2_FULL, HW_SPI_TX_FIFO_LEVEL_1_2_EMPTY);
    // Enabled last, so that the controller starts with its format, bit rate and FIFO levels
    // already in place.
    HW_SPI_enable(SPI1);
}

void BOARD_HW_MCU_SO_init() {
    HW_ADC12_setClockConfig(ADC1, &gMCU_SOClockConfig);
    // Memory 0 is used in every mode; the sequence adds the other two below. The mask is both
    // cleared and enabled, so it must name every memory whose result is to raise an interrupt.
    uint32_t resultInterrupts = HW_ADC12_INTERRUPT_MEM0_RESULT_LOADED;
    auto memory = [](HW_ADC12_MEM_IDX idx, uint32_t input, uint32_t trigger) {
        HW_ADC12_configConversionMem(ADC1, idx, input, HW_ADC12_REFERENCE_VOLTAGE_VDDA,
                                     HW_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0, HW_ADC12_AVERAGING_MODE_DISABLED,
                                     HW_ADC12_BURN_OUT_SOURCE_DISABLED, trigger, HW_ADC12_WINDOWS_COMP_MODE_DISABLED);
    };
    if constexpr (kImage.adc == catalogue::AdcMode::Sequence) {
        // Each trigger converts inputs 1, 2 and 0; the last memory waits for the next trigger.
        HW_ADC12_initSeqSample(ADC1, HW_ADC12_REPEAT_MODE_ENABLED, HW_ADC12_SAMPLING_SOURCE_AUTO,
                               HW_ADC12_TRIG_SRC_EVENT, HW_ADC12_SEQ_START_ADDR_00, HW_ADC12_SEQ_END_ADDR_02,
                               HW_ADC12_SAMP_CONV_RES_12_BIT, HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
        // Memory index and input number differ: memories 0, 1 and 2 hold inputs 1, 2 and 0. Code
        // that picks up the results has to use the same mapping.
        memory(HW_ADC12_MEM_IDX_0, HW_ADC12_INPUT_CHAN_1, HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
        memory(HW_ADC12_MEM_IDX_1, HW_ADC12_INPUT_CHAN_2, HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
        memory(HW_ADC12_MEM_IDX_2, HW_ADC12_INPUT_CHAN_0, HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT);
        resultInterrupts |= HW_ADC12_INTERRUPT_MEM1_RESULT_LOADED | HW_ADC12_INTERRUPT_MEM2_RESULT_LOADED;
    } else if constexpr (kImage.adc == catalogue::AdcMode::Single) {
        // Repeat mode keeps the converter armed, so each later PWM period triggers one more
        // conversion without software help.
        HW_ADC12_initSingleSample(ADC1, HW_ADC12_REPEAT_MODE_ENABLED, HW_ADC12_SAMPLING_SOURCE_AUTO,
                                  HW_ADC12_TRIG_SRC_EVENT, HW_ADC12_SAMP_CONV_RES_12_BIT,
                                  HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
        memory(HW_ADC12_MEM_IDX_0, HW_ADC12_INPUT_CHAN_1, HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT);
    } else {
        // One memory that needs no new trigger: after the first, conversions repeat on their own.
        HW_ADC12_initSeqSample(ADC1, HW_ADC12_REPEAT_MODE_ENABLED, HW_ADC12_SAMPLING_SOURCE_AUTO,
                               HW_ADC12_TRIG_SRC_EVENT, HW_ADC12_SEQ_START_ADDR_00, HW_ADC12_SEQ_END_ADDR_00,
                               HW_ADC12_SAMP_CONV_RES_12_BIT, HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
        memory(HW_ADC12_MEM_IDX_0, HW_ADC12_INPUT_CHAN_1, HW_ADC12_TRIGGER_MODE_AUTO_NEXT);
    }
    // With AdcMode::None memory 0 is still configured and its interrupt enabled; only the sample
    // times keep their reset values. Elsewhere one clock at 1 MHz makes a sample time of 1 µs.
    if constexpr (kImage.adc != catalogue::AdcMode::None) {
        HW_ADC12_setSampleTime0(ADC1, 1);
        HW_ADC12_setSampleTime1(ADC1, 1);
    }
    HW_ADC12_setSubscriberChanID(ADC1, 1);
    // Clearing first keeps a flag left from before from raising an interrupt as soon as it is
    // enabled.
    HW_ADC12_clearInterruptStatus(ADC1, resultInterrupts);
    HW_ADC12_enableInterrupt(ADC1, resultInterrupts);
    // Comes last because TIMA0 is already publishing triggers by now; the first one accepted finds
    // the memories and interrupts ready.
    HW_ADC12_enableConversions(ADC1);
}

void BOARD_HW_SYSCTL_CLK_init() {
    uint32_t ready = HW_SYSCTL_CLK_STATUS_LFOSC_READY;
    // The crystal is started only in the branch of BOARD_HW_SYSCTL_init for images that are not
    // host-driven, so CrystalStarted presumes such an image. Otherwise this would wait for a clock
    // that was just disabled.
    if constexpr (kImage.clock == catalogue::ClockVariant::CrystalStarted) ready |= HW_SYSCTL_CLK_STATUS_HFCLK_READY;
    HW_SYSCTL_waitForClockStatus(ready);
}

// The order matters: power before any register access, pins and first levels before the timers,
// clocks before the peripherals that divide them, and TIMA0 before the ADC that it triggers.
void BOARD_HW_init() {
    BOARD_HW_initPower();
    BOARD_HW_GPIO_init();
    BOARD_HW_SYSCTL_init();
    BOARD_HW_TIMA0_init();
    if constexpr (kHostDriven) {
        BOARD_HW_PWM1_init();
        BOARD_HW_PWM2_init();
        BOARD_HW_PWM_0_init();
    }
    BOARD_HW_SPI1_init();
    BOARD_HW_MCU_SO_init();
    // The wait comes after all peripheral set-up, so a crystal has that time to start; NoReadyWait
    // images skip it entirely.
    if constexpr (kImage.clock != catalogue::ClockVariant::NoReadyWait) BOARD_HW_SYSCTL_CLK_init();
    // Only the flags are written; the register fields of the records keep their zero start values.
    gTIMA0Backup.backupRdy = false;
    gSPI1Backup.backupRdy = false;
    if constexpr (kHostDriven) gPWM2Backup.backupRdy = false;
}
