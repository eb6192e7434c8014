/*
 * Keeps a power flag and a reset count behind a two-entry register table, and passes each offset
 * the handlers do not act on to that table's check.
 */
#include "vboard/mathacl.h"

#include "hal/regs/mathacl_regs.h"

namespace vboard {

namespace {
constexpr RegisterDecl kMathAclRegisters[] = {
    {regs::mathacl::kPwrEn, "PWREN", Access::ReadWrite, 0},
    {regs::mathacl::kRstCtl, "RSTCTL", Access::WriteOnly},
};
constexpr RegisterSet kRegisters{"MATHACL", kMathAclRegisters};
} // namespace

const RegisterSet& MathAcl::registers() { return kRegisters; }

uint32_t MathAcl::read(uint32_t offset, Cycles /*now*/) {
    if (offset == regs::mathacl::kPwrEn) return powered_ ? regs::kPwrEnEnable : 0u;
    kRegisters.require(offset, false);
    return 0;
}

void MathAcl::write(uint32_t offset, uint32_t value, Cycles /*now*/) {
    if (offset == regs::mathacl::kPwrEn) {
        powered_ = (value & regs::kPwrEnEnable) != 0;
    } else if (offset == regs::mathacl::kRstCtl) {
        // Only the count changes: the power flag keeps its value across a reset, and a write
        // without the reset bit does nothing.
        if (value & regs::kRstCtlReset) ++resets_;
    } else {
        kRegisters.require(offset, true);
    }
}

} // namespace vboard
