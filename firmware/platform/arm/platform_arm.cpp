// Platform backend for the Cortex-M0+ target.
#include "platform/platform.h"

namespace platform {

uint32_t readReg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

void writeReg(uint32_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }

uint32_t maskInterrupts() {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask) : : "memory");
    return primask;
}

void restoreInterrupts(uint32_t savedMask) { __asm volatile("msr primask, %0" : : "r"(savedMask) : "memory"); }

void loopPass() {}

// The empty asm keeps the call: an empty function could otherwise be called away.
__attribute__((noinline)) void mainLoopReached() { __asm volatile(""); }

} // namespace platform

void __DSB() { __asm volatile("dsb 0xF" : : : "memory"); }
void __ISB() { __asm volatile("isb 0xF" : : : "memory"); }

// 2 cycles of set-up, then 4 cycles a pass (subs 1 + bhs 2 + nop 1 on the Cortex-M0+ with
// zero-wait-state flash), so the loop runs (cycles - 2) / 4 passes.
__attribute__((naked, noinline)) void HW_Common_delayCycles(uint32_t cycles) {
    (void)cycles;
    __asm volatile(".syntax unified\n\t"
                   "subs r0, r0, #2\n"
                   "1:\n\t"
                   "nop\n\t"
                   "subs r0, r0, #4\n\t"
                   "bhs 1b\n\t"
                   "bx lr\n");
}
