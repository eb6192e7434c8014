#include "runner/host_contract.h"

#include "vboard/korvan_ic.h"

#include <array>
#include <cstdio>

namespace runner {

namespace {

using enum FieldType;

constexpr std::array kFields = {
    FieldInfo{"firmwareVersion", 0, F32},  FieldInfo{"deviceID", 4, U16},      FieldInfo{"bridgeMode", 6, U8},
    FieldInfo{"nSleep", 7, U8},            FieldInfo{"nFault", 8, U8},         FieldInfo{"drvoff", 9, U8},
    FieldInfo{"clrFlt", 10, U8},           FieldInfo{"Loadhighlow", 11, U8},   FieldInfo{"ipropiAdc", 12, U16},
    FieldInfo{"ipropiAdcmax", 14, U16},    FieldInfo{"accRate1", 16, U16},     FieldInfo{"accRate2", 18, U16},
    FieldInfo{"accRate3", 20, U16},        FieldInfo{"accRate4", 22, U16},     FieldInfo{"en_gd_in1", 24, U8},
    FieldInfo{"ph_gd_in2", 25, U8},        FieldInfo{"pwm1", 26, U8},          FieldInfo{"pwm2", 27, U8},
    FieldInfo{"PWM1freq", 28, U32},        FieldInfo{"PWM2freq", 32, U32},     FieldInfo{"GD_PWM_freq", 36, U32},
    FieldInfo{"ManWriteAddr", 40, U16},    FieldInfo{"ManReadAddr", 42, U16},  FieldInfo{"ManWriteData", 44, U16},
    FieldInfo{"ManReadData", 46, U16},     FieldInfo{"WriteCmd", 48, Bool},    FieldInfo{"ManWriteCmd", 49, Bool},
    FieldInfo{"ManReadCmd", 50, Bool},     FieldInfo{"ReadCmd", 51, Bool},     FieldInfo{"drvModeChanged", 52, Bool},
    FieldInfo{"IPROPIChanged", 53, Bool},  FieldInfo{"rampin1", 54, Bool},     FieldInfo{"rampin2", 55, Bool},
    FieldInfo{"rampPWM1", 56, Bool},       FieldInfo{"rampPWM2", 57, Bool},    FieldInfo{"revID", 58, U16},
    FieldInfo{"VM_ADC", 60, U16},
};

} // namespace

std::span<const FieldInfo> deviceObjectFields() { return kFields; }

const FieldInfo* findField(std::string_view name) {
    for (const auto& f : kFields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

uint64_t fieldMax(FieldType t) {
    switch (t) {
    case Bool: return 1;
    case U8: return 0xFF;
    case U16: return 0xFFFF;
    case U32:
    case F32: return 0xFFFFFFFF;
    }
    return 0;
}

// The register names are the IC's own; address 37 also goes by its other name.
std::optional<uint8_t> findRegister(std::string_view name) {
    if (name == "HS_OCP_DG") return 37;
    for (uint8_t a = 0; a < kRegisterCount; ++a) {
        if (vboard::korvan::registerName(a) == name) return a;
    }
    return std::nullopt;
}

std::string_view registerName(uint8_t address) { return vboard::korvan::registerName(address); }

std::string registerLabel(uint16_t address) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", address);
    if (address < kRegisterCount) return std::string(registerName(static_cast<uint8_t>(address))) + " (" + b + ")";
    return "address " + std::to_string(address) + " (" + b + ")";
}

} // namespace runner
