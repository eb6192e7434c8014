// The traffic that each image sends to the IC by itself: its start-up, and one pass of its loop
// while the host asks for nothing.
#pragma once

#include "image_session.h"

namespace images {

namespace korvan = vboard::korvan;

inline std::array<uint16_t, korvan::kRegisterCount> powerOnRegisters() {
    std::array<uint16_t, korvan::kRegisterCount> regs{};
    for (uint8_t a = 0; a < korvan::kRegisterCount; ++a) regs[a] = korvan::powerOnValue(a);
    return regs;
}

// What each image sends between reset and its loop, on an IC fresh from power-on.
inline Traffic startupTraffic(const catalogue::ImageConfig& c) {
    Traffic t(powerOnRegisters());
    const std::string name = c.name;
    if (name == "fw_gui_gatedrive" || name == "fw_gui_gatedrive_direct") {
        t.write(korvan::GD_IDRV_CNFG, 0xFFFF);
        t.update(korvan::GD_CNFG, 0x0001, 0x0001);     // gate driver enabled
        t.update(korvan::GD_CSA_CNFG, 0x000C, 0x0004); // gain 20
        t.update(korvan::GD_CSA_CNFG, 0x0002, 0x0000); // divider 2
    } else if (name == "fw_demo_standalone") {
        t.update(korvan::GD_CNFG, 0x000C, 0x0004); // phase/enable drive
        t.write(korvan::GD_IDRV_CNFG, 0xFFFF);
        t.update(korvan::GD_CNFG, 0x0001, 0x0001);
        const struct {
            uint8_t reg;
            uint16_t mask, value;
        } halfBridge[] = {
            {korvan::HB_OUT_CNFG2, 0x0007, 0x0001}, {korvan::HB_OUT_CNFG2, 0x0038, 0x0008},
            {korvan::HB_OUT_CNFG2, 0x0700, 0x0100}, {korvan::HB_OUT_CNFG2, 0x3800, 0x0800},
            {korvan::HB_OUT_CNFG1, 0x0007, 0x0001}, {korvan::HB_OUT_CNFG1, 0x0038, 0x0008},
            {korvan::GD_HB_CTRL, 0x0003, 0x0001},   {korvan::GD_HB_CTRL, 0x000C, 0x0004},
            {korvan::GD_HB_CTRL, 0x0030, 0x0010},   {korvan::GD_HB_CTRL, 0x00C0, 0x0040},
            {korvan::GD_HB_CTRL, 0x0300, 0x0100},   {korvan::GD_HB_CTRL, 0x0C00, 0x0400},
        };
        for (const auto& u : halfBridge) t.update(u.reg, u.mask, u.value);
        t.update(korvan::HS_OC_CNFG, 0x0002, 0x0002);
        t.update(korvan::HS_REG_CNFG2, 0x0002, 0x0002);
        t.update(korvan::HS_HEAT_OUT_CNFG, 0x000C, 0x000C);
        t.update(korvan::HS_PWM_FREQ_CNFG, 0x000C, 0x0000);
        t.write(korvan::OUT8_PWM_DC, 0x0300);
        t.write(korvan::HS_EC_HEAT_CTRL, 0x7F00);
        t.update(korvan::GD_CSA_CNFG, 0x000C, 0x0008); // gain 40
        t.update(korvan::GD_CSA_CNFG, 0x0002, 0x0000);
    }
    if (c.hasRegisterMirror()) t.readAll();
    return t;
}

// One pass of an idle loop (no host request pending), appended to the traffic.
inline void idlePass(const std::string& image, Traffic& t) {
    if (image == "fw_gui_gatedrive") {
        t.update(korvan::IC_CTRL, 0x2000, 0x0000); // PWM2 line released: IPROPIChanged is 0
    } else if (image == "fw_gui_ramp" || image == "fw_gui_ramp_live" || image == "fw_gui_basic") {
        t.update(korvan::IC_CTRL, 0x2000, 0x2000); // PWM2 line active: IPROPIChanged is 1
    } else if (image == "fw_gui_xadjust") {
        t.update(korvan::HB_OUT_CNFG2, 0x0038, 0x0000);
        t.update(korvan::HB_OUT_CNFG2, 0x3800, 0x0000);
        t.update(korvan::HB_OUT_CNFG1, 0x0007, 0x0000);
        t.update(korvan::HB_OUT_CNFG1, 0x0038, 0x0000);
        t.update(korvan::HB_OUT_CNFG2, 0x0038, 0x0010);
        t.update(korvan::HB_OUT_CNFG2, 0x0700, 0x0100);
        t.update(korvan::HB_ITRIP_CNFG, 0xFC00, 0xFC00);
        t.update(korvan::HB_SR_CNFG, 0x0AAA, 0x0AAA);
        t.update(korvan::IC_CTRL, 0x2000, 0x0000);
        t.update(korvan::IC_CTRL, 0x1F00, 0x0200);
        t.update(korvan::GD_HB_CTRL, 0x0030, 0x0020);
    } else if (image == "fw_demo_standalone") {
        t.read(korvan::GD_CSA_CNFG);
    } else if (image == "fw_hbridge_forward") {
        t.write(korvan::GD_CNFG, 0x0008); // the write-only frame layer: no read first
    }
    // Every other image sends nothing while the host asks for nothing.
}

} // namespace images
