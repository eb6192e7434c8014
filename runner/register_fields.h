// The named fields of the IC's registers, for the trace and `print mirror`.
#pragma once

#include <cstdint>
#include <string>

namespace runner {

// "BRG_MODE=H-bridge EN_GD=1": every named field of register `address` holding `value`, with the
// name of its value where it has one; "" for a register without named fields. This is the one
// place that knows the fields.
std::string decodeFields(uint8_t address, uint16_t value);

} // namespace runner
