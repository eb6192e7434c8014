// The frame layer in its standard flavour (fw_gui_gatedrive): the bits that reach the IC, the
// reply that comes back, the read-modify-write, and the register map's record.
#include "driver_bench.h"

#include <array>
#include <cstring>

namespace driver_test {
namespace {

struct FrameLayer : ::testing::Test, DriverBench {
    void SetUp() override { wire(); }
};

TEST_F(FrameLayer, FramesCarryCommandByteAndDataMostSignificantFirst) {
    struct Case {
        bool read;
        uint8_t addr;
        uint16_t data;
        uint32_t bits; // the 24 bits the IC receives: bytes 1, 2, 3
    };
    const Case cases[] = {
        {true, 15, 0, 0x4F0000},       // 0x4F, 0x00, 0x00
        {false, 12, 0xFFFF, 0x0CFFFF}, // 0x0C, 0xFF, 0xFF
        {false, 45, 0x0300, 0x2D0300}, // 0x2D, 0x03, 0x00
        {true, 0, 0, 0x400000},        {false, 49, 0x8001, 0x318001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const uint32_t reply = c.read ? KORVANQ1_spiReadCmd(drv, c.addr) : KORVANQ1_spiWriteCmd(drv, c.addr, c.data);
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].received, c.bits);
        EXPECT_EQ(reply, frames[0].reply); // the 24 bits the IC sent back, in order
    }
    EXPECT_EQ(ic().reg(12), 0xFFFFu);
    EXPECT_EQ(ic().reg(45), 0x0300u);
    EXPECT_EQ(ic().reg(49), 0x8001u);
}

TEST_F(FrameLayer, ReplyPutsTheFirstByteInBits23To16AndTheDataBelow) {
    // A status byte with bits in several places, and data with distinct bytes.
    ic().setReg(korvan::IC_STAT_1, korvan::kStatSpiError | korvan::kStatPowerOn | korvan::kStatFault);
    ic().setReg(korvan::GD_VDS_CNFG, 0x1234);
    const uint32_t reply = KORVANQ1_spiReadCmd(drv, korvan::GD_VDS_CNFG);
    EXPECT_EQ(reply, 0x00A31234u);
    EXPECT_EQ(static_cast<uint16_t>(reply), 0x1234u); // a caller keeping 16 bits has the register
}

TEST_F(FrameLayer, WriteFrameReturnsTheIcsReplyUnchanged) {
    ic().setReg(korvan::HB_SR_CNFG, 0x0F0F);
    const uint32_t reply = KORVANQ1_spiWriteCmd(drv, korvan::HB_SR_CNFG, 0x0AAA);
    EXPECT_EQ(reply & 0xFFFFu, 0x0F0Fu); // the IC answers a write with the content before it
    EXPECT_EQ(reply >> 16, newFrames()[0].reply >> 16);
    EXPECT_EQ(ic().reg(korvan::HB_SR_CNFG), 0x0AAAu);
}

// The address field is the low 6 bits of the address asked for: nothing reaches the read/write
// bit or bit 23, so a write never goes out as a read.
TEST_F(FrameLayer, AddressesAbove63LoseTheirUpperBits) {
    for (unsigned addr : {64u, 79u, 99u, 127u, 128u, 143u, 255u}) {
        SCOPED_TRACE(addr);
        const uint8_t target = addr & 0x3F;
        const uint16_t data = static_cast<uint16_t>(0x5A00 | addr);

        KORVANQ1_spiWriteCmd(drv, static_cast<uint8_t>(addr), data);
        auto frames = newFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].received >> 22, 0u) << "bit 23 or the read bit set";
        EXPECT_FALSE(frames[0].read);
        EXPECT_EQ(frames[0].address, target);
        if (target >= korvan::IC_CNFG1 && target < korvan::kRegisterCount) {
            EXPECT_EQ(ic().reg(target), data);
        }

        KORVANQ1_spiReadCmd(drv, static_cast<uint8_t>(addr));
        frames = newFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].received, readBits(target));
    }
    // The case of the report: a write asked for address 79 is a write of register 15.
    KORVANQ1_spiWriteCmd(drv, 79, 0x000E);
    EXPECT_EQ(newFrames()[0].received, 0x0F000Eu);
    EXPECT_EQ(ic().reg(korvan::GD_CSA_CNFG), 0x000Eu);
}

// Bit 23 is always 0: a read/write value outside its enumeration keeps only its low bit.
TEST_F(FrameLayer, ReadWriteBitIsOneBit) {
    KORVANQ1_spiCmd(SPI_CHANNEL_0, SPI_CS_0, static_cast<KORVANQ1_SPI_W0_BIT>(3), 5, 0);
    KORVANQ1_spiCmd(SPI_CHANNEL_0, SPI_CS_0, static_cast<KORVANQ1_SPI_W0_BIT>(2), 12, 0x00FF);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].received, readBits(5));
    EXPECT_EQ(frames[1].received, writeBits(12, 0x00FF));
    EXPECT_EQ(ic().reg(12), 0x00FFu);
}

TEST_F(FrameLayer, ReadOfEveryAddressFillsEveryMemberOfTheRecord) {
    std::array<uint16_t, korvan::kRegisterCount> values{};
    for (uint8_t a = 0; a < korvan::kRegisterCount; ++a) {
        values[a] = static_cast<uint16_t>(0x1111u * (a % 15) + a);
        ic().setReg(a, values[a]);
    }
    std::array<uint16_t, korvan::kRegisterCount> slots{};
    for (uint8_t a = 0; a < korvan::kRegisterCount; ++a) slots[a] = static_cast<uint16_t>(KORVANQ1_spiReadCmd(drv, a));
    KORVAN_REG reg;
    static_assert(sizeof reg == sizeof slots);
    std::memcpy(&reg, slots.data(), sizeof reg); // slot a at offset 2a, as the bulk read stores it
    EXPECT_EQ(reg.IC_STAT_2, values[1]);
    EXPECT_EQ(reg.GD_CSA_CNFG, values[15]);
    EXPECT_EQ(reg.HB_OCP_CNFG, values[23]);
    EXPECT_EQ(reg.HB_OL_CNFG1, values[24]);
    EXPECT_EQ(reg.SPARE_CNFG1, values[37]);
    EXPECT_EQ(reg.OUT12_PWM_DC, values[49]);
    EXPECT_EQ(slots, values);
}

TEST_F(FrameLayer, RecordHasOneMemberPerAddressInOrder) {
    struct Member {
        const char* name;
        std::size_t offset;
        uint8_t enumerated; // the address enumeration's value
    };
#define MEMBER(name)                                                                                                   \
    { #name, offsetof(KORVAN_REG, name), KORVANQ1_SPI_ADDR_##name }
    const Member members[] = {
        MEMBER(IC_STAT_1),
        MEMBER(IC_STAT_2),
        MEMBER(GD_STAT),
        MEMBER(HB_STAT1),
        MEMBER(HB_STAT2),
        MEMBER(EC_HEAT_ITRIP_STAT),
        {"HS_STAT", offsetof(KORVAN_REG, HS_STAT), KORVANQ1_SPI_HS_STAT},
        MEMBER(SPARE_STAT1),
        MEMBER(SPARE_STAT2),
        MEMBER(IC_CNFG1),
        MEMBER(IC_CNFG2),
        MEMBER(GD_CNFG),
        MEMBER(GD_IDRV_CNFG),
        MEMBER(GD_VGS_CNFG),
        MEMBER(GD_VDS_CNFG),
        MEMBER(GD_CSA_CNFG),
        MEMBER(GD_AGD_CNFG),
        MEMBER(GD_PDR_CNFG),
        MEMBER(GD_STC_CNFG),
        MEMBER(GD_SPARE_CNFG1),
        MEMBER(HB_ITRIP_DG),
        MEMBER(HB_OUT_CNFG1),
        MEMBER(HB_OUT_CNFG2),
        MEMBER(HB_OCP_CNFG),
        MEMBER(HB_OL_CNFG1),
        MEMBER(HB_OL_CNFG2),
        MEMBER(HB_SR_CNFG),
        MEMBER(HB_ITRIP_CNFG),
        MEMBER(HB_ITRIP_FREQ),
        MEMBER(HS_HEAT_OUT_CNFG),
        MEMBER(HS_OC_CNFG),
        MEMBER(HS_OL_CNFG),
        MEMBER(HS_REG_CNFG1),
        MEMBER(HS_REG_CNFG2),
        MEMBER(HS_PWM_FREQ_CNFG),
        MEMBER(HEAT_CNFG),
        MEMBER(EC_CNFG),
        MEMBER(SPARE_CNFG1),
        MEMBER(SPARE_CNFG2),
        MEMBER(SPARE_CNFG3),
        MEMBER(SPARE_CNFG4),
        MEMBER(IC_CTRL),
        MEMBER(GD_HB_CTRL),
        MEMBER(HS_EC_HEAT_CTRL),
        MEMBER(OUT7_PWM_DC),
        MEMBER(OUT8_PWM_DC),
        MEMBER(OUT9_PWM_DC),
        MEMBER(OUT10_PWM_DC),
        MEMBER(OUT11_PWM_DC),
        MEMBER(OUT12_PWM_DC),
    };
#undef MEMBER
    ASSERT_EQ(std::size(members), std::size_t{korvan::kRegisterCount});
    EXPECT_EQ(sizeof(KORVAN_Q1_REG_t), 100u);
    for (uint8_t a = 0; a < korvan::kRegisterCount; ++a) {
        EXPECT_EQ(members[a].offset, 2u * a) << members[a].name;
        EXPECT_EQ(members[a].enumerated, a) << members[a].name;
        EXPECT_EQ(korvan::registerName(a), members[a].name) << "the IC model names address " << int{a} << " otherwise";
    }
}

TEST_F(FrameLayer, UpdateClearsTheMaskOrsTheValueAndWritesBack) {
    struct Case {
        uint8_t addr;
        uint16_t before, mask, value, after;
    };
    const Case cases[] = {
        {11, 0x000F, 0x000C, 0x0004, 0x0007}, // bridge mode field, the other bits as read
        {26, 0x0003, 0x0003, 0x0010, 0x0010}, // a value bit outside the mask is set as well
        {26, 0xABCD, 0x0000, 0x0000, 0xABCD}, // mask 0: the register rewritten as read
        {42, 0x0FFF, 0x0003, 0x0001, 0x0FFD}, {29, 0xFFFF, 0xFFFF, 0x0000, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "addr " << int{c.addr} << " mask " << c.mask);
        ic().setReg(c.addr, c.before);
        const uint32_t reply = KORVANQ1_spiUpdateRegister(drv, c.addr, c.mask, c.value);
        const auto frames = newFrames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].received, readBits(c.addr));
        EXPECT_EQ(frames[1].received, writeBits(c.addr, c.after));
        EXPECT_EQ(reply, frames[1].reply); // the write frame's reply, not the read's
        EXPECT_EQ(ic().reg(c.addr), c.after);
    }
}

TEST_F(FrameLayer, UpdateOfAddress11SendsTheDocumentedBytes) {
    ic().setReg(11, 0x000F);
    KORVANQ1_spiUpdateRegister(drv, 11, 0x000C, 0x0004);
    const auto frames = newFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].received, 0x0B0007u); // 0x0B, 0x00, 0x07
}

// In the standard flavour the SPI controller's own chip select frames each transfer: one
// assertion per frame, high between frames.
TEST_F(FrameLayer, HardwareChipSelectFramesEachTransfer) {
    auto& cs = evb.pad(vboard::EvaluationBoard::kNScs);
    int falls = 0;
    cs.listen([&](vboard::Cycles, vboard::Level l) {
        if (l == vboard::Level::Low) ++falls;
    });
    EXPECT_EQ(cs.level(), vboard::Level::High);
    KORVANQ1_spiReadCmd(drv, 3);
    KORVANQ1_spiUpdateRegister(drv, 21, 0x0007, 0x0001);
    EXPECT_EQ(falls, 3);
    EXPECT_EQ(newFrames().size(), 3u);
    EXPECT_EQ(cs.level(), vboard::Level::High);
}

} // namespace
} // namespace driver_test
