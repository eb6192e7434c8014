// Peripheral handles: one value type per kind of register block.
//
// A handle is the base address of one instance, wrapped in a type of its own so that a timer
// cannot be passed where a port is wanted. Handles are constexpr, compared by equality and stored
// in tables; a zero-initialised handle (base 0) names no block, which is what an unfilled table
// entry holds. Each operation module declares its own kind:
//     struct GPIO_Regs : hw::RegisterBlock<GPIO_Regs> {};
//     inline constexpr GPIO_Regs GPIOA{{regs::kGpioABase}};
#pragma once

#include <cstdint>

namespace hw {

template <class Kind>
struct RegisterBlock {
    uint32_t base;

    // Absolute address of the register at `offset` in this block.
    constexpr uint32_t reg(uint32_t offset) const { return base + offset; }
    // False for the empty handle of an unfilled table entry.
    constexpr bool valid() const { return base != 0; }

    friend constexpr bool operator==(const Kind& a, const Kind& b) { return a.base == b.base; }
};

} // namespace hw
