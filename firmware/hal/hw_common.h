// Operations shared by every peripheral block: register field update, power and reset.
#pragma once

#include "platform/platform.h" // HW_Common_delayCycles

#include <cstdint>

// Sets the bits of `mask` in the register at `regAddress` to those of `value` and leaves the
// others: reg = (reg & ~mask) | (value & mask). A read-modify-write: callers keep the register to
// one context at a time.
void HW_Common_updateReg(uint32_t regAddress, uint32_t value, uint32_t mask);

// Power enable and reset of the block at `base` (every block except IOMUX and SYSCTL has them).
// A reset returns every register of the block but its power enable to its reset value.
void HW_Common_resetBlock(uint32_t base);
void HW_Common_enableBlockPower(uint32_t base);
