// Where each PWM channel comes out: the timer compare unit and the pad of port A it drives.
//
// A compile-time fact of each image family. The HAL's `pwmChannel` table is filled from it at
// start-up; code that knows its channel at compile time (the ramp tick) takes the timer and the
// compare unit from here, so their addresses are constants in its code.
#pragma once

#include "hal/hal.h"
#include "hal/regs/pin_functions.h"

namespace hal::detail {

constexpr uint32_t line(unsigned n) { return 1u << n; }

// A PWM channel on the timer output `f`, whose pad is line `pin` of port A.
constexpr HAL_PWM_CHAN pwmOn(const regs::pins::PinFunction& f, unsigned pin, GPTIMER_Regs timer, HW_TIMER_CC_INDEX cc) {
    return {f.function, line(pin), timer, GPIOA, HW_GPIO_slotOf(f), cc};
}

// Host-driven images give PWM channels 1 and 2 timers of their own; every other image runs all
// four channels on TIMA0.
inline constexpr bool kOwnTimersForChannels1And2 = kImage.halTables == catalogue::HalTables::SevenOutputs ||
                                                   kImage.halTables == catalogue::HalTables::SevenOutputsFrameSelect ||
                                                   kImage.halTables == catalogue::HalTables::SixOutputs;

} // namespace hal::detail

constexpr HAL_PWM_CHAN HAL_pwmChannelWiring(PWM_CHANNELS chan) {
    using namespace regs::pins;
    using hal::detail::pwmOn;
    switch (chan) {
    case PWM_CHANNEL_0: return pwmOn(kTimA0Cc0OnPA8, 8, TIMA0, HW_TIMER_CC_0_INDEX);
    case PWM_CHANNEL_1:
        return hal::detail::kOwnTimersForChannels1And2 ? pwmOn(kTimG8Cc0OnPA3, 3, TIMG8, HW_TIMER_CC_0_INDEX)
                                                       : pwmOn(kTimA0Cc1OnPA3, 3, TIMA0, HW_TIMER_CC_1_INDEX);
    case PWM_CHANNEL_2:
        return hal::detail::kOwnTimersForChannels1And2 ? pwmOn(kTimA1Cc0OnPA15, 15, TIMA1, HW_TIMER_CC_0_INDEX)
                                                       : pwmOn(kTimA0Cc2OnPA15, 15, TIMA0, HW_TIMER_CC_2_INDEX);
    default: return pwmOn(kTimA0Cc3OnPA28, 28, TIMA0, HW_TIMER_CC_3_INDEX);
    }
}

// The duty change of a channel known at compile time, for the ramp tick: `duty` is 0 to 100.
// No mask: the tick is the only interrupt that changes duty cycles, and every change outside it
// (HAL_setDutyCycle, HAL_setPWMFreq) runs with interrupts masked.
template <PWM_CHANNELS Chan>
__attribute__((always_inline)) inline void HAL_stepDutyCycle(uint32_t duty) {
    constexpr HAL_PWM_CHAN kChannel = HAL_pwmChannelWiring(Chan);
    pwmDutyCycle[Chan] = static_cast<uint8_t>(duty);
    HW_Timer_setCaptureCompareValue(kChannel.inst, pwmCompareByDuty[Chan][duty], kChannel.ccIndex);
}
