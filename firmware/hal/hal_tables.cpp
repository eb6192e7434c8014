// The HAL tables and their fill at start-up, one variant per image family.
#include "hal/board_config.h"
#include "hal/hal.h"
#include "hal/pwm_channels.h"

SPI_Regs spiChannel[SPI_CHANNELS_MAX];
HW_SPI_CHIP_SELECT spiCS[SPI_CS_MAX];
HAL_PWM_CHAN pwmChannel[PWM_CHANNELS_MAX];
alignas(4) volatile uint8_t pwmDutyCycle[PWM_CHANNELS_MAX];
HAL_GPIO_PINS gpioOutputPin[GPIO_OUTPUT_PINS_MAX];
HAL_GPIO_PINS gpioInputPin[GPIO_INPUT_PINS_MAX];
HAL_ADC_CHAN adcChannel[ADC_CHANS_MAX];

namespace {

using catalogue::HalTables;

using hal::detail::line;

void fillGpioLines() {
    gpioOutputPin[GPIO_OUTPUT_PIN_0] = {IOMUX_PINCM13, GPIOB, line(1)};  // DRVOFF
    gpioOutputPin[GPIO_OUTPUT_PIN_1] = {IOMUX_PINCM45, GPIOB, line(19)}; // nSleep
    gpioOutputPin[GPIO_OUTPUT_PIN_2] = {IOMUX_PINCM43, GPIOB, line(17)};
    gpioOutputPin[GPIO_OUTPUT_PIN_3] = {IOMUX_PINCM32, GPIOB, line(15)};
    gpioOutputPin[GPIO_OUTPUT_PIN_4] = {IOMUX_PINCM58, GPIOB, line(27)};
    if constexpr (GPIO_OUTPUT_PINS_MAX > GPIO_OUTPUT_PIN_5) {
        gpioOutputPin[GPIO_OUTPUT_PIN_5] = {IOMUX_PINCM56, GPIOB, line(25)};
    }
    if constexpr (kImage.halTables == HalTables::SevenOutputs) {
        gpioOutputPin[GPIO_OUTPUT_PIN_6] = {IOMUX_PINCM27, GPIOB, line(10)};
    } else if constexpr (kImage.halTables == HalTables::SevenOutputsFrameSelect) {
        gpioOutputPin[GPIO_OUTPUT_PIN_6] = {IOMUX_PINCM23, GPIOB, line(6)}; // the IC's frame select
    }

    if constexpr (kImage.halTables == HalTables::SevenOutputs ||
                  kImage.halTables == HalTables::SevenOutputsFrameSelect) {
        gpioInputPin[GPIO_INPUT_PIN_0] = {IOMUX_PINCM33, GPIOB, line(16)}; // nFault
        gpioInputPin[GPIO_INPUT_PIN_1] = {IOMUX_PINCM30, GPIOB, line(13)};
    } else {
        gpioInputPin[GPIO_INPUT_PIN_0] = {IOMUX_PINCM30, GPIOB, line(13)}; // entry 1 stays empty
    }
}

void fillAdcChannels() {
    constexpr uint16_t kRef = 3300;
    adcChannel[ADC_CHAN_0] = {ADC1, 0, kRef, HW_ADC12_MEM_IDX_0, HW_ADC12_IIDX_MEM0_RESULT_LOADED};
    if constexpr (kImage.family == catalogue::Family::HostDriven ||
                  kImage.family == catalogue::Family::RegisterBridge) {
        adcChannel[ADC_CHAN_1] = {ADC1, 0, kRef, HW_ADC12_MEM_IDX_1, HW_ADC12_IIDX_MEM1_RESULT_LOADED};
        adcChannel[ADC_CHAN_2] = {ADC1, 0, kRef, HW_ADC12_MEM_IDX_2, HW_ADC12_IIDX_MEM2_RESULT_LOADED};
    } else if constexpr (kImage.family == catalogue::Family::StandaloneDemo) {
        // Only the reference: no instance, so these entries never match an interrupt.
        adcChannel[ADC_CHAN_1].refVoltage_mV = kRef;
        adcChannel[ADC_CHAN_2].refVoltage_mV = kRef;
    }
}

} // namespace

void HAL_initializeArrays() {
    spiChannel[SPI_CHANNEL_0] = SPI1;
    // One constant record each (a loop would build each record on the stack first).
    pwmChannel[PWM_CHANNEL_0] = HAL_pwmChannelWiring(PWM_CHANNEL_0);
    pwmChannel[PWM_CHANNEL_1] = HAL_pwmChannelWiring(PWM_CHANNEL_1);
    pwmChannel[PWM_CHANNEL_2] = HAL_pwmChannelWiring(PWM_CHANNEL_2);
    pwmChannel[PWM_CHANNEL_3] = HAL_pwmChannelWiring(PWM_CHANNEL_3);
    HAL_computeCompareValues();
    fillGpioLines();
    // Duty 0 on every channel. The timers are not powered yet, so what lasts of this is the
    // stored duty; the board configuration programs load and compare values afterwards.
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) {
        const auto chan = static_cast<PWM_CHANNELS>(x);
        HAL_setDutyCycle(chan, 0);
        HAL_setPWMFreq(chan, 0);
    }
    spiCS[SPI_CS_0] = HW_SPI_CHIP_SELECT_0;
    spiCS[SPI_CS_1] = HW_SPI_CHIP_SELECT_1;
    spiCS[SPI_CS_2] = HW_SPI_CHIP_SELECT_2;
    spiCS[SPI_CS_3] = HW_SPI_CHIP_SELECT_3;
    fillAdcChannels();
}

void HAL_Init() {
    HAL_initializeArrays();
    BOARD_HW_init();
    HAL_computeCompareValues();
}
