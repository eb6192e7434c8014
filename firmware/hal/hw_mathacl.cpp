#include "hal/hw_mathacl.h"

#include "hal/hw_common.h"

void HW_MathACL_reset(MATHACL_Regs mathacl) { HW_Common_resetBlock(mathacl.base); }

void HW_MathACL_enablePower(MATHACL_Regs mathacl) { HW_Common_enableBlockPower(mathacl.base); }
