#include "runner/host_contract.h"

#include <array>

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

constexpr std::array<std::string_view, kRegisterCount> kRegisters = {
    "IC_STAT_1",       "IC_STAT_2",      "GD_STAT",        "HB_STAT1",         "HB_STAT2",
    "EC_HEAT_ITRIP_STAT", "HS_STAT",     "SPARE_STAT1",    "SPARE_STAT2",      "IC_CNFG1",
    "IC_CNFG2",        "GD_CNFG",        "GD_IDRV_CNFG",   "GD_VGS_CNFG",      "GD_VDS_CNFG",
    "GD_CSA_CNFG",     "GD_AGD_CNFG",    "GD_PDR_CNFG",    "GD_STC_CNFG",      "GD_SPARE_CNFG1",
    "HB_ITRIP_DG",     "HB_OUT_CNFG1",   "HB_OUT_CNFG2",   "HB_OCP_CNFG",      "HB_OL_CNFG1",
    "HB_OL_CNFG2",     "HB_SR_CNFG",     "HB_ITRIP_CNFG",  "HB_ITRIP_FREQ",    "HS_HEAT_OUT_CNFG",
    "HS_OC_CNFG",      "HS_OL_CNFG",     "HS_REG_CNFG1",   "HS_REG_CNFG2",     "HS_PWM_FREQ_CNFG",
    "HEAT_CNFG",       "EC_CNFG",        "SPARE_CNFG1",    "SPARE_CNFG2",      "SPARE_CNFG3",
    "SPARE_CNFG4",     "IC_CTRL",        "GD_HB_CTRL",     "HS_EC_HEAT_CTRL",  "OUT7_PWM_DC",
    "OUT8_PWM_DC",     "OUT9_PWM_DC",    "OUT10_PWM_DC",   "OUT11_PWM_DC",     "OUT12_PWM_DC",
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

std::optional<uint8_t> findRegister(std::string_view name) {
    if (name == "HS_OCP_DG") return 37;
    for (std::size_t a = 0; a < kRegisters.size(); ++a) {
        if (kRegisters[a] == name) return static_cast<uint8_t>(a);
    }
    return std::nullopt;
}

std::string_view registerName(uint8_t address) {
    return address < kRegisters.size() ? kRegisters[address] : std::string_view{};
}

} // namespace runner
