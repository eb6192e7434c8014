// The fast loop runs flash from instructions it decoded once. Whatever changes flash (a new
// program through `flash()`, a reset after writes through an older pointer, a debugger's write)
// must make it decode again; code in RAM is never taken from there; and a branch into the middle
// of a 32-bit instruction runs its second halfword as the instruction it is.
#include "core_fixture.h"

namespace coretest {
namespace {

constexpr uint16_t movsR0(int imm) { return static_cast<uint16_t>(0x2000 | imm); }
constexpr uint16_t kBkpt = 0xBE00;

class Predecode : public CoreTest {
protected:
    void SetUp() override { core.setDebugHalting(true); }
    // Runs from `pc` in the fast loop (no breakpoints set) until a BKPT stops it.
    void runFrom(uint32_t pc) {
        core.setReg(15, pc);
        ASSERT_EQ(core.run(core.cycles() + 10000), StopReason::Breakpoint) << core.fault().what;
    }
};

TEST_F(Predecode, NewCodeInFlashRunsAsWritten) {
    enum class Change { ThroughFlash, OldPointerAndReset, DebugWrite };
    for (Change change : {Change::ThroughFlash, Change::OldPointerAndReset, Change::DebugWrite}) {
        SCOPED_TRACE(static_cast<int>(change));
        load({movsR0(1), kBkpt});
        uint8_t* const flash = core.flash();
        runFrom(kCodeBase);
        ASSERT_EQ(core.reg(0), 1u);
        const uint16_t next[] = {movsR0(2), kBkpt};
        switch (change) {
        case Change::ThroughFlash: std::memcpy(core.flash() + kCodeBase, next, sizeof next); break;
        case Change::OldPointerAndReset: // the loader's way: write, then reset
            std::memcpy(flash + kCodeBase, next, sizeof next);
            core.reset();
            break;
        case Change::DebugWrite: ASSERT_TRUE(core.debugWrite(kCodeBase, 2, next[0])); break;
        }
        runFrom(kCodeBase);
        EXPECT_EQ(core.reg(0), 2u);
    }
}

// A literal in flash is read when its LDR is decoded; a debugger's write to it counts.
TEST_F(Predecode, PatchedLiteralIsLoaded) {
    Asm a;
    a.ldrConst(0, 0x11111111u).bkpt(0);
    load(a);
    const uint16_t ldr = a.code[0];
    const uint32_t literal = ((kCodeBase + 4) & ~3u) + (ldr & 0xFFu) * 4;
    runFrom(kCodeBase);
    ASSERT_EQ(core.reg(0), 0x11111111u);
    ASSERT_TRUE(core.debugWrite(literal, 4, 0x22222222u));
    runFrom(kCodeBase);
    EXPECT_EQ(core.reg(0), 0x22222222u);
}

// The firmware writes a routine into RAM, calls it, rewrites it and calls it again.
TEST_F(Predecode, CodeInRamRunsAsItIsNow) {
    constexpr uint32_t kRoutine = 0x20000800;
    Asm a;
    a.ldrConst(1, kRoutine | 1u).ldrConst(2, kRoutine);
    a.ldrConst(3, movsR0(1)).ldrConst(4, 0x4770); // MOVS R0, #1; BX LR
    a.strh(3, 2, 0).strh(4, 2, 2).blx(1).mov(5, 0);
    a.ldrConst(3, movsR0(2)).strh(3, 2, 0).blx(1);
    a.bkpt(0);
    load(a);
    runFrom(kCodeBase);
    EXPECT_EQ(core.reg(5), 1u);
    EXPECT_EQ(core.reg(0), 2u);
}

// MRS R0, PRIMASK is F3EF 8010; its second halfword alone is STRH R0, [R2]. Entered at its start
// it is one 4-byte instruction; entered in the middle, a store. Either may come first.
TEST_F(Predecode, BranchIntoTheMiddleOfA32BitInstruction) {
    constexpr uint32_t kTarget = 0x20001000;
    for (bool middleFirst : {true, false}) {
        SCOPED_TRACE(middleFirst);
        Asm a;
        a.ldrConst(2, kTarget).movs(0, 0x5A).bkpt(0);
        a.label("mrs").mrs(0, 0x10).bkpt(1);
        load(a);
        const uint32_t mrs = a.address("mrs");
        runFrom(kCodeBase); // R2, R0
        auto stored = [&] { return ram32(kTarget) & 0xFFFFu; };
        auto runWhole = [&] {
            core.setReg(0, 0x77);
            runFrom(mrs);
            EXPECT_EQ(core.reg(15), mrs + 4) << "the MRS is one instruction";
            EXPECT_EQ(core.reg(0), 0u); // PRIMASK
            EXPECT_NE(stored(), 0u) << "no store";
        };
        auto runMiddle = [&] {
            core.setReg(0, 0x5A);
            runFrom(mrs + 2);
            EXPECT_EQ(core.reg(15), mrs + 4);
            EXPECT_EQ(stored(), 0x5Au);
        };
        if (middleFirst) {
            runMiddle();
            runWhole();
        } else {
            core.setReg(0, 0x33);
            runFrom(mrs + 2); // the store, so that the whole instruction's run can show none
            ASSERT_EQ(stored(), 0x33u);
            runWhole();
            runMiddle();
        }
    }
}

} // namespace
} // namespace coretest
