// Platform backend for the Cortex-M0+ target: the cycle-delay loop (the rest is inline in
// platform_arm.h).
#include "platform/platform.h"

namespace platform {

// The empty asm keeps the call: an empty function could otherwise be called away.
__attribute__((noinline)) void mainLoopReached() { __asm volatile(""); }

} // namespace platform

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
