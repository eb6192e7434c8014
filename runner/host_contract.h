// What the host program knows of an image: the device object's fields and the register map,
// by name. This is the host side of the contract that the firmware fixes with static_asserts;
// the runner speaks it through the debug link exactly as the real host program does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace runner {

enum class FieldType : uint8_t { U8, U16, U32, Bool, F32 };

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

std::span<const FieldInfo> deviceObjectFields();
const FieldInfo* findField(std::string_view name);
// Largest value a field of this type takes (bool: 1).
uint64_t fieldMax(FieldType t);

inline constexpr int kRegisterCount = 50;
inline constexpr int kFirstWritableRegister = 9;
// Address of a register by name (both names of address 37 are accepted), or nullopt.
std::optional<uint8_t> findRegister(std::string_view name);
std::string_view registerName(uint8_t address);
// "GD_CNFG (0x0B)", or "address 60 (0x3C)" for an address without a register.
std::string registerLabel(uint16_t address);

} // namespace runner
