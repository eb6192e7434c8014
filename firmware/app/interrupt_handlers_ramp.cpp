// The ramp tick (TIMG0's zero event, 8 kHz while its line is enabled).
//
// Per tick, each counter either counts on or, on its stepping tick, moves its outputs one
// percentage point towards their targets (decided afresh each time, so a target changed in the
// middle of a ramp is followed from the present duty cycle) and starts again at 0. The line
// switches itself off when all four outputs have arrived; a target above 100 is never approached
// and counts as arrived, so no unreachable target keeps the line on and every reachable one,
// GD_IN2's included, is met before the ramp stops.
#include "app/interrupt_handlers.h"

#include "bridge/device_object.h"
#include "driver/korvanq1.h"
#include "hal/hal.h"
#include "platform/platform.h"

static_assert(kImage.has(catalogue::Feature::RampTick), "compiled only into the images with this feature");

uint16_t accValue1;
uint16_t accValue2;
uint16_t accValue3;
volatile uint16_t accCount1;
volatile uint16_t accCount2;
volatile uint16_t accCount3;

namespace {

constexpr uint8_t kMaxDuty = 100;

// The present duty of an output is the one the HAL last stored for its channel; the step goes
// through the driver's channel number, which maps back to the same HAL channel. All of it is
// inline in the handler, which runs the checks for every output on every tick; the duty change
// itself is one call into the HAL.
__attribute__((always_inline)) inline void stepOutput(PWM_CHANNELS chan, KORVANQ1_PWM_CHANNELS drvChan,
                                                      const volatile uint8_t& target) {
    const unsigned t = target;
    const unsigned c = HAL_getDutyCycle(chan);
    if (t == c || t > kMaxDuty) return;
    KORVANQ1_setDutyCycle(KORVANQ1, drvChan, static_cast<uint8_t>(t > c ? c + 1 : c - 1));
}

__attribute__((always_inline)) inline bool arrived(PWM_CHANNELS chan, const volatile uint8_t& target) {
    const unsigned t = target;
    return t == HAL_getDutyCycle(chan) || t > kMaxDuty;
}

// One counter: counts on, or (its stepping tick) returns true and starts again at 0 afterwards.
// Only this handler writes the counter, so one read of it serves both the test and the count.
__attribute__((always_inline)) inline bool steppingTick(volatile uint16_t& count, uint16_t pacing) {
    const uint16_t n = count;
    if (n < pacing) {
        count = static_cast<uint16_t>(n + 1);
        return false;
    }
    return true;
}

} // namespace

extern "C" void TIMG0_IRQHandler() {
    if (steppingTick(accCount1, accValue1)) {
        stepOutput(KORVANQ1.GD_IN1, KORVANQ1_PWM_CHANNEL_3, gBrushedObj.en_gd_in1);
        stepOutput(KORVANQ1.GD_IN2, KORVANQ1_PWM_CHANNEL_0, gBrushedObj.ph_gd_in2);
        accCount1 = 0;
    }
    if (steppingTick(accCount2, accValue2)) {
        stepOutput(KORVANQ1.PWM1, KORVANQ1_PWM_CHANNEL_1, gBrushedObj.pwm1);
        accCount2 = 0;
    }
    if (steppingTick(accCount3, accValue3)) {
        stepOutput(KORVANQ1.PWM2, KORVANQ1_PWM_CHANNEL_2, gBrushedObj.pwm2);
        accCount3 = 0;
    }

    if (arrived(KORVANQ1.GD_IN1, gBrushedObj.en_gd_in1) && arrived(KORVANQ1.GD_IN2, gBrushedObj.ph_gd_in2) &&
        arrived(KORVANQ1.PWM1, gBrushedObj.pwm1) && arrived(KORVANQ1.PWM2, gBrushedObj.pwm2)) {
        // Clear-enable, then both barriers: no further tick once the handler returns.
        __NVIC_DisableIRQ(TIMG0_INT_IRQn);
        accCount1 = 0;
        accCount2 = 0;
        accCount3 = 0;
    }
}
