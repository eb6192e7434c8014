// The frame layer with its frame select line (fw_gui_ramp_ipropi_mirror): output line 6 on PB6
// frames each transfer instead of the SPI controller's own chip select. This image also names
// the register map's member 37 HS_OCP_DG.
#include "driver_bench.h"

#include <vector>

namespace driver_test {
namespace {

using vboard::Cycles;
using vboard::Level;

struct SelectLine : ::testing::Test, DriverBench {
    struct Edge {
        Cycles t;
        Level level;
        bool busy;    // the SPI controller at that moment
        int queued;   // bytes waiting to go out
        int received; // bytes waiting to be read
    };
    std::vector<Edge> edges;
    std::vector<Cycles> clocks;

    void SetUp() override {
        wire();
        auto& spi = evb.mcu().spi1();
        evb.pad(vboard::EvaluationBoard::kNScs).listen([this, &spi](Cycles t, Level l) {
            edges.push_back({t, l, spi.busy(), spi.txQueued(), spi.rxQueued()});
        });
        evb.pad(vboard::EvaluationBoard::kSclk).listen([this](Cycles t, Level) { clocks.push_back(t); });
    }
};

TEST_F(SelectLine, LowFromBeforeTheFirstByteUntilTheControllerIsIdle) {
    EXPECT_EQ(evb.pad(vboard::EvaluationBoard::kNScs).level(), Level::High); // high between frames
    const uint32_t reply = KORVANQ1_spiReadCmd(drv, korvan::GD_CSA_CNFG);
    ASSERT_EQ(edges.size(), 2u);

    EXPECT_EQ(edges[0].level, Level::Low);
    EXPECT_EQ(edges[0].queued, 0); // nothing queued yet
    EXPECT_FALSE(edges[0].busy);

    EXPECT_EQ(edges[1].level, Level::High);
    EXPECT_FALSE(edges[1].busy);     // the controller has finished the frame
    EXPECT_EQ(edges[1].received, 3); // and the reply bytes are still to be read
    EXPECT_EQ(evb.mcu().spi1().rxQueued(), 0);

    ASSERT_EQ(clocks.size(), 48u); // 24 clocks, two edges each, all inside the select
    EXPECT_GT(clocks.front(), edges[0].t);
    EXPECT_LT(clocks.back(), edges[1].t);

    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].received, readBits(korvan::GD_CSA_CNFG));
    EXPECT_EQ(reply, frames[0].reply);
    EXPECT_EQ(reply & 0xFFFFu, korvan::powerOnValue(korvan::GD_CSA_CNFG));
}

TEST_F(SelectLine, EachFrameOfAnUpdateHasItsOwnSelect) {
    ic().setReg(korvan::GD_CNFG, 0x000F);
    const uint32_t reply = KORVANQ1_spiUpdateRegister(drv, korvan::GD_CNFG, 0x000C, 0x0004);
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_EQ(edges[0].level, Level::Low);
    EXPECT_EQ(edges[1].level, Level::High);
    EXPECT_EQ(edges[2].level, Level::Low);
    EXPECT_EQ(edges[3].level, Level::High);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].received, 0x0B0007u);
    EXPECT_EQ(reply, frames[1].reply);
    EXPECT_EQ(ic().reg(korvan::GD_CNFG), 0x0007u);
}

TEST_F(SelectLine, AddressStaysInItsField) {
    KORVANQ1_spiWriteCmd(drv, 79, 0x0006);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].received, 0x0F0006u);
    EXPECT_EQ(ic().reg(korvan::GD_CSA_CNFG), 0x0006u);
}

template <class R>
concept HasSpareName = requires(R r) {
    r.SPARE_CNFG1;
};
template <class R>
concept HasHsOcpDgName = requires(R r) {
    r.HS_OCP_DG;
};
static_assert(HasHsOcpDgName<KORVAN_REG> && !HasSpareName<KORVAN_REG>);
static_assert(offsetof(KORVAN_Q1_REG_t, HS_OCP_DG) == 74 && sizeof(KORVAN_Q1_REG_t) == 100);

} // namespace
} // namespace driver_test
