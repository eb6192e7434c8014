// Platform operations of the Cortex-M0+ backend, inline: a register access is one load or store
// and masking interrupts two instructions, where a call would cost cycles and stack in every
// handler. Included by platform/platform.h on the target only.
#pragma once

#include <cstdint>

namespace platform {

inline uint32_t readReg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

inline void writeReg(uint32_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }

inline uint32_t waitWhile(uint32_t address, uint32_t mask, uint32_t expected) {
    uint32_t value;
    do {
        value = readReg(address);
    } while ((value & mask) == expected);
    return value;
}

inline uint32_t maskInterrupts() {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask) : : "memory");
    return primask;
}

inline void restoreInterrupts(uint32_t savedMask) { __asm volatile("msr primask, %0" : : "r"(savedMask) : "memory"); }

inline void loopPass() {}

} // namespace platform

inline void __DSB() { __asm volatile("dsb 0xF" : : : "memory"); }
inline void __ISB() { __asm volatile("isb 0xF" : : : "memory"); }
