// The fixed-point routines and the PWM compare arithmetic on the Cortex-M0+, for a host test
// that calls them on the core (by their symbols, with a breakpoint on `probeReturn` as the
// return address) and compares every result with the host build's.
#include "hal/fixed_point.h"
#include "hal/pwm_compare.h"

#include <cstdint>

extern "C" char __stack_top[];
extern "C" void Reset_Handler();

// Where a call returns to: the test stops the core here.
extern "C" __attribute__((naked, noinline, used)) void probeReturn() { __asm volatile("b ."); }

// The compare values of a load as the HAL computes them, and the one of a duty among them.
extern "C" __attribute__((noinline, used)) uint32_t probeCompareValue(uint32_t load, uint32_t duty) {
    uint16_t set[hal::kDutyValues];
    hal::compareValues(load, set);
    return set[duty];
}

using Entry = void (*)();
extern "C" __attribute__((used, section(".rodata.interruptVectors")))
const Entry interruptVectors[48] = {reinterpret_cast<Entry>(__stack_top), &Reset_Handler, &probeReturn, &probeReturn};

// Keeps the routines in the image: nothing else calls them.
extern "C" __attribute__((used)) const void* const probeFunctions[] = {
    reinterpret_cast<const void*>(&_FX20mpy), reinterpret_cast<const void*>(&_FX20div),
    reinterpret_cast<const void*>(&_FX13div), reinterpret_cast<const void*>(&_FX20toF),
    reinterpret_cast<const void*>(&probeCompareValue)};

int main() {
    __asm volatile("" : : "r"(probeFunctions), "r"(&probeReturn));
    for (;;) {
    }
}
