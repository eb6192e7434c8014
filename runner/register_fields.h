// The named fields of the IC's registers, for the trace and `print mirror`.
#pragma once

#include <cstdint>
#include <string>

namespace runner {

// "EN_GD=disabled BRG_MODE=H_BRIDGE_MODE": every named field of register `address` holding
// `value`, lowest bits first, with the name of its value where it has one; "" for a register
// without named fields.
std::string decodeFields(uint8_t address, uint16_t value);

} // namespace runner
