#include "hal/hw_sysctl.h"

#include "hal/hw_common.h"
#include "hal/regs/sysctl_regs.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t reg(uint32_t offset) { return regs::kSysctlBase + offset; }
} // namespace

void HW_SYSCTL_setBORThreshold(HW_SYSCTL_BOR_THRESHOLD_LEVEL level) {
    HW_Common_updateReg(reg(regs::sysctl::kBorCfg), level, regs::sysctl::kBorLevelMask);
}

void HW_SYSCTL_setSYSOSCFreq(HW_SYSCTL_SYSOSC_FREQ freq) {
    HW_Common_updateReg(reg(regs::sysctl::kSysoscCfg), freq, regs::sysctl::kSysoscFreqMask);
}

void HW_SYSCTL_disableHFXT() { HW_Common_updateReg(reg(regs::sysctl::kHfxtCtl), 0, regs::sysctl::kHfxtEnable); }

void HW_SYSCTL_disableSYSPLL() { HW_Common_updateReg(reg(regs::sysctl::kSysPllCtl), 0, regs::sysctl::kSysPllEnable); }

void HW_SYSCTL_setULPCLKDivider(HW_SYSCTL_ULPCLK_DIV divider) {
    HW_Common_updateReg(reg(regs::sysctl::kClkDiv), static_cast<uint32_t>(divider) << regs::sysctl::kUlpDivShift,
                        regs::sysctl::kUlpDivMask);
}

void HW_SYSCTL_setMCLKDivider(HW_SYSCTL_MCLK_DIVIDER divider) {
    HW_Common_updateReg(reg(regs::sysctl::kClkDiv), static_cast<uint32_t>(divider) << regs::sysctl::kMdivShift,
                        regs::sysctl::kMdivMask);
}

void HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE range, uint32_t startupTime, bool monitorEnable) {
    // One write: range, start-up time and monitor are latched together with the enable.
    uint32_t value = regs::sysctl::kHfxtEnable;
    value |= (static_cast<uint32_t>(range) << regs::sysctl::kHfxtRangeShift) & regs::sysctl::kHfxtRangeMask;
    value |= (startupTime << regs::sysctl::kHfxtStartupShift) & regs::sysctl::kHfxtStartupMask;
    if (monitorEnable) value |= regs::sysctl::kHfxtMonitor;
    platform::writeReg(reg(regs::sysctl::kHfxtCtl), value);
}

uint32_t HW_SYSCTL_getClockStatus() { return platform::readReg(reg(regs::sysctl::kClkStatus)); }

// The polls of `while ((status & ready) != ready)`: each wait lasts while the flags of `ready`
// stay as the last poll read them, and ends at the first poll that reads them changed.
void HW_SYSCTL_waitForClockStatus(uint32_t ready) {
    uint32_t flags = HW_SYSCTL_getClockStatus() & ready;
    while (flags != ready) flags = platform::waitWhile(reg(regs::sysctl::kClkStatus), ready, flags) & ready;
}
