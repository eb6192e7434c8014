// Board configuration: brings the microcontroller from reset to the state the firmware runs in.
//
// Every peripheral in use is reset and powered, the pins are multiplexed and the control lines
// get their first levels, the clock tree is fixed, and the PWM timers, the SPI controller and the
// ADC are programmed from the constant records below. Four configurations: host-driven (with pin
// variants), register bridge, stand-alone demonstration and minimal H-bridge; the image
// catalogue picks one.
//
// The values here are design data: the PWM arithmetic (16 MHz counter clock, load = period / 2),
// the delay constant (32 MHz CPU clock) and the ADC scaling (12 bits against 3.3 V) rest on them.
#pragma once

#include "hal/hw_adc12.h"
#include "hal/hw_spi.h"
#include "hal/hw_timer.h"

#include <cstdint>

// ---- constant configuration records (read-only memory) ----
extern const HW_TimerA_ClockConfig gTIMA0ClockConfig;
extern const HW_TimerA_PWMConfig gTIMA0Config;
extern const HW_TimerG_ClockConfig gPWM1ClockConfig; // TIMG8, host-driven images
extern const HW_TimerG_PWMConfig gPWM1Config;
extern const HW_TimerA_ClockConfig gPWM2ClockConfig; // TIMA1, host-driven images
extern const HW_TimerA_PWMConfig gPWM2Config;
extern const HW_TimerG_ClockConfig gPWM_0ClockConfig; // TIMG0 ramp tick, host-driven images
extern const HW_TimerG_PWMConfig gPWM_0Config;
extern const HW_SPI_ClockConfig gSPI1_clockConfig;
extern const HW_SPI_Config gSPI1_config;
extern const HW_ADC12_ClockConfig gMCU_SOClockConfig;

// ---- retention records ----
// Room for a peripheral's register state across a low-power stop. The firmware never enters
// one: the board configuration only marks the records empty.
struct BOARD_HW_TimerRetention {
    uint32_t clockSelect;
    uint32_t clockDivide;
    uint32_t counterControl;
    uint32_t load;
    uint32_t compare[4];
    uint32_t outputControl[4];
    bool backupRdy;
};

struct BOARD_HW_SPIRetention {
    uint32_t clockSelect;
    uint32_t control0;
    uint32_t control1;
    uint32_t clockControl;
    bool backupRdy;
};

extern BOARD_HW_TimerRetention gTIMA0Backup;
extern BOARD_HW_SPIRetention gSPI1Backup;
extern BOARD_HW_TimerRetention gPWM2Backup; // host-driven images

// Serial clock divider of SPI1 in this image: bit rate = 32 MHz / (2 x (SCR + 1)).
uint32_t BOARD_HW_spiSerialClockDivider();

// ---- the configuration, step by step ----
void BOARD_HW_init();
void BOARD_HW_initPower();
void BOARD_HW_GPIO_init();
void BOARD_HW_SYSCTL_init();
void BOARD_HW_TIMA0_init();
void BOARD_HW_PWM1_init();
void BOARD_HW_PWM2_init();
void BOARD_HW_PWM_0_init();
void BOARD_HW_SPI1_init();
void BOARD_HW_MCU_SO_init();
void BOARD_HW_SYSCTL_CLK_init();
