// The host contract of every image, as the firmware's own definitions give it: the device
// object's fields, the register mirror, the 50 registers with the fields the driver relies on,
// and which tasks the image serves. The description of each image is compiled from the
// firmware's headers for that image (image_description.cpp), so nothing here is written by hand.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace contract {

enum class FieldType : uint8_t { U8, U16, U32, Bool, F32 };
std::string_view typeName(FieldType t);
// Largest value a field of this type holds (bool: 1; float: its bit pattern's).
uint64_t fieldMax(FieldType t);

struct ObjectField {
    std::string_view name;
    uint16_t offset;
    uint8_t size;
    FieldType type;
};

struct Code {
    std::string_view name;
    uint16_t value;
};

struct RegisterField {
    std::string_view name;
    uint8_t lsb;
    uint8_t width;
    std::span<const Code> codes; // empty: a plain number
    std::string_view meaning;
    constexpr uint16_t mask() const { return static_cast<uint16_t>(((1u << width) - 1u) << lsb); }
    constexpr uint16_t valueIn(uint16_t reg) const { return static_cast<uint16_t>((reg & mask()) >> lsb); }
};

enum class RegisterClass : uint8_t { Status, Configuration, Control };
std::string_view className(RegisterClass c);

struct Register {
    uint8_t address;
    std::string_view name;
    RegisterClass cls;
    std::span<const RegisterField> fields;
};

struct Image {
    std::string_view name;
    std::string_view family;
    // The device object (empty when the image has none) and its size in bytes.
    std::span<const ObjectField> deviceObject;
    uint16_t deviceObjectSize;
    uint16_t registerMirrorSize;         // 0: no register mirror
    std::span<const Register> registers; // always the 50, as the image names them
    // The tasks the image serves: its register update task ("none", "full", "configOnly": which
    // single reads reach the mirror), whether it has the bulk write, and its device-control task.
    std::string_view registerTask;
    bool bulkWrite;
    std::string_view deviceControl; // "none", "continuous", "onChange"
    std::string_view pwm2Setup;
    std::string_view rampPacing;
};

inline constexpr std::string_view kDeviceObjectSymbol = "gBrushedObj";
inline constexpr std::string_view kRegisterMirrorSymbol = "gDeviceSpiReg";
inline constexpr int kRegisterCount = 50;

// Every image, in catalogue order.
std::span<const Image* const> images();
const Image* findImage(std::string_view name);
const ObjectField* findField(const Image& image, std::string_view name);
// Address of a register by the image's name for it, or -1.
int findRegister(const Image& image, std::string_view name);

} // namespace contract
