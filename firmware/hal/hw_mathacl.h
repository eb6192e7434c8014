// Math accelerator: power and reset only (the firmware powers it at start-up and never uses it).
#pragma once

#include "hal/hw_handles.h"
#include "hal/regs/addresses.h"

struct MATHACL_Regs : hw::RegisterBlock<MATHACL_Regs> {};

inline constexpr MATHACL_Regs MATHACL{{regs::kMathAclBase}};

void HW_MathACL_reset(MATHACL_Regs mathacl);
void HW_MathACL_enablePower(MATHACL_Regs mathacl);
