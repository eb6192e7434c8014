// The named fields of the IC's registers: those the firmware relies on, with the driver's codes
// as named values, from the host contract's description (tools/contract/); and the bits the IC
// model alone gives a meaning to (IC_STAT_1's status bits, IC_CTRL's clear bit). Every other bit
// is plain storage and is shown only in the register's hex value.
#include "runner/register_fields.h"

#include "tools/contract/contract.h"
#include "vboard/korvan_ic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <string_view>
#include <vector>

namespace runner {

namespace {

namespace k = vboard::korvan;

struct IcBit {
    uint8_t address;
    std::string_view name;
    uint16_t mask;
};

constexpr std::array kIcBits = {
    IcBit{k::IC_STAT_1, "SPI_ERR", k::kStatSpiError}, IcBit{k::IC_STAT_1, "POR", k::kStatPowerOn},
    IcBit{k::IC_STAT_1, "FAULT", k::kStatFault},      IcBit{k::IC_STAT_1, "DRVOFF", k::kStatDrvOff},
    IcBit{k::IC_CTRL, "CLR_FLT", k::kCtrlClearFlags},
};

struct Part {
    int lsb;
    std::string text;
};

} // namespace

std::string decodeFields(uint8_t address, uint16_t value) {
    std::vector<Part> parts;
    // The register map every image but the one that renames register 37 has; the codes are
    // the same in every image that reaches these registers through the host.
    const auto& regs = contract::images().front()->registers;
    if (address < regs.size()) {
        for (const auto& f : regs[address].fields) {
            if (f.width == 16) continue; // the whole register: its hex value says it
            const uint16_t v = f.valueIn(value);
            std::string text;
            for (const auto& c : f.codes) {
                if (c.value == v) text = c.name;
            }
            if (text.empty()) {
                char b[16];
                std::snprintf(b, sizeof b, f.width > 4 ? "0x%X" : "%u", v);
                text = b;
            }
            parts.push_back({f.lsb, std::string(f.name) + "=" + text});
        }
    }
    for (const IcBit& b : kIcBits) {
        if (b.address != address) continue;
        const unsigned v = (value & b.mask) >> std::countr_zero(b.mask);
        parts.push_back({std::countr_zero(b.mask), std::string(b.name) + "=" + std::to_string(v)});
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.lsb < b.lsb; });
    std::string out;
    for (const Part& p : parts) out += (out.empty() ? "" : " ") + p.text;
    return out;
}

} // namespace runner
