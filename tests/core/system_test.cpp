// The system level of the core: system control registers, priorities, reset request, the bus's
// horizon and sync, stop requests, debug access, breakpoints, watchpoints and statistics.
#include "core_fixture.h"

#include <chrono>
#include <thread>

namespace coretest {
namespace {

constexpr uint32_t kIser = 0xE000E100, kIspr = 0xE000E200, kIpr0 = 0xE000E400;

class System : public CoreTest {
protected:
    void runTo(uint32_t address, Cycles limit = 100000) {
        core.setBreakpoints({address});
        ASSERT_EQ(core.run(core.cycles() + limit), StopReason::Breakpoint) << core.fault().what;
        core.setBreakpoints({});
    }
    uint32_t read(uint32_t address) {
        uint32_t v = 0;
        EXPECT_TRUE(core.debugRead(address, 4, v)) << std::hex << address;
        return v;
    }
};

// The firmware's view of the system control registers (loads from a program, not the debugger).
TEST_F(System, SystemControlRegistersAsTheFirmwareReadsThem) {
    struct Reg {
        uint32_t address;
        uint32_t write;    // written first (0: nothing written)
        uint32_t expected; // then read
    };
    const Reg regs[] = {
        {0xE000ED00, 0x12345678, 0x410CC601}, // CPUID, read-only
        {0xE000ED14, 0xFFFFFFFF, 0x00000208}, // CCR: STKALIGN, UNALIGN_TRP, read-only
        {0xE000ED0C, 0x00000004, 0xFA050000}, // AIRCR: VECTKEYSTAT; SYSRESETREQ without the key does nothing
        {0xE000ED08, 0x200001A3, 0x20000180}, // VTOR: bits 31-7
        {0xE000ED10, 0xFFFFFFFF, 0x00000016}, // SCR: SEVONPEND, SLEEPDEEP, SLEEPONEXIT
        {0xE000ED1C, 0xFFFFFFFF, 0xC0000000}, // SHPR2: SVCall priority, two bits
        {0xE000ED20, 0xFFFFFFFF, 0xC0C00000}, // SHPR3: SysTick and PendSV priorities
        {0xE000E404, 0xFFFFFFFF, 0xC0C0C0C0}, // IPR1: two bits per line
        {0xE000E41C, 0xFFFFFFFF, 0xC0C0C0C0}, // IPR7: lines 28-31
        {0xE000E010, 0x00000007, 0x00000000}, // SysTick CSR: no SysTick, reads as zero
        {0xE000E018, 0x12345678, 0x00000000}, // SysTick CVR
        {0xE000EDF0, 0xFFFFFFFF, 0x00000000}, // debug registers: read as zero
    };
    for (const Reg& reg : regs) {
        SCOPED_TRACE(reg.address);
        Asm a;
        a.ldrConst(0, reg.address).ldrConst(1, reg.write);
        if (reg.write) a.str(1, 0, 0);
        a.ldr(2, 0, 0).label("end").bkpt(0);
        load(a);
        runTo(a.address("end"));
        EXPECT_EQ(core.reg(2), reg.expected);
        EXPECT_FALSE(core.fault().happened) << core.fault().what;
    }
    EXPECT_EQ(bus.resets, 0);
}

// VTOR moves the vector table: an interrupt takes its handler from the table in RAM.
TEST_F(System, VtorRelocatesTheVectorTable) {
    Asm a;
    a.ldrConst(0, 0x20001000).ldrConst(1, 0xE000ED08).str(0, 1, 0);
    a.ldrConst(0, kIser).movs(1, 1).str(1, 0, 0).ldrConst(0, kIspr).str(1, 0, 0);
    a.label("spin").b("spin");
    a.label("ramHandler").bkpt(0);
    load(a);
    uint32_t vector = a.address("ramHandler") | 1u;
    std::memcpy(core.ram() + 0x1000 + 4 * 16, &vector, 4);
    core.setDebugHalting(true);
    ASSERT_EQ(core.run(core.cycles() + 10000), StopReason::Breakpoint);
    EXPECT_EQ(core.reg(15), a.address("ramHandler"));
}

// Four levels: a level-0 interrupt preempts a level-1 handler, an equal one waits for it;
// ICSR shows the pending one.
TEST_F(System, PrioritiesFromIpr) {
    for (uint32_t secondLevel : {0x00u, 0x80u}) {
        SCOPED_TRACE(secondLevel);
        bus = TestBus{};
        Asm a;
        a.ldrConst(0, kIpr0).ldrConst(1, secondLevel << 8 | 0x80u).str(1, 0, 0); // line 0: 2, line 1: ?
        a.ldrConst(0, kIser).movs(1, 3).str(1, 0, 0);
        a.ldrConst(0, kIspr).movs(1, 1).str(1, 0, 0);
        a.label("done").b("done");
        a.label("irq0").ldrConst(0, kIspr).movs(1, 2).str(1, 0, 0); // pends line 1 inside
        a.ldrConst(0, 0xE000ED04).ldr(2, 0, 0).label("irq0end").bx(14);
        a.label("irq1").nop().bx(14);
        load(a, {{16, "irq0"}, {17, "irq1"}});
        runTo(a.address("irq0end"));
        auto entered = [&](uint32_t e) {
            for (const BusEvent& ev : bus.log)
                if (ev.kind == BusEvent::Enter && ev.address == e) return true;
            return false;
        };
        if (secondLevel == 0) {
            EXPECT_TRUE(entered(17)); // preempted irq0
            EXPECT_EQ(core.reg(2) & 0x3Fu, 16u);
        } else {
            EXPECT_FALSE(entered(17));
            EXPECT_EQ((core.reg(2) >> 12) & 0x3Fu, 17u); // VECTPENDING
            EXPECT_NE(core.reg(2) & (1u << 22), 0u);     // ISRPENDING
        }
    }
}

// Each line's priority is the top two bits of its byte in IPR0-IPR7: a line raised inside a level-1
// handler preempts it at level 0 and waits for its return at level 2, whichever register and byte
// hold it (the other lines' bytes set the other way).
TEST_F(System, EveryLinesPriorityFromItsIprByte) {
    for (int line : {3, 6, 17, 30}) {
        for (bool preempts : {true, false}) {
            SCOPED_TRACE(std::to_string(line) + (preempts ? " preempts" : " waits"));
            bus = TestBus{};
            std::array<uint32_t, 8> ipr;
            ipr.fill(preempts ? 0xC0C0C0C0u : 0u);
            auto setLevel = [&](int l, uint32_t level) {
                uint32_t& word = ipr[static_cast<size_t>(l / 4)];
                const int shift = 8 * (l % 4);
                word = (word & ~(0xFFu << shift)) | (level << 6) << shift;
            };
            setLevel(0, 1);
            setLevel(line, preempts ? 0 : 2);
            Asm a;
            for (uint32_t i = 0; i < 8; ++i) a.ldrConst(0, kIpr0 + 4 * i).ldrConst(1, ipr[i]).str(1, 0, 0);
            a.ldrConst(0, kIser).ldrConst(1, 1u | 1u << line).str(1, 0, 0);
            a.ldrConst(0, kIspr).movs(1, 1).str(1, 0, 0);
            a.label("after").nop().label("done").b("done");
            a.label("irq0").ldrConst(0, kIspr).ldrConst(1, 1u << line).str(1, 0, 0).bx(14);
            a.label("irqLine").nop().bx(14);
            load(a, {{16, "irq0"}, {16 + line, "irqLine"}});
            runTo(a.address("after"));
            std::vector<std::pair<BusEvent::Kind, uint32_t>> seen;
            for (const BusEvent& e : bus.log)
                if (e.kind == BusEvent::Enter || e.kind == BusEvent::Return) seen.push_back({e.kind, e.address});
            using K = BusEvent::Kind;
            const uint32_t x = 16u + static_cast<uint32_t>(line);
            if (preempts)
                EXPECT_EQ(seen, (std::vector<std::pair<K, uint32_t>>{
                                    {K::Enter, 16}, {K::Enter, x}, {K::Return, x}, {K::Return, 16}}));
            else
                EXPECT_EQ(seen, (std::vector<std::pair<K, uint32_t>>{
                                    {K::Enter, 16}, {K::Return, 16}, {K::Enter, x}, {K::Return, x}}));
        }
    }
}

// AIRCR with the key and SYSRESETREQ resets the core: PC and SP from the vector table, the
// system registers cleared, the bus told.
TEST_F(System, SystemResetRequest) {
    Asm a;
    a.ldrConst(0, 0xE000ED08).ldrConst(1, 0x20000000).str(1, 0, 0); // VTOR moved: reset clears it
    a.movs(1, 0x12).ldrConst(0, 0xE000ED10).str(1, 0, 0);           // and so SCR
    a.ldrConst(1, 0xC0C00000).ldrConst(0, 0xE000ED20).str(1, 0, 0); // SHPR3
    a.ldrConst(1, 0x80000000).ldrConst(0, 0xE000ED1C).str(1, 0, 0); // SHPR2
    a.ldrConst(1, 0x40404040).ldrConst(0, kIpr0 + 28).str(1, 0, 0); // IPR7
    a.ldrConst(1, 0xC0000000).ldrConst(0, kIpr0).str(1, 0, 0);      // IPR0
    a.label("first").movs(7, 0x55).cpsid();
    a.ldrConst(0, 0xE000ED0C).ldrConst(1, 0x05FA0004).str(1, 0, 0);
    a.label("never").b("never");
    load(a);
    runTo(a.address("never") - 2); // the STR to AIRCR
    EXPECT_EQ(core.reg(7), 0x55u);
    core.setBreakpoints({kCodeBase});
    ASSERT_EQ(core.run(core.cycles() + 100), StopReason::Breakpoint);
    EXPECT_EQ(core.reg(15), kCodeBase);
    EXPECT_EQ(core.reg(7), 0u);
    EXPECT_EQ(core.reg(19), 0u); // PRIMASK
    for (uint32_t address : {0xE000ED08u, 0xE000ED10u, 0xE000ED1Cu, 0xE000ED20u, kIpr0, kIpr0 + 28})
        EXPECT_EQ(read(address), 0u) << std::hex << address;
    EXPECT_EQ(core.reg(13), kStackTop);
    EXPECT_EQ(bus.resets, 1);
}

// The bus is synced before an instruction that starts at or after its horizon, and before an
// access at or after it; `requestStop` from inside sync ends the run there.
TEST_F(System, HorizonSyncAndStopRequest) {
    Asm a;
    a.ldrConst(0, kPeriph).label("loop").ldr(1, 0, 0).adds(2, 1).b("loop");
    load(a);
    core.setPollSkipping(false);
    Cycles h = core.cycles() + 1001;
    bus.at(h, [] {});
    bus.at(h + 500, [this] { core.requestStop(); });
    EXPECT_EQ(core.run(h + 100000), StopReason::Requested);
    ASSERT_EQ(bus.syncs.size(), 2u);
    EXPECT_GE(bus.syncs[0], h);
    EXPECT_LE(bus.syncs[0], h + 2);
    EXPECT_GE(bus.syncs[1], h + 500);
    EXPECT_LE(bus.syncs[1], h + 502);
    EXPECT_LE(core.cycles() - bus.syncs[1], 2u); // stopped after that instruction
    // No access was made past the horizon without a sync first.
    for (const BusEvent& e : bus.log) EXPECT_TRUE(e.at < h || e.at >= bus.syncs[0]);
    // The run goes on where it stopped.
    EXPECT_EQ(core.run(core.cycles() + 100), StopReason::TimeLimit);
}

// Every run stops at its own limit, whatever an earlier run stopped for; `requestStop` from
// another thread ends a run that nothing else would end.
TEST_F(System, RunLimitsAndStopFromAnotherThread) {
    Asm a;
    a.movs(0, 0).label("loop").adds(0, 1).cmp(0, 1).bne("skip"); // a counter: never skipped
    a.label("once").nop().label("skip").b("loop");
    load(a);
    core.setBreakpoints({a.address("once")});
    ASSERT_EQ(core.run(core.cycles() + 100000), StopReason::Breakpoint);
    Cycles start = core.cycles();
    EXPECT_EQ(core.run(start + 50), StopReason::TimeLimit);
    EXPECT_GE(core.cycles(), start + 50);
    EXPECT_LE(core.cycles(), start + 52);
    core.setBreakpoints({});

    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        core.requestStop();
    });
    EXPECT_EQ(core.run(kNever), StopReason::Requested);
    stopper.join();
    EXPECT_GT(core.reg(0), 1000u);
}

// Breakpoints stop before the instruction; a run started on one executes it; step() goes one
// instruction; watchpoints stop after an access that overlaps them (not one next to them) and
// name its address.
TEST_F(System, BreakpointsStepAndWatchpoints) {
    Asm a;
    a.movs(0, 1).label("b1").movs(1, 2).ldrConst(2, 0x20000040);
    a.str(1, 2, 0).str(1, 2, 8); // the words on either side of the watched one
    a.label("w").str(1, 2, 4).label("afterStore").ldr(3, 2, 0).label("afterLoad").ldrConst(4, kPeriph).ldr(5, 4, 8);
    a.label("afterBus").label("spin").b("spin");
    load(a);
    core.setBreakpoints({a.address("b1")});
    EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::Breakpoint);
    EXPECT_EQ(core.reg(15), a.address("b1"));
    EXPECT_EQ(core.reg(1), 0u);
    EXPECT_EQ(core.step(), StopReason::Step);
    EXPECT_EQ(core.reg(1), 2u);
    core.setBreakpoints({});
    core.setWatchpoints({{0x20000044, 4, false, true}, {0x20000040, 1, true, false}, {kPeriph + 8, 4, true, false}});
    EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::Watchpoint);
    EXPECT_EQ(core.reg(15), a.address("afterStore"));
    EXPECT_EQ(core.lastWatchAddress(), 0x20000044u);
    EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::Watchpoint);
    EXPECT_EQ(core.reg(15), a.address("afterLoad"));
    EXPECT_EQ(core.lastWatchAddress(), 0x20000040u);
    EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::Watchpoint);
    EXPECT_EQ(core.reg(15), a.address("afterBus"));
    EXPECT_EQ(core.lastWatchAddress(), kPeriph + 8);
    core.setWatchpoints({});
    EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::TimeLimit);
}

// Registers through the debug interface, and memory: flash is writable by the debugger only.
TEST_F(System, DebugRegistersAndMemory) {
    Asm a;
    a.label("spin").b("spin");
    load(a);
    core.setReg(16, 0xF0000000u | 0x01000000u);
    EXPECT_EQ(core.reg(16), 0xF1000000u);
    core.setReg(18, 0x20004000); // PSP
    core.setReg(20, 2);          // CONTROL.SPSEL in thread mode: SP is the PSP now
    EXPECT_EQ(core.reg(13), 0x20004000u);
    EXPECT_EQ(core.reg(17), kStackTop);
    core.setReg(13, 0x20003FFF); // bits 1-0 of SP are zero
    EXPECT_EQ(core.reg(18), 0x20003FFCu);
    EXPECT_TRUE(core.debugWrite(0x100, 2, 0xBF00));
    uint32_t v;
    EXPECT_TRUE(core.debugRead(0x100, 2, v));
    EXPECT_EQ(v, 0xBF00u);
    EXPECT_TRUE(core.debugWrite(0x20000001, 1, 0xAB)); // any alignment for the debugger
    EXPECT_TRUE(core.debugRead(0x20000000, 4, v));
    EXPECT_EQ(v, 0xAB00u);
    EXPECT_TRUE(core.debugRead(0xE000ED00, 4, v));
    EXPECT_EQ(v, 0x410CC601u);
    EXPECT_TRUE(core.debugRead(0xE000ED02, 2, v)); // the system registers a halfword or byte at a time
    EXPECT_EQ(v, 0x410Cu);
    EXPECT_TRUE(core.debugRead(0xE000ED01, 1, v));
    EXPECT_EQ(v, 0xC6u);
    for (uint32_t last : {0x0001FFFCu, 0x20007FFCu}) { // the last words of flash and RAM
        EXPECT_TRUE(core.debugWritable(last, 4)) << std::hex << last;
        EXPECT_TRUE(core.debugWrite(last, 4, last ^ 0x5A5A5A5Au)) << std::hex << last;
        EXPECT_TRUE(core.debugRead(last, 4, v)) << std::hex << last;
        EXPECT_EQ(v, last ^ 0x5A5A5A5Au);
    }
    EXPECT_FALSE(core.debugRead(0x20008000, 4, v)); // past RAM: the test bus does not answer
    EXPECT_FALSE(core.debugRead(0x20007FFE, 4, v)); // across the end of RAM
}

// Statistics: instructions, the lowest SP, exceptions per number; the same in a free run.
TEST_F(System, Statistics) {
    for (bool freeRun : {false, true}) {
        SCOPED_TRACE(freeRun);
        Asm a;
        a.push(0xFF, true).h(0xB084).h(0xB004); // 9 words, SUB SP, #16 and back
        a.push(0xFF, true).pop(0xFF).pop(0xFF); // 9 words more: the lowest SP is this PUSH's
        a.svc(0).label("spin").b("spin");
        a.label("svc").bx(14);
        load(a, {{11, "svc"}});
        const uint64_t i0 = core.instructions(), svcs = core.exceptionsTaken(11);
        if (freeRun) {
            core.run(core.cycles() + 1000);
            EXPECT_EQ(core.reg(15), a.address("spin"));
        } else {
            runTo(a.address("spin"));
            EXPECT_EQ(core.instructions() - i0, 8u);
        }
        EXPECT_EQ(core.lowestSp(), kStackTop - 36 - 36);
        EXPECT_EQ(core.exceptionsTaken(11) - svcs, 1u);
        EXPECT_EQ(core.exceptionsTaken(16), 0u);
        EXPECT_EQ(core.exceptionsTaken(999), 0u);
    }
}

} // namespace
} // namespace coretest
