// The ramp tick (TIMG0's zero event, 8 kHz while its line is enabled).
//
// Per tick, each counter either counts on or, on its stepping tick, moves its outputs one
// percentage point towards their targets (decided afresh each time, so a target changed in the
// middle of a ramp is followed from the present duty cycle) and starts again at 0. The line
// switches itself off when all four outputs have arrived; a target above 100 is never approached
// and counts as arrived, so no unreachable target keeps the line on and every reachable one,
// GD_IN2's included, is met before the ramp stops.
//
// The outputs' channels are the board's wiring, constants here, so every duty, target, timer and
// compare unit the tick touches is at an address known when it is compiled.
#include "app/interrupt_handlers.h"

#include "bridge/device_object.h"
#include "driver/korvanq1.h"
#include "hal/hal.h"
#include "hal/pwm_channels.h"
#include "platform/platform.h"

#include <bit>
#include <cstddef>

static_assert(kImage.has(catalogue::Feature::RampTick), "compiled only into the images with this feature");
static_assert(!korvanq1_detail::kMinimalHBridge, "the ramp tick drives the wiring KORVANQ1_init sets");

uint16_t accValue1;
uint16_t accValue2;
uint16_t accValue3;
volatile uint16_t accCount1;
volatile uint16_t accCount2;
volatile uint16_t accCount3;

namespace {

using namespace korvanq1_detail;

constexpr uint32_t kMaxDuty = 100;

// Moves the output on `Chan` one percentage point towards its target, unless it is there or the
// target is above 100.
template <PWM_CHANNELS Chan>
__attribute__((always_inline)) inline void stepOutput(const volatile uint8_t& target) {
    const uint32_t t = target;
    const uint32_t c = HAL_getDutyCycle(Chan);
    if (t == c || t > kMaxDuty) return;
    HAL_stepDutyCycle<Chan>(t > c ? c + 1 : c - 1);
}

// One counter: counts on, or (its stepping tick) returns true and starts again at 0 afterwards.
// Only this handler writes the counter, so one read of it serves both the test and the count.
__attribute__((always_inline)) inline bool steppingTick(volatile uint16_t& count, uint32_t pacing) {
    const uint32_t n = count;
    if (n < pacing) {
        count = static_cast<uint16_t>(n + 1);
        return false;
    }
    return true;
}

// The completion test reads the four targets and the four duties as one word each. The targets
// lie in the device object in the order GD_IN1, GD_IN2, PWM1, PWM2, the duties by channel; with
// the board's wiring, byte i of the targets belongs to channel i - 1 (mod 4), a rotation by one
// byte.
constexpr std::size_t kTargetsOffset = offsetof(KORVAN_Device_Obj_Fields, en_gd_in1);
static_assert(kTargetsOffset % 4 == 0 && alignof(KORVAN_Q1_Device_Obj_t) >= 4, "the targets are one aligned word");
static_assert(offsetof(KORVAN_Device_Obj_Fields, ph_gd_in2) == kTargetsOffset + 1 &&
                  offsetof(KORVAN_Device_Obj_Fields, pwm1) == kTargetsOffset + 2 &&
                  offsetof(KORVAN_Device_Obj_Fields, pwm2) == kTargetsOffset + 3,
              "the targets follow each other in the order of the rotation");
static_assert(kGdIn1Channel == 3 && kGdIn2Channel == 0 && kPwm1Channel == 1 && kPwm2Channel == 2,
              "the wiring the rotation assumes");
static_assert(std::endian::native == std::endian::little, "byte i of a word is the one at its address + i");

using Word = uint32_t __attribute__((may_alias));

__attribute__((always_inline)) inline uint32_t wordAt(const volatile void* p) {
    return *static_cast<const volatile Word*>(p);
}

// Every output has arrived: its duty is its target, or the target is above 100.
__attribute__((always_inline)) inline bool allArrived() {
    const uint32_t stored = wordAt(&gBrushedObj.en_gd_in1);
    const uint32_t targets = (stored >> 8) | (stored << 24); // byte c: the target of channel c
    const uint32_t differ = targets ^ wordAt(pwmDutyCycle);
    if (differ == 0) return true;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        if (((differ >> shift) & 0xFFu) != 0 && ((targets >> shift) & 0xFFu) <= kMaxDuty) return false;
    }
    return true;
}

} // namespace

extern "C" void TIMG0_IRQHandler() {
    if (steppingTick(accCount1, accValue1)) {
        stepOutput<kGdIn1Channel>(gBrushedObj.en_gd_in1);
        stepOutput<kGdIn2Channel>(gBrushedObj.ph_gd_in2);
        accCount1 = 0;
    }
    if (steppingTick(accCount2, accValue2)) {
        stepOutput<kPwm1Channel>(gBrushedObj.pwm1);
        accCount2 = 0;
    }
    if (steppingTick(accCount3, accValue3)) {
        stepOutput<kPwm2Channel>(gBrushedObj.pwm2);
        accCount3 = 0;
    }

    if (allArrived()) {
        // Clear-enable, then both barriers: no further tick once the handler returns.
        __NVIC_DisableIRQ(TIMG0_INT_IRQn);
        accCount1 = 0;
        accCount2 = 0;
        accCount3 = 0;
    }
}
