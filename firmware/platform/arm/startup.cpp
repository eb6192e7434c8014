// Reset entry of the Cortex-M0+ images.
//
// The processor loads the stack pointer (word 0 of the vector table: the top of RAM) and jumps
// here. Every firmware variable starts at zero and none has another initial value (the link
// refuses a .data section), so the only work before main is to zero RAM below the stack. Nothing
// else runs: no constructors, no library initialisation.
#include <cstdint>

extern "C" __attribute__((naked, noreturn)) void Reset_Handler() {
    __asm volatile(".syntax unified\n\t"
                   "ldr r0, =__zero_start\n\t"
                   "ldr r1, =__zero_end\n\t"
                   "movs r2, #0\n"
                   "1:\n\t"
                   "cmp r0, r1\n\t"
                   "bhs 2f\n\t"
                   "stmia r0!, {r2}\n\t"
                   "b 1b\n"
                   "2:\n\t"
                   "bl main\n"
                   "3:\n\t"
                   "b 3b\n\t"
                   ".ltorg\n");
}
