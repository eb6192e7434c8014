// The firmware's two interrupt handlers and the ramp pacing they share with main.
//
// ADC1_IRQHandler (line 5) stores each finished conversion in the HAL's ADC table; every image
// but the minimal H-bridge one has it. TIMG0_IRQHandler (line 16, host-driven images) is the
// ramp tick: it moves each PWM output one percentage point towards its duty target after every
// pacing interval and switches its own line off once every reachable target is met.
#pragma once

#include <cstdint>

// Ramp pacing, written by main only: a channel of counter n steps on every (accValue<n> + 1)-th
// tick, so 0 steps on every tick. Counter 1 serves GD_IN1 and GD_IN2, counter 2 PWM1, counter 3
// PWM2.
extern uint16_t accValue1;
extern uint16_t accValue2;
extern uint16_t accValue3;
// Tick counters, written by the ramp handler only; all 0 whenever the ramp is off.
extern volatile uint16_t accCount1;
extern volatile uint16_t accCount2;
extern volatile uint16_t accCount3;

extern "C" void TIMG0_IRQHandler();
extern "C" void ADC1_IRQHandler();
