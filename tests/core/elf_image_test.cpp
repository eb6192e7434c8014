// An ELF image on the evaluation board, from small files built by hand: where its run stops for a
// debugger, a debugger's step, a lockup's time, and the end of start-up that the image marks itself.
#include "vboard/core/core.h"
#include "vboard/core/elf.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"

#include "arm_elf_header.h"
#include "core_fixture.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace coretest {
namespace {

using vboard::core::ElfFile;

constexpr char kMainLoopReached[] = "_ZN8platform15mainLoopReachedEv";

// An executable of one segment at 0: a vector table (the stack at the top of RAM, the reset
// handler at kCodeBase, `handlers`, 0 elsewhere), then `code` there; with a symbol table when
// `symbols` names any.
struct TinyImage {
    std::vector<uint16_t> code;
    struct Symbol {
        std::string name;
        uint32_t value;
        uint8_t type;
    };
    std::vector<Symbol> symbols = {};
    std::map<int, uint32_t> handlers = {};

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> flash(kCodeBase + 2 * code.size());
        uint32_t vectors[16] = {kStackTop, kCodeBase | 1u};
        for (const auto& [n, address] : handlers) vectors[n] = address;
        std::memcpy(flash.data(), vectors, sizeof vectors);
        std::memcpy(flash.data() + kCodeBase, code.data(), 2 * code.size());

        std::string strings(1, '\0');
        std::vector<Elf32_Sym> syms(1);
        for (const Symbol& s : symbols) {
            syms.push_back({static_cast<Elf32_Word>(strings.size()), s.value, 2,
                            static_cast<unsigned char>(ELF32_ST_INFO(STB_GLOBAL, s.type)), 0, 1});
            strings += s.name + '\0';
        }
        const size_t flashAt = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
        const size_t symsAt = (flashAt + flash.size() + 3) & ~size_t{3};
        const size_t stringsAt = symsAt + syms.size() * sizeof(Elf32_Sym);
        const size_t sectionsAt = (stringsAt + strings.size() + 3) & ~size_t{3};
        const Elf32_Half sections = symbols.empty() ? 0 : 3;
        std::vector<uint8_t> out(sectionsAt + sections * sizeof(Elf32_Shdr));
        auto put = [&](size_t at, const void* p, size_t n) { std::memcpy(out.data() + at, p, n); };
        const auto sectionsOffset = static_cast<Elf32_Off>(sections == 0 ? 0 : sectionsAt);
        const Elf32_Ehdr eh = armExecutableHeader(kCodeBase | 1u, sizeof(Elf32_Ehdr), 1, sectionsOffset, sections);
        const auto size = static_cast<Elf32_Word>(flash.size());
        const Elf32_Phdr ph{PT_LOAD, static_cast<Elf32_Off>(flashAt), 0, 0, size, size, PF_R | PF_X, 4};
        put(0, &eh, sizeof eh);
        put(sizeof eh, &ph, sizeof ph);
        put(flashAt, flash.data(), flash.size());
        if (sections != 0) {
            put(symsAt, syms.data(), syms.size() * sizeof(Elf32_Sym));
            put(stringsAt, strings.data(), strings.size());
            Elf32_Shdr sh[3]{};
            sh[1] = {0,
                     SHT_SYMTAB,
                     0,
                     0,
                     static_cast<Elf32_Off>(symsAt),
                     static_cast<Elf32_Word>(syms.size() * sizeof(Elf32_Sym)),
                     2,
                     1,
                     4,
                     sizeof(Elf32_Sym)};
            sh[2] = {0, SHT_STRTAB, 0, 0, static_cast<Elf32_Off>(stringsAt), static_cast<Elf32_Word>(strings.size()),
                     0, 0,          1, 0};
            put(sectionsAt, sh, sizeof sh);
        }
        return out;
    }
};

// A board with the image on it, run as the runner runs it.
struct OnTheBoard {
    explicit OnTheBoard(const TinyImage& image) : elf(ElfFile::parse(image.bytes(), "tiny.elf"), board.board()) {}
    vboard::EvaluationBoard board;
    vboard::ElfImage elf;
};

// A counting loop of 200 passes, then a store to RAM and a loop of its own: the stop lies well past
// the run's start, and nothing on the board is due before the end of the run.
struct CountThenStore {
    std::vector<uint16_t> code;
    uint32_t store; // the address of the store
    CountThenStore() {
        Asm a;
        a.ldrConst(1, vboard::core::kRamBase).movs(0, 200).label("loop").subs(0, 1).bne("loop");
        a.label("store").str(0, 1, 0).label("end").b("end");
        code = a.finish();
        store = a.address("store");
    }
};

// Where the core stops for a debugger, the board stands at the core's time: the host sees the
// moment of the stop, and the next run does not count the time before it as its own.
TEST(ElfImageOnTheBoard, ADebuggersStopBringsTheBoardToTheCoresTime) {
    struct Case {
        const char* name;
        bool watch;
    };
    for (const Case c : {Case{"breakpoint", false}, Case{"watchpoint", true}}) {
        SCOPED_TRACE(c.name);
        const CountThenStore program;
        OnTheBoard b(TinyImage{program.code, {}});
        vboard::ElfImage& elf = b.elf;
        elf.core().setDebugHalting(true);
        if (c.watch)
            elf.core().setWatchpoints({{vboard::core::kRamBase, 4, false, true}});
        else
            elf.setBreakpoints({program.store});
        elf.runUntil({}, vboard::milliseconds(1));
        ASSERT_EQ(elf.debugStop(), c.watch ? StopReason::Watchpoint : StopReason::Breakpoint);
        EXPECT_GT(elf.core().cycles(), 400u) << "200 passes of the loop";
        EXPECT_EQ(b.board.board().now(), elf.core().cycles());

        elf.setBreakpoints({});
        elf.core().setWatchpoints({});
        const vboard::Cycles before = b.board.board().now();
        elf.runUntil({}, 100);
        EXPECT_EQ(elf.debugStop(), StopReason::None);
        EXPECT_GE(b.board.board().now() - before, 100u) << "the next run lasts its own time";
        EXPECT_LT(b.board.board().now() - before, 110u);
    }
}

// A run whose time comes during an instruction that then faults ends where the core does: after
// the HardFault's entry, or at a lockup (a second load where nothing answers, in the handler).
// The board and the core then stand at one time; runs of a cycle each meet every such moment (a
// load's bus access, outside RAM, is where a run's time is seen).
TEST(ElfImageOnTheBoard, ARunThatEndsInAFaultLeavesTheBoardAndTheCoreAtOneTime) {
    struct Case {
        const char* name;
        bool lockup;
    };
    for (const Case c : {Case{"HardFault", false}, Case{"lockup", true}}) {
        SCOPED_TRACE(c.name);
        Asm a;
        a.pop(1).label("handler"); // from the top of RAM: a load past its end
        if (c.lockup) a.ldrConst(1, 0x30000000).ldr(1, 1, 0);
        a.label("spin").b("spin");
        OnTheBoard b(TinyImage{a.finish(), {}, {{3, a.address("handler") | 1u}}});
        for (int run = 0; run < 40; ++run) {
            b.elf.runUntil({}, 1);
            ASSERT_EQ(b.board.board().now(), b.elf.core().cycles()) << "after run " << run;
        }
        EXPECT_EQ(b.elf.core().lockedUp(), c.lockup);
        EXPECT_EQ(b.elf.core().exceptionsTaken(3), 1u);
    }
}

// A debugger's step of a sleeping core waits for the next moment something may wake it (here a
// host action's time): the board comes along to that moment, and what was due there has run.
TEST(ElfImageOnTheBoard, AStepOfASleepingCoreTakesTheBoardAlong) {
    Asm a;
    a.label("sleep").wfi().b("sleep");
    OnTheBoard b(TinyImage{a.finish(), {}});
    vboard::ElfImage& elf = b.elf;
    vboard::Cycles actionRanAt = 0;
    b.board.board().at(5000, [&] { actionRanAt = b.board.board().now(); });
    elf.core().setDebugHalting(true);
    elf.runUntil({}, 100);
    ASSERT_LT(b.board.board().now(), 5000u);
    elf.step();
    EXPECT_EQ(elf.core().cycles(), 5000u);
    EXPECT_EQ(b.board.board().now(), 5000u);
    EXPECT_EQ(actionRanAt, 5000u);
}

// A locked-up core executes nothing, but its clock runs on with the board: a reset (a debugger's,
// in non-stop mode while the board ran on) starts the core at the board's time, and its next run
// lasts that run's time, not also the time it was locked up. The image locks up on its first
// start (a flag in RAM, which a reset keeps) and counts passes of a loop in RAM after the next.
TEST(ElfImageOnTheBoard, ALockedUpCoresClockRunsOnWithTheBoard) {
    Asm a;
    a.ldrConst(0, vboard::core::kRamBase).ldr(1, 0, 0).cmp(1, 0).bne("count");
    a.movs(1, 1).str(1, 0, 0).udf(0); // no HardFault vector: lockup
    a.label("count").movs(2, 0).label("pass").adds(2, 1).str(2, 0, 4).b("pass");
    OnTheBoard b(TinyImage{a.finish(), {}});
    vboard::ElfImage& elf = b.elf;
    elf.runUntil({}, 100000);
    ASSERT_TRUE(elf.core().lockedUp());
    EXPECT_EQ(elf.core().cycles(), b.board.board().now());

    elf.systemReset();
    elf.core().reset();
    elf.runUntil({}, 100);
    uint32_t passes;
    std::memcpy(&passes, elf.core().ram() + 4, 4);
    EXPECT_GT(passes, 0u);
    EXPECT_LT(passes, 100u / 4) << "a pass takes at least 4 cycles";
    EXPECT_EQ(elf.core().cycles(), b.board.board().now());
}

// Start-up ends where the image reaches the platform's mainLoopReached: the image's own breakpoint
// there marks it on the board and stops no run, whether the symbol is typed a function (its
// value with the Thumb bit) or not (an assembler's label, the bit set or not).
TEST(ElfImageOnTheBoard, StartUpEndsAtMainLoopReachedWhateverTheSymbolsType) {
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t thumbBit;
    };
    const Case cases[] = {{"function", STT_FUNC, 1}, {"untyped, odd", STT_NOTYPE, 1}, {"untyped, even", STT_NOTYPE, 0}};
    Asm a;
    a.nop().nop().label("mainLoopReached").nop().label("end").b("end");
    const std::vector<uint16_t> code = a.finish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnTheBoard b(TinyImage{code, {{kMainLoopReached, a.address("mainLoopReached") | c.thumbBit, c.type}}});
        EXPECT_FALSE(b.board.board().mainLoopReached());
        b.elf.runUntil({}, 1000);
        EXPECT_EQ(b.elf.debugStop(), StopReason::None);
        EXPECT_TRUE(b.board.board().mainLoopReached());
        EXPECT_GE(b.board.board().now(), 1000u);
    }
}

// A HardFault's report names the function the faulting instruction lies in, and none for an
// instruction just past the end of one.
TEST(ElfImageOnTheBoard, AFaultReportNamesTheFunctionOfTheFaultingInstruction) {
    Asm a;
    a.label("lead").nop().label("trap").udf(1).label("handler").label("spin").b("spin");
    const std::vector<uint16_t> code = a.finish();
    struct Case {
        const char* name;
        std::vector<TinyImage::Symbol> symbols; // of two bytes each
        const char* named;                      // in the report, or nullptr: no function named
    };
    const Case cases[] = {
        {"in a function",
         {{"lead", a.address("lead") | 1u, STT_FUNC}, {"trap", a.address("trap") | 1u, STT_FUNC}},
         "(trap)"},
        {"just past one", {{"lead", a.address("lead") | 1u, STT_FUNC}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnTheBoard b(TinyImage{code, c.symbols, {{3, a.address("handler") | 1u}}});
        b.elf.runUntil({}, 1000);
        const std::string report = b.elf.faultReport();
        EXPECT_EQ(report.rfind("HardFault: undefined instruction", 0), 0u) << report;
        if (c.named)
            EXPECT_NE(report.find(c.named), std::string::npos) << report;
        else
            EXPECT_EQ(report.find('('), std::string::npos) << report;
    }
}

// The host reaches a variable of the image that lies wholly in RAM or flash, up to the last byte
// of either, and none that crosses its end.
TEST(ElfImageOnTheBoard, AVariableIsReachedUpToTheEndOfRamOrFlash) {
    Asm a;
    a.label("spin").b("spin");
    const std::vector<uint16_t> code = a.finish();
    struct Case {
        const char* name;
        uint32_t address; // of a two-byte object
        bool reached;
    };
    const Case cases[] = {
        {"the last halfword of RAM", 0x20007FFE, true},
        {"across the end of RAM", 0x20007FFF, false},
        {"the last halfword of flash", 0x0001FFFE, true},
        {"across the end of flash", 0x0001FFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnTheBoard b(TinyImage{code, {{"v", c.address, STT_OBJECT}}});
        void* p = b.elf.symbol("v");
        if (!c.reached) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        const bool inRam = c.address >= vboard::core::kRamBase;
        vboard::core::Core& core = b.elf.core();
        uint8_t* expected = inRam ? core.ram() + (c.address - vboard::core::kRamBase) : core.flash() + c.address;
        EXPECT_EQ(p, expected);
    }
}

} // namespace
} // namespace coretest
