// Busy-wait skipping is exact: a program that polls bus registers, waits on a RAM flag set by
// an interrupt and runs the firmware's delay loop gives the same bus trace (every access and its
// time, every exception entry and return, every sync), the same registers and the same time with
// skipping on and off.
#include "core_fixture.h"

namespace coretest {
namespace {

constexpr uint32_t kStatus = kPeriph, kStatus2 = kPeriph + 4, kStatus3 = kPeriph + 8, kOut = kPeriph + 0x10;

struct Outcome {
    std::vector<BusEvent> trace; // pollable reads only where the value read changes
    std::vector<Cycles> syncs;
    uint64_t polls = 0;                          // pollable reads made or skipped
    std::map<uint32_t, uint64_t> skippedAt;      // polls skipped per register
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
        a.ldrConst(0, 3001).subs(0, 2);              // the delay loop of the firmware's platform
        a.label("delay").nop().subs(0, 4).h(0xD2FC); // bhs delay
        a.str(0, 3, 8).mrs(1, 0).str(1, 3, 12);      // the counter and the flags it left
        // As the firmware polls: through a function that pushes, which calls the register read.
        a.ldrConst(5, kStatus3);
        a.label("poll3").mov(0, 5).bl("isReady").cmp(0, 0).beq("poll3");
        a.str(0, 3, 20);
        a.ldrConst(4, 0x20000000);
        a.label("flag").ldr(5, 4, 0).cmp(5, 2).bne("flag"); // set by the second interrupt
        a.str(5, 3, 16);
        a.label("done").b("done");
        a.label("isReady").push(0x10, true).bl("readReg").lsls(0, 0, 31).h(0x0FC0).pop(0x10, true); // lsrs r0, #31
        a.label("readReg").ldr(0, 0, 0).bx(14);
        a.label("irq").ldrConst(0, kOut + 0x20).ldr(1, 0, 0).adds(1, 1).str(1, 0, 0); // count the entries
        a.ldrConst(0, 0x20000000).str(1, 0, 0).bx(14);
        load(a, {{16, "irq"}});
        core.setPollSkipping(skipping);
        bus.pollables = {kStatus, kStatus2, kStatus3};
        const Cycles t0 = core.cycles();
        const uint64_t i0 = core.instructions(), s0 = core.skippedIterations();
        bus.at(t0 + 20000 + phase, [this] { bus.regs[kStatus] = 3; });
        bus.at(t0 + 30000 + phase, [this] { bus.pending |= 1; });
        bus.at(t0 + 31000 + 3 * phase, [this] { bus.regs[kStatus2] = 7; });
        bus.at(t0 + 50000 + 5 * phase, [this] { bus.regs[kStatus3] = 1; });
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
                o.skippedAt[e.address] += e.value;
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
        for (uint32_t reg : {kStatus, kStatus2, kStatus3}) EXPECT_GT(skipped.skippedAt[reg], 100u) << std::hex << reg;
        EXPECT_EQ(bus.regs[kOut + 20], 1u);
    }
}

// Delay loops jumped over end in the registers, flags and time the interpreter reaches, also at
// small counts and at a run limit that falls inside the loop.
TEST_F(Polling, DelayLoopsMatchInterpretation) {
    struct Form {
        const char* name;
        std::function<void(Asm&)> body;
    };
    const Form forms[] = {
        {"nop; subs #4; bhs", [](Asm& a) { a.label("l").nop().subs(0, 4).h(0xD2FC); }},
        {"subs #1; bne", [](Asm& a) { a.label("l").subs(0, 1).bne("l"); }},
        {"subs r0, r0, #3; nop; nop; bhs", [](Asm& a) { a.label("l").h(0x1EC0).nop().nop().h(0xD2FB); }},
    };
    for (const Form& f : forms) {
        for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 1000u, 54321u}) {
            if (std::string(f.name).find("bne") != std::string::npos && count == 0) continue; // 2^32 passes
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(count));
            for (Cycles phase = 0; phase < 4; ++phase) { // a run limit inside the loop, at each phase
                std::array<uint32_t, 17> atLimit[2], atEnd[2];
                Cycles took[2];
                for (int skipping = 0; skipping < 2; ++skipping) {
                    Asm a;
                    a.ldrConst(0, count);
                    f.body(a);
                    a.mrs(1, 0).label("end").bkpt(0);
                    load(a);
                    core.setPollSkipping(skipping);
                    core.setDebugHalting(true);
                    const Cycles t0 = core.cycles();
                    core.run(t0 + 2001 + phase);
                    for (int i = 0; i < 17; ++i) atLimit[skipping][static_cast<size_t>(i)] = core.reg(i);
                    EXPECT_EQ(core.run(t0 + 10'000'000), StopReason::Breakpoint);
                    took[skipping] = core.cycles() - t0;
                    for (int i = 0; i < 17; ++i) atEnd[skipping][static_cast<size_t>(i)] = core.reg(i);
                }
                EXPECT_EQ(atLimit[0], atLimit[1]) << "phase " << phase;
                EXPECT_EQ(atEnd[0], atEnd[1]);
                EXPECT_EQ(took[0], took[1]);
            }
        }
    }
    EXPECT_GT(core.skippedIterations(), 10000u);
}

// A debugger's write between two runs, in the middle of a pass over a RAM flag, ends the loop at
// the next pass: the pass across the write is no fixed point.
TEST_F(Polling, DebugWriteBetweenRunsEndsALoop) {
    for (Cycles split = 1; split < 8; ++split) {
        SCOPED_TRACE(split);
        Asm a;
        a.ldrConst(4, 0x20000000).movs(5, 0).str(5, 4, 0);
        a.label("flag").ldr(5, 4, 0).cmp(5, 0).beq("flag");
        a.label("done").bkpt(0);
        load(a);
        core.setDebugHalting(true);
        const Cycles t0 = core.cycles();
        core.run(t0 + 1000 + split); // inside some pass of the loop
        core.debugWrite(0x20000000, 4, 1);
        EXPECT_EQ(core.run(t0 + 100000), StopReason::Breakpoint);
        EXPECT_LT(core.cycles(), t0 + 1000 + split + 20);
    }
}

// A poll that nothing can ever end (no horizon, no limit) returns Idle instead of spinning.
TEST_F(Polling, EndlessPollIsIdle) {
    Asm a;
    a.ldrConst(0, kStatus).movs(2, 1);
    a.label("poll").ldr(1, 0, 0).tst(1, 2).beq("poll");
    a.label("done").b("done");
    load(a);
    bus.pollables = {kStatus};
    EXPECT_EQ(core.run(kNever), StopReason::Idle);
    EXPECT_LT(core.cycles(), 100u);
    bus.regs[kStatus] = 1;                         // as a debugger would change it
    EXPECT_EQ(core.run(kNever), StopReason::Idle); // now in the endless loop "done"
    EXPECT_EQ(core.reg(15), a.address("done"));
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

// A loop whose pass changes a register or memory (a counter) is not a fixed point: interpreted.
TEST_F(Polling, ChangingLoopsAreInterpreted) {
    for (bool inRam : {false, true}) {
        SCOPED_TRACE(inRam);
        bus = TestBus{};
        Asm a;
        a.ldrConst(0, kStatus).movs(2, 1).movs(4, 0).ldrConst(6, 0x20000000).movs(5, 0).str(5, 6, 0);
        a.label("poll").ldr(1, 0, 0);
        if (inRam)
            a.ldr(5, 6, 0).adds(5, 1).str(5, 6, 0).movs(5, 0); // the registers end as they began
        else
            a.adds(4, 1);
        a.tst(1, 2).beq("poll");
        a.label("done").b("done");
        load(a);
        bus.pollables = {kStatus};
        bus.at(core.cycles() + 6000, [this] { bus.regs[kStatus] = 1; });
        core.run(core.cycles() + 10000);
        EXPECT_EQ(bus.skipped, 0u);
        EXPECT_EQ(inRam ? ram32(0x20000000) : core.reg(4), bus.log.size());
    }
}

// A debugger that rewrites a delay loop's code while the core waits in it: the loop runs on as
// now written, as the interpreter runs it.
TEST_F(Polling, ALoopsRewrittenCodeRunsAsWritten) {
    std::array<uint32_t, 17> atEnd[2];
    Cycles took[2];
    for (int skipping = 0; skipping < 2; ++skipping) {
        Asm a;
        a.ldrConst(0, 100000).label("l").nop().label("subs").subs(0, 4).h(0xD2FC); // bhs l
        a.mrs(1, 0).label("end").bkpt(0);
        load(a);
        core.setPollSkipping(skipping);
        core.setDebugHalting(true);
        const Cycles t0 = core.cycles();
        ASSERT_EQ(core.run(t0 + 1001), StopReason::TimeLimit);
        ASSERT_TRUE(core.debugWrite(a.address("subs"), 2, 0x3801)); // subs r0, #1
        ASSERT_EQ(core.run(t0 + 10'000'000), StopReason::Breakpoint);
        took[skipping] = core.cycles() - t0;
        for (int i = 0; i < 17; ++i) atEnd[skipping][static_cast<size_t>(i)] = core.reg(i);
    }
    EXPECT_EQ(atEnd[0], atEnd[1]);
    EXPECT_EQ(took[0], took[1]);
    EXPECT_GT(took[0], Cycles{300000}); // the passes took a quarter as much off the counter as before
}

// A loop that writes a bus register at every pass (after a poll of another) is no fixed point:
// every write reaches the bus.
TEST_F(Polling, ALoopThatWritesTheBusIsInterpreted) {
    Asm a;
    a.ldrConst(0, kStatus).ldr(1, 0, 0).ldrConst(3, kOut).movs(2, 5);
    a.label("kick").str(2, 3, 0).b("kick");
    load(a);
    bus.pollables = {kStatus, kOut};
    core.run(core.cycles() + 4000);
    EXPECT_EQ(bus.skipped, 0u);
    uint64_t writes = 0;
    for (const BusEvent& e : bus.log) writes += e.kind == BusEvent::Write ? 1 : 0;
    EXPECT_GT(writes, 900u);
}

} // namespace
} // namespace coretest
