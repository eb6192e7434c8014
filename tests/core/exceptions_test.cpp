// Exceptions on the core: the stacked frame, EXC_RETURN, return, tail-chaining, late arrival,
// PRIMASK, faults, lockup, the LDM restart and sleep.
#include "core_fixture.h"

#include <tuple>

namespace coretest {
namespace {

constexpr uint32_t kIser = 0xE000E100, kIspr = 0xE000E200, kIpr0 = 0xE000E400, kIcsr = 0xE000ED04;

class Exceptions : public CoreTest {
protected:
    // r6 = address, r5 = value; str r5, [r6]
    static void store(Asm& a, uint32_t address, uint32_t value) {
        a.ldrConst(6, address).ldrConst(5, value).str(5, 6, 0);
    }
    void runTo(uint32_t address, Cycles limit = 100000) {
        core.setBreakpoints({address});
        ASSERT_EQ(core.run(core.cycles() + limit), StopReason::Breakpoint) << core.fault().what;
        core.setBreakpoints({});
    }
    std::vector<BusEvent> exceptionLog() const {
        std::vector<BusEvent> out;
        for (const BusEvent& e : bus.log)
            if (e.kind == BusEvent::Enter || e.kind == BusEvent::Return) out.push_back(e);
        return out;
    }
};

// The 8-word frame at an 8-byte-aligned SP, bit 9 of the stacked xPSR recording the alignment
// word, LR = 0xFFFFFFF9, the handler 15 cycles after the boundary, and a return that restores it all.
TEST_F(Exceptions, FrameAlignmentEntryAndReturn) {
    for (uint32_t sp : {kStackTop, kStackTop - 4}) {
        SCOPED_TRACE(sp);
        Asm a;
        a.movs(0, 0x10).movs(1, 0x11).movs(2, 0x12).movs(3, 0x13).movs(5, 0x1C).mov(12, 5).movs(5, 0x1E).mov(14, 5);
        store(a, kIser, 1);
        a.cmp(0, 0);                     // C set
        a.ldrConst(6, kIspr).movs(5, 1); // N, Z clear; C still set
        a.label("pend").str(5, 6, 0);
        a.label("after").nop().label("done").b("done");
        a.label("irq").bx(14);
        load(a, {{16, "irq"}}, sp);
        uint64_t takenBefore = core.exceptionsTaken(16);
        runTo(a.address("pend"));
        Cycles pendAt = core.cycles();
        runTo(a.address("irq"));
        EXPECT_EQ(core.cycles(), pendAt + 2 + 15);
        uint32_t frame = core.reg(13);
        EXPECT_EQ(frame, (sp - 32) & ~7u);
        std::array<uint32_t, 8> words;
        for (uint32_t i = 0; i < 8; ++i) words[i] = ram32(frame + 4 * i);
        uint32_t alignBit = (sp & 4u) ? 1u << 9 : 0u;
        EXPECT_EQ(words, (std::array<uint32_t, 8>{0x10, 0x11, 0x12, 0x13, 0x1C, 0x1E, a.address("after"),
                                                  0x21000000u | alignBit}));
        EXPECT_EQ(core.reg(14), 0xFFFFFFF9u);
        EXPECT_EQ(core.reg(16) & 0x3Fu, 16u);
        Cycles handlerAt = core.cycles();
        runTo(a.address("after"));
        EXPECT_EQ(core.cycles(), handlerAt + 2 + 10);
        EXPECT_EQ(core.reg(13), sp);
        EXPECT_EQ(core.reg(14), 0x1Eu);
        EXPECT_EQ(core.reg(12), 0x1Cu);
        EXPECT_EQ(core.reg(16), 0x21000000u);
        EXPECT_EQ(core.exceptionsTaken(16) - takenBefore, 1u);
    }
}

// EXC_RETURN: 0xFFFFFFFD from thread mode on the process stack (the frame goes there and the
// return comes back to it), 0xFFFFFFF1 for a handler preempted by NMI.
TEST_F(Exceptions, ExcReturnValuesAndStacks) {
    Asm a;
    a.ldrConst(0, 0x20006000).msr(9, 0).movs(0, 2).msr(20, 0).isb();
    store(a, kIser, 1);
    store(a, kIspr, 1);
    a.label("after").nop().label("done").b("done");
    a.label("irq").mov(0, 14).ldrConst(1, 0x20000000).str(0, 1, 0);
    store(a, kIcsr, 0x80000000u); // NMIPENDSET
    a.bx(14);
    a.label("nmi").mov(0, 14).ldrConst(1, 0x20000000).str(0, 1, 4).bx(14);
    load(a, {{16, "irq"}, {2, "nmi"}});
    runTo(a.address("irq"));
    EXPECT_EQ(core.reg(13), kStackTop);        // the handler runs on the main stack
    EXPECT_EQ(core.reg(17), kStackTop);        // MSP untouched by the frame
    EXPECT_EQ(core.reg(18), 0x20006000u - 32); // the frame went to the PSP
    EXPECT_EQ(core.reg(20), 0u);               // handler mode: SPSEL reads 0
    runTo(a.address("after"));
    EXPECT_EQ(ram32(0x20000000), 0xFFFFFFFDu);
    EXPECT_EQ(ram32(0x20000004), 0xFFFFFFF1u);
    EXPECT_EQ(core.reg(20), 2u);
    EXPECT_EQ(core.reg(13), 0x20006000u);
    EXPECT_EQ(core.exceptionsTaken(2), 1u);
}

// Two interrupts pending together: the second is entered 11 cycles after the first returns,
// without unstacking in between.
TEST_F(Exceptions, TailChain) {
    Asm a;
    store(a, kIser, 3);
    store(a, kIspr, 3);
    a.label("after").nop().label("done").b("done");
    a.label("irq0").nop().bx(14);
    a.label("irq1").nop().bx(14);
    load(a, {{16, "irq0"}, {17, "irq1"}});
    runTo(a.address("after"));
    auto log = exceptionLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, BusEvent::Enter);
    EXPECT_EQ(log[0].address, 16u);
    EXPECT_EQ(log[1].kind, BusEvent::Return);
    EXPECT_EQ(log[1].at, log[0].at + 1 + 2);
    EXPECT_EQ(log[2].kind, BusEvent::Enter);
    EXPECT_EQ(log[2].address, 17u);
    EXPECT_EQ(log[2].at, log[1].at + 11);
    EXPECT_EQ(log[3].address, 17u);
    EXPECT_EQ(core.cycles(), log[3].at + 10);
}

// A handler's return tail-chains only into an exception that preempts the context it returns
// to: one at the level of the handler it preempted waits until that handler has returned.
TEST_F(Exceptions, TailChainOnlyIntoWhatPreemptsTheContextReturnedTo) {
    Asm a;
    store(a, kIpr0, 0x00400040); // lines 0 and 2: level 1; line 1: level 0
    store(a, kIser, 7);
    store(a, kIspr, 1);
    a.label("after").nop().label("done").b("done");
    a.label("irq0");
    store(a, kIspr, 2); // preempts at once
    a.bx(14);
    a.label("irq1");
    store(a, kIspr, 4); // the level of the handler it preempted
    a.bx(14);
    a.label("irq2").bx(14);
    load(a, {{16, "irq0"}, {17, "irq1"}, {18, "irq2"}});
    runTo(a.address("after"));
    std::vector<std::pair<BusEvent::Kind, uint32_t>> seen;
    for (const BusEvent& e : exceptionLog()) seen.push_back({e.kind, e.address});
    using K = BusEvent::Kind;
    EXPECT_EQ(seen,
              (std::vector<std::pair<K, uint32_t>>{
                  {K::Enter, 16}, {K::Enter, 17}, {K::Return, 17}, {K::Return, 16}, {K::Enter, 18}, {K::Return, 18}}));
}

// PendSV and SysTick pended through ICSR while PRIMASK masks them: ICSR shows them pending, a
// clear through ICSR takes them back, and otherwise each is taken once when PRIMASK clears
// (its pending bit goes with the entry).
TEST_F(Exceptions, PendedAndClearedThroughIcsr) {
    struct Case {
        const char* name;
        int exception;
        uint32_t set, clear; // ICSR bits; clear 0: not cleared
    };
    const Case cases[] = {
        {"PendSV", 14, 1u << 28, 0},
        {"PendSV cleared", 14, 1u << 28, 1u << 27},
        {"SysTick", 15, 1u << 26, 0},
        {"SysTick cleared", 15, 1u << 26, 1u << 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asm a;
        a.cpsid();
        store(a, kIcsr, c.set);
        if (c.clear) store(a, kIcsr, c.clear);
        a.ldrConst(6, kIcsr).ldr(7, 6, 0); // ICSR while masked
        a.cpsie().nop().ldr(4, 6, 0);      // and afterwards
        a.label("end").label("spin").b("spin");
        a.label("handler").ldrConst(0, 0x20000000).ldr(1, 0, 0).adds(1, 1).str(1, 0, 0).bx(14);
        load(a, {{c.exception, "handler"}});
        std::memset(core.ram(), 0, 4); // the handler's count
        const uint64_t takenBefore = core.exceptionsTaken(c.exception);
        runTo(a.address("end"));
        const bool taken = c.clear == 0;
        EXPECT_EQ(core.reg(7) & c.set, taken ? c.set : 0u);
        EXPECT_EQ((core.reg(7) >> 12) & 0x3Fu, taken ? static_cast<uint32_t>(c.exception) : 0u); // VECTPENDING
        EXPECT_EQ(core.reg(4) & c.set, 0u);
        EXPECT_EQ(ram32(0x20000000), taken ? 1u : 0u);
        EXPECT_EQ(core.exceptionsTaken(c.exception) - takenBefore, taken ? 1u : 0u);
    }
}

// The priorities of PendSV and SysTick in SHPR3 (bits 23-22 and 31-30): raised inside a level-1
// interrupt handler, each preempts it at level 0 and waits for its return at level 2.
TEST_F(Exceptions, SystemHandlerPrioritiesFromShpr3) {
    struct Case {
        int exception;
        uint32_t shpr3;
        bool preempts;
    };
    const Case cases[] = {
        {14, 0x00000000, true}, {14, 0x00800000, false}, {14, 0x80000000, true},
        {15, 0x00000000, true}, {15, 0x80000000, false}, {15, 0x00800000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.exception) + " " + std::to_string(c.shpr3));
        bus = TestBus{};
        Asm a;
        store(a, 0xE000ED20, c.shpr3);
        store(a, kIpr0, 0x40); // line 0: level 1
        store(a, kIser, 1);
        store(a, kIspr, 1);
        a.label("after").nop().label("done").b("done");
        a.label("irq");
        store(a, kIcsr, c.exception == 14 ? 1u << 28 : 1u << 26);
        a.bx(14);
        a.label("system").bx(14);
        load(a, {{16, "irq"}, {c.exception, "system"}});
        runTo(a.address("after"));
        std::vector<std::pair<BusEvent::Kind, uint32_t>> seen;
        for (const BusEvent& e : exceptionLog()) seen.push_back({e.kind, e.address});
        using K = BusEvent::Kind;
        const uint32_t x = static_cast<uint32_t>(c.exception);
        if (c.preempts)
            EXPECT_EQ(seen, (std::vector<std::pair<K, uint32_t>>{
                                {K::Enter, 16}, {K::Enter, x}, {K::Return, x}, {K::Return, 16}}));
        else
            EXPECT_EQ(seen, (std::vector<std::pair<K, uint32_t>>{
                                {K::Enter, 16}, {K::Return, 16}, {K::Enter, x}, {K::Return, x}}));
    }
}

// A higher-priority interrupt that arrives during the stacking of a lower one is entered first,
// at the time the lower one's handler would have started; the lower one follows by tail-chain.
TEST_F(Exceptions, LateArrival) {
    for (Cycles gap : {Cycles{5}, Cycles{14}, Cycles{16}}) {
        SCOPED_TRACE(gap);
        bus = TestBus{};
        Asm a;
        store(a, kIpr0, 0x00004000); // line 0: level 0, line 1: level 1
        store(a, kIser, 3);
        a.label("spin").nop().b("spin");
        a.label("irq0").nop().bx(14);
        a.label("irq1").nop().bx(14);
        load(a, {{16, "irq0"}, {17, "irq1"}});
        const Cycles t = core.cycles() + 1000;
        bus.at(t, [this] { bus.pending |= 2; });
        bus.at(t + gap, [this] { bus.pending |= 1; });
        core.run(t + 2000);
        auto log = exceptionLog();
        ASSERT_GE(log.size(), 4u);
        if (gap < 15) {
            EXPECT_EQ(log[0].address, 16u); // the late one first
            EXPECT_GE(log[0].at, t + 15);
            EXPECT_LE(log[0].at, t + 17);
            EXPECT_EQ(log[2].address, 17u);
            EXPECT_EQ(log[2].at, log[1].at + 11);
        } else {
            EXPECT_EQ(log[0].address, 17u); // too late: it preempts the first handler instead
            EXPECT_EQ(log[1].address, 16u);
            EXPECT_EQ(log[1].kind, BusEvent::Enter);
        }
    }
}

// The edge of late arrival, from sleep (the entry starts the cycle the first line pends): one that
// pends in the cycle before the first handler would start is entered first; one that pends in
// that very cycle preempts the first handler, also where the board has something else to do
// during the stacking.
TEST_F(Exceptions, LateArrivalUpToTheCycleBeforeTheHandlerStarts) {
    for (Cycles gap : {Cycles{14}, Cycles{15}}) {
        SCOPED_TRACE(gap);
        bus = TestBus{};
        Asm a;
        store(a, kIpr0, 0x00004000); // line 0: level 0, line 1: level 1
        store(a, kIser, 3);
        a.label("spin").wfi().b("spin");
        a.label("irq0").nop().bx(14);
        a.label("irq1").nop().bx(14);
        load(a, {{16, "irq0"}, {17, "irq1"}});
        const Cycles t = core.cycles() + 1000;
        bus.at(t, [this] { bus.pending |= 2; });
        bus.at(t + 5, [] {});
        bus.at(t + gap, [this] { bus.pending |= 1; });
        core.run(t + 2000);
        auto log = exceptionLog();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0].kind, BusEvent::Enter);
        EXPECT_EQ(log[0].at, t + 15);
        EXPECT_EQ(log[0].address, gap < 15 ? 16u : 17u);
        EXPECT_EQ(log[1].kind, gap < 15 ? BusEvent::Return : BusEvent::Enter);
        EXPECT_EQ(log[1].address, 16u);
    }
}

// PRIMASK masks the configurable exceptions in a handler too: a higher-priority line raised there
// waits for CPSIE, then preempts the handler that set PRIMASK.
TEST_F(Exceptions, PrimaskHoldsOffPreemptionOfAHandler) {
    Asm a;
    store(a, kIpr0, 0x80); // line 0: level 2, line 1: level 0
    store(a, kIser, 3);
    store(a, kIspr, 1);
    a.label("after").nop().label("done").b("done");
    a.label("irq0").cpsid();
    store(a, kIspr, 2);
    a.nop().label("masked").cpsie().nop().bx(14);
    a.label("irq1").bx(14);
    load(a, {{16, "irq0"}, {17, "irq1"}});
    runTo(a.address("masked"));
    EXPECT_EQ(core.exceptionsTaken(17), 0u);
    runTo(a.address("after"));
    std::vector<std::pair<BusEvent::Kind, uint32_t>> seen;
    for (const BusEvent& e : exceptionLog()) seen.push_back({e.kind, e.address});
    using K = BusEvent::Kind;
    EXPECT_EQ(seen,
              (std::vector<std::pair<K, uint32_t>>{{K::Enter, 16}, {K::Enter, 17}, {K::Return, 17}, {K::Return, 16}}));
}

// An interrupt pending while PRIMASK is set is taken right after the instruction that clears it,
// in a debugger's run as in a free run.
TEST_F(Exceptions, TakenRightAfterPrimaskClears) {
    for (auto [viaMsr, freeRun] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::to_string(viaMsr) + (freeRun ? ", free run" : ""));
        Asm a;
        a.cpsid().movs(0, 0);
        store(a, kIser, 1);
        store(a, kIspr, 1);
        a.nop().nop().nop();
        if (viaMsr)
            a.msr(16, 0);
        else
            a.cpsie();
        a.label("next").nop().label("done").b("done");
        a.label("irq").bkpt(0).bx(14);
        load(a, {{16, "irq"}});
        if (freeRun) {
            core.setDebugHalting(true);
            ASSERT_EQ(core.run(core.cycles() + 10000), StopReason::Breakpoint);
            core.setDebugHalting(false);
            ASSERT_EQ(core.reg(15), a.address("irq"));
        } else {
            runTo(a.address("irq"));
        }
        EXPECT_EQ(ram32(core.reg(13) + 24), a.address("next"));
    }
}

// Faults: what is recorded and where the frame's return address points.
TEST_F(Exceptions, FaultsTakeHardFault) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> before; // set-up, then the faulting instruction at "f"
        std::function<void(Asm&)> faulting;
        const char* what;
    };
    const Case cases[] = {
        {"unaligned word load", [](Asm& a) { a.ldrConst(0, 0x20000001); }, [](Asm& a) { a.ldr(1, 0, 0); },
         "unaligned 4-byte load at 0x20000001"},
        {"unaligned halfword store", [](Asm& a) { a.ldrConst(0, 0x20000003); }, [](Asm& a) { a.strh(1, 0, 0); },
         "unaligned 2-byte store"},
        {"unaligned LDM", [](Asm& a) { a.ldrConst(0, 0x20000002); }, [](Asm& a) { a.ldm(0, 0x06); },
         "unaligned 4-byte load"},
        {"write to flash", [](Asm& a) { a.movs(0, 0x80); }, [](Asm& a) { a.str(1, 0, 0); },
         "write to flash at 0x00000080"},
        {"byte write to flash", [](Asm& a) { a.movs(0, 0x81); }, [](Asm& a) { a.h(0x7001); }, "write to flash"},
        {"nothing answers", [](Asm& a) { a.ldrConst(0, 0x50000000); }, [](Asm& a) { a.ldr(1, 0, 0); },
         "bus error: 4-byte load at 0x50000000"},
        {"between flash and RAM", [](Asm& a) { a.ldrConst(0, 0x00020000); }, [](Asm& a) { a.ldr(1, 0, 0); },
         "bus error"},
        {"byte access to the SCS", [](Asm& a) { a.ldrConst(0, 0xE000ED00); }, [](Asm& a) { a.ldrb(1, 0, 0); },
         "bus error: 1-byte load"},
        {"system space outside the SCS", [](Asm& a) { a.ldrConst(0, 0xE0001000); }, [](Asm& a) { a.ldr(1, 0, 0); },
         "bus error"},
        {"UDF", {}, [](Asm& a) { a.udf(7); }, "undefined instruction"},
        {"IT (not in ARMv6-M)", {}, [](Asm& a) { a.h(0xBF08); }, "undefined instruction"},
        {"CBZ (not in ARMv6-M)", {}, [](Asm& a) { a.h(0xB100); }, "undefined instruction"},
        {"32-bit B.W (not in ARMv6-M)", {}, [](Asm& a) { a.h(0xF000).h(0xB800); }, "undefined instruction"},
        {"32-bit LDR.W", {}, [](Asm& a) { a.h(0xF8D0).h(0x1000); }, "undefined instruction"},
        {"BKPT without a debugger", {}, [](Asm& a) { a.bkpt(1); }, "BKPT"},
        {"SVC with PRIMASK set", [](Asm& a) { a.cpsid(); }, [](Asm& a) { a.svc(0); }, "SVC"},
        {"empty POP list", {}, [](Asm& a) { a.h(0xBC00); }, "empty register list"},
        {"POP past the end of RAM", [](Asm& a) { a.ldrConst(0, 0x20007FFC).mov(13, 0); }, [](Asm& a) { a.pop(0x06); },
         "bus error: 4-byte load at 0x20008000"},
        {"LDM past the end of RAM", [](Asm& a) { a.ldrConst(0, 0x20007FFC); }, [](Asm& a) { a.ldm(0, 0x06); },
         "bus error: 4-byte load at 0x20008000"},
        {"STM past the end of RAM", [](Asm& a) { a.ldrConst(0, 0x20007FFC); }, [](Asm& a) { a.stm(0, 0x06); },
         "bus error: 4-byte store at 0x20008000"},
        {"halfword just past flash", [](Asm& a) { a.ldrConst(0, 0x00020000); }, [](Asm& a) { a.ldrh(1, 0, 0); },
         "bus error: 2-byte load at 0x00020000"},
    };
    // Each fault as a debugger's run takes it (instruction by instruction) and as a free run does.
    for (const Case& c : cases) {
        for (bool freeRun : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (freeRun ? ", free run" : ""));
            Asm a;
            if (c.before) c.before(a);
            a.label("f");
            c.faulting(a);
            a.label("done").b("done");
            a.label("hf").label("hfspin").b("hfspin");
            load(a, {{3, "hf"}});
            uint64_t takenBefore = core.exceptionsTaken(3);
            if (freeRun) {
                core.run(core.cycles() + 10000);
                ASSERT_EQ(core.reg(15), a.address("hf")) << core.fault().what;
            } else {
                runTo(a.address("hf"));
            }
            ASSERT_TRUE(core.fault().happened);
            EXPECT_NE(core.fault().what.find(c.what), std::string::npos) << core.fault().what;
            EXPECT_EQ(core.fault().pc, a.address("f"));
            uint32_t returnAddress = std::string(c.name).rfind("SVC", 0) == 0 ? a.address("f") + 2 : a.address("f");
            EXPECT_EQ(core.fault().frame[6], returnAddress);
            EXPECT_EQ(ram32(core.reg(13) + 24), returnAddress);
            EXPECT_EQ(core.reg(16) & 0x3Fu, 3u);
            EXPECT_EQ(core.exceptionsTaken(3) - takenBefore, 1u);
        }
    }
}

// Branches that leave Thumb state or the memory map fault at the target.
TEST_F(Exceptions, BadBranchTargetsFault) {
    struct Case {
        uint32_t target;
        const char* what;
    };
    for (const Case& c : {Case{0x200, "Thumb bit clear"}, Case{0x30000001, "instruction fetch from 0x30000000"},
                          Case{0xFFFFFFF9, "instruction fetch from 0xfffffff8"}}) {
        // Through BX and through POP {PC}, in a debugger's run and in a free run.
        for (auto [viaPop, freeRun] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(std::string(c.what) + (viaPop ? ", POP" : ", BX") + (freeRun ? ", free run" : ""));
            Asm a;
            a.ldrConst(0, c.target);
            if (viaPop)
                a.push(0x01).pop(0, true);
            else
                a.bx(0);
            a.label("hf").label("hfspin").b("hfspin");
            load(a, {{3, "hf"}});
            if (freeRun) {
                core.run(core.cycles() + 10000);
                ASSERT_EQ(core.reg(15), a.address("hf")) << core.fault().what;
            } else {
                runTo(a.address("hf"));
            }
            EXPECT_NE(core.fault().what.find(c.what), std::string::npos) << core.fault().what;
            EXPECT_EQ(core.fault().frame[6], c.target & ~1u);
        }
    }
}

// An exception return with a value that is not one of the three EXC_RETURNs, or that does not
// fit the nesting, faults.
TEST_F(Exceptions, IllegalExceptionReturnFaults) {
    for (uint32_t value : {0xFFFFFFF5u, 0xFFFFFFE9u, 0xFFFFFFF1u, 0xF0000009u}) {
        SCOPED_TRACE(value);
        Asm a;
        a.svc(1).label("done").b("done");
        a.label("svc").ldrConst(0, value).label("f").bx(0);
        a.label("hf").label("hfspin").b("hfspin");
        load(a, {{11, "svc"}, {3, "hf"}});
        runTo(a.address("hf"));
        EXPECT_NE(core.fault().what.find("illegal exception return"), std::string::npos) << core.fault().what;
        EXPECT_EQ(core.fault().pc, a.address("f"));
    }
    // A return whose frame would lie past the end of RAM faults too.
    Asm a;
    a.svc(1).label("done").b("done");
    a.label("svc").ldrConst(0, kStackTop).mov(13, 0).label("f").bx(14);
    a.label("hf").label("hfspin").b("hfspin");
    load(a, {{11, "svc"}, {3, "hf"}});
    runTo(a.address("hf"));
    EXPECT_NE(core.fault().what.find("exception unstacking outside RAM at 0x20008000"), std::string::npos)
        << core.fault().what;
    EXPECT_EQ(core.fault().pc, a.address("f"));
}

// In handler mode: MRS reads the exception number through IPSR and the combined views (APSR alone
// has none), a write of CONTROL.SPSEL is ignored, and the handler stays on the main stack.
TEST_F(Exceptions, MrsMsrAndTheStackInHandlerMode) {
    Asm a;
    a.ldrConst(0, 0x20006000).msr(9, 0); // a process stack, not in use
    a.svc(1).label("back").label("done").b("done");
    a.label("svc").movs(0, 2).msr(20, 0).isb();
    a.mrs(1, 5).mrs(2, 3).mrs(3, 0).mrs(4, 1).mrs(5, 20).mov(6, 13).label("check").bx(14);
    load(a, {{11, "svc"}});
    runTo(a.address("check"));
    EXPECT_EQ(core.reg(1), 11u);            // IPSR
    EXPECT_EQ(core.reg(2) & 0x3Fu, 11u);    // xPSR
    EXPECT_EQ(core.reg(3) & 0x3Fu, 0u);     // APSR
    EXPECT_EQ(core.reg(4) & 0x3Fu, 11u);    // IAPSR
    EXPECT_EQ(core.reg(5), 0u);             // CONTROL
    EXPECT_EQ(core.reg(6), kStackTop - 32); // the main stack, below the frame
    runTo(a.address("back"));
    EXPECT_EQ(core.reg(13), kStackTop);
    EXPECT_EQ(core.reg(18), 0x20006000u);
    EXPECT_EQ(core.reg(20), 0u);
}

// A fault inside HardFault locks the core up: run returns Lockup, PC reads 0xFFFFFFFE, the first
// fault stays recorded; a HardFault vector without the Thumb bit does the same.
TEST_F(Exceptions, FaultInHardFaultLocksUp) {
    Asm a;
    a.udf(1).label("done").b("done");
    a.label("hf").udf(2);
    load(a, {{3, "hf"}});
    EXPECT_EQ(core.run(10000), StopReason::Lockup);
    EXPECT_TRUE(core.lockedUp());
    EXPECT_EQ(core.reg(15), 0xFFFFFFFEu);
    EXPECT_NE(core.fault().what.find("undefined instruction 0x0000de01"), std::string::npos) << core.fault().what;
    EXPECT_EQ(core.run(20000), StopReason::Lockup); // stays locked up
    core.reset();
    EXPECT_FALSE(core.lockedUp());

    Asm b;
    b.udf(1).label("done").b("done");
    load(b, {}); // vector 3 is 0: no Thumb bit
    EXPECT_EQ(core.run(10000), StopReason::Lockup);
    EXPECT_NE(core.fault().what.find("undefined instruction"), std::string::npos) << core.fault().what;

    // A fault in the NMI handler cannot take HardFault either (NMI's priority is above it).
    Asm c;
    store(c, kIcsr, 0x80000000u); // NMIPENDSET
    c.label("done").b("done");
    c.label("nmi").udf(3);
    c.label("hf").label("hfspin").b("hfspin");
    load(c, {{2, "nmi"}, {3, "hf"}});
    EXPECT_EQ(core.run(core.cycles() + 10000), StopReason::Lockup);
    EXPECT_NE(core.fault().what.find("undefined instruction 0x0000de03"), std::string::npos) << core.fault().what;
}

// An exception whose frame would lie outside RAM, or whose vector lies outside flash and RAM,
// locks up (nothing could run its handler).
TEST_F(Exceptions, StackingOrVectorOutsideMemoryLocksUp) {
    {
        Asm a;
        a.ldrConst(0, 0x20000010).msr(8, 0).svc(0).label("spin").b("spin"); // MSP near the RAM's start
        a.label("svc").bx(14);
        load(a, {{11, "svc"}});
        EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::Lockup);
        EXPECT_NE(core.fault().what.find("exception stacking outside RAM at 0x1ffffff0"), std::string::npos)
            << core.fault().what;
    }
    {
        Asm a;
        a.ldrConst(0, 0x10000000).ldrConst(1, 0xE000ED08).str(0, 1, 0).svc(0).label("spin").b("spin");
        load(a);
        EXPECT_EQ(core.run(core.cycles() + 1000), StopReason::Lockup);
        EXPECT_NE(core.fault().what.find("vector fetch from 0x1000002c"), std::string::npos) << core.fault().what;
        EXPECT_EQ(core.reg(15), 0xFFFFFFFEu);
    }
}

// A reset vector without the Thumb bit faults on the first instruction.
TEST_F(Exceptions, ResetVectorWithoutThumbBitFaults) {
    Asm a;
    a.nop().label("hf").label("spin").b("spin");
    auto code = a.finish();
    load(code, {{1, kCodeBase}, {3, a.address("hf") | 1u}});
    runTo(a.address("hf"));
    EXPECT_NE(core.fault().what.find("Thumb bit clear"), std::string::npos);
    EXPECT_EQ(core.fault().pc, kCodeBase);
}

// An interrupt made pending by a bus access of an LDM or STM that is not its last abandons it;
// the instruction runs again from its start after the handler, so the first register is read or
// written twice. One made pending by its last access waits for it to finish.
TEST_F(Exceptions, LdmAndStmAbandonedAndRestarted) {
    using K = BusEvent::Kind;
    for (bool isStore : {false, true}) {
        for (int pendingOnAccess : {0, 2}) {
            SCOPED_TRACE(std::string(isStore ? "STM" : "LDM") + ", pending on access " +
                         std::to_string(pendingOnAccess));
            bus = TestBus{};
            Asm a;
            store(a, kIser, 1);
            a.ldrConst(4, kPeriph);
            if (isStore) {
                a.movs(0, 10).movs(1, 11).movs(2, 12);
                a.stm(4, 0x07);
            } else {
                a.ldm(4, 0x07);
            }
            a.label("after").nop().label("done").b("done");
            a.label("irq").bx(14);
            load(a, {{16, "irq"}});
            bus.regs[kPeriph] = 10;
            bus.regs[kPeriph + 4] = 11;
            bus.regs[kPeriph + 8] = 12;
            int accesses = 0;
            const auto pend = [&](uint32_t, Cycles) {
                if (accesses++ == pendingOnAccess) bus.pending |= 1;
            };
            (isStore ? bus.onWrite : bus.onRead) = pend;
            runTo(a.address("after"));
            std::vector<std::pair<K, uint32_t>> seen;
            for (const BusEvent& e : bus.log) seen.push_back({e.kind, e.address});
            const K access = isStore ? K::Write : K::Read;
            const std::vector<std::pair<K, uint32_t>> whole{
                {access, kPeriph}, {access, kPeriph + 4}, {access, kPeriph + 8}};
            std::vector<std::pair<K, uint32_t>> expected;
            if (pendingOnAccess == 0) {
                expected = {{access, kPeriph}, {K::Enter, 16}, {K::Return, 16}};
                expected.insert(expected.end(), whole.begin(), whole.end());
            } else {
                expected = whole;
                expected.insert(expected.end(), {{K::Enter, 16}, {K::Return, 16}});
            }
            EXPECT_EQ(seen, expected);
            if (isStore) {
                EXPECT_EQ(bus.regs[kPeriph + 8], 12u);
            } else {
                EXPECT_EQ(core.reg(0), 10u);
                EXPECT_EQ(core.reg(2), 12u);
            }
            EXPECT_EQ(core.reg(4), kPeriph + 12);
        }
    }
}

// WFI sleeps until an interrupt is ready: time jumps to it. With PRIMASK set it still wakes, and
// goes on after the WFI without taking the interrupt. Nothing left to wake it: Idle.
TEST_F(Exceptions, WfiSleepsUntilAnInterrupt) {
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked);
        bus = TestBus{};
        Asm a;
        if (masked) a.cpsid();
        store(a, kIser, 1);
        a.wfi().label("after").nop().label("done").b("done");
        a.label("irq").bx(14);
        load(a, {{16, "irq"}});
        const Cycles t = core.cycles() + 5000;
        bus.at(t, [this] { bus.pending |= 1; });
        runTo(a.address("after"));
        if (masked) {
            EXPECT_EQ(core.cycles(), t);
            EXPECT_TRUE(exceptionLog().empty());
        } else {
            auto log = exceptionLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log[0].at, t + 15);
        }
    }
    Asm idle;
    idle.wfi().label("done").b("done");
    load(idle);
    bus = TestBus{};
    EXPECT_EQ(core.run(kNever), StopReason::Idle);
    EXPECT_EQ(core.run(core.cycles() + 777), StopReason::TimeLimit); // asleep, time passes
}

// SCR.SLEEPONEXIT: the return to thread mode sleeps; the next interrupt is taken from there and
// the thread runs only when SLEEPONEXIT is cleared (by the second handler).
TEST_F(Exceptions, SleepOnExit) {
    Asm a;
    store(a, 0xE000ED10, 2); // SLEEPONEXIT
    store(a, kIser, 1);
    a.movs(4, 0).label("spin").adds(4, 1).b("spin"); // counts while the thread runs
    a.label("irq").ldrConst(0, 0x20000000).ldr(1, 0, 0).adds(1, 1).str(1, 0, 0).cmp(1, 2).bne("ret");
    a.ldrConst(0, 0xE000ED10).movs(1, 0).str(1, 0, 0);
    a.label("ret").bx(14);
    load(a, {{16, "irq"}});
    const Cycles t = core.cycles() + 1000;
    bus.at(t, [this] { bus.pending |= 1; });
    bus.at(t + 5000, [this] { bus.pending |= 1; });
    core.run(t);
    const uint32_t counted = core.reg(4);
    EXPECT_GT(counted, 100u);
    core.run(t + 4900);
    EXPECT_EQ(core.reg(4), counted); // asleep from the first handler's return: the thread ran no more
    EXPECT_EQ(core.cycles(), t + 4900);
    core.run(t + 8000);
    EXPECT_GT(core.reg(4), counted + 100); // running again after the second
    EXPECT_EQ(ram32(0x20000000), 2u);
    auto log = exceptionLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].at, t + 5000 + 15); // from sleep: the entry 15 cycles after the interrupt
}

// SLEEPONEXIT sleeps on the return to thread mode only: a handler that another one preempted
// goes on after that one returns.
TEST_F(Exceptions, SleepOnExitNotOnAReturnToAHandler) {
    Asm a;
    store(a, kIpr0, 0x40); // line 0: level 1, line 1: level 0
    store(a, 0xE000ED10, 2);
    store(a, kIser, 3);
    store(a, kIspr, 1);
    a.label("spin").b("spin");
    a.label("irq0");
    store(a, kIspr, 2); // preempts at once
    a.movs(4, 0x44).label("irq0end").bx(14);
    a.label("irq1").bx(14);
    load(a, {{16, "irq0"}, {17, "irq1"}});
    runTo(a.address("irq0end"), 1000);
    EXPECT_EQ(core.reg(4), 0x44u);
    EXPECT_EQ(core.exceptionsTaken(17), 1u);
}

// WFE: a SEV before it makes it fall through; otherwise it sleeps until an interrupt.
TEST_F(Exceptions, WfeUsesTheEventRegister) {
    Asm a;
    store(a, kIser, 1);
    a.sev().wfe().label("first").wfe().label("second").nop().label("done").b("done");
    a.label("irq").bx(14);
    load(a, {{16, "irq"}});
    bus.at(8000, [this] { bus.pending |= 1; });
    runTo(a.address("first"));
    EXPECT_LT(core.cycles(), 100u);
    runTo(a.address("second"));
    EXPECT_GE(core.cycles(), 8000u + 15);
}

// Exception entry and return set the event register: a WFE at the start of a handler falls
// through, and so does one after the return (the handler's own WFE took the entry's event).
TEST_F(Exceptions, ExceptionEntryAndReturnSetTheEventRegister) {
    Asm a;
    a.svc(0).wfe().label("afterReturn").label("done").b("done");
    a.label("svc").wfe().label("inHandler").bx(14);
    load(a, {{11, "svc"}});
    runTo(a.address("inHandler"), 1000);
    runTo(a.address("afterReturn"), 1000);
}

// SCR.SEVONPEND: an interrupt that becomes pending wakes WFE even where PRIMASK keeps it from
// being taken; without it WFE sleeps on.
TEST_F(Exceptions, SevOnPendWakesWfe) {
    for (bool sevOnPend : {false, true}) {
        SCOPED_TRACE(sevOnPend);
        bus = TestBus{};
        Asm a;
        a.cpsid();
        store(a, 0xE000ED10, sevOnPend ? 0x10 : 0);
        store(a, kIser, 1);
        a.wfe().label("after").nop().label("done").b("done");
        a.label("irq").bx(14);
        load(a, {{16, "irq"}});
        const Cycles t = core.cycles() + 3000;
        bus.at(t, [this] { bus.pending |= 1; });
        core.setBreakpoints({a.address("after")});
        const StopReason why = core.run(t + 5000);
        if (sevOnPend) {
            EXPECT_EQ(why, StopReason::Breakpoint);
            EXPECT_EQ(core.cycles(), t);
        } else {
            EXPECT_EQ(why, StopReason::TimeLimit);
        }
        EXPECT_TRUE(exceptionLog().empty());
    }
}

// SVC enters its handler with the next instruction as return address; PendSV set through ICSR
// is taken at once and VECTACTIVE reads its number inside.
TEST_F(Exceptions, SvcAndPendSv) {
    Asm a;
    a.label("svc0").svc(3).label("afterSvc");
    store(a, kIcsr, 1u << 28);
    a.label("afterPend").nop().label("done").b("done");
    a.label("svc").bx(14);
    a.label("pendsv").ldrConst(0, kIcsr).ldr(1, 0, 0).ldrConst(0, 0x20000010).str(1, 0, 0).bx(14);
    load(a, {{11, "svc"}, {14, "pendsv"}});
    runTo(a.address("svc"));
    EXPECT_EQ(ram32(core.reg(13) + 24), a.address("afterSvc"));
    runTo(a.address("afterPend"));
    EXPECT_EQ(ram32(0x20000010) & 0x3Fu, 14u);
    EXPECT_EQ(core.exceptionsTaken(11), 1u);
    EXPECT_EQ(core.exceptionsTaken(14), 1u);
}

// A return from a handler (BX LR, POP {..., PC}, and a BLX to EXC_RETURN) in a free run, where the
// fast loop does it, as step by step: the same time, the same entry and return times, the same
// registers afterwards.
TEST_F(Exceptions, ReturnsAsFastInAFreeRunAsStepByStep) {
    enum class Return { Bx, Pop, Blx };
    for (Return how : {Return::Bx, Return::Pop, Return::Blx}) {
        SCOPED_TRACE(static_cast<int>(how));
        Asm a;
        store(a, kIser, 1);
        store(a, kIspr, 1);
        a.movs(4, 3).label("after").nop().bkpt(0);
        a.label("irq");
        if (how == Return::Bx) a.movs(0, 5).bx(14);
        if (how == Return::Pop) a.push(0x10, true).movs(4, 9).pop(0x10, true);
        if (how == Return::Blx) a.mov(1, 14).blx(1);
        auto run = [&](bool stepping) {
            load(a, {{16, "irq"}});
            core.setDebugHalting(true);
            bus.log.clear();
            const Cycles start = core.cycles();
            if (stepping) { // a bounded number of steps: a return gone astray fails instead of hanging
                for (int n = 0; n < 1000 && core.reg(15) != a.address("after") + 2; ++n)
                    EXPECT_EQ(core.step(), StopReason::Step);
                EXPECT_EQ(core.reg(15), a.address("after") + 2);
            } else {
                EXPECT_EQ(core.run(start + 10000), StopReason::Breakpoint) << core.fault().what;
            }
            std::vector<uint32_t> regs;
            for (int n = 0; n < Core::kRegisterCount; ++n) regs.push_back(core.reg(n));
            std::vector<BusEvent> events = exceptionLog();
            for (BusEvent& e : events) e.at -= start;
            return std::tuple(core.cycles() - start, events, regs);
        };
        const auto stepped = run(true);
        const auto free = run(false);
        EXPECT_EQ(std::get<0>(free), std::get<0>(stepped));
        EXPECT_EQ(std::get<1>(free), std::get<1>(stepped));
        EXPECT_EQ(std::get<2>(free), std::get<2>(stepped));
        EXPECT_EQ(std::get<1>(free).size(), 2u); // one entry, one return
        EXPECT_FALSE(core.fault().happened) << core.fault().what;
    }
}

// A handler that clears the Thumb bit of its stacked xPSR returns to a HardFault at the return
// address, also in a free run.
TEST_F(Exceptions, ReturnToAFrameWithoutTheThumbBitFaults) {
    Asm a;
    store(a, kIser, 1);
    store(a, kIspr, 1);
    a.label("after").movs(4, 1).label("spin").b("spin");
    // LDR R0, [SP, #28]; BICS R0, R1; STR R0, [SP, #28]
    a.label("irq").h(0x9807).ldrConst(1, 0x01000000).alu(14, 0, 1).h(0x9007).bx(14);
    a.label("hf").label("hfspin").b("hfspin");
    load(a, {{16, "irq"}, {3, "hf"}});
    core.run(core.cycles() + 1000);
    EXPECT_TRUE(core.fault().happened);
    EXPECT_NE(core.fault().what.find("Thumb bit clear"), std::string::npos) << core.fault().what;
    EXPECT_EQ(core.fault().pc, a.address("after"));
    EXPECT_EQ(core.reg(4), 0u); // nothing ran in ARM state
}

} // namespace
} // namespace coretest
