// The ELF reader: a real image (the cross-compiled harness) and a table of malformed files.
#include "vboard/core/core.h"
#include "vboard/core/elf.h"

#include "arm_elf_header.h"
#include "core_fixture.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

#include <unistd.h>

// Every allocation of the test program counts, to show what reading a file takes.
namespace {
// This running total only grows, since release subtracts nothing. A test reads it before and after
// a call and takes the difference, which is the number of bytes requested in between, not the peak
// held at one time.
std::atomic<size_t> gAllocatedBytes{0};
// A request for no bytes becomes a request for one, because malloc(0) may return null and a null
// here has to mean failure alone. The total still grows by n, so an empty request adds 0.
[[gnu::noinline]] void* counted(std::size_t n) {
    gAllocatedBytes += n;
    return std::malloc(n == 0 ? 1 : n);
}
[[gnu::noinline]] void release(void* p) { std::free(p); }
} // namespace

// These definitions replace the global operators for the whole program. Memory comes from malloc
// and goes back through free, so the allocating and releasing forms have to be changed together.
// This form turns counted's null into bad_alloc, as callers of plain new never test for null.
void* operator new(std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
// Goes through the single-object form, so an array is counted once and fails with the same
// exception.
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms hand counted's null straight to the caller, who has to test for it.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace coretest {
namespace {

using vboard::core::ElfError;
using vboard::core::ElfFile;
using vboard::core::ElfSymbol;

// A minimal valid executable: one segment of code at 0 (8 bytes), one of 16 zero bytes in RAM
// (file size 0), a symbol table with "gValue" (object) and "main" (function, Thumb bit set).
struct Builder {
    Elf32_Ehdr eh{};
    Elf32_Phdr ph[2]{};
    Elf32_Shdr sh[3]{};
    std::vector<uint8_t> code{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // The explicit length keeps the zero bytes inside the literal, where a plain conversion would
    // stop at the first one and give an empty string. The 13 bytes are 1 + 6 + 1 + 4 + 1, which
    // puts "gValue" at index 1 and "main" at index 8, the values the symbols' st_name fields use.
    std::string strtab = std::string("\0gValue\0main\0", 13);
    Elf32_Sym syms[3]{};

    // Copies the parts to fixed places in a zeroed buffer and takes no position from the headers.
    // A test can therefore put a wrong offset or size into a header field and the rest of the file
    // stays where it was.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(layoutSize());
        auto put = [&](size_t at, const void* p, size_t n) { std::memcpy(out.data() + at, p, n); };
        put(0, &eh, sizeof eh);
        put(kPh, ph, sizeof ph);
        put(kCode, code.data(), code.size());
        put(kSyms, syms, sizeof syms);
        put(kStr, strtab.data(), strtab.size());
        put(kSh, sh, sizeof sh);
        return out;
    }
    // The parts must not overlap: the two program headers end at 0x74, before the code at 0x80;
    // the three symbols fill 0x90 to 0xC0 exactly; the 13 string bytes end at 0xCD, before the
    // section headers at 0xE0. The whole file takes 0x158 (344) bytes. A fourth symbol, or more
    // than 16 bytes of code, would need new offsets.
    static constexpr size_t kPh = sizeof(Elf32_Ehdr), kCode = 0x80, kSyms = 0x90, kStr = 0xC0, kSh = 0xE0;
    size_t layoutSize() const { return kSh + sizeof sh; }

    Builder() {
        // Entry 0x5 is address 4 with the Thumb bit set, the same value as the symbol "main"
        // below.
        eh = armExecutableHeader(0x5, kPh, 2, kSh, 3);
        ph[0] = {PT_LOAD, kCode, 0, 0, 8, 8, PF_R | PF_X, 4};
        // With a file size of 0 and a memory size of 16, no byte comes from the file, so the
        // reader itself has to supply the zeros.
        ph[1] = {PT_LOAD, kCode, 0x20000100, 0x20000100, 0, 16, PF_R | PF_W, 4};
        // Entry 0 of the table stays all zero, the null symbol that ELF reserves.
        syms[1] = {1, 0x20000100, 4, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 2};
        syms[2] = {8, 0x5, 2, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1};
        // The link field, 2, is the index of the section holding the names, sh[2]. The 1 after it
        // is the index of the first symbol that is not local.
        sh[1] = {0, SHT_SYMTAB, 0, 0, kSyms, sizeof syms, 2, 1, 4, sizeof(Elf32_Sym)};
        sh[2] = {0, SHT_STRTAB, 0, 0, kStr, static_cast<Elf32_Word>(strtab.size()), 0, 0, 1, 0};
    }
};

TEST(Elf, ReadsSegmentsEntryAndSymbols) {
    Builder b;
    ElfFile f = ElfFile::parse(b.bytes(), "tiny.elf");
    EXPECT_EQ(f.entry(), 0x5u);
    ASSERT_EQ(f.segments().size(), 2u);
    EXPECT_EQ(f.segments()[0].address, 0u);
    EXPECT_EQ(f.segments()[0].bytes, b.code);
    EXPECT_EQ(f.segments()[1].address, 0x20000100u);
    EXPECT_EQ(f.segments()[1].bytes, std::vector<uint8_t>(16, 0));
    const ElfSymbol* value = f.symbol("gValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->address, 0x20000100u);
    EXPECT_EQ(value->size, 4u);
    EXPECT_EQ(value->type, ElfSymbol::Type::Object);
    const ElfSymbol* main = f.symbol("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->address, 0x4u); // without the Thumb bit
    EXPECT_EQ(main->type, ElfSymbol::Type::Function);
    EXPECT_EQ(f.symbol("missing"), nullptr);

    TestBus bus;
    vboard::core::Core core(bus);
    // Filled with a non-zero pattern first, so that the zeros found afterwards must have been
    // written by loadInto and were not just there from the start.
    std::memset(core.ram() + 0x100, 0xAA, 16);
    f.loadInto(core);
    EXPECT_EQ(std::memcmp(core.flash(), b.code.data(), 8), 0);
    EXPECT_EQ(core.ram()[0x100], 0); // zero-filled to the memory size
    EXPECT_EQ(core.ram()[0x10F], 0);
}

TEST(Elf, MalformedFilesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        // A case uses one of two hooks. Changes to the structs go in before bytes() copies them;
        // cutting the file short or altering a single byte needs the finished buffer.
        std::function<void(Builder&)> onHeaders;            // before the layout
        std::function<void(std::vector<uint8_t>&)> onBytes; // after it
        const char* message;
    };
    // The expected text tells which check refused the file, so the order of checks matters: an
    // empty file reports bad magic, while 30 bytes with the right magic report a truncated header.
    // Some values are chosen to wrap in 32 bits: offset 0xFFFFFFFC plus 8 bytes gives 4, and
    // address 0xFFFFFFF8 plus 16 gives 8, both of which would look in range after a careless
    // addition. Others cross an end by a little: 0x1FFFC plus 8 is 0x20004, four bytes past flash.
    const Case cases[] = {
        {"empty", {}, [](auto& v) { v.clear(); }, "bad magic"},
        {"truncated header", {}, [](auto& v) { v.resize(30); }, "truncated file: the ELF header"},
        {"bad magic", {}, [](auto& v) { v[1] = 'X'; }, "bad magic"},
        {"64-bit", [](Builder& b) { b.eh.e_ident[EI_CLASS] = ELFCLASS64; }, {}, "not a 32-bit ELF file"},
        {"big-endian", [](Builder& b) { b.eh.e_ident[EI_DATA] = ELFDATA2MSB; }, {}, "not a little-endian"},
        {"x86", [](Builder& b) { b.eh.e_machine = EM_386; }, {}, "not an ARM file (machine 3)"},
        {"relocatable", [](Builder& b) { b.eh.e_type = ET_REL; }, {}, "not an executable"},
        {"no program headers", [](Builder& b) { b.eh.e_phnum = 0; }, {}, "no program headers"},
        {"program header size", [](Builder& b) { b.eh.e_phentsize = 20; }, {}, "program header size 20"},
        {"program headers past the end", [](Builder& b) { b.eh.e_phoff = 0xFFFFFFF0u; }, {}, "the program headers"},
        {"segment past the end of the file",
         [](Builder& b) { b.ph[0].p_filesz = b.ph[0].p_memsz = 0x10000; },
         {},
         "truncated file: segment 0"},
        {"segment offset wraps", [](Builder& b) { b.ph[0].p_offset = 0xFFFFFFFCu; }, {}, "truncated file: segment 0"},
        {"file size above memory size", [](Builder& b) { b.ph[0].p_memsz = 4; }, {}, "file size exceeds memory size"},
        {"segment outside memory",
         [](Builder& b) { b.ph[0].p_paddr = 0x10000000; },
         {},
         "segment 0 at 0x10000000 (8 bytes) lies outside flash and RAM"},
        {"segment across the end of flash",
         [](Builder& b) { b.ph[0].p_paddr = 0x1FFFC; },
         {},
         "lies outside flash and RAM"},
        {"segment across the end of RAM", [](Builder& b) { b.ph[1].p_paddr = 0x20007FF8; }, {}, "segment 1"},
        {"segment wraps the address space", [](Builder& b) { b.ph[1].p_paddr = 0xFFFFFFF8u; }, {}, "lies outside"},
        // (Segments over the same memory would also take many times the memory there is.)
        {"a segment over the one before it",
         [](Builder& b) { b.ph[1].p_paddr = 4; },
         {},
         "segment 1 at 0x00000004 (16 bytes) overlaps segment 0 at 0x00000000 (8 bytes)"},
        {"a segment over the one after it",
         [](Builder& b) { b.ph[0].p_paddr = 0x20000108; },
         {},
         "segment 1 at 0x20000100 (16 bytes) overlaps segment 0 at 0x20000108 (8 bytes)"},
        {"no loadable segment",
         [](Builder& b) { b.ph[0].p_type = b.ph[1].p_type = PT_NOTE; },
         {},
         "no loadable segment"},
        {"section headers past the end", [](Builder& b) { b.eh.e_shnum = 200; }, {}, "the section headers"},
        {"symbol table past the end", [](Builder& b) { b.sh[1].sh_size = 0x1000; }, {}, "the symbol table"},
        {"symbol table without strings", [](Builder& b) { b.sh[1].sh_link = 9; }, {}, "names no string table"},
        {"symbol name outside the strings",
         [](Builder& b) { b.syms[1].st_name = 500; },
         {},
         "outside the string table"},
        {"unterminated symbol name", {}, [](auto& v) { v[Builder::kStr + 12] = 'x'; }, "not terminated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case keeps the damage of one from reaching the next.
        Builder b;
        // A hook left as {} is an empty std::function; calling it would throw, so it is tested
        // first.
        if (c.onHeaders) c.onHeaders(b);
        std::vector<uint8_t> bytes = b.bytes();
        if (c.onBytes) c.onBytes(bytes);
        try {
            ElfFile::parse(bytes, "bad.elf");
            ADD_FAILURE() << "accepted";
        } catch (const ElfError& e) {
            std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this demands
            // that the message begin with the name given to parse.
            EXPECT_EQ(what.rfind("bad.elf: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

// What reading a file takes grows with the file, not with how often its symbols name the same
// bytes: many symbols that all name one long string hold no copy of it each.
TEST(Elf, SymbolsThatShareANameTakeNoCopyEach) {
    // One copy of the name for each symbol would take 4000 * 65536 bytes, about 262 million,
    // against a file of 130002 bytes.
    constexpr Elf32_Word kSymbols = 4000, kNameBytes = 64 * 1024;
    Builder b;
    // The new tables are appended to a valid file, whose old symbols and section headers stay in
    // place but are no longer referred to.
    std::vector<uint8_t> file = b.bytes();
    const size_t symsAt = file.size(), stringsAt = symsAt + kSymbols * sizeof(Elf32_Sym);
    const size_t sectionsAt = stringsAt + kNameBytes + 2;
    // The fill character forms the name itself. With a zero byte at each end of the table, index 1
    // starts a string of exactly kNameBytes characters.
    file.resize(sectionsAt + 3 * sizeof(Elf32_Shdr), 'n');
    file[stringsAt] = '\0';
    file[sectionsAt - 1] = '\0';
    // Entry 0 gets the same contents instead of the usual null symbol, and the count asserted
    // below includes it.
    for (size_t i = 0; i < kSymbols; ++i) {
        const Elf32_Sym sym{1, 0x20000000, 4, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 1};
        std::memcpy(file.data() + symsAt + i * sizeof sym, &sym, sizeof sym);
    }
    Elf32_Shdr sh[3]{};
    sh[1] = {0, SHT_SYMTAB,       0, 0, static_cast<Elf32_Off>(symsAt), kSymbols * sizeof(Elf32_Sym), 2, 1,
             4, sizeof(Elf32_Sym)};
    sh[2] = {0, SHT_STRTAB, 0, 0, static_cast<Elf32_Off>(stringsAt), kNameBytes + 2, 0, 0, 1, 0};
    std::memcpy(file.data() + sectionsAt, sh, sizeof sh);
    Elf32_Ehdr eh = b.eh;
    // Only the offset changes: the builder's header already gives three sections, and its segments
    // still lie where they did.
    eh.e_shoff = static_cast<Elf32_Off>(sectionsAt);
    std::memcpy(file.data(), &eh, sizeof eh);

    const size_t before = gAllocatedBytes;
    const ElfFile f = ElfFile::parse(file, "shared.elf");
    const size_t taken = gAllocatedBytes - before;
    ASSERT_EQ(f.symbols().size(), kSymbols);
    EXPECT_EQ(f.symbols().back().name.size(), kNameBytes);
    // The bound is 520008 bytes, which leaves room for the segments, the symbol list and a few
    // copies of the file, but is far below a name for each symbol.
    EXPECT_LT(taken, 4 * file.size()) << "a copy of the name for each symbol takes " << kSymbols * kNameBytes;
}

// Random damage to a valid file: refused with ElfError or read, never a crash (this runs under
// the address sanitizer too).
TEST(Elf, RandomDamageNeverCrashes) {
    const std::vector<uint8_t> good = Builder{}.bytes();
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    int refused = 0;
    for (int n = 0; n < 20000; ++n) {
        std::vector<uint8_t> v = good;
        // Between one and four bytes are overwritten. A position may be drawn twice or get its old
        // value again, so some files stay valid.
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) v[rng() % v.size()] = static_cast<uint8_t>(rng());
        // About one file in eight is also cut to a random length from 0 to 343 bytes.
        if (rng() % 8 == 0) v.resize(rng() % v.size());
        try {
            ElfFile f = ElfFile::parse(v, "x.elf");
            // A damaged memory size in a file that is still accepted must not yield a segment
            // larger than flash.
            for (const auto& s : f.segments()) EXPECT_LE(s.bytes.size(), vboard::core::kFlashSize);
        } catch (const ElfError&) {
            ++refused;
        }
    }
    // Guards the test itself: if nearly every file were accepted, the damage would hardly be
    // reaching the reader's checks.
    EXPECT_GT(refused, 1000);
}

// A file far larger than any image is refused once that much is read, not read whole.
TEST(Elf, AFileFarTooLargeIsAnError) {
    namespace fs = std::filesystem;
    // The process number keeps test programs running at the same time from sharing the file.
    const fs::path path = fs::temp_directory_path() / ("korvan-large-" + std::to_string(::getpid()) + ".elf");
    {
        // The enclosing block closes the stream, and so writes out its buffer, before the file is
        // resized below.
        std::ofstream out(path, std::ios::binary);
        // The file starts with a valid image, so its contents give no other reason to refuse it
        // than its size.
        const std::vector<uint8_t> good = Builder{}.bytes();
        out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    }
    fs::resize_file(path, ElfFile::kMaxFileBytes + 1); // the rest a hole in the file
    try {
        ElfFile::read(path.string());
        ADD_FAILURE() << "accepted";
    } catch (const ElfError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string() + ": larger than 64 MiB"), std::string::npos) << e.what();
    }
    fs::remove(path);
}

TEST(Elf, MissingFileIsAnError) {
    try {
        ElfFile::read("/nonexistent/fw.elf");
        ADD_FAILURE();
    } catch (const ElfError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/fw.elf: cannot open"), std::string::npos);
    }
}

// The cross-compiled harness: its segments and symbols, loaded and run on the core.
TEST(Elf, RealImageLoadsAndRuns) {
    if (std::string(KORVAN_FX_HARNESS_ELF).empty()) GTEST_SKIP() << "no arm-none-eabi-g++: no harness ELF";
    ElfFile f = ElfFile::read(KORVAN_FX_HARNESS_ELF);
    const ElfSymbol* jobSymbol = f.symbol("gJob");
    const ElfSymbol* reset = f.symbol("Reset_Handler");
    ASSERT_NE(jobSymbol, nullptr);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(jobSymbol->type, ElfSymbol::Type::Object);
    EXPECT_EQ(jobSymbol->address, vboard::core::kRamBase);
    // The layout the test relies on further down: two words, then three arrays of 4096 bytes. The
    // operands start at offsets 8 and 4104 and the results at 8200.
    EXPECT_EQ(jobSymbol->size, 8u + 3 * 4096u);
    EXPECT_EQ(reset->type, ElfSymbol::Type::Function);
    EXPECT_EQ(f.entry() & ~1u, reset->address);

    TestBus bus;
    vboard::core::Core core(bus);
    f.loadInto(core);
    core.reset();
    EXPECT_EQ(core.reg(15), reset->address);
    EXPECT_EQ(core.reg(13), 0x20008000u);
    // With debug halting on, a BKPT instruction stops the run with Breakpoint; without it, the
    // same instruction would be a fault.
    core.setDebugHalting(true);
    uint32_t job[2] = {1, 2}; // _FX20mpy of (3, 4) and (5, 6)
    // Written after loadInto, because loading fills the segments' memory and could overwrite the
    // job.
    std::memcpy(core.ram(), job, 8);
    // The numbers have 20 fraction bits. The raw product of 3 << 20 and 4 << 20 is 12 << 40, and
    // dropping 20 bits gives the 12 << 20 expected below.
    int32_t a[2] = {3 << 20, 5 << 20}, b[2] = {4 << 20, 6 << 20};
    std::memcpy(core.ram() + 8, a, 8);
    std::memcpy(core.ram() + 8 + 4096, b, 8);
    ASSERT_EQ(core.run(1'000'000), StopReason::Breakpoint) << core.fault().what;
    int32_t r[2];
    std::memcpy(r, core.ram() + 8 + 2 * 4096, 8);
    EXPECT_EQ(r[0], 12 << 20);
    EXPECT_EQ(r[1], 30 << 20);
}

// The firmware images of the ARM build, when it exists: each one reads, its entry is
// Reset_Handler, the host-visible variables lie in RAM, and it starts on the core (20 ms against a bus whose every
// register reads 0) without a fault.
TEST(Elf, FirmwareImagesOfTheArmBuild) {
    namespace fs = std::filesystem;
    const fs::path dir = KORVAN_ARM_IMAGE_DIR;
    std::vector<fs::path> images;
    // A directory_iterator on a missing directory throws, so the test comes first; the list then
    // stays empty and the test is skipped.
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".elf") images.push_back(entry.path());
    if (images.empty()) GTEST_SKIP() << "no ARM build in " << dir;
    // Accepts accesses from 0x40000000 upwards and refuses those below, so a stray pointer under
    // the peripherals still shows as a fault instead of quietly reading 0.
    struct ZeroBus : TestBus {
        bool read(uint32_t address, unsigned, Cycles, uint32_t& value) override {
            value = 0;
            return address >= 0x40000000u;
        }
        bool write(uint32_t address, unsigned, uint32_t, Cycles) override { return address >= 0x40000000u; }
    };
    for (const fs::path& path : images) {
        SCOPED_TRACE(path.string());
        ElfFile f = ElfFile::read(path.string());
        const ElfSymbol* reset = f.symbol("Reset_Handler");
        ASSERT_NE(reset, nullptr);
        EXPECT_EQ(reset->type, ElfSymbol::Type::Function);
        EXPECT_EQ(reset->address, f.entry() & ~1u);
        for (const char* name : {"gBrushedObj", "gDeviceSpiReg"}) { // in the images that have them
            if (const ElfSymbol* s = f.symbol(name)) {
                EXPECT_EQ(s->type, ElfSymbol::Type::Object) << name;
                EXPECT_GE(s->address, vboard::core::kRamBase) << name;
            }
        }
        // Each image gets its own bus and core, so no memory or fault carries over from the one
        // before.
        ZeroBus bus;
        vboard::core::Core core(bus);
        f.loadInto(core);
        core.reset();
        EXPECT_EQ(core.reg(13), 0x20008000u);
        EXPECT_EQ(core.run(vboard::milliseconds(20)), StopReason::TimeLimit);
        // Reaching the time limit is not enough: an image that faulted and then looped in its
        // HardFault handler would reach it too.
        EXPECT_FALSE(core.fault().happened) << core.fault().what;
        // A core that went to sleep early would also reach the limit without a fault; the count
        // shows that it kept executing.
        EXPECT_GT(core.instructions(), 10000u);
    }
}

} // namespace
} // namespace coretest
