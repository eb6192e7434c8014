// General-purpose timers: clock, counting mode, load, compare units and their outputs, events.
//
// Timers are named by handle (TIMA0, TIMA1, TIMG0, TIMG8). The A timers have six compare units,
// the G timers two. In centre-aligned mode the counter runs from 0 up to the load value and back
// down, continuously; one period lasts 2 x load counter clocks. Register layout:
// hal/regs/timer_regs.h.
#pragma once

#include "hal/hw_handles.h"
#include "hal/regs/addresses.h"
#include "hal/regs/timer_regs.h"
#include "platform/platform.h"

#include <cstdint>

struct GPTIMER_Regs : hw::RegisterBlock<GPTIMER_Regs> {};

inline constexpr GPTIMER_Regs TIMA0{{regs::kTimA0Base}};
inline constexpr GPTIMER_Regs TIMA1{{regs::kTimA1Base}};
inline constexpr GPTIMER_Regs TIMG0{{regs::kTimG0Base}};
inline constexpr GPTIMER_Regs TIMG8{{regs::kTimG8Base}};

// ---- configuration records and their enumerations ----

enum HW_TIMER_CLOCK : uint8_t {
    HW_TIMER_CLOCK_DISABLE = 0,
    HW_TIMER_CLOCK_LFCLK = 2,  // 32.768 kHz
    HW_TIMER_CLOCK_MFCLK = 4,  // 4 MHz
    HW_TIMER_CLOCK_BUSCLK = 8, // 32 MHz
};

// Division by n is code n - 1.
enum HW_TIMER_CLOCK_DIVIDE : uint8_t {
    HW_TIMER_CLOCK_DIVIDE_1 = 0,
    HW_TIMER_CLOCK_DIVIDE_2 = 1,
    HW_TIMER_CLOCK_DIVIDE_3 = 2,
    HW_TIMER_CLOCK_DIVIDE_4 = 3,
    HW_TIMER_CLOCK_DIVIDE_5 = 4,
    HW_TIMER_CLOCK_DIVIDE_6 = 5,
    HW_TIMER_CLOCK_DIVIDE_7 = 6,
    HW_TIMER_CLOCK_DIVIDE_8 = 7,
};

struct HW_Timer_ClockConfig {
    HW_TIMER_CLOCK clockSel;
    HW_TIMER_CLOCK_DIVIDE divideRatio;
    uint8_t prescale; // a further division by prescale + 1
};
using HW_TimerA_ClockConfig = HW_Timer_ClockConfig;
using HW_TimerG_ClockConfig = HW_Timer_ClockConfig;

enum HW_TIMER_PWM_MODE : uint8_t {
    HW_TIMER_PWM_MODE_EDGE_ALIGN = 0,       // counting down from the load value
    HW_TIMER_PWM_MODE_CENTER_ALIGN = 0x10,  // counting up and down
    HW_TIMER_PWM_MODE_EDGE_ALIGN_UP = 0x20, // counting up to the load value
};

enum HW_TIMER : uint8_t {
    HW_TIMER_STOP = 0,
    HW_TIMER_START = 1,
};

struct HW_Timer_PWMConfig {
    uint32_t period; // timer clocks per PWM period
    HW_TIMER_PWM_MODE pwmMode;
    HW_TIMER startTimer;
};
using HW_TimerG_PWMConfig = HW_Timer_PWMConfig;

struct HW_TimerA_PWMConfig {
    uint32_t period;
    HW_TIMER_PWM_MODE pwmMode;
    bool isTimerWithFourCC; // also set up compare units 2 and 3
    HW_TIMER startTimer;
};

enum HW_TIMER_CC_INDEX : uint8_t {
    HW_TIMER_CC_0_INDEX = 0,
    HW_TIMER_CC_1_INDEX = 1,
    HW_TIMER_CC_2_INDEX = 2,
    HW_TIMER_CC_3_INDEX = 3,
    HW_TIMER_CC_4_INDEX = 4,
    HW_TIMER_CC_5_INDEX = 5,
};

enum HW_TIMER_CC_OCTL_INIT_VAL : uint8_t {
    HW_TIMER_CC_OCTL_INIT_VAL_LOW = 0,
    HW_TIMER_CC_OCTL_INIT_VAL_HIGH = 1,
};

enum HW_TIMER_CC_OCTL_INV_OUT : uint8_t {
    HW_TIMER_CC_OCTL_INV_OUT_DISABLED = 0,
    HW_TIMER_CC_OCTL_INV_OUT_ENABLED = 1,
};

enum HW_TIMER_CC_OCTL_SRC : uint8_t {
    HW_TIMER_CC_OCTL_SRC_FUNCVAL = 0, // the compare logic
    HW_TIMER_CC_OCTL_SRC_LOW = 1,     // constant low
    HW_TIMER_CC_OCTL_SRC_HIGH = 2,    // constant high
};

enum HW_TIMER_CC_UPDATE_METHOD : uint8_t {
    HW_TIMER_CC_UPDATE_METHOD_IMMEDIATE = 0,  // a written compare value acts at once
    HW_TIMER_CC_UPDATE_METHOD_ZERO_EVENT = 1, // ... at the next zero event
    HW_TIMER_CC_UPDATE_METHOD_LOAD_EVENT = 2, // ... at the next load event
};

enum HW_TIMER_EVENT_ROUTE : uint8_t {
    HW_TIMER_EVENT_ROUTE_1 = 1,
    HW_TIMER_EVENT_ROUTE_2 = 2,
};

// Publisher index n publishes the events of route n + 1.
enum HW_TIMER_PUBLISHER_INDEX : uint8_t {
    HW_TIMER_PUBLISHER_INDEX_0 = 0,
    HW_TIMER_PUBLISHER_INDEX_1 = 1,
};

// Event masks, for the event routes and the interrupt.
inline constexpr uint32_t HW_TIMER_EVENT_ZERO_EVENT = 1u << 0;
inline constexpr uint32_t HW_TIMER_EVENT_LOAD_EVENT = 1u << 1;
inline constexpr uint32_t HW_TIMER_INTERRUPT_ZERO_EVENT = 1u << 0;
inline constexpr uint32_t HW_TIMER_INTERRUPT_LOAD_EVENT = 1u << 1;

// Compare-unit masks for HW_Timer_setCCPDirection.
inline constexpr uint32_t HW_TIMER_CC0_OUTPUT = 1u << 0;
inline constexpr uint32_t HW_TIMER_CC1_OUTPUT = 1u << 1;
inline constexpr uint32_t HW_TIMER_CC2_OUTPUT = 1u << 2;
inline constexpr uint32_t HW_TIMER_CC3_OUTPUT = 1u << 3;
inline constexpr uint32_t HW_TIMER_CC4_OUTPUT = 1u << 4;
inline constexpr uint32_t HW_TIMER_CC5_OUTPUT = 1u << 5;

// Largest load value the 16-bit counter counts to.
inline constexpr uint32_t HW_TIMER_LOAD_MAX = 0xFFFFu;

// ---- operations ----
// On the empty handle (an unfilled table entry) they touch nothing; the reads return 0.

void HW_Timer_reset(GPTIMER_Regs timer);
void HW_Timer_enablePower(GPTIMER_Regs timer);

// Counter clock source, divider and prescaler.
void HW_Timer_setClockConfig(GPTIMER_Regs timer, const HW_Timer_ClockConfig* config);

// Counting mode, load value and the output actions of compare units 0 and 1, and enables the
// counter if `startTimer` is set (it counts once its clock is enabled). In centre-aligned mode the
// load value is `period` / 2 and each output goes high when the counter passes its compare value
// counting up and low when it passes it counting down: it is high while the counter is above the
// compare value. In the edge-aligned modes the load value is `period` - 1.
void HW_Timer_initPWMMode(GPTIMER_Regs timer, const HW_Timer_PWMConfig* config);
// The same for an A timer; with `isTimerWithFourCC` compare units 2 and 3 get their actions too.
void HW_TimerA_initPWMMode(GPTIMER_Regs timer, const HW_TimerA_PWMConfig* config);

// Inline, like HW_Timer_getLoadValue: a duty-cycle step (the ramp tick's too) is one of each.
// Units the timers do not have are not written.
__attribute__((always_inline)) inline void HW_Timer_setCaptureCompareValue(GPTIMER_Regs timer, uint32_t value,
                                                                           HW_TIMER_CC_INDEX ccIndex) {
    if (ccIndex < regs::timer::kUnits && timer.valid()) platform::writeReg(timer.reg(regs::timer::cc(ccIndex)), value);
}
// Output initial level (taken at once), inversion and source of a compare unit.
void HW_Timer_setCaptureCompareOutCtl(GPTIMER_Regs timer, HW_TIMER_CC_OCTL_INIT_VAL initVal,
                                      HW_TIMER_CC_OCTL_INV_OUT invert, HW_TIMER_CC_OCTL_SRC source,
                                      HW_TIMER_CC_INDEX ccIndex);
void HW_Timer_setCaptCompUpdateMethod(GPTIMER_Regs timer, HW_TIMER_CC_UPDATE_METHOD method, HW_TIMER_CC_INDEX ccIndex);

// The load value, low 24 bits: what HW_Timer_setLoadValue or the PWM set-up last wrote.
__attribute__((always_inline)) inline uint32_t HW_Timer_getLoadValue(GPTIMER_Regs timer) {
    return timer.valid() ? platform::readReg(timer.reg(regs::timer::kLoad)) & regs::timer::kLoadMask : 0u;
}
// Half the centre-aligned period in counter clocks. The counter counts to the low 16 bits.
void HW_Timer_setLoadValue(GPTIMER_Regs timer, uint32_t value);

// Start or stop the counter clock; while it is stopped the counter and every output hold.
void HW_Timer_enableClock(GPTIMER_Regs timer);
void HW_Timer_disableClock(GPTIMER_Regs timer);

// Compare units in `ccMask` (bit n: unit n) drive their pins; the others float.
void HW_Timer_setCCPDirection(GPTIMER_Regs timer, uint32_t ccMask);

// Lets the events in `eventMask` leave the timer on `route` (added to those already enabled).
void HW_Timer_enableEvent(GPTIMER_Regs timer, HW_TIMER_EVENT_ROUTE route, uint32_t eventMask);
// The route of publisher `index` publishes on event channel `channel` (1..15; 0: none).
void HW_Timer_setPublisherChanID(GPTIMER_Regs timer, HW_TIMER_PUBLISHER_INDEX index, uint8_t channel);
// Lets the events in `interruptMask` request the timer's interrupt line (added to those enabled).
void HW_Timer_enableInterrupt(GPTIMER_Regs timer, uint32_t interruptMask);
