// GPIO ports and pin multiplexing.
//
// Ports are named by handle (GPIOA, GPIOB); lines by a 32-bit mask (bit n is line n). Pin-mux
// slots are named by IOMUX_PINCM; a slot carries one pad and, at any time, one function: plain
// GPIO (function 1) or a numbered peripheral function.
#pragma once

#include "hal/hw_handles.h"
#include "hal/regs/addresses.h"
#include "hal/regs/pin_functions.h"

#include <cstdint>

struct GPIO_Regs : hw::RegisterBlock<GPIO_Regs> {};

inline constexpr GPIO_Regs GPIOA{{regs::kGpioABase}};
inline constexpr GPIO_Regs GPIOB{{regs::kGpioBBase}};

// Pin-mux slot; IOMUX_PINCMn is slot n, stored as n - 1.
enum IOMUX_PINCM : uint8_t {
    IOMUX_PINCM1 = 0,
    IOMUX_PINCM2 = 1,
    IOMUX_PINCM3 = 2,
    IOMUX_PINCM4 = 3,
    IOMUX_PINCM5 = 4,
    IOMUX_PINCM6 = 5,
    IOMUX_PINCM7 = 6,
    IOMUX_PINCM8 = 7,
    IOMUX_PINCM9 = 8,
    IOMUX_PINCM10 = 9,
    IOMUX_PINCM11 = 10,
    IOMUX_PINCM12 = 11,
    IOMUX_PINCM13 = 12,
    IOMUX_PINCM14 = 13,
    IOMUX_PINCM15 = 14,
    IOMUX_PINCM16 = 15,
    IOMUX_PINCM17 = 16,
    IOMUX_PINCM18 = 17,
    IOMUX_PINCM19 = 18,
    IOMUX_PINCM20 = 19,
    IOMUX_PINCM21 = 20,
    IOMUX_PINCM22 = 21,
    IOMUX_PINCM23 = 22,
    IOMUX_PINCM24 = 23,
    IOMUX_PINCM25 = 24,
    IOMUX_PINCM26 = 25,
    IOMUX_PINCM27 = 26,
    IOMUX_PINCM28 = 27,
    IOMUX_PINCM29 = 28,
    IOMUX_PINCM30 = 29,
    IOMUX_PINCM31 = 30,
    IOMUX_PINCM32 = 31,
    IOMUX_PINCM33 = 32,
    IOMUX_PINCM34 = 33,
    IOMUX_PINCM35 = 34,
    IOMUX_PINCM36 = 35,
    IOMUX_PINCM37 = 36,
    IOMUX_PINCM38 = 37,
    IOMUX_PINCM39 = 38,
    IOMUX_PINCM40 = 39,
    IOMUX_PINCM41 = 40,
    IOMUX_PINCM42 = 41,
    IOMUX_PINCM43 = 42,
    IOMUX_PINCM44 = 43,
    IOMUX_PINCM45 = 44,
    IOMUX_PINCM46 = 45,
    IOMUX_PINCM47 = 46,
    IOMUX_PINCM48 = 47,
    IOMUX_PINCM49 = 48,
    IOMUX_PINCM50 = 49,
    IOMUX_PINCM51 = 50,
    IOMUX_PINCM52 = 51,
    IOMUX_PINCM53 = 52,
    IOMUX_PINCM54 = 53,
    IOMUX_PINCM55 = 54,
    IOMUX_PINCM56 = 55,
    IOMUX_PINCM57 = 56,
    IOMUX_PINCM58 = 57,
    IOMUX_PINCM59 = 58,
    IOMUX_PINCM60 = 59,
    IOMUX_PINCM61 = 60,
    IOMUX_PINCM62 = 61,
    IOMUX_PINCM63 = 62,
    IOMUX_PINCM64 = 63,
    IOMUX_PINCM_MAX = 64,
};

inline constexpr uint32_t HW_GPIO_FUNCTION_GPIO = 1;

// The slot of a pin function (regs/pin_functions.h).
constexpr IOMUX_PINCM HW_GPIO_slotOf(const regs::pins::PinFunction& f) { return static_cast<IOMUX_PINCM>(f.pincm - 1); }

enum HW_GPIO_INVERSION : uint8_t {
    HW_GPIO_INVERSION_DISABLE = 0,
    HW_GPIO_INVERSION_ENABLE = 1,
};

enum HW_GPIO_RESISTOR : uint8_t {
    HW_GPIO_RESISTOR_NONE = 0,
    HW_GPIO_RESISTOR_PULL_UP = 1,
    HW_GPIO_RESISTOR_PULL_DOWN = 2,
};

enum HW_GPIO_HYSTERESIS : uint8_t {
    HW_GPIO_HYSTERESIS_DISABLE = 0,
    HW_GPIO_HYSTERESIS_ENABLE = 1,
};

enum HW_GPIO_WAKEUP : uint8_t {
    HW_GPIO_WAKEUP_DISABLE = 0,
    HW_GPIO_WAKEUP_ENABLE = 1,
};

// ---- power and reset ----
void HW_GPIO_reset(GPIO_Regs port);
void HW_GPIO_enablePower(GPIO_Regs port);

// ---- pin multiplexing (each call writes the slot's whole configuration) ----
// Connects the slot's pad to peripheral output function `function`.
void HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM slot, uint32_t function);
// The same with the pad's input enabled (a peripheral input such as SPI data in).
void HW_GPIO_initPeripheralInputFunction(IOMUX_PINCM slot, uint32_t function);
// Disconnects the pad from every digital function and pull resistor.
void HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM slot);
// Plain GPIO; the direction comes from the port's output enable.
void HW_GPIO_initDigitalOutput(IOMUX_PINCM slot);
// Plain GPIO with the input enabled and no pull resistor.
void HW_GPIO_initDigitalInput(IOMUX_PINCM slot);
// Plain GPIO input with options.
void HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM slot, HW_GPIO_INVERSION inversion, HW_GPIO_RESISTOR resistor,
                                      HW_GPIO_HYSTERESIS hysteresis, HW_GPIO_WAKEUP wakeUp);

// ---- port lines ----
// Each is one write to the port's set or clear register: lines outside `pins` are not touched,
// so an interrupt that drives other lines of the same port is never undone. On the empty handle
// (an unfilled table entry) they touch nothing, and HW_GPIO_readPins returns 0.
void HW_GPIO_setPins(GPIO_Regs port, uint32_t pins);
void HW_GPIO_clearPins(GPIO_Regs port, uint32_t pins);
void HW_GPIO_enableOutput(GPIO_Regs port, uint32_t pins);
void HW_GPIO_disableOutput(GPIO_Regs port, uint32_t pins);
// The port's input data ANDed with `pins`.
uint32_t HW_GPIO_readPins(GPIO_Regs port, uint32_t pins);
// The levels the port drives on the lines in `pins` (its output data ANDed with `pins`).
uint32_t HW_GPIO_readOutputPins(GPIO_Regs port, uint32_t pins);
