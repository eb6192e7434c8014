// What the host program knows of an image: the device object's fields and the register map,
// by name, with the register fields the driver relies on. It comes from the host contract's
// description (tools/contract/), which the firmware's own definitions give; the runner speaks
// it through the debug link exactly as the real host program does.
#pragma once

#include "tools/contract/contract.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace runner {

using FieldType = contract::FieldType;

struct FieldInfo {
    std::string_view name;
    uint16_t offset;
    FieldType type;
};

constexpr std::size_t fieldSize(FieldType t) {
    switch (t) {
    case FieldType::U8:
    case FieldType::Bool: return 1;
    case FieldType::U16: return 2;
    case FieldType::U32:
    case FieldType::F32: return 4;
    }
    return 0;
}

// Every field a device object has, in the widest layout (the host-driven images'); a shorter
// object ends before the fields that lie beyond its size.
std::span<const FieldInfo> deviceObjectFields();
const FieldInfo* findField(std::string_view name);
// Largest value a field of this type takes (bool: 1).
using contract::fieldMax;

inline constexpr int kRegisterCount = contract::kRegisterCount;
inline constexpr int kFirstWritableRegister = 9;
// Address of a register by any image's name for it (both names of address 37), or nullopt.
std::optional<uint8_t> findRegister(std::string_view name);
std::string_view registerName(uint8_t address);
// The register's name in image `image` (address 37 has two).
std::string_view registerName(std::string_view image, uint8_t address);
// "GD_CNFG (0x0B)", or "address 60 (0x3C)" for an address without a register.
std::string registerLabel(uint16_t address);

} // namespace runner
