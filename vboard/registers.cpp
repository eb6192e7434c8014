/*
 * Turns an access that require() finds undeclared into a thrown BusError naming the block and
 * offset.
 */
#include "vboard/registers.h"

#include "vboard/board.h"

#include <cstdio>
#include <string>

namespace vboard {

void RegisterSet::fault(uint32_t offset, bool write) const {
    // The longest text, 0xFFFFFFFF, needs 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(offset));
    throw BusError("bus fault: " + std::string(write ? "write to" : "read of") + " offset " + text + " of " +
                   std::string(block_) + ", which has no register there");
}

} // namespace vboard
