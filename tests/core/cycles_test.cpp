// Cycle counts per instruction class, against the Cortex-M0+ figures (zero wait states, the
// single-cycle multiplier, no single-cycle I/O port).
#include "core_fixture.h"

namespace coretest {
namespace {

// Measures how many cycles single instructions take and when their bus accesses happen. Each table
// entry becomes a small program: shared register setup, the entry's own setup, the measured code
// at label "x" and a BKPT at "end". The program runs to "x", one step is timed against the
// expected figure, and the remaining steps give a total for the whole stretch. It is then loaded
// again and run freely from "x" to "end", which must give the same total. A second test checks
// access times through the bus log.
struct CycleCase {
    const char* name;
    // May be empty, in which case it is skipped; insn is called for every entry and must be set.
    std::function<void(Asm&)> setup; // before the measured instruction
    std::function<void(Asm&)> insn;  // the measured instruction (and whatever it branches to)
    // Covers only the first instruction at "x". Anything after it in insn counts towards the
    // stepped and free-run comparison alone.
    Cycles expected;
};

// googletest builds a new fixture for each test, but all the table's entries run on one core and
// bus, so every pass starts with its own load().
class Cycles_ : public CoreTest {};

// r1 = a RAM buffer, r4 = a peripheral register, r0 = a Thumb code address after the
// instruction ("t"), r2/r3 small values.
void common(Asm& a) { a.ldrConst(1, 0x20000100).ldrConst(4, kPeriph).movs(2, 3).movs(3, 5).ldrConst(5, 0); }

TEST_F(Cycles_, PerInstructionClass) {
    // Multiple transfers cost 1 + N: pushing r0 and LR takes 3. Targets are laid out to fit the
    // arithmetic: ADD PC, Rm adds r6 = 2 to a PC that reads as x + 4, landing on x + 6, just past
    // the two NOPs.
    const CycleCase cases[] = {
        {"MOVS imm", {}, [](Asm& a) { a.movs(0, 1); }, 1},
        {"ADDS reg", {}, [](Asm& a) { a.h(0x18D0); }, 1},
        {"SUBS imm3", {}, [](Asm& a) { a.h(0x1ED0); }, 1},
        {"CMP imm", {}, [](Asm& a) { a.cmp(2, 7); }, 1},
        {"ANDS", {}, [](Asm& a) { a.alu(0, 2, 3); }, 1},
        {"ADCS", {}, [](Asm& a) { a.alu(5, 2, 3); }, 1},
        {"RORS reg", {}, [](Asm& a) { a.alu(7, 2, 3); }, 1},
        {"LSLS imm", {}, [](Asm& a) { a.lsls(2, 3, 4); }, 1},
        {"MULS", {}, [](Asm& a) { a.muls(2, 3); }, 1},
        {"NEGS", {}, [](Asm& a) { a.alu(9, 2, 3); }, 1},
        {"MOV high", {}, [](Asm& a) { a.mov(8, 2); }, 1},
        {"ADD high", {}, [](Asm& a) { a.h(0x4442); }, 1},
        {"CMP high", {}, [](Asm& a) { a.h(0x4542); }, 1},
        {"ADR", {}, [](Asm& a) { a.h(0xA201); }, 1},
        {"ADD SP imm", {}, [](Asm& a) { a.h(0xB001); }, 1},
        {"SUB SP imm", {}, [](Asm& a) { a.h(0xB081); }, 1},
        {"ADD Rd, SP", {}, [](Asm& a) { a.h(0xAA01); }, 1},
        {"SXTB", {}, [](Asm& a) { a.h(0xB25A); }, 1},
        {"UXTH", {}, [](Asm& a) { a.h(0xB29A); }, 1},
        {"REV", {}, [](Asm& a) { a.h(0xBA1A); }, 1},
        {"REVSH", {}, [](Asm& a) { a.h(0xBADA); }, 1},
        {"MOV PC, Rm", [](Asm& a) { a.ldrConst(0, 0); }, [](Asm& a) { a.mov(15, 0).nop().label("t"); }, 2},
        {"ADD PC, Rm", [](Asm& a) { a.movs(6, 2); }, [](Asm& a) { a.h(0x44B7).nop().nop().label("t"); }, 2},
        {"LDR imm (RAM)", {}, [](Asm& a) { a.ldr(2, 1, 4); }, 2},
        {"STR imm (RAM)", {}, [](Asm& a) { a.str(2, 1, 4); }, 2},
        {"LDRB imm", {}, [](Asm& a) { a.ldrb(2, 1, 1); }, 2},
        {"STRH imm", {}, [](Asm& a) { a.strh(2, 1, 2); }, 2},
        {"LDRSB reg", {}, [](Asm& a) { a.h(0x5748); }, 2},
        {"LDRSH reg", {}, [](Asm& a) { a.h(0x5F48); }, 2},
        {"LDR literal", {}, [](Asm& a) { a.ldrConst(2, 0x12345678); }, 2},
        {"LDR SP-relative", [](Asm& a) { a.push(0x01); }, [](Asm& a) { a.h(0x9A00); }, 2},
        {"LDR peripheral", {}, [](Asm& a) { a.ldr(2, 4, 0); }, 2},
        {"STR peripheral", {}, [](Asm& a) { a.str(2, 4, 0); }, 2},
        {"LDR SCS (CPUID)", [](Asm& a) { a.ldrConst(6, 0xE000ED00); }, [](Asm& a) { a.ldr(2, 6, 0); }, 2},
        {"LDM 3 registers", {}, [](Asm& a) { a.ldm(1, 0x1C); }, 4},
        {"STM 3 registers", {}, [](Asm& a) { a.stm(1, 0x1C); }, 4},
        {"LDM 1 register", {}, [](Asm& a) { a.ldm(1, 0x04); }, 2},
        {"PUSH 4 registers", {}, [](Asm& a) { a.push(0x0F); }, 5},
        {"PUSH with LR", {}, [](Asm& a) { a.push(0x01, true); }, 3},
        {"POP 2 registers", [](Asm& a) { a.push(0x0C); }, [](Asm& a) { a.pop(0x0C); }, 3},
        {"POP with PC", [](Asm& a) { a.push(0x03); }, [](Asm& a) { a.pop(0x04, true).nop().label("t"); },
         4}, // 3 + N, N without PC
        {"B<cond> not taken", [](Asm& a) { a.cmp(2, 4); }, [](Asm& a) { a.beq("t").nop().label("t"); }, 1},
        {"B<cond> taken", [](Asm& a) { a.cmp(2, 3); }, [](Asm& a) { a.beq("t").nop().label("t"); }, 2},
        {"B", {}, [](Asm& a) { a.b("t").nop().label("t"); }, 2},
        {"BX", [](Asm& a) { a.ldrConst(0, 0); }, [](Asm& a) { a.bx(0).nop().label("t"); }, 2},
        {"BLX", [](Asm& a) { a.ldrConst(0, 0); }, [](Asm& a) { a.blx(0).nop().label("t"); }, 2},
        {"BL", {}, [](Asm& a) { a.bl("t").nop().label("t"); }, 3},
        {"MRS", {}, [](Asm& a) { a.mrs(2, 16); }, 3},
        {"MSR", {}, [](Asm& a) { a.msr(16, 5); }, 3},
        {"DSB", {}, [](Asm& a) { a.dsb(); }, 3},
        {"DMB", {}, [](Asm& a) { a.h(0xF3BF).h(0x8F5F); }, 3},
        {"ISB", {}, [](Asm& a) { a.isb(); }, 3},
        {"CPSID", {}, [](Asm& a) { a.cpsid(); }, 1},
        {"CPSIE", {}, [](Asm& a) { a.cpsie(); }, 1},
        {"NOP", {}, [](Asm& a) { a.nop(); }, 1},
        {"YIELD", {}, [](Asm& a) { a.h(0xBF10); }, 1},
        {"SEV", {}, [](Asm& a) { a.sev(); }, 1},
        {"WFE with the event set", [](Asm& a) { a.sev(); }, [](Asm& a) { a.wfe(); }, 2},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Asm a;
        // Also leaves r5 at 0, which serves as the index register in the LDRSB and LDRSH entries
        // and as the value written by MSR.
        common(a);
        if (c.setup) c.setup(a);
        // Placed after both setups, so their cycles stay out of the measurement.
        a.label("x");
        c.insn(a);
        // The pool follows the BKPT so that execution stops before reaching the literals.
        a.label("end").bkpt(0).pool();
        // Literals naming "t" (a Thumb address) are patched in after layout.
        auto code = a.finish();
        // Runs to "x"; r0 = t | 1 (and the POP's stacked PC) for the cases that branch through it.
        auto prepare = [&] {
            core.setBreakpoints({a.address("x")});
            // run() takes an absolute cycle as its limit, hence the current count plus a margin.
            ASSERT_EQ(core.run(core.cycles() + 10000), StopReason::Breakpoint);
            // The address of "t" isn't known while setup emits code, so r0 is first loaded with 0
            // and given its real value here. These entries are matched by name, so renaming one in
            // the table means changing it here too.
            if (c.name == std::string("MOV PC, Rm") || c.name == std::string("BX") || c.name == std::string("BLX") ||
                c.name == std::string("POP with PC")) {
                core.setReg(0, a.address("t") | 1u);
                // The setup pushed r0 and r1. The POP takes r2 from the stack pointer and the PC
                // from the word above it, so that second word is the one replaced.
                if (c.name == std::string("POP with PC")) core.debugWrite(core.reg(13) + 4, 4, a.address("t") | 1u);
            }
        };
        load(code);
        prepare();
        core.setBreakpoints({});
        // Read at "x" and reused for the full stretch below, so the stepped total includes the
        // measured instruction.
        Cycles before = core.cycles();
        ASSERT_EQ(core.step(), StopReason::Step) << core.fault().what;
        EXPECT_EQ(core.cycles() - before, c.expected);
        EXPECT_FALSE(core.fault().happened) << core.fault().what;
        // r2 is 3 and was compared with 4, so BEQ falls through to the NOP at x + 2.
        if (c.name == std::string("B<cond> not taken")) {
            EXPECT_EQ(core.reg(15), a.address("x") + 2);
        } else if (std::string(c.name).find("PC") != std::string::npos) {
            // Reached by the names containing "PC": MOV PC, ADD PC and POP with PC. It shows that
            // the jump landed, since the cycle count alone would not.
            EXPECT_EQ(core.reg(15), a.address("t"));
        }
        // The rest up to the BKPT, step by step; then the same stretch in a free run (the
        // interpreter's fast loop) must take as long.
        while (core.reg(15) != a.address("end")) ASSERT_EQ(core.step(), StopReason::Step);
        // For the branch not taken this is 1 for BEQ plus 1 for the NOP it falls into, 2 in all.
        // The BKPT is not executed in this pass.
        const Cycles stepped = core.cycles() - before;
        // The first pass changed registers and possibly RAM, so the program is loaded and brought
        // to "x" again.
        load(code);
        prepare();
        core.setBreakpoints({});
        // With no breakpoints set, the BKPT instruction has to end the run, and it does so as a
        // debug stop only while halting debug is on. The stop leaves the PC on the BKPT and adds
        // no cycles.
        core.setDebugHalting(true);
        const Cycles start = core.cycles();
        ASSERT_EQ(core.run(start + 10000), StopReason::Breakpoint);
        EXPECT_EQ(core.reg(15), a.address("end"));
        EXPECT_EQ(core.cycles() - start, stepped);
        // Turned off again because the core is shared with the next entry.
        core.setDebugHalting(false);
    }
}

// A bus access happens one cycle into its instruction; LDM/STM/PUSH/POP access one word a cycle.
TEST_F(Cycles_, BusAccessTimes) {
    Asm a;
    a.ldrConst(4, kPeriph).movs(2, 7).nop();
    // The list 0x0B is r0, r1 and r3, so LDM reads three consecutive words from kPeriph. r4 is not
    // in the list and keeps a valid base until the reads are done.
    a.label("x").ldr(0, 4, 0).str(2, 4, 4).ldm(4, 0x0B).label("end").bkpt(0);
    load(a);
    core.setBreakpoints({a.address("x")});
    ASSERT_EQ(core.run(1000), StopReason::Breakpoint);
    Cycles start = core.cycles();
    core.setBreakpoints({a.address("end")});
    ASSERT_EQ(core.run(1000), StopReason::Breakpoint);
    std::vector<Cycles> times;
    // The code before "x" touches no peripheral, so the log holds just the five accesses made from
    // there on.
    for (const BusEvent& e : bus.log) times.push_back(e.at - start);
    // LDR starts at 0 and reads at 1; STR starts at 2 and writes at 3; LDM starts at 4 and reads
    // at 5, 6 and 7.
    EXPECT_EQ(times, (std::vector<Cycles>{1, 3, 5, 6, 7}));
    EXPECT_EQ(core.cycles() - start, 2u + 2u + 4u);
}

} // namespace
} // namespace coretest
