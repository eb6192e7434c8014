// System controller: the clock-status ready bits after their start-up times, the crystal and PLL
// controls, and the fields that the dividers, oscillator and brown-out operations set.
#include "hal/hw_common.h"
#include "hal/hw_sysctl.h"
#include "hal/regs/sysctl_regs.h"
#include "mcu_fixture.h"

namespace {

using vboard::Cycles;
using vboard::microseconds;

// The tests call the firmware's HW_SYSCTL operations on the fixture's board and check them from
// two sides: through the status register, where each read costs bus time, and through the
// mcu.sysctl() model, which can be asked about a time without moving the clock.
class SysctlTest : public mcutest::McuTest {
protected:
    // Reads the clock status with its access landing exactly at time `t` (successive reads are at
    // least one access, 4 cycles, apart).
    uint32_t statusAt(Cycles t) {
        // A read takes 4 cycles and sees the status at its end, so for t = 32'000 the board first
        // idles to 31'996. That point must not lie before the present time; the check on now()
        // catches a call made too late.
        board.advanceIdle(t - vboard::kRegisterAccessCycles);
        const uint32_t status = HW_SYSCTL_getClockStatus();
        EXPECT_EQ(board.now(), t);
        return status;
    }
};

TEST_F(SysctlTest, TheLowFrequencyOscillatorIsReadyOneMillisecondAfterPowerOn) {
    const Cycles ready = microseconds(regs::sysctl::kLfoscStartupUs);
    ASSERT_EQ(ready, 32'000u);
    EXPECT_EQ(HW_SYSCTL_getClockStatus() & HW_SYSCTL_CLK_STATUS_LFOSC_READY, 0u);
    // Bus reads 4 cycles apart cannot land on both ready - 1 and ready, so the last cycle before
    // the flag is asked of the model directly.
    EXPECT_EQ(mcu.sysctl().clockStatus(ready - 1) & HW_SYSCTL_CLK_STATUS_LFOSC_READY, 0u);
    EXPECT_EQ(statusAt(ready - vboard::kRegisterAccessCycles) & HW_SYSCTL_CLK_STATUS_LFOSC_READY, 0u);
    EXPECT_EQ(statusAt(ready) & HW_SYSCTL_CLK_STATUS_LFOSC_READY, HW_SYSCTL_CLK_STATUS_LFOSC_READY);
    EXPECT_EQ(statusAt(ready + 100'000) & HW_SYSCTL_CLK_STATUS_LFOSC_READY, HW_SYSCTL_CLK_STATUS_LFOSC_READY);
}

TEST_F(SysctlTest, TheClockCheckLoopEndsAtTheReadyTime) {
    // The board set-up's clock check: poll until bit 11.
    HW_SYSCTL_waitForClockStatus(1u << 11);
    // The wait ends with the first poll at or after the ready time, so it is less than one access
    // late. Polling through 32'000 cycles at 4 cycles a read takes about 8'000 polls, hence the
    // bound of 7'000 skipped ones.
    EXPECT_GE(board.now(), mcu.sysctl().lfoscReadyAt());
    EXPECT_LT(board.now(), mcu.sysctl().lfoscReadyAt() + vboard::kRegisterAccessCycles);
    EXPECT_GT(board.skippedPolls(), 7'000u) << "the board jumps over the wait";
}

TEST_F(SysctlTest, TheJumpOverTheClockCheckEndsWhereThePollingWould) {
    // The same wait for the crystal, polled access by access and jumped over.
    Cycles ends[2];
    for (bool skipping : {false, true}) {
        // Each pass has a fresh board, so that the two end times count from the same start.
        vboard::Board b;
        vboard::Mcu m{b};
        korvan_platform_attach(b.busOps());
        b.setPollSkipping(skipping);
        b.advanceIdle(1'001); // an odd phase against the access grid
        // Start-up value 2 gives 64 * (2 + 1) = 192 us, so the crystal's flag comes well before
        // the oscillator's at 1 ms and the status changes once in the middle of the wait.
        HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE_32_48_MHZ, 2, false);
        const uint32_t both = HW_SYSCTL_CLK_STATUS_LFOSC_READY | HW_SYSCTL_CLK_STATUS_HFCLK_READY;
        HW_SYSCTL_waitForClockStatus(both);
        ends[skipping] = b.now();
        // Equal end times would prove nothing if both passes had polled or both had jumped.
        EXPECT_EQ(b.skippedPolls() > 0, skipping);
    }
    // The loop's boards are destroyed by now, so the operations must point at the fixture's board
    // again.
    korvan_platform_attach(board.busOps());
    EXPECT_EQ(ends[0], ends[1]);
}

// The parameter is the start-up value given to the crystal, which then needs 64 us * (value + 1).
class CrystalStartup : public SysctlTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CrystalStartup, TheHighFrequencyClockIsReadyAfterTheProgrammedStartupTime) {
    const uint32_t startup = GetParam();
    // The idle time shows that the crystal does not start by itself, and it separates the
    // crystal's start from power-on, so that a start-up time counted from power-on would fail.
    board.advanceIdle(microseconds(200));
    EXPECT_EQ(HW_SYSCTL_getClockStatus() & HW_SYSCTL_CLK_STATUS_HFCLK_READY, 0u) << "crystal off after reset";
    HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE_32_48_MHZ, startup, false);
    // Taken after the call, so the start-up time counts from the end of the enabling access: with
    // value 0 the clock is ready 64 * 32 = 2'048 cycles later.
    const Cycles started = board.now();
    const Cycles ready = started + microseconds(64u * (startup + 1u));
    EXPECT_EQ(mcu.sysctl().hfclkReadyAt(), ready);
    EXPECT_EQ(mcu.sysctl().clockStatus(ready - 1) & HW_SYSCTL_CLK_STATUS_HFCLK_READY, 0u);
    EXPECT_EQ(statusAt(ready - vboard::kRegisterAccessCycles) & HW_SYSCTL_CLK_STATUS_HFCLK_READY, 0u);
    EXPECT_EQ(statusAt(ready) & HW_SYSCTL_CLK_STATUS_HFCLK_READY, HW_SYSCTL_CLK_STATUS_HFCLK_READY);

    // Stopping the crystal drops the flag at once; a restart waits the full time again.
    HW_SYSCTL_disableHFXT();
    EXPECT_EQ(HW_SYSCTL_getClockStatus() & HW_SYSCTL_CLK_STATUS_HFCLK_READY, 0u);
    HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE_32_48_MHZ, startup, false);
    EXPECT_EQ(mcu.sysctl().hfclkReadyAt(), board.now() + microseconds(64u * (startup + 1u)));
}

INSTANTIATE_TEST_SUITE_P(StartupTimes, CrystalStartup, ::testing::Values(0u, 3u, 255u));

TEST_F(SysctlTest, CrystalParametersAreLatchedWithTheEnable) {
    HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE_16_32_MHZ, 7, true);
    const uint32_t ctl = board.read32(regs::kSysctlBase + regs::sysctl::kHfxtCtl);
    // The whole register is compared, so a stray bit outside these four parts fails too.
    EXPECT_EQ(ctl, regs::sysctl::kHfxtEnable | (2u << regs::sysctl::kHfxtRangeShift) |
                       (7u << regs::sysctl::kHfxtStartupShift) | regs::sysctl::kHfxtMonitor);
    // A start-up time beyond its field does not spill into the monitor bit.
    HW_SYSCTL_disableHFXT();
    HW_SYSCTL_setHFCLKSourceHFXTParams(HW_SYSCTL_HFXT_RANGE_4_8_MHZ, 0x1FF, false);
    EXPECT_EQ(board.read32(regs::kSysctlBase + regs::sysctl::kHfxtCtl) & regs::sysctl::kHfxtMonitor, 0u);
}

TEST_F(SysctlTest, ThePllLocksAfterItsTimeAndStopsWhenDisabled) {
    board.write32(regs::kSysctlBase + regs::sysctl::kSysPllCtl, regs::sysctl::kSysPllEnable);
    // The lock time counts from the end of the enabling write.
    const Cycles ready = board.now() + microseconds(regs::sysctl::kSysPllLockUs);
    EXPECT_EQ(statusAt(ready - vboard::kRegisterAccessCycles) & HW_SYSCTL_CLK_STATUS_SYSPLL_READY, 0u);
    EXPECT_EQ(statusAt(ready) & HW_SYSCTL_CLK_STATUS_SYSPLL_READY, HW_SYSCTL_CLK_STATUS_SYSPLL_READY);
    HW_SYSCTL_disableSYSPLL();
    EXPECT_FALSE(mcu.sysctl().sysPllEnabled());
    EXPECT_EQ(HW_SYSCTL_getClockStatus() & HW_SYSCTL_CLK_STATUS_SYSPLL_READY, 0u);
}

TEST_F(SysctlTest, TheClockStatusIsReadOnly) {
    board.write32(regs::kSysctlBase + regs::sysctl::kClkStatus, 0xFFFFFFFFu);
    // Zero is the right status only this early: from 32'000 cycles on, the low-frequency
    // oscillator's bit is set.
    EXPECT_EQ(HW_SYSCTL_getClockStatus(), 0u);
}

TEST_F(SysctlTest, TheHostDrivenClockSetupLeavesOnlyTheLowFrequencyFlag) {
    HW_SYSCTL_setSYSOSCFreq(HW_SYSCTL_SYSOSC_FREQ_BASE);
    HW_SYSCTL_setBORThreshold(HW_SYSCTL_BOR_THRESHOLD_LEVEL_0);
    HW_SYSCTL_disableHFXT();
    HW_SYSCTL_disableSYSPLL();
    board.advanceIdle(vboard::milliseconds(5));
    EXPECT_EQ(HW_SYSCTL_getClockStatus(), HW_SYSCTL_CLK_STATUS_LFOSC_READY);
    EXPECT_EQ(mcu.sysctl().sysoscHz(), 32'000'000u);
    EXPECT_EQ(mcu.sysctl().cpuClockDivider(), 1u);
}

TEST_F(SysctlTest, DividerOscillatorAndBrownOutOperationsSetOnlyTheirFields) {
    HW_SYSCTL_setMCLKDivider(HW_SYSCTL_MCLK_DIVIDER_4);
    HW_SYSCTL_setULPCLKDivider(HW_SYSCTL_ULPCLK_DIV_2);
    EXPECT_EQ(mcu.sysctl().cpuClockDivider(), 4u);
    EXPECT_EQ(mcu.sysctl().ulpClockDivider(), 2u);
    // Going back from 2 to 1 shows that the field is replaced and not merely OR-ed with the new
    // bits.
    HW_SYSCTL_setULPCLKDivider(HW_SYSCTL_ULPCLK_DIV_1);
    EXPECT_EQ(mcu.sysctl().cpuClockDivider(), 4u) << "the bus divider leaves the CPU divider";
    EXPECT_EQ(mcu.sysctl().ulpClockDivider(), 1u);
    HW_SYSCTL_setMCLKDivider(HW_SYSCTL_MCLK_DIVIDER_DISABLE);
    EXPECT_EQ(mcu.sysctl().cpuClockDivider(), 1u);

    // The level is set before the oscillator frequency changes twice, so that the last check can
    // show it untouched.
    HW_SYSCTL_setBORThreshold(HW_SYSCTL_BOR_THRESHOLD_LEVEL_3);
    EXPECT_EQ(mcu.sysctl().borLevel(), 3u);
    HW_SYSCTL_setSYSOSCFreq(HW_SYSCTL_SYSOSC_FREQ_4M);
    EXPECT_EQ(mcu.sysctl().sysoscHz(), 4'000'000u);
    HW_SYSCTL_setSYSOSCFreq(HW_SYSCTL_SYSOSC_FREQ_BASE);
    EXPECT_EQ(mcu.sysctl().sysoscHz(), 32'000'000u);
    EXPECT_EQ(mcu.sysctl().borLevel(), 3u);
}

// The read-modify-write helper, on a register with room for every pattern.
TEST_F(SysctlTest, UpdateRegChangesOnlyTheMaskedBits) {
    struct Case {
        uint32_t before, value, mask, after;
    };
    // The values read back must be the ones written, so the before values use just the bits of
    // these fields.
    const uint32_t reg = regs::kSysctlBase + regs::sysctl::kClkDiv; // fields: bit 0, bits 4-7
    // The expected value is (before & ~mask) | (value & mask): 0xF1 with value 0x51 and mask 0xF0
    // gives 0x01 | 0x50 = 0x51. A zero mask changes nothing and a full one replaces the register.
    for (const Case& c :
         {Case{0x00u, 0xFFu, 0x10u, 0x10u}, Case{0xF1u, 0x00u, 0x01u, 0xF0u}, Case{0xF1u, 0x51u, 0xF0u, 0x51u},
          Case{0x31u, 0xFFu, 0x00u, 0x31u}, Case{0x31u, 0x80u, 0xFFFFFFFFu, 0x80u}}) {
        board.write32(reg, c.before);
        HW_Common_updateReg(reg, c.value, c.mask);
        EXPECT_EQ(board.read32(reg), c.after) << std::hex << c.before << " " << c.value << " " << c.mask;
    }
}

} // namespace
