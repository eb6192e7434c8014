#include "vboard/mathacl.h"

#include "hal/regs/mathacl_regs.h"

namespace vboard {

uint32_t MathAcl::read(uint32_t offset, Cycles /*now*/) {
    if (offset == regs::mathacl::kPwrEn) return powered_ ? regs::kPwrEnEnable : 0u;
    return 0;
}

void MathAcl::write(uint32_t offset, uint32_t value, Cycles /*now*/) {
    if (offset == regs::mathacl::kPwrEn) powered_ = (value & regs::kPwrEnEnable) != 0;
    if (offset == regs::mathacl::kRstCtl && (value & regs::kRstCtlReset)) ++resets_;
}

} // namespace vboard
