/*
 * Answers lookups of device object fields and registers, by name or address, from the tables in
 * `contract::images()`. Fields come from one image, the one with the largest device object;
 * register names are searched across the images, while an address is named from a single image.
 */
#include "runner/host_contract.h"

#include <cstdio>
#include <vector>

namespace runner {

namespace {

const contract::Image& widestImage() {
    // The list must not be empty, as `front()` is taken unchecked; on equal sizes the earlier
    // image stays.
    const contract::Image* widest = contract::images().front();
    for (const contract::Image* i : contract::images()) {
        if (i->deviceObjectSize > widest->deviceObjectSize) widest = i;
    }
    return *widest;
}

// The register names of every image but the one that renames member 37 are the standard ones.
const contract::Image& imageOrFirst(std::string_view name) {
    const contract::Image* i = contract::findImage(name);
    return i ? *i : *contract::images().front();
}

} // namespace

std::span<const FieldInfo> deviceObjectFields() {
    // Built on the first call and kept, so the span and the pointers `findField` returns stay
    // valid.
    static const std::vector<FieldInfo> fields = [] {
        std::vector<FieldInfo> out;
        for (const auto& f : widestImage().deviceObject) out.push_back({f.name, f.offset, f.type});
        return out;
    }();
    return fields;
}

const FieldInfo* findField(std::string_view name) {
    for (const auto& f : deviceObjectFields()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::optional<uint8_t> findRegister(std::string_view name) {
    for (const contract::Image* i : contract::images()) {
        const int a = contract::findRegister(*i, name);
        // A negative result means this image lacks the name; the first image that has it decides
        // the address.
        if (a >= 0) return static_cast<uint8_t>(a);
    }
    return std::nullopt;
}

std::string_view registerName(uint8_t address) { return registerName(std::string_view{}, address); }

std::string_view registerName(std::string_view image, uint8_t address) {
    const auto& regs = imageOrFirst(image).registers;
    // An address past the table gives an empty name.
    return address < regs.size() ? regs[address].name : std::string_view{};
}

std::string registerLabel(uint16_t address) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", address);
    // Compared at full width because the cast keeps only the low byte: 300 would become 44.
    if (address < kRegisterCount) return std::string(registerName(static_cast<uint8_t>(address))) + " (" + b + ")";
    return "address " + std::to_string(address) + " (" + b + ")";
}

} // namespace runner
