// Start-up of every image: which frames go to the IC and in which order, the register mirror and
// the sign of life when the loop begins, the driver instance's wiring, the pins main sets.
#include "image_traffic.h"

#include <gtest/gtest.h>

namespace images {
namespace {

using catalogue::Family;

// The first frame of the loop, when the loop sends one on its own.
std::optional<Expected> firstLoopFrame(const catalogue::ImageConfig& c) {
    const std::string name = c.name;
    if (name == "fw_gui_gatedrive") return Expected{true, korvan::IC_CTRL, 0}; // PWM2 line released
    if (name == "fw_gui_ramp" || name == "fw_gui_ramp_live" || name == "fw_gui_basic") {
        return Expected{true, korvan::IC_CTRL, 0};
    }
    if (name == "fw_gui_xadjust") return Expected{true, korvan::HB_OUT_CNFG2, 0};
    if (name == "fw_demo_standalone") return Expected{true, korvan::GD_CSA_CNFG, 0};
    if (name == "fw_hbridge_forward") return Expected{false, korvan::GD_CNFG, 0x0008};
    return std::nullopt;
}

class EveryImageStartUp : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryImageStartUp, SendsItsFramesInOrderAndFillsTheMirrorBeforeTheLoop) {
    Session s(GetParam());
    const auto& c = s.cfg();
    const Traffic expected = startupTraffic(c);
    const size_t n = expected.frames().size();
    const auto loopFrame = firstLoopFrame(c);

    if (loopFrame) {
        // Stop as the loop's first frame begins.
        ASSERT_TRUE(s.runUntil([&] { return s.frameCount() == n && s.ic().selected(); }, vboard::milliseconds(50)));
    } else {
        ASSERT_TRUE(s.runUntil([&] { return s.frameCount() >= n; }, vboard::milliseconds(50)));
        s.runFor(vboard::milliseconds(1));
    }
    ASSERT_EQ(s.frameCount(), n);
    EXPECT_EQ(seen(s.frames(), 0, n), expected.frames());
    for (const auto& f : s.frames()) EXPECT_TRUE(f.valid) << "frame to " << int(f.address);

    if (c.hasRegisterMirror()) {
        // Slot a holds the data the IC answered to the read of register a, and the IC's register.
        for (int a = 0; a < korvan::kRegisterCount; ++a) {
            const Frame& read = s.frames()[n - korvan::kRegisterCount + static_cast<size_t>(a)];
            EXPECT_EQ(s.mirror(a), read.reply & 0xFFFFu) << "slot " << a;
            EXPECT_EQ(s.mirror(a), s.ic().reg(static_cast<uint8_t>(a))) << "slot " << a;
        }
    }
    if (c.hasStep(catalogue::Step::AnnounceDevice)) {
        EXPECT_EQ(s.get<uint16_t>(obj::deviceID), 1) << "written before the mirror read";
    }

    if (loopFrame) {
        s.runUntil([&] { return s.frameCount() > n; }, vboard::milliseconds(50));
        ASSERT_GT(s.frameCount(), n);
        EXPECT_EQ(seen(s.frames()[n]), *loopFrame);
    }
    if (c.hasDeviceObject()) {
        // Every image with a device object has announced itself by the end of its first pass,
        // except the 100 ms bridge, which never does.
        s.runFor(vboard::milliseconds(15));
        EXPECT_EQ(s.get<uint16_t>(obj::deviceID), c.loop == catalogue::LoopBody::RegisterTaskThenWait100ms ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImageStartUp, ::testing::ValuesIn(allImages()),
                         [](const auto& test) { return test.param; });

// ---- the driver instance ----

TEST(StartUp, DriverInstanceIsWiredTheSameInEveryImage) {
    for (const auto& name : allImages()) {
        SCOPED_TRACE(name);
        Session s(name);
        s.runFor(vboard::milliseconds(20));
        const Instance k = s.instance();
        const bool minimal = s.cfg().family == Family::MinimalHBridge;
        EXPECT_EQ(k.adcChan, 0);
        EXPECT_EQ(k.nSleep, 1);
        EXPECT_EQ(k.DRVOFF, 0);
        EXPECT_EQ(k.nFault, 0);
        EXPECT_EQ(k.GD_IN1, 3);
        EXPECT_EQ(k.GD_IN2, 0);
        EXPECT_EQ(k.PWM1, minimal ? 0 : 1) << "the minimal H-bridge image leaves PWM1 alone";
        EXPECT_EQ(k.PWM2, minimal ? 0 : 2);
        EXPECT_EQ(k.spiChan, 0);
        EXPECT_EQ(k.spiCS, 0);
    }
}

// Current-sense settings and drive mode as start-up leaves them.
struct InstanceSettings {
    const char* image;
    uint8_t csaGain, csaDiv;
    int32_t shuntRes, aRef_V;
    uint8_t driveMode;
};

class StartUpSettings : public ::testing::TestWithParam<InstanceSettings> {};

TEST_P(StartUpSettings, CurrentSenseAndDriveMode) {
    const auto& p = GetParam();
    Session s(p.image);
    s.runFor(vboard::milliseconds(20));
    const Instance k = s.instance();
    EXPECT_EQ(k.csaGain, p.csaGain);
    EXPECT_EQ(k.csaDiv, p.csaDiv);
    EXPECT_EQ(k.shuntRes, p.shuntRes);
    EXPECT_EQ(k.aRef_V, p.aRef_V);
    EXPECT_EQ(k.driveMode, p.driveMode);
}

constexpr int32_t kOne = 1 << 20;        // 1.0
constexpr int32_t kThreeVolts = 3 << 20; // the current-sense reference, 3.0 V
constexpr int32_t kFiveMilliohm = 5243;  // the shunt, 0.005 ohm

INSTANTIATE_TEST_SUITE_P(Images, StartUpSettings,
                         ::testing::Values(InstanceSettings{"fw_gui_gatedrive", 20, 2, kFiveMilliohm, kThreeVolts, 0},
                                           InstanceSettings{"fw_gui_gatedrive_direct", 20, 2, kFiveMilliohm,
                                                            kThreeVolts, 0},
                                           InstanceSettings{"fw_gui_ramp", 20, 2, kOne, kOne, 0},
                                           InstanceSettings{"fw_demo_standalone", 40, 2, kFiveMilliohm, kThreeVolts, 1},
                                           InstanceSettings{"fw_bridge_10ms", 0, 0, 0, 0, 0},
                                           InstanceSettings{"fw_hbridge_forward", 20, 2, kOne, kOne, 2}),
                         [](const auto& test) { return std::string(test.param.image); });

// ---- the PWM2 line as main's pin step leaves it ----

struct Pwm2Case {
    const char* image;
    std::optional<vboard::Signal> signal; // nullopt: a high-impedance input
};

class StartUpPwm2Line : public ::testing::TestWithParam<Pwm2Case> {};

TEST_P(StartUpPwm2Line, WhenTheMirrorReadBegins) {
    const auto& p = GetParam();
    Session s(p.image);
    const size_t n = startupTraffic(s.cfg()).frames().size();
    const size_t firstRead = n - korvan::kRegisterCount;
    ASSERT_TRUE(s.runUntil([&] { return s.frameCount() == firstRead && s.ic().selected(); }, vboard::milliseconds(50)));
    EXPECT_EQ(s.padSignal(vboard::EvaluationBoard::kPwm2), p.signal);
    if (!p.signal) {
        EXPECT_EQ(s.level(vboard::EvaluationBoard::kPwm2), vboard::Level::Floating);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, StartUpPwm2Line,
                         ::testing::Values(Pwm2Case{"fw_gui_gatedrive", vboard::Signal::TimA1Cc0},
                                           Pwm2Case{"fw_gui_gatedrive_direct", vboard::Signal::TimA1Cc0},
                                           Pwm2Case{"fw_bridge_10ms", std::nullopt},
                                           Pwm2Case{"fw_bridge_100ms", std::nullopt},
                                           Pwm2Case{"fw_bridge_snapshot_xtal", std::nullopt},
                                           Pwm2Case{"fw_bridge_nodelay_fullmirror", vboard::Signal::TimA0Cc2},
                                           Pwm2Case{"fw_bridge_nodelay", vboard::Signal::TimA0Cc2}),
                         [](const auto& test) { return std::string(test.param.image); });

// ---- the stand-alone demonstration ----

TEST(DemoStandalone, RegisterAndDriveStateAfterStartUp) {
    Session s("fw_demo_standalone");
    const Traffic expected = startupTraffic(s.cfg());
    ASSERT_TRUE(s.runUntil([&] { return s.frameCount() >= expected.frames().size(); }, vboard::milliseconds(50)));
    s.runFor(vboard::milliseconds(2));

    for (uint8_t a = korvan::kFirstWritable; a < korvan::kRegisterCount; ++a) {
        EXPECT_EQ(s.ic().reg(a), expected.reg(a)) << korvan::registerName(a);
    }
    // The sequences' own fields, whatever the power-on values around them.
    EXPECT_EQ(s.ic().reg(korvan::GD_CNFG) & 0x000D, 0x0005) << "phase/enable drive, gate driver enabled";
    EXPECT_EQ(s.ic().reg(korvan::HB_OUT_CNFG2) & 0x3F3F, 0x0909);
    EXPECT_EQ(s.ic().reg(korvan::HB_OUT_CNFG1) & 0x003F, 0x0009);
    EXPECT_EQ(s.ic().reg(korvan::GD_HB_CTRL) & 0x0FFF, 0x0555);
    EXPECT_EQ(s.ic().reg(korvan::GD_CSA_CNFG) & 0x000E, 0x0008) << "gain 40, divider 2";
    EXPECT_EQ(s.ic().reg(korvan::OUT8_PWM_DC), 0x0300);
    EXPECT_EQ(s.ic().reg(korvan::HS_EC_HEAT_CTRL), 0x7F00);

    // GD_IN1 carries 80 % at 20 kHz; GD_IN2 is held low for reverse drive; DRVOFF released.
    const auto gdIn1 = s.input(KorvanIc::Input::GdIn1);
    EXPECT_NEAR(gdIn1.duty, 0.80, 0.005);
    EXPECT_NEAR(gdIn1.frequencyHz, 20000.0, 20.0);
    EXPECT_EQ(s.padSignal(vboard::EvaluationBoard::kGdIn2), std::nullopt);
    EXPECT_EQ(s.level(vboard::EvaluationBoard::kGdIn2), vboard::Level::Low);
    EXPECT_EQ(s.level(vboard::EvaluationBoard::kDrvOff), vboard::Level::Low);
}

TEST(DemoStandalone, UpdatesKeepTheBitsOutsideTheirMask) {
    Session s("fw_demo_standalone");
    // Once the IC is awake (it returns to its power-on values on waking), every bit of
    // HB_OUT_CNFG2 reads 1: the first half-bridge update may change only its own field.
    ASSERT_TRUE(s.runUntil([&] { return s.ic().awake(); }, vboard::milliseconds(20)));
    ASSERT_EQ(s.frameCount(), 0u);
    s.ic().setReg(korvan::HB_OUT_CNFG2, 0xFFFF);
    ASSERT_TRUE(s.runUntil([&] { return s.frameCount() >= 40; }, vboard::milliseconds(50)));

    std::vector<uint16_t> written;
    for (const auto& f : s.frames()) {
        if (!f.read && f.address == korvan::HB_OUT_CNFG2) written.push_back(f.data);
    }
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0], 0xFFF9);
    EXPECT_EQ(written[1], 0xFFC9);
    EXPECT_EQ(written[2], 0xF9C9);
    EXPECT_EQ(written[3], 0xC9C9);
}

} // namespace
} // namespace images
