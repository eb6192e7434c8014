/*
 * Gives the enum values the words used in the JSON document and finds images, device-object fields
 * and registers by name. The image list is expanded twice from contract_images.inc, first to
 * declare the entry functions and then to call them, so an image added there needs no edit here.
 * Lookups scan in order; images and fields come back as pointers into descriptions that stay in
 * place until the program exits.
 */
#include "tools/contract/contract.h"

#include <array>

namespace contract {

// One entry function per image (image_description.cpp compiled for each); the build lists them.
#define CONTRACT_IMAGE(name) const Image& describe_##name();
#include "contract_images.inc"
#undef CONTRACT_IMAGE

std::string_view typeName(FieldType t) {
    switch (t) {
    case FieldType::U8: return "u8";
    case FieldType::U16: return "u16";
    case FieldType::U32: return "u32";
    case FieldType::Bool: return "bool";
    case FieldType::F32: return "f32";
    }
    return "";
}

uint64_t fieldMax(FieldType t) {
    switch (t) {
    case FieldType::Bool: return 1;
    case FieldType::U8: return 0xFF;
    case FieldType::U16: return 0xFFFF;
    case FieldType::U32:
    case FieldType::F32: return 0xFFFFFFFF;
    }
    return 0;
}

std::string_view className(RegisterClass c) {
    switch (c) {
    case RegisterClass::Status: return "status";
    case RegisterClass::Configuration: return "configuration";
    case RegisterClass::Control: return "control";
    }
    return "";
}

std::span<const Image* const> images() {
    // Filled on the first call, when each entry function builds its description; static storage
    // keeps the returned span valid afterwards.
    static const std::array kImages = {
#define CONTRACT_IMAGE(name) &describe_##name(),
#include "contract_images.inc"
#undef CONTRACT_IMAGE
    };
    return kImages;
}

const Image* findImage(std::string_view name) {
    for (const Image* i : images()) {
        if (i->name == name) return i;
    }
    return nullptr;
}

const ObjectField* findField(const Image& image, std::string_view name) {
    for (const auto& f : image.deviceObject) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

int findRegister(const Image& image, std::string_view name) {
    for (const auto& r : image.registers) {
        // The address widens to int, so -1 cannot be mistaken for a register.
        if (r.name == name) return r.address;
    }
    return -1;
}

} // namespace contract
