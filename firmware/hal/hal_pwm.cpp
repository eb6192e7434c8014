// PWM channels: frequency belongs to the timer, duty cycle (whole percent) to the compare unit.
//
// The timers count centre-aligned up and down between 0 and the load value at 16 MHz, and a
// compare output is high while the counter is above its compare value. So duty d% needs the
// compare value load x (100 - d) / 100, and the period is 2 x load counter clocks.
//
// The ramp interrupt changes duty cycles too. Every read-modify-write of a load, a compare value
// and the stored duty runs with interrupts masked, so a tick that falls inside is taken right
// after it and its change is neither lost nor split from the compare value it belongs to.
#include "hal/hal.h"
#include "hal/pwm_compare.h"
#include "platform/platform.h"

namespace {

__attribute__((always_inline)) inline uint32_t loadOf(GPTIMER_Regs timer) {
    return HW_Timer_getLoadValue(timer) & 0x00FFFFFFu;
}

// The duty steps without masking; callers hold the critical section, so nothing can see the
// stored duty before the compare value that follows it (stored first, the duty and the channel
// need no register while the quotient is computed). Inline: the ramp tick's duty change is
// this alone, and it runs it on every step.
__attribute__((always_inline)) inline void applyDuty(PWM_CHANNELS chan, uint8_t duty) {
    const HAL_PWM_CHAN& ch = pwmChannel[chan];
    const uint32_t load = loadOf(ch.inst);
    pwmDutyCycle[chan] = duty;
    HW_Timer_setCaptureCompareValue(ch.inst, hal::compareValue(load, duty), ch.ccIndex);
}

// The same out of line, for the frequency change (which applies it to every channel) and for
// the duty changes of the images without the ramp tick: none of them is on a hot path.
__attribute__((noinline)) void applyDutyOutOfLine(PWM_CHANNELS chan, uint8_t duty) { applyDuty(chan, duty); }

uint32_t loadForFrequency(uint32_t targetFreq) {
    const uint32_t doubled = 2u * targetFreq; // wraps at 2^32 like the counter arithmetic
    if (doubled == 0) return 0;
    const uint32_t load = kHalPwmTimerClockHz / doubled;
    // Below 123 Hz the load would not fit the 16-bit counters: they get the slowest period
    // they can count, and the read-back reports that frequency.
    return load > kHalPwmMaxLoad ? kHalPwmMaxLoad : load;
}

} // namespace

void HAL_setDutyCycle(PWM_CHANNELS chan, uint8_t dutyCycle) {
    const uint8_t duty = dutyCycle > 100 ? 100 : dutyCycle;
    platform::CriticalSection guard;
    if constexpr (kImage.has(catalogue::Feature::RampTick)) {
        applyDuty(chan, duty);
    } else {
        applyDutyOutOfLine(chan, duty);
    }
}

void HAL_setPWMFreq(PWM_CHANNELS chan, uint32_t targetFreq) {
    GPTIMER_Regs const timer = pwmChannel[chan].inst;
    const uint32_t load = loadForFrequency(targetFreq);

    platform::CriticalSection guard;
    // Asked again for the frequency it already runs (a caller that compares with the rounded
    // read-back asks on every pass): leave the timer running untouched.
    if (loadOf(timer) == load) return;

    uint8_t duty[PWM_CHANNELS_MAX];
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) duty[x] = pwmDutyCycle[x];

    HW_Timer_disableClock(timer); // outputs hold their levels while stopped
    HW_Timer_setLoadValue(timer, load);
    // Channels on this timer get compare values for the new load; the others are rewritten
    // with the values they already have.
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) applyDutyOutOfLine(static_cast<PWM_CHANNELS>(x), duty[x]);
    HW_Timer_enableClock(timer);
}

uint32_t HAl_getPWMFreq(PWM_CHANNELS chan) {
    const uint32_t load = loadOf(pwmChannel[chan].inst);
    if (load == 0) return 0;
    return (kHalPwmTimerClockHz / load) / 2u;
}

void HAL_configurePWMPin(PWM_CHANNELS chan, PIN_MODE mode) {
    const HAL_PWM_CHAN& p = pwmChannel[chan];
    HAL_configurePin(p.port, p.iomux, p.pin, p.iomux_func, mode);
}
