// The platform layer: the only firmware code that touches the machine.
//
// Everything above it reaches registers, the interrupt controller, interrupt masking and the
// cycle-delay loop through these declarations. Two backends implement them, chosen at build
// time: `arm` (the Cortex-M0+ itself) and `vboard` (the host build, where every access goes to
// the virtual board).
#pragma once

#include <cstdint>

// The operations below are inline on the Cortex-M0+ (platform/arm/platform_arm.h) and calls into
// the virtual board on the host.
//
// readReg / writeReg: 32-bit register access at an absolute address.
// maskInterrupts / restoreInterrupts: interrupt masking (PRIMASK); `maskInterrupts` returns the
// previous mask so that nested critical sections restore what they found.
// loopPass: one pass of an endless firmware loop. On the target it costs nothing; on the virtual
// board it stands for the instructions of a pass that touch only RAM, so that virtual time moves
// and the host's scheduled accesses and pending interrupts are served even in a pass without any
// register access.
// waitWhile: polls the register at `address` until (value & mask) != expected and returns the
// last value read: a plain loop of reads on the target, one operation of the virtual board that
// makes the same polls at the same times (and may jump over those that cannot read anything
// new). Every busy-wait on a status register goes through it.
// __DSB / __ISB: data and instruction barriers.
#if defined(__arm__)
#include "platform/arm/platform_arm.h"
#else
namespace platform {
uint32_t readReg(uint32_t address);
void writeReg(uint32_t address, uint32_t value);
uint32_t waitWhile(uint32_t address, uint32_t mask, uint32_t expected);
uint32_t maskInterrupts();
void restoreInterrupts(uint32_t savedMask);
void loopPass();
} // namespace platform
void __DSB();
void __ISB();
#endif

namespace platform {

// A short critical section: interrupts that become pending inside are taken right after it.
struct CriticalSection {
    CriticalSection() : saved(maskInterrupts()) {}
    // Restoring the mask takes the interrupts that became pending; on the virtual board one of
    // them may be where the board stops the firmware, so the destructor may unwind.
    ~CriticalSection() noexcept(false) { restoreInterrupts(saved); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    uint32_t saved;
};

// Start-up is over: main calls this once, right before its endless loop. The board learns from
// it when the host may start its commands (start-up clears the command flags). On the target it
// is an empty function that is never inlined, so a debugger or a core model can watch its
// address.
void mainLoopReached();

} // namespace platform

// Arm architectural interrupt-controller registers (NVIC).
namespace nvic {
inline constexpr uint32_t kISER = 0xE000E100u; // set-enable
inline constexpr uint32_t kICER = 0xE000E180u; // clear-enable
inline constexpr uint32_t kISPR = 0xE000E200u; // set-pending
inline constexpr uint32_t kICPR = 0xE000E280u; // clear-pending
} // namespace nvic

// Interrupt lines that the firmware uses.
enum IRQn_Type : int8_t {
    ADC1_INT_IRQn = 5,
    TIMG0_INT_IRQn = 16,
};

// Inline: the ramp tick switches its own line off, and a call there costs cycles and stack.
inline void __NVIC_EnableIRQ(IRQn_Type irq) {
    if (irq >= 0) platform::writeReg(nvic::kISER, 1u << (static_cast<uint32_t>(irq) & 31u));
}

// Clear-enable, then both barriers: once it returns, the line takes no further interrupt.
inline void __NVIC_DisableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        platform::writeReg(nvic::kICER, 1u << (static_cast<uint32_t>(irq) & 31u));
        __DSB();
        __ISB();
    }
}

// Busy-waits about `cycles` CPU cycles: 2 cycles of set-up, then 4 cycles a pass. Interrupts
// keep running while it waits. Callers never pass less than 2.
void HW_Common_delayCycles(uint32_t cycles);
