// Hardware abstraction: small enumerations name every SPI channel, chip select, PWM channel,
// GPIO line and ADC channel; the tables below translate them into the microcontroller's
// resources. Code above this layer never names a pin or a peripheral.
//
// The tables are ordinary zero-initialised globals that HAL_initializeArrays fills at start-up
// (HAL_Init). An entry it does not fill stays all zero: no port, no instance, an empty mask.
#pragma once

#include "catalogue/image.h"
#include "hal/fixed_point.h"
#include "hal/hw_adc12.h"
#include "hal/hw_gpio.h"
#include "hal/hw_spi.h"
#include "hal/hw_timer.h"
#include "hal/pwm_compare.h"

#include <cstdint>

namespace hal_detail {
// Number of output lines of the image's GPIO table.
constexpr uint8_t outputLineCount(catalogue::HalTables t) {
    switch (t) {
    case catalogue::HalTables::SevenOutputs:
    case catalogue::HalTables::SevenOutputsFrameSelect: return 7;
    case catalogue::HalTables::SixOutputs:
    case catalogue::HalTables::SixOutputsTimA0: return 6;
    case catalogue::HalTables::FiveOutputsOneAdc: return 5;
    }
    return 0;
}
} // namespace hal_detail

enum SPI_CHANNELS : uint8_t { SPI_CHANNEL_0 = 0, SPI_CHANNELS_MAX = 1 };

enum SPI_CS : uint8_t { SPI_CS_0 = 0, SPI_CS_1 = 1, SPI_CS_2 = 2, SPI_CS_3 = 3, SPI_CS_MAX = 4 };

enum PWM_CHANNELS : uint8_t {
    PWM_CHANNEL_0 = 0,
    PWM_CHANNEL_1 = 1,
    PWM_CHANNEL_2 = 2,
    PWM_CHANNEL_3 = 3,
    PWM_CHANNELS_MAX = 4,
};

// The image has the lines below GPIO_OUTPUT_PINS_MAX (7, 6 or 5 of them).
enum GPIO_OUTPUT_PINS : uint8_t {
    GPIO_OUTPUT_PIN_0 = 0,
    GPIO_OUTPUT_PIN_1 = 1,
    GPIO_OUTPUT_PIN_2 = 2,
    GPIO_OUTPUT_PIN_3 = 3,
    GPIO_OUTPUT_PIN_4 = 4,
    GPIO_OUTPUT_PIN_5 = 5,
    GPIO_OUTPUT_PIN_6 = 6,
    GPIO_OUTPUT_PINS_MAX = hal_detail::outputLineCount(kImage.halTables),
};

enum GPIO_INPUT_PINS : uint8_t { GPIO_INPUT_PIN_0 = 0, GPIO_INPUT_PIN_1 = 1, GPIO_INPUT_PINS_MAX = 2 };

enum ADC_CHANS : uint8_t { ADC_CHAN_0 = 0, ADC_CHAN_1 = 1, ADC_CHAN_2 = 2, ADC_CHANS_MAX = 3 };

enum PIN_MODE : uint8_t {
    PIN_MODE_OUTPUT_LOW = 0,
    PIN_MODE_OUTPUT_HIGH = 1,
    PIN_MODE_INPUT_PU = 2,
    PIN_MODE_INPUT_PD = 3,
    PIN_MODE_INPUT_HZ = 4,
    PIN_MODE_PERIPHERAL = 5,
    PIN_MODE_MAX = 6,
};

struct HAL_GPIO_PINS {
    IOMUX_PINCM iomux; // pin-mux slot
    GPIO_Regs port;
    uint32_t pin; // bit mask of the line in its port
};

struct HAL_PWM_CHAN {
    uint32_t iomux_func; // pin-mux function that connects the pin to the timer output
    uint32_t pin;        // bit mask of the line in its port
    GPTIMER_Regs inst;
    GPIO_Regs port;
    IOMUX_PINCM iomux;
    HW_TIMER_CC_INDEX ccIndex;
};

struct HAL_ADC_CHAN {
    ADC12_Regs inst;
    volatile uint16_t value; // latest raw 12-bit result, stored by the ADC interrupt
    uint16_t refVoltage_mV;
    HW_ADC12_MEM_IDX memIDX;
    HW_ADC12_IIDX endOfSeq; // interrupt index that reports this memory's result
};

extern SPI_Regs spiChannel[SPI_CHANNELS_MAX];
extern HW_SPI_CHIP_SELECT spiCS[SPI_CS_MAX];
extern HAL_PWM_CHAN pwmChannel[PWM_CHANNELS_MAX];
// Last duty cycle set on each channel, in percent; the ramp interrupt changes it too. Aligned so
// that the ramp tick reads all four at once.
alignas(4) extern volatile uint8_t pwmDutyCycle[PWM_CHANNELS_MAX];
// Whole-percent duty cycles, 0 to 100.
inline constexpr uint32_t kHalDutyValues = hal::kDutyValues;
// The compare value of every duty cycle of each channel, for the load its timer has now
// (computed when the HAL programs a load, so a duty change needs no division).
extern const uint16_t* pwmCompareByDuty[PWM_CHANNELS_MAX];
extern HAL_GPIO_PINS gpioOutputPin[GPIO_OUTPUT_PINS_MAX];
extern HAL_GPIO_PINS gpioInputPin[GPIO_INPUT_PINS_MAX];
extern HAL_ADC_CHAN adcChannel[ADC_CHANS_MAX];

// Counter clock of the PWM timers; in centre-aligned counting a period is 2 x load clocks.
inline constexpr uint32_t kHalPwmTimerClockHz = 16'000'000u;
// Largest load the 16-bit PWM timers count.
inline constexpr uint32_t kHalPwmMaxLoad = HW_TIMER_LOAD_MAX;
inline constexpr uint32_t kHalCpuCyclesPerMs = 32'000u;
inline constexpr uint16_t kHalAdcFullScale = 4095u;

// ---- tables and start-up ----
void HAL_initializeArrays();
// Fills the tables, configures the board (BOARD_HW_init), then computes the compare values of
// the loads it programmed.
void HAL_Init();
// Every channel's compare values for the load its timer has now (start-up: HAL_setPWMFreq keeps
// them up to date after it).
void HAL_computeCompareValues();

// ---- PWM channels ----
// Moves the channel's timer, and every channel on it, to the frequency; each keeps its duty.
void HAL_setPWMFreq(PWM_CHANNELS chan, uint32_t targetFreq);
// Duty cycle in whole percent; a value above 100 is taken as 100.
void HAL_setDutyCycle(PWM_CHANNELS chan, uint8_t dutyCycle);
// Inline: the ramp tick asks it for every output on every tick.
inline uint8_t HAL_getDutyCycle(PWM_CHANNELS chan) { return pwmDutyCycle[chan]; }
uint32_t HAl_getPWMFreq(PWM_CHANNELS chan);
void HAL_configurePWMPin(PWM_CHANNELS chan, PIN_MODE mode);

// The pin modes applied to one line: output levels (data first, then GPIO function and driver),
// inputs with or without pull, or the peripheral function `func`.
inline void HAL_configurePin(GPIO_Regs port, IOMUX_PINCM iomux, uint32_t pin, uint32_t func, PIN_MODE mode) {
    switch (mode) {
    case PIN_MODE_PERIPHERAL: HW_GPIO_initPeripheralOutputFunction(iomux, func); break;
    case PIN_MODE_OUTPUT_LOW:
        HW_GPIO_clearPins(port, pin);
        HW_GPIO_initDigitalOutput(iomux);
        HW_GPIO_enableOutput(port, pin);
        break;
    case PIN_MODE_OUTPUT_HIGH:
        HW_GPIO_setPins(port, pin);
        HW_GPIO_initDigitalOutput(iomux);
        HW_GPIO_enableOutput(port, pin);
        break;
    case PIN_MODE_INPUT_PU:
    case PIN_MODE_INPUT_PD:
    case PIN_MODE_INPUT_HZ:
        HW_GPIO_disableOutput(port, pin);
        HW_GPIO_initDigitalInputFeatures(iomux, HW_GPIO_INVERSION_DISABLE,
                                         mode == PIN_MODE_INPUT_PU   ? HW_GPIO_RESISTOR_PULL_UP
                                         : mode == PIN_MODE_INPUT_PD ? HW_GPIO_RESISTOR_PULL_DOWN
                                                                     : HW_GPIO_RESISTOR_NONE,
                                         HW_GPIO_HYSTERESIS_DISABLE, HW_GPIO_WAKEUP_DISABLE);
        break;
    default: break;
    }
}

// ---- SPI bytes, GPIO lines, delay ----
// `timeout` is accepted and not used: both waits have no bound.
void HAL_writeSPI8withTimeout(SPI_CHANNELS chan, SPI_CS cs, uint8_t data, uint32_t timeout);
uint8_t HAL_readSPI8withTimeout(SPI_CHANNELS chan, SPI_CS cs, uint32_t timeout);
bool HAL_isSPIBusy(SPI_CHANNELS chan);
// Returns once the channel has shifted every queued frame.
void HAL_waitWhileSPIBusy(SPI_CHANNELS chan);
void HAL_setGPIOOutput(GPIO_OUTPUT_PINS pin, PIN_MODE mode);
bool HAL_readGPIOInput(GPIO_INPUT_PINS pin);
// The level (0 or 1) that an output line is driven to: output lines have no input path, so only
// the port's output data tells it.
uint8_t HAL_readGPIOOutput(GPIO_OUTPUT_PINS pin);
void HAL_delayMilliSeconds(uint32_t num_ms);

// ---- ADC ----
HW_ADC12_IIDX HAL_processADCIRQ(ADC12_Regs adcInst);
uint32_t HAL_getmVfromADC(ADC_CHANS chan);
_fx20 HAL_getFX20VoltageFromADC(ADC_CHANS chan);
