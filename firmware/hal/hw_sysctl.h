// System controller: system oscillator, crystal oscillator, PLL, clock dividers, brown-out level
// and clock status. There is one system controller, so the operations take no handle.
#pragma once

#include <cstdint>

enum HW_SYSCTL_BOR_THRESHOLD_LEVEL : uint8_t {
    HW_SYSCTL_BOR_THRESHOLD_LEVEL_0 = 0,
    HW_SYSCTL_BOR_THRESHOLD_LEVEL_1 = 1,
    HW_SYSCTL_BOR_THRESHOLD_LEVEL_2 = 2,
    HW_SYSCTL_BOR_THRESHOLD_LEVEL_3 = 3,
};

enum HW_SYSCTL_SYSOSC_FREQ : uint8_t {
    HW_SYSCTL_SYSOSC_FREQ_BASE = 0, // 32 MHz
    HW_SYSCTL_SYSOSC_FREQ_4M = 1,   // 4 MHz
};

enum HW_SYSCTL_ULPCLK_DIV : uint8_t {
    HW_SYSCTL_ULPCLK_DIV_1 = 0,
    HW_SYSCTL_ULPCLK_DIV_2 = 1,
};

// CPU clock divider: off (the CPU runs at the oscillator's frequency) or division by 2 to 16.
enum HW_SYSCTL_MCLK_DIVIDER : uint8_t {
    HW_SYSCTL_MCLK_DIVIDER_DISABLE = 0,
    HW_SYSCTL_MCLK_DIVIDER_2 = 1,
    HW_SYSCTL_MCLK_DIVIDER_3 = 2,
    HW_SYSCTL_MCLK_DIVIDER_4 = 3,
    HW_SYSCTL_MCLK_DIVIDER_5 = 4,
    HW_SYSCTL_MCLK_DIVIDER_6 = 5,
    HW_SYSCTL_MCLK_DIVIDER_7 = 6,
    HW_SYSCTL_MCLK_DIVIDER_8 = 7,
    HW_SYSCTL_MCLK_DIVIDER_9 = 8,
    HW_SYSCTL_MCLK_DIVIDER_10 = 9,
    HW_SYSCTL_MCLK_DIVIDER_11 = 10,
    HW_SYSCTL_MCLK_DIVIDER_12 = 11,
    HW_SYSCTL_MCLK_DIVIDER_13 = 12,
    HW_SYSCTL_MCLK_DIVIDER_14 = 13,
    HW_SYSCTL_MCLK_DIVIDER_15 = 14,
    HW_SYSCTL_MCLK_DIVIDER_16 = 15,
};

enum HW_SYSCTL_HFXT_RANGE : uint8_t {
    HW_SYSCTL_HFXT_RANGE_4_8_MHZ = 0,
    HW_SYSCTL_HFXT_RANGE_8_16_MHZ = 1,
    HW_SYSCTL_HFXT_RANGE_16_32_MHZ = 2,
    HW_SYSCTL_HFXT_RANGE_32_48_MHZ = 3,
};

// Clock status flags (HW_SYSCTL_getClockStatus).
inline constexpr uint32_t HW_SYSCTL_CLK_STATUS_HFCLK_READY = 1u << 8;
inline constexpr uint32_t HW_SYSCTL_CLK_STATUS_SYSPLL_READY = 1u << 9;
inline constexpr uint32_t HW_SYSCTL_CLK_STATUS_LFOSC_READY = 1u << 11;

void HW_SYSCTL_setBORThreshold(HW_SYSCTL_BOR_THRESHOLD_LEVEL level);
void HW_SYSCTL_setSYSOSCFreq(HW_SYSCTL_SYSOSC_FREQ freq);
void HW_SYSCTL_disableHFXT();
void HW_SYSCTL_disableSYSPLL();
void HW_SYSCTL_setULPCLKDivider(HW_SYSCTL_ULPCLK_DIV divider);
void HW_SYSCTL_setMCLKDivider(HW_SYSCTL_MCLK_DIVIDER divider);
// Starts the crystal oscillator. `startupTime` is in steps of 64 us (0..255); the crystal is
// reported ready (startupTime + 1) x 64 us after this call.
void HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE range, uint32_t startupTime, bool monitorEnable);
uint32_t HW_SYSCTL_getClockStatus();
// Polls the clock status until every flag of `ready` is set.
void HW_SYSCTL_waitForClockStatus(uint32_t ready);
