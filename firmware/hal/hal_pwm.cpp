// PWM channels: frequency belongs to the timer, duty cycle (whole percent) to the compare unit.
//
// The timers count centre-aligned up and down between 0 and the load value at 16 MHz, and a
// compare output is high while the counter is above its compare value. So duty d% needs the
// compare value load x (100 - d) / 100, and the period is 2 x load counter clocks.
//
// The compare value of every duty is computed when a load is programmed, so a duty change is a
// table look-up. Each channel has two sets of them: a new load's values are computed into the
// spare set with interrupts on (about 1 000 cycles a channel, which would hold off the ADC's
// results), and the set takes over together with the load.
//
// The ramp interrupt changes duty cycles too. Every change of a load, a compare value, a set and
// the stored duty outside it runs with interrupts masked, so a tick that falls inside is taken
// right after it and its change is neither lost nor split from the compare value it belongs to.
#include "hal/hal.h"
#include "hal/pwm_compare.h"
#include "platform/platform.h"

const uint16_t* pwmCompareByDuty[PWM_CHANNELS_MAX];

static_assert(kHalPwmMaxLoad <= 0xFFFFu, "compare values are kept in 16 bits");

namespace {

uint16_t compareSets[2][PWM_CHANNELS_MAX][kHalDutyValues];

__attribute__((always_inline)) inline uint32_t loadOf(GPTIMER_Regs timer) {
    return HW_Timer_getLoadValue(timer) & 0x00FFFFFFu;
}

// Callers hold the critical section, so nothing can see the stored duty before the compare
// value that follows it.
void applyDuty(PWM_CHANNELS chan, uint8_t duty) {
    const HAL_PWM_CHAN& ch = pwmChannel[chan];
    pwmDutyCycle[chan] = duty;
    HW_Timer_setCaptureCompareValue(ch.inst, pwmCompareByDuty[chan][duty], ch.ccIndex);
}

// The channel's set that is not in use.
uint16_t* spareSetOf(PWM_CHANNELS chan) {
    uint16_t* const first = compareSets[0][chan];
    return pwmCompareByDuty[chan] == first ? compareSets[1][chan] : first;
}

bool onTimer(PWM_CHANNELS chan, GPTIMER_Regs timer) { return pwmChannel[chan].inst == timer; }

uint32_t loadForFrequency(uint32_t targetFreq) {
    const uint32_t doubled = 2u * targetFreq; // wraps at 2^32 like the counter arithmetic
    if (doubled == 0) return 0;
    const uint32_t load = kHalPwmTimerClockHz / doubled;
    // Below 123 Hz the load would not fit the 16-bit counters: they get the slowest period
    // they can count, and the read-back reports that frequency.
    return load > kHalPwmMaxLoad ? kHalPwmMaxLoad : load;
}

} // namespace

void HAL_computeCompareValues() {
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) {
        const auto chan = static_cast<PWM_CHANNELS>(x);
        uint16_t* const set = spareSetOf(chan);
        hal::compareValues(loadOf(pwmChannel[chan].inst), set);
        pwmCompareByDuty[chan] = set;
    }
}

void HAL_setDutyCycle(PWM_CHANNELS chan, uint8_t dutyCycle) {
    const uint8_t duty = dutyCycle > 100 ? 100 : dutyCycle;
    platform::CriticalSection guard;
    applyDuty(chan, duty);
}

void HAL_setPWMFreq(PWM_CHANNELS chan, uint32_t targetFreq) {
    GPTIMER_Regs const timer = pwmChannel[chan].inst;
    const uint32_t load = loadForFrequency(targetFreq);
    // Only the main program programs loads and sets, so neither the check nor the new values need
    // the mask. Asked again for the frequency it already runs (a caller that compares with the
    // rounded read-back asks on every pass): leave the timer running untouched.
    if (loadOf(timer) == load) return;
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) {
        const auto c = static_cast<PWM_CHANNELS>(x);
        if (onTimer(c, timer)) hal::compareValues(load, spareSetOf(c));
    }

    platform::CriticalSection guard;
    HW_Timer_disableClock(timer); // outputs hold their levels while stopped
    HW_Timer_setLoadValue(timer, load);
    // Channels on this timer get compare values for the new load; the others are rewritten
    // with the values they already have.
    for (uint8_t x = 0; x < PWM_CHANNELS_MAX; ++x) {
        const auto c = static_cast<PWM_CHANNELS>(x);
        if (onTimer(c, timer)) pwmCompareByDuty[c] = spareSetOf(c);
        applyDuty(c, pwmDutyCycle[c]);
    }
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
