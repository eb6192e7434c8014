// Math accelerator: only its power enable and reset control are used; the rest of the block reads 0.
#pragma once

#include "hal/regs/addresses.h"

#include <cstdint>

namespace regs::mathacl {

inline constexpr uint32_t kPwrEn = kPwrEnOffset;
inline constexpr uint32_t kRstCtl = kRstCtlOffset;

} // namespace regs::mathacl
