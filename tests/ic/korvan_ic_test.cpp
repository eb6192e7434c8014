// The KORVAN IC model on its own: a test plays the SPI controller and the control lines by
// driving the IC's nets directly.
#include "vboard/korvan_ic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using vboard::Cycles;
using vboard::KorvanIc;
using vboard::Level;
using vboard::Net;
namespace korvan = vboard::korvan;

// Half a bit time at 2 MHz.
constexpr Cycles kHalfBit = 8;

struct Bench {
    Net ncs{"nSCS"}, sclk{"SCLK"}, sdi{"SDI"}, sdo{"SDO"}, nSleep{"nSLEEP"}, drvOff{"DRVOFF"}, nFault{"nFAULT"},
        gdIn1{"GD_IN1"}, gdIn2{"GD_IN2"}, pwm1{"PWM1"}, pwm2{"PWM2"};
    Cycles t = 100;
    std::optional<KorvanIc> ic;

    Bench() {
        ncs.driveInternal(0, Level::High);
        sclk.driveInternal(0, Level::Low);
        sdi.driveInternal(0, Level::Low);
        drvOff.driveInternal(0, Level::Low);
        nSleep.driveInternal(0, Level::High);
        ic.emplace(KorvanIc::Pins{ncs, sclk, sdi, sdo, nSleep, drvOff, nFault, gdIn1, gdIn2, pwm1, pwm2});
    }

    void tick(Cycles c = kHalfBit) { t += c; }

    // Clocks `clocks` bits of `out` (most significant of the 24 first, mode 1) under one chip
    // select and returns what the IC drove on its data-out line at each falling edge
    // (floating bits are reported in `floatingBits`).
    uint32_t transfer(uint32_t out, unsigned clocks = 24, unsigned* floatingBits = nullptr) {
        ncs.driveInternal(t, Level::Low);
        tick();
        uint32_t in = 0;
        unsigned floating = 0;
        for (unsigned i = 0; i < clocks; ++i) {
            const unsigned bit = i < 24 ? 23 - i : 0;
            sclk.driveInternal(t, Level::High);
            sdi.driveInternal(t, ((out >> bit) & 1u) ? Level::High : Level::Low);
            tick();
            sclk.driveInternal(t, Level::Low);
            const Level l = sdo.level();
            if (l == Level::Floating) ++floating;
            in = (in << 1) | (l == Level::High ? 1u : 0u);
            tick();
        }
        ncs.driveInternal(t, Level::High);
        tick();
        if (floatingBits != nullptr) *floatingBits = floating;
        return in;
    }
    uint32_t readFrame(uint8_t addr) { return transfer(0x400000u | (uint32_t{addr} << 16)); }
    uint32_t writeFrame(uint8_t addr, uint16_t data) { return transfer((uint32_t{addr} << 16) | data); }
};

struct IcFixture : ::testing::Test, Bench {};

TEST_F(IcFixture, ReadAnswersStatusByteThenRegister) {
    const uint32_t reply = readFrame(korvan::GD_IDRV_CNFG);
    EXPECT_EQ(reply & 0xFFFFu, 0x8888u);
    EXPECT_EQ(reply >> 16, ic->statusByte());
    EXPECT_EQ(reply >> 16, unsigned{korvan::kStatusMarker | korvan::kStatusPowerOn}); // fresh from power-on

    ASSERT_EQ(ic->frames().size(), 1u);
    const auto& f = ic->frames()[0];
    EXPECT_TRUE(f.valid);
    EXPECT_TRUE(f.answered);
    EXPECT_TRUE(f.read);
    EXPECT_EQ(f.address, korvan::GD_IDRV_CNFG);
    EXPECT_EQ(f.data, 0u);
    EXPECT_EQ(f.clocks, 24u);
    EXPECT_EQ(f.received, 0x4C0000u);
    EXPECT_EQ(f.reply, reply);
    EXPECT_LT(f.start, f.end);
}

TEST_F(IcFixture, WriteRepliesWithThePreviousContentAndTakesEffectAtTheEnd) {
    const uint32_t first = writeFrame(korvan::GD_HB_CTRL, 0x0FFD);
    EXPECT_EQ(first & 0xFFFFu, 0x0000u); // power-on value, not the data being written
    EXPECT_EQ(ic->reg(korvan::GD_HB_CTRL), 0x0FFDu);

    const uint32_t second = writeFrame(korvan::GD_HB_CTRL, 0x1234);
    EXPECT_EQ(second & 0xFFFFu, 0x0FFDu);
    EXPECT_EQ(readFrame(korvan::GD_HB_CTRL) & 0xFFFFu, 0x1234u);

    const auto& f = ic->frames()[1];
    EXPECT_FALSE(f.read);
    EXPECT_EQ(f.address, korvan::GD_HB_CTRL);
    EXPECT_EQ(f.data, 0x1234u);
}

TEST_F(IcFixture, PowerOnValuesAgreeWithTheDriversAssumptions) {
    // Current-sense gain x20 (bits 3..2 = 1), reference divided by 2 (bit 1 = 0).
    EXPECT_EQ((korvan::powerOnValue(korvan::GD_CSA_CNFG) >> 2) & 3u, 1u);
    EXPECT_EQ(korvan::powerOnValue(korvan::GD_CSA_CNFG) & 0x2u, 0u);
    // Half-bridge mode (bits 3..2 = 0), gate driver disabled (bit 0 = 0).
    EXPECT_EQ(korvan::powerOnValue(korvan::GD_CNFG) & 0xDu, 0u);
}

TEST_F(IcFixture, EveryAddressAnswersWithItsOwnRegister) {
    // Distinct content in every register, so a frame that answered the wrong one shows.
    for (uint8_t a = 0; a < korvan::kRegisterCount; ++a) ic->setReg(a, static_cast<uint16_t>(0x0100u * a + a + 0x10u));
    for (uint8_t a = 0; a < korvan::kRegisterCount; ++a) {
        EXPECT_EQ(readFrame(a) & 0xFFFFu, ic->reg(a)) << "address " << int{a};
    }
    for (uint8_t a = korvan::kRegisterCount; a < 64; ++a) {
        EXPECT_EQ(readFrame(a) & 0xFFFFu, 0u) << "address " << int{a}; // no register there
    }
}

TEST_F(IcFixture, StatusRegistersAndUnusedAddressesIgnoreWrites) {
    for (uint8_t a = 0; a <= korvan::SPARE_STAT2; ++a) {
        const uint16_t before = ic->reg(a);
        writeFrame(a, 0xFFFF);
        EXPECT_EQ(ic->reg(a), before) << korvan::registerName(a);
    }
    const auto regs = ic->registers();
    for (uint8_t a = korvan::kRegisterCount; a < 64; ++a) writeFrame(a, 0xFFFF);
    EXPECT_EQ(ic->registers(), regs);
    // And every configuration and control register takes all 16 bits.
    for (uint8_t a = korvan::IC_CNFG1; a < korvan::kRegisterCount; ++a) {
        if (a == korvan::IC_CTRL) continue;
        writeFrame(a, 0xA5C3);
        EXPECT_EQ(ic->reg(a), 0xA5C3u) << korvan::registerName(a);
    }
}

TEST_F(IcFixture, FramesOfTheWrongLengthAreIgnoredAndFlagged) {
    for (unsigned clocks : {0u, 1u, 8u, 16u, 23u, 25u, 32u}) {
        SCOPED_TRACE(clocks);
        Bench b;                                                // a fresh IC for each length
        b.writeFrame(korvan::IC_CTRL, korvan::kCtrlClearFlags); // clear the power-on flag
        ASSERT_EQ(b.ic->reg(korvan::IC_STAT_1) & korvan::kStatLatched, 0u);

        b.transfer((uint32_t{korvan::HB_SR_CNFG} << 16) | 0x0AAA, clocks);
        EXPECT_EQ(b.ic->reg(korvan::HB_SR_CNFG), korvan::powerOnValue(korvan::HB_SR_CNFG));
        EXPECT_NE(b.ic->reg(korvan::IC_STAT_1) & korvan::kStatSpiError, 0u);
        const auto& bad = b.ic->frames().back();
        EXPECT_FALSE(bad.valid);
        EXPECT_EQ(bad.clocks, clocks);

        // The next frame reports it in its status byte; clearing it takes a write of IC_CTRL.
        EXPECT_NE((b.readFrame(korvan::IC_STAT_1) >> 16) & korvan::kStatusSpiError, 0u);
        b.writeFrame(korvan::IC_CTRL, korvan::kCtrlClearFlags);
        EXPECT_EQ(b.readFrame(korvan::IC_STAT_1), uint32_t{korvan::kStatusMarker} << 16);
    }
}

TEST_F(IcFixture, ClearFlagsBitReadsBackZero) {
    writeFrame(korvan::IC_CTRL, 0x2201);
    EXPECT_EQ(ic->reg(korvan::IC_CTRL), 0x2200u);
    EXPECT_EQ(ic->reg(korvan::IC_STAT_1) & korvan::kStatPowerOn, 0u);
}

TEST_F(IcFixture, DataOutChangesOnlyOnRisingClockEdges) {
    std::vector<Cycles> sdoChanges;
    std::vector<Cycles> risingEdges;
    sdo.listen([&](Cycles at, Level) { sdoChanges.push_back(at); });
    sclk.listen([&](Cycles at, Level l) {
        if (l == Level::High) risingEdges.push_back(at);
    });
    ic->setReg(korvan::GD_VDS_CNFG, 0xA5A5); // alternating bits: many changes
    const Cycles start = t;
    readFrame(korvan::GD_VDS_CNFG);
    ASSERT_GT(sdoChanges.size(), 8u);
    for (Cycles c : sdoChanges) {
        const bool atRise = std::find(risingEdges.begin(), risingEdges.end(), c) != risingEdges.end();
        const bool atSelect = c == start || c == ic->frames().back().end;
        EXPECT_TRUE(atRise || atSelect) << "data out changed at " << c;
    }
    EXPECT_EQ(sdo.level(), Level::Floating); // released after the frame
}

TEST_F(IcFixture, SleepSilencesTheIcAndWakingRestoresPowerOnValues) {
    writeFrame(korvan::GD_CNFG, 0x0009);
    writeFrame(korvan::IC_CTRL, korvan::kCtrlClearFlags);
    nSleep.driveInternal(t, Level::Low);
    tick();
    EXPECT_FALSE(ic->awake());

    unsigned floating = 0;
    EXPECT_EQ(writeFrame(korvan::GD_CSA_CNFG, 0x000F), 0u);
    transfer(0x400000u | (uint32_t{korvan::GD_CNFG} << 16), 24, &floating);
    EXPECT_EQ(floating, 24u); // no answer at all
    EXPECT_FALSE(ic->frames().back().answered);
    EXPECT_EQ(ic->reg(korvan::IC_STAT_1) & korvan::kStatSpiError, 0u); // not an error either

    nSleep.driveInternal(t, Level::High);
    tick();
    EXPECT_TRUE(ic->awake());
    EXPECT_EQ(ic->wakeUps(), 1u);
    EXPECT_EQ(ic->registers()[korvan::GD_CSA_CNFG],
              korvan::powerOnValue(korvan::GD_CSA_CNFG)); // write while asleep lost
    const uint32_t reply = readFrame(korvan::GD_CNFG);
    EXPECT_EQ(reply & 0xFFFFu, korvan::powerOnValue(korvan::GD_CNFG));
    EXPECT_NE((reply >> 16) & korvan::kStatusPowerOn, 0u);
}

TEST_F(IcFixture, UndrivenSleepLineMeansAsleep) {
    nSleep.driveInternal(t, Level::Floating);
    EXPECT_FALSE(ic->awake());
    nSleep.driveInternal(t, Level::High);
    EXPECT_TRUE(ic->awake());
}

TEST_F(IcFixture, FallingAsleepMidFrameAbortsIt) {
    ncs.driveInternal(t, Level::Low);
    for (int i = 0; i < 12; ++i) {
        tick();
        sclk.driveInternal(t, Level::High);
        tick();
        sclk.driveInternal(t, Level::Low);
    }
    nSleep.driveInternal(t, Level::Low);
    tick();
    EXPECT_FALSE(ic->frames().back().answered);
    EXPECT_EQ(sdo.level(), Level::Floating);
    ncs.driveInternal(t, Level::High); // no second record
    EXPECT_EQ(ic->frames().size(), 1u);
}

TEST_F(IcFixture, DrvOffSwitchesTheOutputsOffAndShowsInStatus) {
    writeFrame(korvan::GD_CNFG, 0x0009); // H-bridge mode, gate driver enabled
    gdIn1.driveInternal(t, Level::High);
    gdIn2.driveInternal(t, Level::Low);
    EXPECT_EQ(ic->gateDriverOutputs(), (std::array{KorvanIc::Drive::High, KorvanIc::Drive::Low}));

    drvOff.driveInternal(t, Level::High);
    EXPECT_FALSE(ic->outputsEnabled());
    EXPECT_EQ(ic->gateDriverOutputs(), (std::array{KorvanIc::Drive::HiZ, KorvanIc::Drive::HiZ}));
    const uint32_t reply = readFrame(korvan::IC_STAT_1);
    EXPECT_NE((reply >> 16) & korvan::kStatusDrvOff, 0u);
    EXPECT_NE(reply & korvan::kStatDrvOff, 0u);

    drvOff.driveInternal(t, Level::Floating); // internal pull-up: still off
    EXPECT_TRUE(ic->drvOff());
    drvOff.driveInternal(t, Level::Low);
    EXPECT_TRUE(ic->outputsEnabled());
    EXPECT_EQ(readFrame(korvan::IC_STAT_1) & korvan::kStatDrvOff, 0u);
}

TEST_F(IcFixture, GateDriverOutputsFollowModeAndInputs) {
    using D = KorvanIc::Drive;
    struct Case {
        uint16_t gdCnfg;
        bool in1, in2;
        std::array<D, 2> out;
    };
    const Case cases[] = {
        {0x0000, true, false, {D::HiZ, D::HiZ}},  // gate driver disabled
        {0x0001, true, false, {D::High, D::Low}}, // half-bridges follow their inputs
        {0x0001, false, true, {D::Low, D::High}},
        {0x0005, true, true, {D::High, D::Low}},  // phase/enable: enabled, phase high = forward
        {0x0005, true, false, {D::Low, D::High}}, // phase low = reverse
        {0x0005, false, true, {D::Low, D::Low}},  // enable low = freewheel (brake)
        {0x0009, false, false, {D::HiZ, D::HiZ}}, // H-bridge coast
        {0x0009, true, false, {D::High, D::Low}}, // forward
        {0x0009, false, true, {D::Low, D::High}}, // reverse
        {0x0009, true, true, {D::Low, D::Low}},   // active freewheel
        {0x000D, true, false, {D::HiZ, D::HiZ}},  // reserved mode
    };
    for (const auto& c : cases) {
        ic->setReg(korvan::GD_CNFG, c.gdCnfg);
        gdIn1.driveInternal(t, c.in1 ? Level::High : Level::Low);
        gdIn2.driveInternal(t, c.in2 ? Level::High : Level::Low);
        EXPECT_EQ(ic->gateDriverOutputs(), c.out) << std::hex << c.gdCnfg << " " << c.in1 << c.in2;
    }
}

TEST_F(IcFixture, MeasuresDutyAndFrequencyOfPwmInputs) {
    // 20 kHz (1600 cycles), 25 % high, on PWM2.
    for (int period = 0; period < 4; ++period) {
        pwm2.driveInternal(t, Level::High);
        t += 400;
        pwm2.driveInternal(t, Level::Low);
        t += 1200;
    }
    pwm2.driveInternal(t, Level::High);
    auto v = ic->input(KorvanIc::Input::Pwm2, t + 10);
    EXPECT_DOUBLE_EQ(v.duty, 0.25);
    EXPECT_DOUBLE_EQ(v.frequencyHz, 20000.0);
    EXPECT_EQ(v.edges, 9u);

    // Held high for longer than two periods: a static level.
    v = ic->input(KorvanIc::Input::Pwm2, t + 5000);
    EXPECT_TRUE(v.level);
    EXPECT_DOUBLE_EQ(v.duty, 1.0);
    EXPECT_DOUBLE_EQ(v.frequencyHz, 0.0);

    // A single step after a long static level is no period.
    t += 5000;
    pwm2.driveInternal(t, Level::Low);
    t += 100000;
    pwm2.driveInternal(t, Level::High);
    v = ic->input(KorvanIc::Input::Pwm2, t + 10);
    EXPECT_DOUBLE_EQ(v.frequencyHz, 0.0);
    EXPECT_DOUBLE_EQ(v.duty, 1.0);

    // Nor is the first short period after it: the last two periods must agree; the next one does.
    for (const bool agreeing : {false, true}) {
        pwm2.driveInternal(t + 400, Level::Low);
        t += 1600;
        pwm2.driveInternal(t, Level::High);
        v = ic->input(KorvanIc::Input::Pwm2, t + 10);
        EXPECT_DOUBLE_EQ(v.frequencyHz, agreeing ? 20000.0 : 0.0);
        EXPECT_DOUBLE_EQ(v.duty, agreeing ? 0.25 : 1.0);
    }

    // Never driven: low.
    EXPECT_DOUBLE_EQ(ic->input(KorvanIc::Input::Pwm1, t).duty, 0.0);
    EXPECT_TRUE(ic->input(KorvanIc::Input::NSleep, t).level);
}

TEST_F(IcFixture, FaultPullsNFaultLowUntilClearedAfterItEnds) {
    EXPECT_EQ(nFault.level(), Level::High);
    ic->setFault(t, true);
    EXPECT_EQ(nFault.level(), Level::Low);
    EXPECT_NE((readFrame(korvan::IC_STAT_1) >> 16) & korvan::kStatusFault, 0u);

    writeFrame(korvan::IC_CTRL, korvan::kCtrlClearFlags); // still present: stays
    EXPECT_EQ(nFault.level(), Level::Low);
    ic->setFault(t, false);
    EXPECT_EQ(nFault.level(), Level::Low); // latched
    writeFrame(korvan::IC_CTRL, korvan::kCtrlClearFlags);
    EXPECT_EQ(nFault.level(), Level::High);
    EXPECT_EQ(ic->reg(korvan::IC_STAT_1) & korvan::kStatFault, 0u);

    ic->setFault(t, true);
    nSleep.driveInternal(t, Level::Low); // asleep: released
    EXPECT_EQ(nFault.level(), Level::High);
    // Woken with the fault still there: flagged and pulled low again from the start.
    nSleep.driveInternal(t, Level::High);
    EXPECT_EQ(nFault.level(), Level::Low);
    EXPECT_NE(ic->reg(korvan::IC_STAT_1) & korvan::kStatFault, 0u);
    EXPECT_NE((readFrame(korvan::IC_STAT_1) >> 16) & korvan::kStatusFault, 0u);
}

TEST_F(IcFixture, CurrentSenseOutputFollowsGainDividerAndCurrent) {
    ic->setShuntOhms(0.005);
    ic->setReferenceVolts(3.0);
    struct Case {
        uint16_t csaCnfg;
        double amps;
        double volts;
    };
    const Case cases[] = {
        {0x0004, 0.0, 1.5},         // x20, Vref/2
        {0x0004, 2.0, 1.5 + 0.2},   // 20 * 0.005 * 2
        {0x0000, 2.0, 1.5 + 0.1},   // x10
        {0x0008, -1.0, 1.5 - 0.2},  // x40, negative current
        {0x000E, 1.0, 0.375 + 0.4}, // x80, Vref/8
        {0x000C, 100.0, 3.0},       // limited at the reference
        {0x000E, -100.0, 0.0},      // and at 0 V
    };
    for (const auto& c : cases) {
        ic->setReg(korvan::GD_CSA_CNFG, c.csaCnfg);
        ic->setLoadCurrent([a = c.amps](Cycles) { return a; });
        EXPECT_NEAR(ic->csaOutputVolts(t), c.volts, 1e-12) << std::hex << c.csaCnfg << " " << c.amps;
    }
    ic->setLoadCurrent([](Cycles at) { return at < 1000 ? 0.0 : 1.0; });
    ic->setReg(korvan::GD_CSA_CNFG, 0x0004);
    const auto source = ic->csaOutput();
    EXPECT_NEAR(source(999), 1.5, 1e-12);
    EXPECT_NEAR(source(1000), 1.6, 1e-12);
    nSleep.driveInternal(t, Level::Low);
    EXPECT_EQ(source(2000), 0.0);
}

TEST_F(IcFixture, AddressIsTheLowSixBitsOfTheCommandByte) {
    // Bit 23 is not part of the address: a command byte 0xCF still reads register 15.
    const uint32_t reply = transfer(0xCF0000u);
    EXPECT_EQ(reply & 0xFFFFu, korvan::powerOnValue(korvan::GD_CSA_CNFG));
    EXPECT_EQ(ic->frames().back().address, korvan::GD_CSA_CNFG);
    EXPECT_TRUE(ic->frames().back().read);
}

TEST_F(IcFixture, FrameListenerHearsEveryFrame) {
    std::vector<KorvanIc::Frame> heard;
    ic->onFrame([&](const KorvanIc::Frame& f) { heard.push_back(f); });
    readFrame(3);
    transfer(0, 5);
    writeFrame(12, 0xFFFF);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_TRUE(heard[0].valid);
    EXPECT_FALSE(heard[1].valid);
    EXPECT_EQ(heard[2].data, 0xFFFFu);
    ic->clearFrames();
    EXPECT_TRUE(ic->frames().empty());
}

// A long run turns the log off and still learns how many frames went by, short ones included.
TEST_F(IcFixture, FrameCountGoesOnWithTheLogOff) {
    readFrame(3);
    ic->setFrameLog(false);
    transfer(0, 5);
    writeFrame(12, 0xFFFF);
    EXPECT_TRUE(ic->frames().empty());
    EXPECT_EQ(ic->frameCount(), 3u);
    ic->clearFrames();
    EXPECT_EQ(ic->frameCount(), 3u);
}

} // namespace
