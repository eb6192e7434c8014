// The host contract of one image, from the firmware's own definitions for it. Compiled once per
// image with KORVAN_IMAGE naming its catalogue record and KORVAN_CONTRACT_ENTRY naming the
// function that hands it out.
#include "tools/contract/contract.h"

#include "bridge/device_object.h"
#include "driver/korvanq1.h"
#include "driver/korvanq1_register_fields.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace contract {

namespace {

// The image's record itself: its name is the same symbol in every image's description, while
// kImage, an inline variable, would be one object shared by all of them.
constexpr const catalogue::ImageConfig& kThis = catalogue::KORVAN_IMAGE;

// Maps a C++ field type to its contract type at compile time. Const and volatile are stripped
// first, so a volatile uint16_t field is still a U16.
template <class T>
constexpr FieldType typeOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return FieldType::Bool;
    else if constexpr (std::is_same_v<U, float>)
        return FieldType::F32;
    else if constexpr (std::is_same_v<U, uint8_t>)
        return FieldType::U8;
    else if constexpr (std::is_same_v<U, uint16_t>)
        return FieldType::U16;
    else {
        // The condition depends on T, so it fails only when a field of an unlisted type is really
        // used, and then stops the build rather than exporting a wrong type.
        static_assert(std::is_same_v<U, uint32_t>, "a device-object field of a type the host cannot name");
        return FieldType::U32;
    }
}

// The record has base classes, so offsetof on it is only conditionally supported; it is exact
// here (no virtual bases).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <class Obj>
std::vector<ObjectField> objectFields() {
    std::vector<ObjectField> out;
// One entry per field, in list order. The size is a constant inside braces, so a field too large
// for the 8-bit size member does not compile.
#define CONTRACT_FIELD(type, name)                                                                                     \
    out.push_back({#name, static_cast<uint16_t>(offsetof(Obj, name)), sizeof(type), typeOf<type>()});
    KORVAN_DEVICE_OBJ_SHARED_FIELDS(CONTRACT_FIELD)
    if constexpr (kThis.family == catalogue::Family::HostDriven) {
        // offsetof depends on Obj, so for the other families this discarded branch is never
        // instantiated and may name members that their record lacks. This is why the function is a
        // template.
        KORVAN_DEVICE_OBJ_HOST_DRIVEN_FIELDS(CONTRACT_FIELD)
    }
#undef CONTRACT_FIELD
    return out;
}
#pragma GCC diagnostic pop

// The member names of the image's register record, checked against their offsets.
template <class Reg>
std::array<std::string_view, kRegisterCount> registerNames() {
    std::array<std::string_view, kRegisterCount> names{};
// Registers are two bytes apart in the record, so the byte offset halved is the address: a member
// at offset 74 fills names[37]. The position comes from the layout, not from the order of the
// list.
#define CONTRACT_REGISTER(name) names[offsetof(Reg, name) / 2] = #name;
// Expanded once per naming variant; only the branch that matches the image is instantiated, so the
// names of the other variants need not exist in Reg.
#define CONTRACT_NAMES(variant, register37)                                                                            \
    if constexpr (kThis.registerNames == catalogue::RegisterNames::variant) {                                          \
        KORVANQ1_REGISTER_LIST(CONTRACT_REGISTER, register37)                                                          \
    }
    KORVANQ1_REGISTER_37_NAMES(CONTRACT_NAMES)
#undef CONTRACT_NAMES
#undef CONTRACT_REGISTER
    return names;
}

// The two limits split the addresses into half-open ranges: a limit itself belongs to the class
// that starts there.
RegisterClass classOf(uint8_t address) {
    if (address < KORVANQ1_FIRST_CONFIG_REGISTER) return RegisterClass::Status;
    if (address < KORVANQ1_FIRST_CONTROL_REGISTER) return RegisterClass::Configuration;
    return RegisterClass::Control;
}

// This word and those of the functions below go into the JSON document unchanged, so editing one
// changes the output format.
std::string_view registerTaskOf() {
    switch (kThis.registerTask) {
    case catalogue::RegisterTask::None: return "none";
    case catalogue::RegisterTask::Full: return "full";
    case catalogue::RegisterTask::ConfigOnly: return "configOnly";
    }
    return "none";
}

std::string_view deviceControlOf() {
    switch (kThis.deviceControl) {
    case catalogue::DeviceControl::None: return "none";
    case catalogue::DeviceControl::Continuous: return "continuous";
    case catalogue::DeviceControl::OnChange: return "onChange";
    }
    return "none";
}

std::string_view pwm2SetupOf() {
    switch (kThis.pwm2Setup) {
    case catalogue::Pwm2Setup::None: return "none";
    case catalogue::Pwm2Setup::IpropiChangedWithSpi: return "ipropiChangedWithSpi";
    case catalogue::Pwm2Setup::IpropiChangedOrMirrorWithSpi: return "ipropiChangedOrMirrorWithSpi";
    case catalogue::Pwm2Setup::IpropiChangedOrMirrorPins: return "ipropiChangedOrMirrorPins";
    case catalogue::Pwm2Setup::MirrorBitPins: return "mirrorBitPins";
    }
    return "none";
}

std::string_view rampPacingOf() {
    switch (kThis.pacing) {
    case catalogue::RampPacing::None: return "none";
    case catalogue::RampPacing::Fixed200: return "fixed";
    case catalogue::RampPacing::FromRates: return "fromRates";
    }
    return "none";
}

// More than a label: the document writer also puts this word into the key by which it groups
// device-object layouts.
std::string_view familyOf() {
    switch (kThis.family) {
    case catalogue::Family::HostDriven: return "HostDriven";
    case catalogue::Family::RegisterBridge: return "RegisterBridge";
    case catalogue::Family::StandaloneDemo: return "StandaloneDemo";
    case catalogue::Family::MinimalHBridge: return "MinimalHBridge";
    }
    return "";
}

// Owns everything the spans in image, registers and fields point to. Moving it keeps the vectors'
// heap buffers and so the spans; a copy would still point into the source, and growing a vector
// afterwards can leave its span dangling.
struct Description {
    std::vector<ObjectField> object;
    std::vector<std::vector<Code>> codes;           // per field of KORVANQ1_REGISTER_FIELDS
    std::vector<std::vector<RegisterField>> fields; // per register
    std::vector<Register> registers;
    Image image;
};

Description build() {
    Description d;
    if constexpr (kThis.hasDeviceObject()) d.object = objectFields<KORVAN_Device_Obj>();
    // Copies the named values first, one list per field and an empty one for a plain number, so
    // the lists are complete before the next loop takes spans of them.
    for (const auto& f : KORVANQ1_REGISTER_FIELDS) {
        std::vector<Code> codes;
        for (const auto& c : f.codes) codes.push_back({c.name, c.value});
        d.codes.push_back(std::move(codes));
    }
    // One slot per address, so the indexing below is valid and a register without described fields
    // keeps an empty list. Each f.address must be below kRegisterCount.
    d.fields.resize(kRegisterCount);
    std::size_t i = 0;
    for (const auto& f : KORVANQ1_REGISTER_FIELDS) {
        // i walks the same table in the same order as the loop above, which pairs each field with
        // its own codes.
        d.fields[f.address].push_back({f.name, f.lsb, f.width, d.codes[i], f.meaning});
        ++i;
    }
    const auto names = registerNames<KORVAN_REG>();
    // Runs only after all fields are in place, because each register takes a span of its field
    // list and a later push_back could move that list.
    for (uint8_t a = 0; a < kRegisterCount; ++a) d.registers.push_back({a, names[a], classOf(a), d.fields[a]});
    d.image = Image{
        kThis.name,
        familyOf(),
        d.object,
        static_cast<uint16_t>(kThis.hasDeviceObject() ? sizeof(KORVAN_Device_Obj) : 0),
        static_cast<uint16_t>(kThis.hasRegisterMirror() ? sizeof(KORVAN_REG) : 0),
        d.registers,
        registerTaskOf(),
        kThis.registerTask != catalogue::RegisterTask::None, // the bulk write comes with the task
        deviceControlOf(),
        pwm2SetupOf(),
        rampPacingOf(),
    };
    return d;
}

} // namespace

// Builds the description on the first call and hands out the same object from then on, so callers
// may keep its address.
const Image& KORVAN_CONTRACT_ENTRY() {
    static const Description d = build();
    return d.image;
}

} // namespace contract
