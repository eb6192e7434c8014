// Busy-wait skipping is exact: a program that polls bus registers, waits on a RAM flag set by
// an interrupt and runs the firmware's delay loop gives the same bus trace (every access and its
// time, every exception entry and return, every sync), the same registers and the same time with
// skipping on and off.
#include "core_fixture.h"

namespace coretest {
namespace {

constexpr uint32_t kStatus = kPeriph, kStatus2 = kPeriph + 4, kOut = kPeriph + 0x10;

struct Outcome {
    std::vector<BusEvent> trace; // pollable reads only where the value read changes
    std::vector<Cycles> syncs;
    uint64_t polls = 0;          // pollable reads made or skipped
    std::vector<std::array<uint32_t, 17>> stops; // registers at each return of run()
    // Times are counted from the program's start.
    Cycles cycles = 0;
    uint64_t instructions = 0;
    uint64_t skipped = 0;
};

class Polling : public CoreTest {
protected:
    // The program; `phase` moves the board's events by a few cycles.
    Outcome runProgram(bool skipping, Cycles phase) {
        bus = TestBus{};
        Asm a;
        a.ldrConst(6, 0xE000E100).movs(5, 1).str(5, 6, 0); // enable line 0
        a.ldrConst(0, kStatus).movs(2, 1).ldrConst(3, kOut);
        a.label("poll1").ldr(1, 0, 0).tst(1, 2).beq("poll1"); // until bit 0 is set
        a.str(1, 3, 0);
        a.ldrConst(0, kStatus2);
        a.label("poll2").ldr(1, 0, 0).cmp(1, 0).beq("poll2"); // an interrupt comes in the middle
        a.str(1, 3, 4);
        a.ldrConst(0, 3001).subs(0, 2); // the delay loop of the firmware's platform
        a.label("delay").nop().subs(0, 4).h(0xD2FC); // bhs delay
        a.str(0, 3, 8).mrs(1, 0).str(1, 3, 12);      // the counter and the flags it left
        a.ldrConst(4, 0x20000000);
        a.label("flag").ldr(5, 4, 0).cmp(5, 2).bne("flag"); // set by the second interrupt
        a.str(5, 3, 16);
        a.label("done").b("done");
        a.label("irq").ldrConst(0, kOut + 0x20).ldr(1, 0, 0).adds(1, 1).str(1, 0, 0); // count the entries
        a.ldrConst(0, 0x20000000).str(1, 0, 0).bx(14);
        load(a, {{16, "irq"}});
        core.setPollSkipping(skipping);
        bus.pollables = {kStatus, kStatus2};
        const Cycles t0 = core.cycles();
        const uint64_t i0 = core.instructions(), s0 = core.skippedIterations();
        bus.at(t0 + 20000 + phase, [this] { bus.regs[kStatus] = 3; });
        bus.at(t0 + 30000 + phase, [this] { bus.pending |= 1; });
        bus.at(t0 + 31000 + 3 * phase, [this] { bus.regs[kStatus2] = 7; });
        bus.at(t0 + 90000 + 2 * phase, [this] { bus.pending |= 1; });
        Outcome o;
        for (Cycles until = t0 + 3333; until < t0 + 120000; until += 3333 + phase) {
            StopReason why = core.run(until);
            EXPECT_EQ(why, StopReason::TimeLimit);
            std::array<uint32_t, 17> regs;
            for (int i = 0; i < 17; ++i) regs[static_cast<size_t>(i)] = core.reg(i);
            o.stops.push_back(regs);
        }
        std::map<uint32_t, uint32_t> last;

        for (const BusEvent& e : bus.log) {
            if (e.kind == BusEvent::Skipped) {
                o.polls += e.value;
                continue;
            }
            if (e.kind == BusEvent::Read && bus.pollables.count(e.address)) {
                ++o.polls;
                auto it = last.find(e.address);
                if (it != last.end() && it->second == e.value) continue;
                last[e.address] = e.value;
            }
            BusEvent relative = e;
            relative.at -= t0;
            o.trace.push_back(relative);
        }
        for (Cycles t : bus.syncs) o.syncs.push_back(t - t0);
        o.cycles = core.cycles() - t0;
        o.instructions = core.instructions() - i0;
        o.skipped = core.skippedIterations() - s0;
        return o;
    }
};

TEST_F(Polling, SkippingChangesNothingButSpeed) {
    for (Cycles phase = 0; phase < 8; ++phase) {
        SCOPED_TRACE(phase);
        Outcome interpreted = runProgram(false, phase);
        Outcome skipped = runProgram(true, phase);
        EXPECT_EQ(interpreted.trace, skipped.trace);
        EXPECT_EQ(interpreted.syncs, skipped.syncs);

        EXPECT_EQ(interpreted.polls, skipped.polls);
        EXPECT_EQ(interpreted.stops, skipped.stops);
        EXPECT_EQ(interpreted.cycles, skipped.cycles);
        EXPECT_EQ(interpreted.instructions, skipped.instructions);
        // The program reached its end, and skipping did happen.
        EXPECT_EQ(bus.regs[kOut + 16], 2u);
        EXPECT_EQ(bus.regs[kOut + 8], 0xFFFFFFFFu); // the delay loop's counter ran out through zero
        EXPECT_EQ(interpreted.skipped, 0u);
        EXPECT_GT(skipped.skipped, 1000u);
        EXPECT_GT(bus.skipped, 1000u);
    }
}

// A poll of a register the bus does not call pollable is never skipped.
TEST_F(Polling, OnlyPollableRegistersAreSkipped) {
    Asm a;
    a.ldrConst(0, kStatus).movs(2, 1);
    a.label("poll").ldr(1, 0, 0).tst(1, 2).beq("poll");
    a.label("done").b("done");
    load(a);
    bus.at(core.cycles() + 5000, [this] { bus.regs[kStatus] = 1; });
    core.run(core.cycles() + 10000);
    EXPECT_EQ(bus.skipped, 0u);
    EXPECT_GT(bus.log.size(), 900u);
}

// A loop whose iteration changes a register (a counter) is not a fixed point: interpreted.
TEST_F(Polling, ChangingLoopsAreInterpreted) {
    Asm a;
    a.ldrConst(0, kStatus).movs(2, 1).movs(4, 0);
    a.label("poll").ldr(1, 0, 0).adds(4, 1).tst(1, 2).beq("poll");
    a.label("done").b("done");
    load(a);
    bus.pollables = {kStatus};
    bus.at(core.cycles() + 6000, [this] { bus.regs[kStatus] = 1; });
    core.run(core.cycles() + 10000);
    EXPECT_EQ(bus.skipped, 0u);
    EXPECT_EQ(core.reg(4), bus.log.size());
}

} // namespace
} // namespace coretest
