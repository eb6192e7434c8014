// The fields the firmware and the IC model give a meaning to (the IC's status bits and
// IC_CTRL's clear bit as the IC model defines them, the bridge mode, gate-driver enable,
// current-sense amplifier and current-sense line bits as the driver uses them). Every other
// bit is plain storage and is shown only in the register's hex value.
#include "runner/register_fields.h"

#include "vboard/korvan_ic.h"

#include <array>
#include <bit>
#include <string_view>

namespace runner {

namespace {

namespace k = vboard::korvan;

struct Field {
    uint8_t address;
    std::string_view name;
    uint16_t mask;
    std::array<std::string_view, 4> values; // names of the values 0..3; "" where none
};

constexpr std::array kFields = {
    Field{k::IC_STAT_1, "SPI_ERR", k::kStatSpiError, {}},
    Field{k::IC_STAT_1, "POR", k::kStatPowerOn, {}},
    Field{k::IC_STAT_1, "FAULT", k::kStatFault, {}},
    Field{k::IC_STAT_1, "DRVOFF", k::kStatDrvOff, {}},
    Field{k::GD_CNFG, "EN_GD", 0x0001, {}},
    Field{k::GD_CNFG, "BRG_MODE", 0x000C, {"half-bridge", "phase/enable", "H-bridge", "reserved"}},
    Field{k::GD_CSA_CNFG, "CSA_GAIN", 0x000C, {"x10", "x20", "x40", "x80"}},
    Field{k::GD_CSA_CNFG, "CSA_DIV", 0x0002, {"/2", "/8"}},
    Field{k::IC_CTRL, "IPROPI_PWM2", 0x2000, {}},
    Field{k::IC_CTRL, "CLR_FLT", k::kCtrlClearFlags, {}},
};

} // namespace

std::string decodeFields(uint8_t address, uint16_t value) {
    std::string out;
    for (const Field& f : kFields) {
        if (f.address != address) continue;
        const unsigned v = (value & f.mask) >> std::countr_zero(f.mask);
        if (!out.empty()) out += ' ';
        out += std::string(f.name) + '=';
        if (v < f.values.size() && !f.values[v].empty()) out += f.values[v];
        else out += std::to_string(v);
    }
    return out;
}

} // namespace runner
