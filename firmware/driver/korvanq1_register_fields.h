// The register fields whose position the firmware relies on, with the driver's codes as named
// values, as data for the host side (the host contract's description, tools/contract/).
//
// The firmware itself does not include this header: its operations use the masks, shifts and
// code enumerations of korvanq1.h, which these tables take their values from. Every other bit
// of a register belongs to the IC.
#pragma once

#include "driver/korvanq1.h"

#include <cstdint>
#include <span>

struct KORVANQ1_FieldCode {
    const char* name;
    uint16_t value;
};

struct KORVANQ1_RegisterField {
    uint8_t address;
    const char* name;
    uint8_t lsb;                               // lowest bit of the field
    uint8_t width;                             // bits
    std::span<const KORVANQ1_FieldCode> codes; // empty: a plain number
    const char* meaning;
};

// The tables have internal linkage (not inline): a host tool that describes several images
// compiles this header once per image, each time with that image's codes.
namespace korvanq1_fields_detail {

constexpr uint8_t lowestBit(uint16_t mask) {
    uint8_t n = 0;
    while (!((mask >> n) & 1u)) ++n;
    return n;
}
constexpr uint8_t bitCount(uint16_t mask) {
    uint8_t n = 0;
    for (; mask; mask = static_cast<uint16_t>(mask & (mask - 1))) ++n;
    return n;
}
// A field given by the driver's mask.
constexpr KORVANQ1_RegisterField masked(uint8_t address, const char* name, uint16_t mask,
                                        std::span<const KORVANQ1_FieldCode> codes, const char* meaning) {
    return {address, name, lowestBit(mask), bitCount(mask), codes, meaning};
}

constexpr KORVANQ1_FieldCode kEnable[] = {{"disabled", 0}, {"enabled", 1}};
constexpr KORVANQ1_FieldCode kBridgeMode[] = {
    {"HALF_BRIDGE_MODE", KORVANQ1_BRG_MODE_HALF_BRIDGE_MODE},
    {"PHASE_MODE", KORVANQ1_BRG_MODE_PHASE_MODE},
    {"H_BRIDGE_MODE", KORVANQ1_BRG_MODE_H_BRIDGE_MODE},
};
// The gain codes that KORVANQ1_setCurrentSenseGain writes for the four gains.
constexpr KORVANQ1_FieldCode kCsaGain[] = {{"GAIN_10", 0}, {"GAIN_20", 1}, {"GAIN_40", 2}, {"GAIN_80", 3}};
// The divider codes that KORVANQ1_setAnalogReferenceDivider writes.
constexpr KORVANQ1_FieldCode kCsaDiv[] = {{"DIV_2", 0}, {"DIV_8", 1}};
constexpr KORVANQ1_FieldCode kOutCnfg[] = {
    {"OUTx_CNFG0", KORVANQ1_OUTx_CNFG0}, {"OUTx_CNFG1", KORVANQ1_OUTx_CNFG1}, {"OUTx_CNFG2", KORVANQ1_OUTx_CNFG2},
    {"OUTx_CNFG3", KORVANQ1_OUTx_CNFG3}, {"OUTx_CNFG4", KORVANQ1_OUTx_CNFG4}, {"OUTx_CNFG5", KORVANQ1_OUTx_CNFG5},
    {"OUTx_CNFG6", KORVANQ1_OUTx_CNFG6}, {"OUTx_CNFG7", KORVANQ1_OUTx_CNFG7},
};
// Sorted by value: the two "on" codes swap in the minimal H-bridge image.
constexpr KORVANQ1_FieldCode kOutCtrl[] = {
    {"OFF", KORVANQ1_OFF},
    KORVANQ1_HS_ON < KORVANQ1_LS_ON ? KORVANQ1_FieldCode{"HS_ON", KORVANQ1_HS_ON}
                                    : KORVANQ1_FieldCode{"LS_ON", KORVANQ1_LS_ON},
    KORVANQ1_HS_ON < KORVANQ1_LS_ON ? KORVANQ1_FieldCode{"LS_ON", KORVANQ1_LS_ON}
                                    : KORVANQ1_FieldCode{"HS_ON", KORVANQ1_HS_ON},
};
constexpr KORVANQ1_FieldCode kHsOutCnfg[] = {
    {"DISABLE", KORVANQ1_HS_OUTx_CNFG_DISABLE},
    {"SPI", KORVANQ1_HS_OUTx_SPI},
    {"PWM1_EXTERNAL", KORVANQ1_HS_OUTx_PWM1_EXTERNAL},
    {"PWM_INTERNAL", KORVANQ1_HS_OUTx_PWM_INTERNAL},
};
constexpr KORVANQ1_FieldCode kHsPwmFreq[] = {
    {"108Hz", KORVANQ1_PWM_OUTx_108Hz},
    {"217Hz", KORVANQ1_PWM_OUTx_217Hz},
    {"289Hz", KORVANQ1_PWM_OUTx_289Hz},
    {"RESERVED", KORVANQ1_PWM_OUTx_RESERVED},
};
constexpr KORVANQ1_FieldCode kCcm[] = {{"CCM_DISABLE", KORVANQ1_CCM_DISABLE}, {"CCM_ENABLE", KORVANQ1_CCM_ENABLE}};
constexpr std::span<const KORVANQ1_FieldCode> kNumber{};

} // namespace korvanq1_fields_detail

// In address order; within a register, from the lowest bit up.
constexpr KORVANQ1_RegisterField KORVANQ1_REGISTER_FIELDS[] = {
    // clang-format off
    korvanq1_fields_detail::masked(KORVANQ1_SPI_ADDR_GD_CNFG, "EN_GD", KORVANQ1_GD_CNFG_EN_GD_MASK,
                                   korvanq1_fields_detail::kEnable, "gate-driver enable"),
    korvanq1_fields_detail::masked(KORVANQ1_SPI_ADDR_GD_CNFG, "BRG_MODE", KORVANQ1_GD_CNFG_BRG_MODE_MASK,
                                   korvanq1_fields_detail::kBridgeMode, "bridge mode"),
    {KORVANQ1_SPI_ADDR_GD_IDRV_CNFG, "GD_IDRV", 0, 16, korvanq1_fields_detail::kNumber, "gate-drive currents (whole register)"},
    korvanq1_fields_detail::masked(KORVANQ1_SPI_ADDR_GD_CSA_CNFG, "CSA_DIV", KORVANQ1_GD_CSA_CNFG_DIV_MASK,
                                   korvanq1_fields_detail::kCsaDiv, "current-sense reference divider"),
    korvanq1_fields_detail::masked(KORVANQ1_SPI_ADDR_GD_CSA_CNFG, "CSA_GAIN", KORVANQ1_GD_CSA_CNFG_GAIN_MASK,
                                   korvanq1_fields_detail::kCsaGain, "current-sense amplifier gain"),
    {KORVANQ1_SPI_ADDR_HB_OUT_CNFG1, "OUT_CNFG_A", 0, 3, korvanq1_fields_detail::kOutCnfg, "half-bridge output configuration"},
    {KORVANQ1_SPI_ADDR_HB_OUT_CNFG1, "OUT_CNFG_B", 3, 3, korvanq1_fields_detail::kOutCnfg, "half-bridge output configuration"},
    {KORVANQ1_SPI_ADDR_HB_OUT_CNFG2, "OUT_CNFG_A", 0, 3, korvanq1_fields_detail::kOutCnfg, "half-bridge output configuration"},
    {KORVANQ1_SPI_ADDR_HB_OUT_CNFG2, "OUT_CNFG_B", 3, 3, korvanq1_fields_detail::kOutCnfg, "half-bridge output configuration"},
    {KORVANQ1_SPI_ADDR_HB_OUT_CNFG2, "OUT_CNFG_C", 8, 3, korvanq1_fields_detail::kOutCnfg, "half-bridge output configuration"},
    {KORVANQ1_SPI_ADDR_HB_OUT_CNFG2, "OUT_CNFG_D", 11, 3, korvanq1_fields_detail::kOutCnfg, "half-bridge output configuration"},
    {KORVANQ1_SPI_ADDR_HB_SR_CNFG, "SR", 0, 12, korvanq1_fields_detail::kNumber, "half-bridge slew-rate bits"},
    {KORVANQ1_SPI_ADDR_HB_ITRIP_CNFG, "ITRIP_EN", 10, 6, korvanq1_fields_detail::kNumber, "ITRIP enable bits"},
    {KORVANQ1_SPI_ADDR_HS_HEAT_OUT_CNFG, "HS_OUT_CNFG", 2, 2, korvanq1_fields_detail::kHsOutCnfg, "high-side output configuration"},
    {KORVANQ1_SPI_ADDR_HS_OC_CNFG, "HS_OC_BIT1", 1, 1, korvanq1_fields_detail::kNumber, "set by the high-side sequence"},
    {KORVANQ1_SPI_ADDR_HS_REG_CNFG2, "HS_CCM_EN", 1, 1, korvanq1_fields_detail::kCcm, "high-side constant-current mode"},
    {KORVANQ1_SPI_ADDR_HS_PWM_FREQ_CNFG, "HS_PWM_FREQ", 2, 2, korvanq1_fields_detail::kHsPwmFreq, "high-side PWM frequency"},
    {KORVANQ1_SPI_ADDR_IC_CTRL, "IC_CTRL_12_8", 8, 5, korvanq1_fields_detail::kNumber, "written 0b00010 by the x-adjust sequence"},
    {KORVANQ1_SPI_ADDR_IC_CTRL, "IPROPI_MODE", 13, 1, korvanq1_fields_detail::kEnable, "PWM2 line used for current sense"},
    {KORVANQ1_SPI_ADDR_GD_HB_CTRL, "OUT_CTRL_1", 0, 2, korvanq1_fields_detail::kOutCtrl, "half-bridge output control"},
    {KORVANQ1_SPI_ADDR_GD_HB_CTRL, "OUT_CTRL_2", 2, 2, korvanq1_fields_detail::kOutCtrl, "half-bridge output control"},
    {KORVANQ1_SPI_ADDR_GD_HB_CTRL, "OUT_CTRL_3", 4, 2, korvanq1_fields_detail::kOutCtrl, "half-bridge output control"},
    {KORVANQ1_SPI_ADDR_GD_HB_CTRL, "OUT_CTRL_4", 6, 2, korvanq1_fields_detail::kOutCtrl, "half-bridge output control"},
    {KORVANQ1_SPI_ADDR_GD_HB_CTRL, "OUT_CTRL_5", 8, 2, korvanq1_fields_detail::kOutCtrl, "half-bridge output control"},
    {KORVANQ1_SPI_ADDR_GD_HB_CTRL, "OUT_CTRL_6", 10, 2, korvanq1_fields_detail::kOutCtrl, "half-bridge output control"},
    {KORVANQ1_SPI_ADDR_HS_EC_HEAT_CTRL, "HS_EC_HEAT_CTRL", 0, 16, korvanq1_fields_detail::kNumber, "whole register"},
    {KORVANQ1_SPI_ADDR_OUT8_PWM_DC, "OUT8_PWM_DC", 0, 16, korvanq1_fields_detail::kNumber, "whole register"},
    // clang-format on
};

// Status registers come first; configuration registers up to IC_CTRL, control registers from it.
inline constexpr uint8_t KORVANQ1_FIRST_CONFIG_REGISTER = KORVANQ1_SPI_ADDR_IC_CNFG1;
inline constexpr uint8_t KORVANQ1_FIRST_CONTROL_REGISTER = KORVANQ1_SPI_ADDR_IC_CTRL;
