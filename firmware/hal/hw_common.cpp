/*
 * Merges register fields by a read followed by a separate write, and resets or powers a block with
 * one write relative to its base.
 */
#include "hal/hw_common.h"

#include "hal/regs/addresses.h"

void HW_Common_updateReg(uint32_t regAddress, uint32_t value, uint32_t mask) {
    const uint32_t old = platform::readReg(regAddress);
    platform::writeReg(regAddress, (old & ~mask) | (value & mask));
}

void HW_Common_resetBlock(uint32_t base) { platform::writeReg(base + regs::kRstCtlOffset, regs::kRstCtlReset); }

void HW_Common_enableBlockPower(uint32_t base) { platform::writeReg(base + regs::kPwrEnOffset, regs::kPwrEnEnable); }
