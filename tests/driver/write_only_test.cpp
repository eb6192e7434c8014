// The write-only frame layer of the minimal H-bridge image (fw_hbridge_forward): frames go out,
// replies are never read, the update writes its value alone, and there is no read operation.
#include "driver_bench.h"

#include <cstring>
#include <type_traits>

namespace driver_test {
namespace {

using Input = KorvanIc::Input;

template <class D>
concept CanRead = requires(D d) {
    KORVANQ1_spiReadCmd(d, KORVANQ1_SPI_ADDR_GD_CNFG);
};
static_assert(!CanRead<KORVANQ1_INSTANCE>, "the write-only flavour has no read operation");
static_assert(std::is_same_v<KORVANQ1_REG_ADDR, KORVANQ1_SPI_ADDR>);
// This image's header names the two "on" output-control codes the other way round.
static_assert(KORVANQ1_LS_ON == 1 && KORVANQ1_HS_ON == 2 && KORVANQ1_OFF == 0);

struct WriteOnly : ::testing::Test, DriverBench {
    void SetUp() override {
        // main's wiring in this image (PWM1 and PWM2 left at their zero), then the reduced init.
        app::startUpSteps(drv, catalogue::Step::WireInstance, catalogue::Step::InitDriver);
    }
};

TEST_F(WriteOnly, ReducedInitKeepsMainsWiring) {
    DriverBench b;
    std::memset(&b.drv, 0xA5, sizeof b.drv);
    KORVANQ1_INSTANCE before = b.drv;
    KORVANQ1_init(&b.drv);
    EXPECT_EQ(b.drv.GD_IN1, before.GD_IN1);
    EXPECT_EQ(b.drv.GD_IN2, before.GD_IN2);
    EXPECT_EQ(b.drv.PWM1, before.PWM1);
    EXPECT_EQ(b.drv.PWM2, before.PWM2);
    EXPECT_EQ(b.drv.spiChan, before.spiChan);
    EXPECT_EQ(b.drv.spiCS, before.spiCS);
    EXPECT_EQ(b.drv.nSleep, before.nSleep);
    EXPECT_EQ(b.drv.DRVOFF, before.DRVOFF);
    EXPECT_EQ(b.drv.nFault, before.nFault);
    EXPECT_EQ(b.drv.adcChan, before.adcChan);
    EXPECT_EQ(b.drv.aRef_V, 0x100000);
    EXPECT_EQ(b.drv.csaSF, 0x100000);
    EXPECT_EQ(b.drv.shuntRes, 0x100000);
    EXPECT_EQ(b.drv.csaGain, KORVANQ1_CSA_GAIN_20);
    EXPECT_EQ(b.drv.csaDiv, KORVANQ1_CSA_DIV_2);
    EXPECT_EQ(b.drv.driveMode, KORVANQ1_HALF_BRIDGE);
    EXPECT_TRUE(b.newFrames().empty());
}

TEST_F(WriteOnly, UpdateIsOneWriteFrameOfTheValueAlone) {
    ic().setReg(korvan::GD_CNFG, 0x00F7);
    const uint32_t result =
        KORVANQ1_spiUpdateRegister(drv, KORVANQ1_SPI_ADDR_HB_ITRIP_DG, 0x000C, 0x0008); // another register first
    EXPECT_EQ(result, 0u);
    auto frames = newFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].received, writeBits(20, 0x0008));

    EXPECT_EQ(KORVANQ1_spiUpdateRegister(drv, KORVANQ1_SPI_ADDR_GD_CNFG, 0x000C, 0x0008), 0u);
    frames = newFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].received, 0x0B0008u);      // 0x0B, 0x00, 0x08
    EXPECT_NE(frames[0].reply & 0xFFFFu, 0u);      // the IC answered; nobody read it
    EXPECT_EQ(ic().reg(korvan::GD_CNFG), 0x0008u); // every bit outside the value cleared
}

TEST_F(WriteOnly, WriteResultIsZero) {
    ic().setReg(korvan::GD_IDRV_CNFG, 0x1234);
    EXPECT_EQ(KORVANQ1_spiWriteCmd(drv, KORVANQ1_SPI_ADDR_GD_IDRV_CNFG, 0xFFFF), 0u);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].reply & 0xFFFFu, 0x1234u);
    EXPECT_EQ(ic().reg(korvan::GD_IDRV_CNFG), 0xFFFFu);
}

TEST_F(WriteOnly, HBridgeForwardOnceASecond) {
    KORVANQ1_setDutyCycle(drv, KORVANQ1_PWM_CHANNEL_3, 50);
    // The loop's switch, repeated: replies pile up unread, frames keep going out whole.
    for (int second = 0; second < 8; ++second) {
        SCOPED_TRACE(second);
        ic().setReg(korvan::GD_CNFG, 0x0021);
        EXPECT_EQ(KORVANQ1_switchToHBridgeDrive(&drv, KORVANQ1_H_BRIDGE_FORWARD), 0u);
        EXPECT_EQ(drv.driveMode, KORVANQ1_H_BRIDGE);
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].received, 0x0B0008u);
        EXPECT_EQ(ic().reg(korvan::GD_CNFG), 0x0008u);
        EXPECT_LE(evb.mcu().spi1().rxQueued(), vboard::Spi::kFifoDepth);
        run();
        EXPECT_GT(seen(Input::GdIn1).frequencyHz, 0.0); // connected to its timer
        EXPECT_NEAR(seen(Input::GdIn1).duty, 0.5, 0.005);
        EXPECT_FALSE(seen(Input::GdIn2).level); // held low
        EXPECT_EQ(seen(Input::GdIn2).frequencyHz, 0.0);
    }
}

TEST_F(WriteOnly, AddressStaysInItsField) {
    KORVANQ1_spiWriteCmd(drv, static_cast<KORVANQ1_SPI_ADDR>(79), 0x000E);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].received, 0x0F000Eu);
    EXPECT_FALSE(frames[0].read);
}

} // namespace
} // namespace driver_test
