// The register mirror and the register update task, driven as the host program drives them:
// write a command's operands, set its flag, wait for the flag to fall. Observed on the IC's frame
// log (what went over the wire) and in the host-visible variables.
#include "bridge_harness.h"
#include "bridge_test_names.h"

#include "bridge/register_mirror.h"

#include <gtest/gtest.h>

#include <string>

namespace bridge_test {
namespace {

using catalogue::RegisterTask;
using vboard::KorvanIc;

constexpr bool kFullFlavour = kImage.registerTask == RegisterTask::Full;
constexpr vboard::Cycles kCommandLimit = vboard::milliseconds(50);

// A value for every register that no other register holds and that differs from its power-on
// value, so that a slot filled from the wrong register shows. IC_STAT_1 keeps its own (it has
// live bits).
constexpr uint16_t seedValue(uint8_t address) { return static_cast<uint16_t>(0x5A00u + 0x0101u * address); }

class RegisterTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw.startUp([this] {
            for (uint8_t a = 1; a < kMirrorSlots; ++a) fw.ic().setReg(a, seedValue(a));
        });
    }

    // The host's side of a command: operands first, then the flag; then it polls the flag.
    bool hostCommand(volatile bool& flag) {
        flag = true;
        return fw.runUntil([&] { return !gui_flagSet(flag); }, kCommandLimit);
    }

    std::vector<KorvanIc::Frame> framesSince(std::size_t first) const {
        std::vector<KorvanIc::Frame> out;
        for (std::size_t i = first; i < fw.frames().size(); ++i) out.push_back(fw.frames()[i].frame);
        return out;
    }

    Firmware fw;
};
using BRIDGE_SUITE(RegisterTask) = RegisterTaskTest;

TEST_F(BRIDGE_SUITE(RegisterTask), StartUpReadFillsEverySlotFromItsOwnRegister) {
    ASSERT_EQ(fw.frames().size(), kMirrorSlots);
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        const KorvanIc::Frame& f = fw.frames()[a].frame;
        EXPECT_TRUE(f.valid && f.read) << "frame " << int(a);
        EXPECT_EQ(f.address, a);
        // The reply's first (status) byte is dropped; the slot keeps the register data alone.
        EXPECT_NE(f.reply >> 16, 0u);
        EXPECT_EQ(gui_mirrorSlot(a), a == 0 ? fw.ic().reg(0) : seedValue(a)) << "slot " << int(a);
    }
}

TEST_F(BRIDGE_SUITE(RegisterTask), WriteAndReadSetTogetherSendMirrorThenReadEverythingBack) {
    for (uint8_t a = 0; a < kMirrorSlots; ++a) gui_mirrorSlot(a) = static_cast<uint16_t>(0xA000u + a);
    const std::size_t first = fw.frames().size();
    gBrushedObj.ReadCmd = true;
    ASSERT_TRUE(hostCommand(gBrushedObj.WriteCmd));
    EXPECT_FALSE(gui_flagSet(gBrushedObj.ReadCmd)); // same pass, write first

    const auto frames = framesSince(first);
    ASSERT_EQ(frames.size(), 41u + 50u);
    for (uint8_t i = 0; i < 41; ++i) {
        const uint8_t a = static_cast<uint8_t>(kFirstConfigRegister + i);
        EXPECT_FALSE(frames[i].read) << "frame " << int(i);
        EXPECT_EQ(frames[i].address, a);
        EXPECT_EQ(frames[i].data, 0xA000u + a); // the slot's value just before its frame
    }
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        EXPECT_TRUE(frames[41 + a].read);
        EXPECT_EQ(frames[41 + a].address, a);
        // The mirror holds what the IC answered to the reads: status registers kept their own
        // values, and IC_CTRL dropped its self-clearing bit 0.
        EXPECT_EQ(gui_mirrorSlot(a), fw.ic().reg(a)) << "slot " << int(a);
    }
    EXPECT_EQ(gui_mirrorSlot(3), seedValue(3));
    EXPECT_EQ(gui_mirrorSlot(41), 0xA028u);
}

TEST_F(BRIDGE_SUITE(RegisterTask), BulkWriteKeepsTheRepliesAndNeverSendsStatusSlots) {
    for (uint8_t a = 0; a < kMirrorSlots; ++a) gui_mirrorSlot(a) = static_cast<uint16_t>(0xC000u + a);
    const std::size_t first = fw.frames().size();
    ASSERT_TRUE(hostCommand(gBrushedObj.WriteCmd));

    const auto frames = framesSince(first);
    ASSERT_EQ(frames.size(), 41u);
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        if (a < kFirstConfigRegister) {
            // A host edit of a status slot stays in RAM and is never sent.
            EXPECT_EQ(gui_mirrorSlot(a), 0xC000u + a);
            if (a > 0) {
                EXPECT_EQ(fw.ic().reg(a), seedValue(a));
            }
            continue;
        }
        const KorvanIc::Frame& f = frames[a - kFirstConfigRegister];
        EXPECT_EQ(f.address, a);
        EXPECT_EQ(f.data, 0xC000u + a);
        // The IC answers a write with the register's previous content; the slot keeps that
        // reply, not the value sent.
        EXPECT_EQ(gui_mirrorSlot(a), f.reply & 0xFFFFu);
        EXPECT_EQ(gui_mirrorSlot(a), seedValue(a)) << "slot " << int(a);
    }

    // The next bulk read replaces the host's status-slot edits by the IC's values.
    ASSERT_TRUE(hostCommand(gBrushedObj.ReadCmd));
    EXPECT_EQ(gui_mirrorSlot(0), fw.ic().reg(0));
    for (uint8_t a = 1; a < kFirstConfigRegister; ++a) EXPECT_EQ(gui_mirrorSlot(a), seedValue(a));
}

TEST_F(BRIDGE_SUITE(RegisterTask), HostEditDuringBulkWriteIsSentOnlyIfItLandsBeforeItsSlot) {
    fw.onFrame([](const FrameRecord& r) {
        if (!r.frame.read && r.frame.address == 20) {
            gui_mirrorSlot(15) = 0x1515; // its frame has gone
            gui_mirrorSlot(30) = 0x3030; // its frame is still to come
        }
    });
    const std::size_t first = fw.frames().size();
    ASSERT_TRUE(hostCommand(gBrushedObj.WriteCmd));
    const auto frames = framesSince(first);
    ASSERT_EQ(frames.size(), 41u);
    EXPECT_EQ(frames[15 - kFirstConfigRegister].data, seedValue(15));
    EXPECT_EQ(frames[30 - kFirstConfigRegister].data, 0x3030u);
    EXPECT_EQ(fw.ic().reg(30), 0x3030u);
    EXPECT_EQ(fw.ic().reg(15), seedValue(15));
    EXPECT_EQ(gui_mirrorSlot(15), 0x1515u);       // the host's edit, not sent yet
    EXPECT_EQ(gui_mirrorSlot(30), seedValue(30)); // the reply to the frame that carried it
}

struct SingleReadCase {
    uint16_t manReadAddr;
    uint8_t frameAddress;
    bool slotInFull;       // the slot updated by the full flavour
    bool slotInConfigOnly; // ... by the configuration-only flavour
};

class SingleReadTest : public RegisterTaskTest, public ::testing::WithParamInterface<SingleReadCase> {};
using BRIDGE_SUITE(SingleRead) = SingleReadTest;

TEST_P(BRIDGE_SUITE(SingleRead), ReadsTheLowByteAddressAndUpdatesTheFlavoursSlotsOnly) {
    const SingleReadCase c = GetParam();
    for (uint8_t a = 0; a < kMirrorSlots; ++a) gui_mirrorSlot(a) = 0xDEAD;
    const std::size_t first = fw.frames().size();
    gBrushedObj.ManReadAddr = c.manReadAddr;
    ASSERT_TRUE(hostCommand(gBrushedObj.ManReadCmd));

    const auto frames = framesSince(first);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].read);
    EXPECT_EQ(frames[0].address, c.frameAddress);
    EXPECT_EQ(frames[0].data, 0u);
    const uint16_t expected = c.frameAddress < kMirrorSlots ? seedValue(c.frameAddress) : 0;
    EXPECT_EQ(gBrushedObj.ManReadData, expected);

    const bool slotUpdated = kFullFlavour ? c.slotInFull : c.slotInConfigOnly;
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        const uint16_t want = (slotUpdated && a == c.frameAddress) ? expected : 0xDEAD;
        EXPECT_EQ(gui_mirrorSlot(a), want) << "slot " << int(a);
    }
}

BRIDGE_INSTANTIATE(Addresses, BRIDGE_SUITE(SingleRead),
                   ::testing::Values(SingleReadCase{15, 15, true, true},   // configuration register
                                     SingleReadCase{3, 3, true, false},    // status register
                                     SingleReadCase{261, 5, true, false},  // only the low byte counts
                                     SingleReadCase{305, 49, true, true},  // the last slot
                                     SingleReadCase{60, 60, false, false}, // no such register
                                     // beyond the frame's 6 address bits: the register the frame reads
                                     SingleReadCase{79, 15, true, true}, SingleReadCase{69, 5, true, false}),
                   [](const auto& p) { return "addr" + std::to_string(p.param.manReadAddr); });

struct SingleWriteCase {
    uint16_t manWriteAddr;
    uint8_t frameAddress;
    bool slotUpdated; // same in both flavours
};

class SingleWriteTest : public RegisterTaskTest, public ::testing::WithParamInterface<SingleWriteCase> {};
using BRIDGE_SUITE(SingleWrite) = SingleWriteTest;

TEST_P(BRIDGE_SUITE(SingleWrite), SendsOneWriteFrameAndStoresTheValueSentInConfigurationSlots) {
    const SingleWriteCase c = GetParam();
    for (uint8_t a = 0; a < kMirrorSlots; ++a) gui_mirrorSlot(a) = 0xDEAD;
    const std::size_t first = fw.frames().size();
    gBrushedObj.ManWriteAddr = c.manWriteAddr;
    gBrushedObj.ManWriteData = 0x2001; // IC_CTRL drops bit 0 of it
    ASSERT_TRUE(hostCommand(gBrushedObj.ManWriteCmd));

    const auto frames = framesSince(first);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].read);
    EXPECT_EQ(frames[0].address, c.frameAddress);
    EXPECT_EQ(frames[0].data, 0x2001u);
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        // The value sent, whatever the IC made of it.
        const uint16_t want = (c.slotUpdated && a == c.frameAddress) ? 0x2001 : 0xDEAD;
        EXPECT_EQ(gui_mirrorSlot(a), want) << "slot " << int(a);
    }
}

BRIDGE_INSTANTIATE(Addresses, BRIDGE_SUITE(SingleWrite),
                   ::testing::Values(SingleWriteCase{20, 20, true},  // configuration register
                                     SingleWriteCase{41, 41, true},  // IC_CTRL keeps 0x2000 only
                                     SingleWriteCase{3, 3, false},   // status register
                                     SingleWriteCase{276, 20, true}, // only the low byte counts
                                     SingleWriteCase{60, 60, false}, // no such register
                                     // beyond the frame's 6 address bits: the register the frame writes
                                     SingleWriteCase{0x49, 9, true}),
                   [](const auto& p) { return "addr" + std::to_string(p.param.manWriteAddr); });

TEST_F(BRIDGE_SUITE(RegisterTask), WriteAddressBeyondTheFrameNeverBecomesARead) {
    // 79 = 0x4F: its bit 6 would be the read bit of the command byte.
    gBrushedObj.ManWriteAddr = 79;
    gBrushedObj.ManWriteData = 0x1234;
    const std::size_t first = fw.frames().size();
    ASSERT_TRUE(hostCommand(gBrushedObj.ManWriteCmd));
    const auto frames = framesSince(first);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].read);
    EXPECT_EQ(frames[0].address, 15);
    EXPECT_EQ(fw.ic().reg(15), 0x1234u);
    EXPECT_EQ(gui_mirrorSlot(15), 0x1234u); // the slot of the register written
}

class NotAwakeTest : public RegisterTaskTest, public ::testing::WithParamInterface<uint8_t> {};
using BRIDGE_SUITE(NotAwake) = NotAwakeTest;

TEST_P(BRIDGE_SUITE(NotAwake), CommandsWaitUntilNSleepIsExactlyOne) {
    gBrushedObj.nSleep = GetParam();
    gBrushedObj.ManReadAddr = 12;
    gBrushedObj.ManReadCmd = true;
    gBrushedObj.ReadCmd = true;
    const std::size_t first = fw.frames().size();
    fw.runUntilTime(fw.now() + vboard::milliseconds(5));
    EXPECT_EQ(fw.frames().size(), first);
    EXPECT_TRUE(gui_flagSet(gBrushedObj.ReadCmd));
    EXPECT_TRUE(gui_flagSet(gBrushedObj.ManReadCmd));

    gBrushedObj.nSleep = 1;
    const uint64_t passBefore = fw.passes();
    fw.pass();
    EXPECT_FALSE(gui_flagSet(gBrushedObj.ReadCmd));
    EXPECT_FALSE(gui_flagSet(gBrushedObj.ManReadCmd));
    ASSERT_EQ(fw.frames().size(), first + 51);
    EXPECT_EQ(fw.frames().back().pass, passBefore + 1);
    EXPECT_EQ(gBrushedObj.ManReadData, seedValue(12));
}

BRIDGE_INSTANTIATE(Levels, BRIDGE_SUITE(NotAwake), ::testing::Values(uint8_t{0}, uint8_t{2}, uint8_t{255}));

TEST_F(BRIDGE_SUITE(RegisterTask), FlagFallsOnlyOnceTheResultIsInPlace) {
    // The host polls at any moment: wherever it finds a flag back at 0, its result must be there.
    fw.ic().setReg(22, 0x7E57);
    gBrushedObj.ManReadData = 0;
    gBrushedObj.ManReadAddr = 22;
    gBrushedObj.ManReadCmd = true;
    for (uint8_t a = 0; a < kMirrorSlots; ++a) gui_mirrorSlot(a) = 0;
    gBrushedObj.ReadCmd = true;
    int violations = 0;
    fw.board().setAccessHook([&](uint64_t) {
        if (!gui_flagSet(gBrushedObj.ManReadCmd) && gBrushedObj.ManReadData != 0x7E57) ++violations;
        if (!gui_flagSet(gBrushedObj.ReadCmd) && gui_mirrorSlot(49) != seedValue(49)) ++violations;
    });
    ASSERT_TRUE(fw.runUntil([] { return !gui_flagSet(gBrushedObj.ManReadCmd); }, kCommandLimit));
    fw.board().setAccessHook(nullptr);
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(gui_mirrorSlot(22), 0x7E57u);
}

TEST_F(BRIDGE_SUITE(RegisterTask), CommandsSetTogetherRunInOrderAndEachFlagFallsAfterItsOwnWork) {
    struct Seen {
        bool read;
        uint8_t address;
        bool writeCmd, manWriteCmd, readCmd, manReadCmd;
    };
    std::vector<Seen> seen;
    fw.onFrame([&](const FrameRecord& r) {
        seen.push_back({r.frame.read, r.frame.address, gui_flagSet(gBrushedObj.WriteCmd),
                        gui_flagSet(gBrushedObj.ManWriteCmd), gui_flagSet(gBrushedObj.ReadCmd),
                        gui_flagSet(gBrushedObj.ManReadCmd)});
    });
    gBrushedObj.ManWriteAddr = 20;
    gBrushedObj.ManWriteData = 0x4242;
    gBrushedObj.ManReadAddr = 20;
    gBrushedObj.ManWriteCmd = true;
    gBrushedObj.ReadCmd = true;
    gBrushedObj.ManReadCmd = true;
    gBrushedObj.WriteCmd = true;
    const uint64_t pass = fw.passes() + 1;
    const std::size_t first = fw.frames().size();
    fw.pass();

    ASSERT_EQ(seen.size(), 41u + 1u + 50u + 1u);
    for (std::size_t i = first; i < fw.frames().size(); ++i) EXPECT_EQ(fw.frames()[i].pass, pass);
    for (std::size_t i = 0; i < 41; ++i) {
        EXPECT_FALSE(seen[i].read);
        EXPECT_TRUE(seen[i].writeCmd && seen[i].manWriteCmd && seen[i].readCmd && seen[i].manReadCmd);
    }
    const Seen& manWrite = seen[41];
    EXPECT_FALSE(manWrite.read);
    EXPECT_EQ(manWrite.address, 20);
    EXPECT_FALSE(manWrite.writeCmd);
    EXPECT_TRUE(manWrite.manWriteCmd && manWrite.readCmd && manWrite.manReadCmd);
    for (std::size_t i = 42; i < 92; ++i) {
        EXPECT_TRUE(seen[i].read);
        EXPECT_EQ(seen[i].address, i - 42);
        EXPECT_FALSE(seen[i].manWriteCmd);
        EXPECT_TRUE(seen[i].readCmd && seen[i].manReadCmd);
    }
    const Seen& manRead = seen[92];
    EXPECT_TRUE(manRead.read);
    EXPECT_EQ(manRead.address, 20);
    EXPECT_FALSE(manRead.readCmd);
    EXPECT_TRUE(manRead.manReadCmd);
    EXPECT_FALSE(gui_flagSet(gBrushedObj.ManReadCmd));

    // A write and then a read of the same configuration register: the read's reply is in both
    // places.
    EXPECT_EQ(gBrushedObj.ManReadData, 0x4242u);
    EXPECT_EQ(gui_mirrorSlot(20), 0x4242u);
}

TEST_F(BRIDGE_SUITE(RegisterTask), FlagSetWhileAPassRunsIsServedInThatPassOnlyIfNotYetReached) {
    // The single read comes after the bulk write within a pass: set during the bulk write, it
    // runs in the same pass. The bulk write comes first: set during the single read, it waits.
    bool setRead = false;
    bool setWrite = false;
    fw.onFrame([&](const FrameRecord& r) {
        if (!setRead && !r.frame.read && r.frame.address == 25) {
            gBrushedObj.ManReadAddr = 30;
            gBrushedObj.ManReadCmd = true;
            setRead = true;
        } else if (setRead && !setWrite && r.frame.read && r.frame.address == 30) {
            gBrushedObj.WriteCmd = true;
            setWrite = true;
        }
    });
    const std::size_t first = fw.frames().size();
    gBrushedObj.WriteCmd = true;
    const uint64_t pass = fw.passes() + 1;
    fw.pass();
    ASSERT_TRUE(setRead && setWrite);
    const auto& frames = fw.frames();
    ASSERT_EQ(frames.size(), first + 42);
    EXPECT_EQ(frames.back().pass, pass); // the single read, in the same pass
    EXPECT_TRUE(frames.back().frame.read);
    EXPECT_FALSE(gui_flagSet(gBrushedObj.ManReadCmd));
    EXPECT_TRUE(gui_flagSet(gBrushedObj.WriteCmd)); // set too late for this pass

    fw.pass();
    ASSERT_EQ(frames.size(), first + 42 + 41);
    EXPECT_EQ(frames.back().pass, pass + 1);
    EXPECT_FALSE(frames.back().frame.read);
    EXPECT_FALSE(gui_flagSet(gBrushedObj.WriteCmd));
}

class FlagByteTest : public RegisterTaskTest, public ::testing::WithParamInterface<uint8_t> {};
using BRIDGE_SUITE(FlagByte) = FlagByteTest;

TEST_P(BRIDGE_SUITE(FlagByte), AnyNonZeroByteIsACommandAndIsClearedToZero) {
    // The host writes bytes: a flag of 2 or 0xFF is set like a flag of 1.
    const std::size_t readCmdOffset = 51;
    for (uint8_t a = 0; a < kMirrorSlots; ++a) gui_mirrorSlot(a) = 0;
    hostWriteByte(gBrushedObj, readCmdOffset, GetParam());
    ASSERT_TRUE(fw.runUntil([&] { return hostBytes(gBrushedObj)[readCmdOffset] == 0; }, kCommandLimit));
    EXPECT_EQ(gui_mirrorSlot(30), seedValue(30));
}

BRIDGE_INSTANTIATE(Values, BRIDGE_SUITE(FlagByte),
                   ::testing::Values(uint8_t{1}, uint8_t{2}, uint8_t{0x80}, uint8_t{0xFF}));

} // namespace
} // namespace bridge_test
