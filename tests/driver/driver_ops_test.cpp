// The driver above the frame layer, in a host-driven image (fw_gui_gatedrive): the instance and
// its control lines, PWM channel mapping and drive modes, current sense and field setters.
#include "driver_bench.h"

#include <cstring>
#include <functional>

namespace driver_test {
namespace {

using Input = KorvanIc::Input;
// One in a fixed-point format with 20 fractional bits, so 1.0 is 1 << 20 and the 3 << 20 used
// further down is 3.0.
constexpr _fx20 kOne = 0x100000;

// DriverBench is a base, so its constructor has attached the platform and run InitHal before SetUp
// fills the instance. Each test gets a new fixture and with it a new board, so no register or pin
// state carries over. KORVANQ1_init sends no frame, which leaves the bench's mark valid.
struct DriverOps : ::testing::Test, DriverBench {
    void SetUp() override { KORVANQ1_init(&drv); }
};

// ---- instance ----

TEST(DriverInstance, FieldsInTheirOrder) {
    const std::size_t offsets[] = {
        offsetof(KORVANQ1_INSTANCE, adcChan), offsetof(KORVANQ1_INSTANCE, csaSF),
        offsetof(KORVANQ1_INSTANCE, nSleep),  offsetof(KORVANQ1_INSTANCE, DRVOFF),
        offsetof(KORVANQ1_INSTANCE, nFault),  offsetof(KORVANQ1_INSTANCE, GD_IN1),
        offsetof(KORVANQ1_INSTANCE, GD_IN2),  offsetof(KORVANQ1_INSTANCE, PWM1),
        offsetof(KORVANQ1_INSTANCE, PWM2),    offsetof(KORVANQ1_INSTANCE, spiChan),
        offsetof(KORVANQ1_INSTANCE, spiCS),   offsetof(KORVANQ1_INSTANCE, csaGain),
        offsetof(KORVANQ1_INSTANCE, csaDiv),  offsetof(KORVANQ1_INSTANCE, shuntRes),
        offsetof(KORVANQ1_INSTANCE, aRef_V),  offsetof(KORVANQ1_INSTANCE, driveMode),
    };
    // Strictly rising offsets prove the declaration order. Swapping two members of equal size
    // would leave the 32-byte size check in the bench satisfied, but it fails here, and the
    // message gives the index of the later field of the pair.
    for (std::size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    static_assert(sizeof(KORVANQ1_CSA_GAINS) == 1 && sizeof(KORVANQ1_MODES) == 1 && sizeof(KORVANQ1_SPI_W0_BIT) == 1);
}

// Builds its own bench instead of using DriverOps, whose SetUp would already have called init.
// Here the test can take its readings on both sides of that call.
TEST(DriverInstance, InitFillsWiringAndDefaultsWithoutTouchingTheIc) {
    DriverBench b;
    // Starting from zero means that a nonzero value found afterwards was written by init. nFault
    // gets its own value on the next line, so that leaving it alone can be told from clearing it.
    std::memset(&b.drv, 0, sizeof b.drv);
    b.drv.nFault = GPIO_INPUT_PIN_1; // not written by init: keeps whatever it held
    // Taken after the bench's constructor, whose InitHal step does touch registers; the comparison
    // then covers init alone.
    const uint64_t accesses = b.board().accessCount();
    KORVANQ1_init(&b.drv);
    EXPECT_EQ(b.board().accessCount(), accesses); // no register of the microcontroller touched
    EXPECT_TRUE(b.newFrames().empty());

    // Driver channel n ends up on the member holding PWM_CHANNEL_n: 3 on GD_IN1, 0 on GD_IN2, 1 on
    // PWM1 and 2 on PWM2. The tables of the PWM tests below depend on this wiring.
    EXPECT_EQ(b.drv.GD_IN1, PWM_CHANNEL_3);
    EXPECT_EQ(b.drv.GD_IN2, PWM_CHANNEL_0);
    EXPECT_EQ(b.drv.PWM1, PWM_CHANNEL_1);
    EXPECT_EQ(b.drv.PWM2, PWM_CHANNEL_2);
    EXPECT_EQ(b.drv.spiChan, SPI_CHANNEL_0);
    EXPECT_EQ(b.drv.spiCS, SPI_CS_0);
    EXPECT_EQ(b.drv.nSleep, GPIO_OUTPUT_PIN_1);
    EXPECT_EQ(b.drv.DRVOFF, GPIO_OUTPUT_PIN_0);
    EXPECT_EQ(b.drv.adcChan, ADC_CHAN_0);
    EXPECT_EQ(b.drv.nFault, GPIO_INPUT_PIN_1);
    EXPECT_EQ(b.drv.csaGain, KORVANQ1_CSA_GAIN_20);
    EXPECT_EQ(b.drv.csaDiv, KORVANQ1_CSA_DIV_2);
    EXPECT_EQ(b.drv.driveMode, KORVANQ1_HALF_BRIDGE);
    EXPECT_EQ(b.drv.csaSF, kOne); // not yet 1 / (20 x 1.0)
    EXPECT_EQ(b.drv.shuntRes, kOne);
    EXPECT_EQ(b.drv.aRef_V, kOne);
}

// Init sets gain, divider and mode in the instance without telling the IC, so these defaults must
// equal what the IC's registers hold at power-on. Otherwise the driver would scale and choose
// channels by settings the IC does not have until the first write.
TEST(DriverInstance, PowerOnAssumptionsMatchTheIc) {
    DriverBench b;
    KORVANQ1_init(&b.drv);
    // The cast drops the upper half of the reply and keeps the 16 data bits.
    const uint16_t csa = static_cast<uint16_t>(KORVANQ1_spiReadCmd(b.drv, KORVANQ1_SPI_ADDR_GD_CSA_CNFG));
    const uint16_t gd = static_cast<uint16_t>(KORVANQ1_spiReadCmd(b.drv, KORVANQ1_SPI_ADDR_GD_CNFG));
    // Bits 3..2 hold a gain code from 0 to 3, and 10 << code gives 10, 20, 40 or 80. The default
    // gain of 20 therefore needs code 1.
    EXPECT_EQ(10u << ((csa >> 2) & 3u), unsigned{b.drv.csaGain});
    EXPECT_EQ((csa & 0x2u) ? 8u : 2u, unsigned{b.drv.csaDiv});
    // The mode field sits in bits 3..2 as well, but its code is compared directly with the enum
    // value, with no conversion.
    EXPECT_EQ((gd >> 2) & 3u, unsigned{b.drv.driveMode});
}

TEST_F(DriverOps, EnableGateDriverSetsBit0AndKeepsTheRest) {
    // The second pair starts with bit 0 already set and still expects a write frame; the third
    // shows that the high bits survive the read-modify-write.
    for (auto [before, after] : {std::pair<uint16_t, uint16_t>{0x0008, 0x0009}, {0x0009, 0x0009}, {0xFFF0, 0xFFF1}}) {
        // Plants the value in the IC directly, without a frame, so the two frames counted below
        // both come from the driver.
        ic().setReg(korvan::GD_CNFG, before);
        const KORVANQ1_INSTANCE copy = drv;
        const uint32_t reply = KORVANQ1_enableGateDriver(&drv);
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 2u);
        // Frame 0 is the read and frame 1 the write. For the first pair the write is 0x0B0009:
        // address 11 in the upper byte, then the data. The driver returns the reply to this second
        // frame, not the register value it read first.
        EXPECT_EQ(frames[1].received, writeBits(11, after));
        EXPECT_EQ(reply, frames[1].reply);
        EXPECT_EQ(ic().reg(korvan::GD_CNFG), after);
        EXPECT_TRUE(sameInstance(copy, drv)); // the instance is not changed
    }
}

TEST_F(DriverOps, DrvOffDrivesTheLine) {
    auto& line = evb.pad(vboard::EvaluationBoard::kDrvOff);
    EXPECT_EQ(line.level(), vboard::Level::Low); // the board's first level
    KORVANQ1_setDrvOff(drv, true);
    EXPECT_EQ(line.level(), vboard::Level::High);
    // The IC's own view is checked next to the pad level, which shows that the line really reaches
    // it. The control is a GPIO line, hence no frames at the end.
    EXPECT_TRUE(ic().drvOff());
    KORVANQ1_setDrvOff(drv, false);
    EXPECT_EQ(line.level(), vboard::Level::Low);
    EXPECT_TRUE(ic().outputsEnabled());
    EXPECT_TRUE(newFrames().empty());
}

// ---- PWM channels ----

// Duty cycles as the IC measures them on GD_IN1, GD_IN2, PWM1, PWM2.
struct Duties {
    // Fractions from 0 to 1, whereas the driver takes whole percents: 80 there is 0.8 here.
    double gdIn1, gdIn2, pwm1, pwm2;
};

// Simulated time has to pass before the inputs are read, because the IC measures edges. The
// default 1 ms holds 20 periods at 20 kHz.
Duties measured(DriverBench& b) {
    b.run();
    return {b.seen(Input::GdIn1).duty, b.seen(Input::GdIn2).duty, b.seen(Input::Pwm1).duty, b.seen(Input::Pwm2).duty};
}

// The tolerance is half a percentage point, so a duty cycle that is off by one whole percent
// fails.
void expectDuties(const Duties& got, const Duties& want) {
    EXPECT_NEAR(got.gdIn1, want.gdIn1, 0.005);
    EXPECT_NEAR(got.gdIn2, want.gdIn2, 0.005);
    EXPECT_NEAR(got.pwm1, want.pwm1, 0.005);
    EXPECT_NEAR(got.pwm2, want.pwm2, 0.005);
}

TEST(DriverPwm, DriverChannelsReachTheirIcInputs) {
    struct Case {
        uint8_t drvChan;
        Duties want;
    };
    // Zeros are checked too, so a duty cycle that reaches a second input fails the case. The last
    // two rows pin the fallback for values outside the four channels.
    const Case cases[] = {
        {KORVANQ1_PWM_CHANNEL_3, {0.8, 0, 0, 0}}, // GD_IN1
        {KORVANQ1_PWM_CHANNEL_2, {0, 0, 0, 0.8}}, // PWM2
        {KORVANQ1_PWM_CHANNEL_0, {0, 0.8, 0, 0}}, // GD_IN2
        {KORVANQ1_PWM_CHANNEL_1, {0, 0, 0.8, 0}}, // PWM1
        {7, {0, 0, 0.8, 0}},                      // out of range: PWM1
        {255, {0, 0, 0.8, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.drvChan});
        // A new bench for each case, since a duty cycle set by an earlier row would stay on its
        // channel and break the zeros expected here.
        DriverBench b;
        KORVANQ1_init(&b.drv);
        KORVANQ1_setDutyCycle(b.drv, static_cast<KORVANQ1_PWM_CHANNELS>(c.drvChan), 80);
        expectDuties(measured(b), c.want);
    }
}

TEST(DriverPwm, FrequencyFollowsTheSameMapping) {
    // GD_IN1 and GD_IN2 share a timer in this image; PWM1 and PWM2 have their own.
    struct Case {
        uint8_t drvChan;
        double gdIns, pwm1, pwm2;
    };
    // Channel 0 belongs to GD_IN2, yet its row expects 10 kHz on both GD_IN inputs because of the
    // shared timer. The other timers stay at 20 kHz.
    const Case cases[] = {
        {KORVANQ1_PWM_CHANNEL_0, 10000, 20000, 20000},
        {KORVANQ1_PWM_CHANNEL_1, 20000, 10000, 20000},
        {KORVANQ1_PWM_CHANNEL_2, 20000, 20000, 10000},
        {9, 20000, 10000, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.drvChan});
        DriverBench b;
        KORVANQ1_init(&b.drv);
        // All four channels need a duty cycle strictly between 0 and 100 percent first; an input
        // at a constant level has no edges from which to measure a frequency.
        for (uint8_t ch = 0; ch < 4; ++ch) KORVANQ1_setDutyCycle(b.drv, static_cast<KORVANQ1_PWM_CHANNELS>(ch), 50);
        KORVANQ1_setPWMFreq(b.drv, static_cast<KORVANQ1_PWM_CHANNELS>(c.drvChan), 10000);
        b.run();
        EXPECT_NEAR(b.seen(Input::GdIn1).frequencyHz, c.gdIns, 1);
        EXPECT_NEAR(b.seen(Input::GdIn2).frequencyHz, c.gdIns, 1);
        EXPECT_NEAR(b.seen(Input::Pwm1).frequencyHz, c.pwm1, 1);
        EXPECT_NEAR(b.seen(Input::Pwm2).frequencyHz, c.pwm2, 1);
        // When channel 1 goes from 20 to 10 kHz, its period grows from 50 to 100 µs, so the high
        // time must grow from 25 to 50 µs to keep 0.5.
        EXPECT_NEAR(b.seen(Input::Pwm1).duty, 0.5, 0.005); // each keeps its duty
    }
}

TEST(DriverPwm, DriveDutyCycleChoosesChannelsByDriveMode) {
    struct Case {
        uint8_t mode;
        uint8_t drvChan;
        Duties want;
    };
    // Half-bridge mode follows the channel argument, phase mode drives GD_IN1 alone, and H-bridge
    // mode gives both GD_IN inputs the same duty cycle.
    const Case cases[] = {
        {KORVANQ1_HALF_BRIDGE, KORVANQ1_PWM_CHANNEL_2, {0, 0, 0, 0.3}},
        {KORVANQ1_HALF_BRIDGE, KORVANQ1_PWM_CHANNEL_0, {0, 0.3, 0, 0}},
        {KORVANQ1_PH_EN, KORVANQ1_PWM_CHANNEL_2, {0.3, 0, 0, 0}}, // channel ignored: GD_IN1
        {KORVANQ1_H_BRIDGE, KORVANQ1_PWM_CHANNEL_1, {0.3, 0.3, 0, 0}},
        {5, KORVANQ1_PWM_CHANNEL_3, {0, 0, 0, 0}}, // any other mode: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << " channel " << int{c.drvChan});
        DriverBench b;
        KORVANQ1_init(&b.drv);
        // Set in the instance directly, without a mode switch. The choice of channel thus depends
        // on this member and not on the IC's register, and the frame check at the end stays
        // meaningful.
        b.drv.driveMode = static_cast<KORVANQ1_MODES>(c.mode);
        KORVANQ1_setDriveDutyCycle(b.drv, static_cast<KORVANQ1_PWM_CHANNELS>(c.drvChan), 30);
        expectDuties(measured(b), c.want);
        EXPECT_TRUE(b.newFrames().empty());
    }
}

TEST(DriverPwm, DrivePwmFrequencyChoosesChannelsByDriveMode) {
    struct Case {
        uint8_t mode;
        uint8_t drvChan;
        double gdIns, pwm1;
    };
    const Case cases[] = {
        {KORVANQ1_HALF_BRIDGE, KORVANQ1_PWM_CHANNEL_1, 20000, 5000},
        {KORVANQ1_HALF_BRIDGE, KORVANQ1_PWM_CHANNEL_0, 5000, 20000},
        {KORVANQ1_PH_EN, KORVANQ1_PWM_CHANNEL_1, 5000, 20000},    // channel ignored
        {KORVANQ1_H_BRIDGE, KORVANQ1_PWM_CHANNEL_1, 5000, 20000}, // channel ignored
        {5, KORVANQ1_PWM_CHANNEL_1, 20000, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << " channel " << int{c.drvChan});
        DriverBench b;
        KORVANQ1_init(&b.drv);
        for (uint8_t ch = 0; ch < 4; ++ch) KORVANQ1_setDutyCycle(b.drv, static_cast<KORVANQ1_PWM_CHANNELS>(ch), 50);
        b.drv.driveMode = static_cast<KORVANQ1_MODES>(c.mode);
        KORVANQ1_setDrivePWMFreq(b.drv, static_cast<KORVANQ1_PWM_CHANNELS>(c.drvChan), 5000);
        // At 5 kHz a period lasts 200 µs, so 2 ms gives the IC ten periods, as many as 1 ms gives
        // at 10 kHz.
        b.run(vboard::milliseconds(2));
        EXPECT_NEAR(b.seen(Input::GdIn1).frequencyHz, c.gdIns, 1);
        EXPECT_NEAR(b.seen(Input::GdIn2).frequencyHz, c.gdIns, 1);
        EXPECT_NEAR(b.seen(Input::Pwm1).frequencyHz, c.pwm1, 1);
        EXPECT_NEAR(b.seen(Input::Pwm2).frequencyHz, 20000, 1);
    }
}

// ---- drive modes ----

// What the IC sees on one input: its timer's PWM (duty 0.5 here), or a static level.
enum class Pin { Pwm, Low, High };

// Call it after the board has run. Frequency is tested first because the level of a toggling input
// depends on the instant at which it is read.
Pin pinState(DriverBench& b, Input input) {
    const auto v = b.seen(input);
    if (v.frequencyHz > 0) return Pin::Pwm;
    return v.level ? Pin::High : Pin::Low;
}

// The base SetUp must come first, since setDutyCycle finds its channels through the wiring in drv.
// Both GD_IN inputs then get 50 percent, so an input connected to its timer shows edges and cannot
// be mistaken for a static level.
struct DriveModes : DriverOps {
    void SetUp() override {
        DriverOps::SetUp();
        KORVANQ1_setDutyCycle(drv, KORVANQ1_PWM_CHANNEL_3, 50);
        KORVANQ1_setDutyCycle(drv, KORVANQ1_PWM_CHANNEL_0, 50);
    }
    std::pair<Pin, Pin> pins() {
        run();
        return {pinState(*this, Input::GdIn1), pinState(*this, Input::GdIn2)};
    }
};

TEST_F(DriveModes, PhaseDriveSetsModeFieldThenPins) {
    // Mode code 2 with bit 0 set. The switch clears bits 3..2 and puts in code 1: 0x0009 becomes
    // 0x0001, then 0x0005, with bit 0 kept.
    ic().setReg(korvan::GD_CNFG, 0x0009);
    const uint32_t reply = KORVANQ1_switchToPhaseDrive(&drv, KORVANQ1_PHASE_REVERSE);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].received, writeBits(11, 0x0005));
    EXPECT_EQ(reply, frames[1].reply);
    EXPECT_EQ(drv.driveMode, KORVANQ1_PH_EN);
    // GD_IN1 is the enable and carries the PWM; GD_IN2 is the direction, low for reverse and high
    // for forward.
    EXPECT_EQ(pins(), std::pair(Pin::Pwm, Pin::Low));

    KORVANQ1_switchToPhaseDrive(&drv, KORVANQ1_PHASE_FORWARD);
    EXPECT_EQ(pins(), std::pair(Pin::Pwm, Pin::High));
    // Freewheeling holds the enable low and leaves the direction as it was.
    KORVANQ1_switchToPhaseDrive(&drv, KORVANQ1_PHASE_ACTIVE_FREEWHEEL);
    EXPECT_EQ(pins(), std::pair(Pin::Low, Pin::High));
    EXPECT_EQ(ic().reg(korvan::GD_CNFG), 0x0005u);
}

TEST_F(DriveModes, PhaseDriveOutOfRangeWritesTheModeButTouchesNoPin) {
    // Brings the pins to PWM and high first, a state that the final check can recognise as
    // untouched. The frames of this call are then discarded.
    KORVANQ1_switchToPhaseDrive(&drv, KORVANQ1_PHASE_FORWARD);
    newFrames();
    // Puts the instance back to another mode, so that finding KORVANQ1_PH_EN afterwards proves
    // that the out-of-range call stored it. In the register, 0x0021 with mode code 1 becomes
    // 0x0025.
    drv.driveMode = KORVANQ1_HALF_BRIDGE;
    ic().setReg(korvan::GD_CNFG, 0x0021);
    KORVANQ1_switchToPhaseDrive(&drv, static_cast<KORVANQ1_PHASE_DRIVES>(3));
    EXPECT_EQ(drv.driveMode, KORVANQ1_PH_EN);
    EXPECT_EQ(newFrames().size(), 2u);
    EXPECT_EQ(ic().reg(korvan::GD_CNFG), 0x0025u);
    EXPECT_EQ(pins(), std::pair(Pin::Pwm, Pin::High));
}

TEST_F(DriveModes, HBridgeDriveStates) {
    struct Case {
        uint8_t drive;
        Pin in1, in2;
    };
    // The rows run in order on one bench, and the last two expect the levels left by the active
    // freewheel row. Moving or inserting a row changes what they must expect.
    const Case cases[] = {
        {KORVANQ1_H_BRIDGE_FORWARD, Pin::Pwm, Pin::Low},
        {KORVANQ1_H_BRIDGE_COAST, Pin::Low, Pin::Low},
        {KORVANQ1_H_BRIDGE_REVERSE, Pin::Low, Pin::Pwm},
        {KORVANQ1_H_BRIDGE_ACTIVE_FREEWHEEL, Pin::High, Pin::High},
        {4, Pin::High, Pin::High}, // above 3: pins as they were
        {200, Pin::High, Pin::High},
    };
    // Set once, before the loop: the first row turns 0x0021 into 0x0029 by putting mode code 2 in
    // bits 3..2, and later rows read 0x0029 and write it again.
    ic().setReg(korvan::GD_CNFG, 0x0021);
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.drive});
        const uint32_t reply = KORVANQ1_switchToHBridgeDrive(&drv, static_cast<KORVANQ1_H_BRIDGE_DRIVES>(c.drive));
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].received, writeBits(11, 0x0029)); // the same mode again, other bits as read
        EXPECT_EQ(reply, frames[1].reply);
        EXPECT_EQ(drv.driveMode, KORVANQ1_H_BRIDGE);
        EXPECT_EQ(pins(), std::pair(c.in1, c.in2));
    }
}

TEST_F(DriveModes, ModeSwitchLeavesFrequencyAndDutyAlone) {
    KORVANQ1_setPWMFreq(drv, KORVANQ1_PWM_CHANNEL_3, 10000);
    // Coast takes GD_IN1 off its timer and holds it low, so the forward call after it really has
    // to reconnect the pin. The frequency and duty cycle measured then show that the timer's
    // settings survived.
    KORVANQ1_switchToHBridgeDrive(&drv, KORVANQ1_H_BRIDGE_COAST);
    KORVANQ1_switchToHBridgeDrive(&drv, KORVANQ1_H_BRIDGE_FORWARD); // reconnected to its timer
    run();
    EXPECT_NEAR(seen(Input::GdIn1).frequencyHz, 10000, 1);
    EXPECT_NEAR(seen(Input::GdIn1).duty, 0.5, 0.005);
}

TEST_F(DriveModes, IcDrivesTheBridgeAsTheModeSwitchAsks) {
    using D = KorvanIc::Drive;
    // Sets bit 0 of GD_CNFG once; the mode switches below replace the mode field and keep this
    // bit.
    KORVANQ1_enableGateDriver(&drv);
    KORVANQ1_switchToHBridgeDrive(&drv, KORVANQ1_H_BRIDGE_ACTIVE_FREEWHEEL);
    EXPECT_EQ(ic().gateDriverOutputs(), (std::array{D::Low, D::Low}));
    KORVANQ1_switchToHBridgeDrive(&drv, KORVANQ1_H_BRIDGE_COAST);
    EXPECT_EQ(ic().gateDriverOutputs(), (std::array{D::HiZ, D::HiZ}));
    // Both GD_IN inputs are low here, just as in the coast step above, but the outputs differ:
    // H-bridge mode reads that as high impedance, phase mode as both outputs low. The mode field
    // makes the difference.
    KORVANQ1_switchToPhaseDrive(&drv, KORVANQ1_PHASE_ACTIVE_FREEWHEEL);
    EXPECT_EQ(ic().gateDriverOutputs(), (std::array{D::Low, D::Low}));
    KORVANQ1_setDrvOff(drv, true);
    EXPECT_EQ(ic().gateDriverOutputs(), (std::array{D::HiZ, D::HiZ}));
}

// ---- current sense ----

TEST_F(DriverOps, ScaleFactorRawValues) {
    struct Case {
        uint8_t gain;
        _fx20 shunt;
        _fx20 csaSF;
    };
    // The expected values are 2^40 / (gain x raw shunt), rounded down. With gain 20 and raw shunt
    // 5243 the divisor is 104860, which gives 10485520, a little below the 10485760 of an exact
    // 10.0 because 5243 is 0.005 x 2^20 rounded up. A zero shunt saturates instead of dividing.
    const Case cases[] = {
        {KORVANQ1_CSA_GAIN_20, kOne, 52428},    // 0.05 A/V
        {KORVANQ1_CSA_GAIN_20, 5243, 10485520}, // 5 mOhm: about 9.99977 A/V
        {KORVANQ1_CSA_GAIN_40, 5243, 5242760},  // about 4.99989 A/V
        {KORVANQ1_CSA_GAIN_80, 5243, 2621380},
        {KORVANQ1_CSA_GAIN_10, 5243, 20971040},
        {KORVANQ1_CSA_GAIN_20, 0, 0x7FFFFFFF}, // no shunt: the largest value
        {30, kOne, 34952},                     // not a member: computed with 30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "gain " << int{c.gain} << " shunt " << c.shunt);
        // The shunt is stored first, so the gain call must combine it with the new gain. Below,
        // the factor is cleared before each further recomputation, so a stale result cannot pass.
        KORVANQ1_setCurrentShuntResistor(&drv, c.shunt);
        KORVANQ1_setCurrentSenseGain(&drv, static_cast<KORVANQ1_CSA_GAINS>(c.gain));
        EXPECT_EQ(drv.csaSF, c.csaSF);
        EXPECT_EQ(drv.csaGain, c.gain);
        // The same from the shunt side and from a plain recomputation.
        drv.csaSF = 0;
        KORVANQ1_setCurrentShuntResistor(&drv, c.shunt);
        EXPECT_EQ(drv.csaSF, c.csaSF);
        drv.csaSF = 0;
        KORVANQ1_updateCSAScaleFactor(&drv);
        EXPECT_EQ(drv.csaSF, c.csaSF);
    }
}

// The values the current-sense sequence gives: 3.0 V and 5 mOhm. Neither reaches the IC; the
// shunt sets the scale factor (1 / (20 x 0.005 ohm) = 10 A/V), the reference does not.
TEST_F(DriverOps, ReferenceAndShuntReachNoFrameAndOnlyTheShuntScales) {
    KORVANQ1_setCurrentSenseGain(&drv, KORVANQ1_CSA_GAIN_20);
    newFrames();
    const _fx20 sf = drv.csaSF;
    KORVANQ1_setAnalogReference(&drv, 3 << 20);
    EXPECT_EQ(drv.csaSF, sf);
    KORVANQ1_setCurrentShuntResistor(&drv, 5243);
    EXPECT_EQ(drv.csaSF, 10485520);
    // Changes the reference once more and forces a recomputation; an unchanged factor shows that
    // aRef_V has no part in the formula.
    KORVANQ1_setAnalogReference(&drv, 1 << 20);
    KORVANQ1_updateCSAScaleFactor(&drv);
    EXPECT_EQ(drv.csaSF, 10485520);
    EXPECT_TRUE(newFrames().empty());
}

TEST_F(DriverOps, GainCodesInTheRegister) {
    struct Case {
        uint8_t gain;
        uint16_t before, after;
    };
    // The gain code goes into bits 3..2: 80 is 3, 40 is 2, 20 is 1, and 10 is 0. For gain 40,
    // 0x0007 loses bit 2 and gains bit 3, giving 0x000B. Values outside the enum get code 0, and
    // the divider in bit 1 stays as it was.
    const Case cases[] = {
        {KORVANQ1_CSA_GAIN_80, 0x0003, 0x000F},
        {KORVANQ1_CSA_GAIN_40, 0x0007, 0x000B},
        {KORVANQ1_CSA_GAIN_20, 0xFFF3, 0xFFF7},
        {KORVANQ1_CSA_GAIN_10, 0x0007, 0x0003},
        {30, 0x000E, 0x0002},
        {0, 0x0004, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.gain});
        ic().setReg(korvan::GD_CSA_CNFG, c.before);
        const uint32_t reply = KORVANQ1_setCurrentSenseGain(&drv, static_cast<KORVANQ1_CSA_GAINS>(c.gain));
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].received, writeBits(15, c.after));
        EXPECT_EQ(reply, frames[1].reply);
        EXPECT_EQ(ic().reg(korvan::GD_CSA_CNFG), c.after);
    }
}

TEST_F(DriverOps, DividerCodeInTheRegister) {
    struct Case {
        uint8_t div;
        uint16_t before, after;
    };
    // The divider is bit 1 alone: 0x0004 becomes 0x0006 for 8 and returns to 0x0004 for 2. The
    // gain code in bits 3..2 must survive.
    const Case cases[] = {
        {KORVANQ1_CSA_DIV_8, 0x0004, 0x0006},
        {KORVANQ1_CSA_DIV_2, 0x0006, 0x0004},
        {5, 0x0004, 0x0006}, // anything but 2 is divide by 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.div});
        ic().setReg(korvan::GD_CSA_CNFG, c.before);
        const _fx20 sf = drv.csaSF;
        const uint32_t reply = KORVANQ1_setAnalogReferenceDivider(&drv, static_cast<KORVANQ1_CSA_DIV>(c.div));
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].received, writeBits(15, c.after));
        EXPECT_EQ(reply, frames[1].reply);
        EXPECT_EQ(drv.csaDiv, c.div);
        EXPECT_EQ(drv.csaSF, sf);
    }
}

TEST(DriverCurrentSense, GainBeforeAnyShuntSaturates) {
    DriverBench b; // an instance that no init filled: everything zero but the wiring
    b.wire();
    // With shuntRes still zero, the factor takes the largest value. The gain is stored all the
    // same, so the shunt call that follows arrives at the factor for gain 40.
    KORVANQ1_setCurrentSenseGain(&b.drv, KORVANQ1_CSA_GAIN_40);
    EXPECT_EQ(b.drv.csaSF, 0x7FFFFFFF);
    KORVANQ1_setCurrentShuntResistor(&b.drv, 5243);
    EXPECT_EQ(b.drv.csaSF, 5242760);
}

TEST_F(DriverOps, IcAmplifierFollowsTheDriversSettings) {
    // A constant 2 A, whatever the cycle. The amplifier works from the gain and divider that
    // arrived in its registers, so this checks the setters through to the output: 0.775 V. The
    // shunt value in the driver's instance is still 1.0 and has no influence on it.
    ic().setLoadCurrent([](vboard::Cycles) { return 2.0; });
    KORVANQ1_setCurrentSenseGain(&drv, KORVANQ1_CSA_GAIN_40);
    KORVANQ1_setAnalogReferenceDivider(&drv, KORVANQ1_CSA_DIV_8);
    // 3.0 V / 8 + 40 x 5 mOhm x 2 A
    EXPECT_NEAR(ic().csaOutputVolts(board().now()), 0.375 + 0.4, 1e-9);
}

// ---- field setters ----

TEST_F(DriverOps, FieldSettersChangeOnlyTheirMaskInTheirRegister) {
    using Setter = std::function<uint32_t(KORVANQ1_INSTANCE*, uint16_t, uint16_t)>;
    struct Case {
        const char* name;
        Setter set;
        uint8_t addr;
        uint16_t before, mask, value, after;
    };
    // KORVANQ1_OUTx_CNFG takes the register address as an extra argument. Binding it here gives
    // the call the shape of the other setters; the address is captured by value because the lambda
    // outlives this call.
    auto cnfg = [](uint8_t addr) {
        return [addr](KORVANQ1_INSTANCE* d, uint16_t m, uint16_t v) { return KORVANQ1_OUTx_CNFG(d, addr, m, v); };
    };
    // The result is (before & ~mask) | value: in the first row 0x0FFF loses bits 1..0 and gains
    // bit 0, giving 0x0FFD. The value is ORed in as it is, so in the last row bits 8 and 2 are set
    // although the mask covers bits 1..0. Callers must shift the value into the field themselves.
    const Case cases[] = {
        {"OUTx_CTRL", KORVANQ1_OUTx_CTRL, 42, 0x0FFF, 0x0003, 0x0001, 0x0FFD},
        {"OUTx_CTRL HS_ON 6", KORVANQ1_OUTx_CTRL, 42, 0x0000, 0x0C00, 0x0400, 0x0400},
        {"OUTx_CTRL LS_ON 3", KORVANQ1_OUTx_CTRL, 42, 0x0FFF, 0x0030, 0x0020, 0x0FEF},
        {"OUTx_CNFG 21", cnfg(21), 21, 0x003F, 0x0007, 0x0000, 0x0038},
        {"OUTx_CNFG 22 bits 5..3", cnfg(22), 22, 0x0000, 0x0038, 0x0008, 0x0008},
        {"OUTx_CNFG 22 bits 13..11", cnfg(22), 22, 0x3FFF, 0x3800, 0x0800, 0x0FFF},
        {"OUTx_ITRIP_EN", KORVANQ1_OUTx_ITRIP_EN, 27, 0x0155, 0xFC00, 0xFC00, 0xFD55},
        {"OUTx_SR", KORVANQ1_OUTx_SR, 26, 0x0000, 0x0AAA, 0x0AAA, 0x0AAA},
        {"HS_OUTx_CNFG", KORVANQ1_HS_OUTx_CNFG, 29, 0x0001, 0x000C, 0x000C, 0x000D},
        {"HS_PWM_FREQ_CNFG", KORVANQ1_HS_PWM_FREQ_CNFG, 34, 0xFFFF, 0x000C, 0x0000, 0xFFF3},
        {"HS_OUTx_CCM_EN", KORVANQ1_HS_OUTx_CCM_EN, 33, 0x8000, 0x0002, 0x0002, 0x8002},
        {"mask 0", KORVANQ1_OUTx_SR, 26, 0x1234, 0x0000, 0x0000, 0x1234},
        {"value outside mask", KORVANQ1_OUTx_CTRL, 42, 0x0000, 0x0003, 0x0104, 0x0104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ic().setReg(c.addr, c.before);
        const KORVANQ1_INSTANCE copy = drv;
        const uint32_t reply = c.set(&drv, c.mask, c.value);
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 2u); // read, then write: also with mask 0
        // The address is checked in both frames: for register 42 the read is 0x6A0000 and the
        // first row's write is 0x2A0FFD.
        EXPECT_EQ(frames[0].received, readBits(c.addr));
        EXPECT_EQ(frames[1].received, writeBits(c.addr, c.after));
        EXPECT_EQ(reply, frames[1].reply);
        EXPECT_EQ(ic().reg(c.addr), c.after);
        EXPECT_TRUE(sameInstance(copy, drv));
    }
}

// Codes as the IC's fields take them, shifted by the caller.
static_assert(KORVANQ1_OFF == 0 && KORVANQ1_HS_ON == 1 && KORVANQ1_LS_ON == 2);
static_assert(KORVANQ1_OUTx_CNFG1 == 1 && KORVANQ1_OUTx_CNFG7 == 7);
static_assert(KORVANQ1_HS_OUTx_PWM_INTERNAL == 3 && KORVANQ1_PWM_OUTx_289Hz == 2 && KORVANQ1_CCM_ENABLE == 1);
// The same code 3 stands for both 3.5 A and 7.5 A, so a code has meaning only together with the
// output it is written for.
static_assert(KORVANQ1_ITRIP_0_875A == 1 && KORVANQ1_ITRIP_3_5A == 3 && KORVANQ1_ITRIP_7_5A == 3 &&
              KORVANQ1_20_us == 3);
// Gain and divider constants are the plain numbers, unlike the mode code beside them. The driver
// turns them into field codes, 80 into 3 and 8 into a set bit 1, and the scale factor uses the
// gain directly.
static_assert(KORVANQ1_BRG_MODE_H_BRIDGE_MODE == 2 && KORVANQ1_CSA_GAIN_80 == 80 && KORVANQ1_CSA_DIV_8 == 8);

} // namespace
} // namespace driver_test
