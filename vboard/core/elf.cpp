/*
 * Turns an ELF executable into load segments, an entry point and named symbols, and copies the
 * segments into a core's memory. Reading gathers the whole file and hands it to the parser, which
 * can also be given bytes directly. The parser throws ElfError at the first fault, so a caller
 * never gets a half-filled result. Loading does no checks of its own: it relies on the parser
 * having placed every segment wholly inside flash or RAM.
 */
#include "vboard/core/elf.h"

#include "vboard/core/core.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace vboard::core {

namespace {

// Holds references only, so the bytes and the name must outlive it; parse keeps it as a local over
// its own parameters.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void fail(const std::string& what) const { throw ElfError(name_ + ": " + what); }

    // A struct at `offset`, or an error naming `what` when the file is too short for it.
    template <typename T>
    T at(uint64_t offset, const char* what) const {
        // Comparing the offset first keeps the subtraction from wrapping, and no sum is formed
        // that could overflow. In a 100-byte file, a 52-byte struct at offset 60 fails because
        // only 40 bytes remain.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T))
            fail(std::string("truncated file: ") + what + " at offset " + std::to_string(offset) +
                 " lies past its end (" + std::to_string(bytes_.size()) + " bytes)");
        T value;
        // Copied rather than cast, since an offset taken from the file need not be aligned for T.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    void checkRange(uint64_t offset, uint64_t size, const std::string& what) const {
        if (offset > bytes_.size() || bytes_.size() - offset < size)
            fail("truncated file: " + what + " (offset " + std::to_string(offset) + ", " + std::to_string(size) +
                 " bytes) lies past its end (" + std::to_string(bytes_.size()) + " bytes)");
    }

    const std::vector<uint8_t>& bytes_;
    const std::string& name_;
};

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// The 64-bit parameters keep the sums from wrapping: 0xFFFFFFF0 + 0x20 stays 0x100000010 instead
// of becoming 0x10. A range may end exactly at the region's end.
bool inside(uint64_t address, uint64_t size, uint64_t base, uint64_t length) {
    return address >= base && address + size <= base + length;
}

} // namespace

ElfFile ElfFile::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ElfError(path + ": cannot open the file");
    // Read a part at a time, so that a file far too large (or one that grows) is refused before
    // it fills memory.
    std::vector<uint8_t> bytes;
    std::vector<char> part(64 * 1024);
    // The last, short read sets the fail state but still delivers bytes, so gcount keeps the tail.
    // A file of 100000 bytes arrives as 65536 and 34464; the next read gets 0 and ends the loop.
    while (in.read(part.data(), static_cast<std::streamsize>(part.size())) || in.gcount() > 0) {
        bytes.insert(bytes.end(), part.begin(), part.begin() + in.gcount());
        if (bytes.size() > kMaxFileBytes)
            throw ElfError(path + ": larger than " + std::to_string(kMaxFileBytes >> 20) +
                           " MiB, far more than an image for this board holds");
    }
    // End of file and an I/O error both end the loop; only badbit tells them apart.
    if (in.bad()) throw ElfError(path + ": read error");
    return parse(bytes, path);
}

ElfFile ElfFile::parse(const std::vector<uint8_t>& bytes, const std::string& name) {
    Reader r(bytes, name);
    // The size test comes first so that the identification bytes indexed here and below exist.
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        r.fail("not an ELF file (bad magic)");
    if (bytes[EI_CLASS] != ELFCLASS32) r.fail("not a 32-bit ELF file (class " + std::to_string(bytes[EI_CLASS]) + ")");
    if (bytes[EI_DATA] != ELFDATA2LSB) r.fail("not a little-endian ELF file");
    auto header = r.at<Elf32_Ehdr>(0, "the ELF header");
    if (header.e_machine != EM_ARM) r.fail("not an ARM file (machine " + std::to_string(header.e_machine) + ")");
    if (header.e_type != ET_EXEC) r.fail("not an executable (type " + std::to_string(header.e_type) + ")");

    ElfFile file;
    file.name_ = name;
    file.entry_ = header.e_entry;

    if (header.e_phnum == 0) r.fail("no program headers");
    if (header.e_phentsize != sizeof(Elf32_Phdr))
        r.fail("program header size " + std::to_string(header.e_phentsize) + " is not " +
               std::to_string(sizeof(Elf32_Phdr)));
    r.checkRange(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf32_Phdr), "the program headers");
    struct Loaded {
        unsigned index;
        uint32_t size;
    };
    // Accepted segments never overlap, so a new one needs comparing only with its nearest
    // neighbours by address.
    std::map<uint32_t, Loaded> loaded; // the segments so far, by address
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        auto ph = r.at<Elf32_Phdr>(header.e_phoff + uint64_t{i} * sizeof(Elf32_Phdr), "a program header");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        std::string which = "segment " + std::to_string(i);
        // The buffer below has the memory size, so a larger file size would overrun it in the
        // copy. Whatever the file does not supply stays zero.
        if (ph.p_filesz > ph.p_memsz) r.fail(which + ": file size exceeds memory size");
        r.checkRange(ph.p_offset, ph.p_filesz, which);
        if (!inside(ph.p_paddr, ph.p_memsz, kFlashBase, kFlashSize) &&
            !inside(ph.p_paddr, ph.p_memsz, kRamBase, kRamSize))
            r.fail(which + " at " + hex(ph.p_paddr) + " (" + std::to_string(ph.p_memsz) +
                   " bytes) lies outside flash and RAM");
        // Segments that overlap would load the same memory twice, the later over the earlier (and
        // many of them would take many times the memory there is).
        const uint64_t end = uint64_t{ph.p_paddr} + ph.p_memsz;
        // The neighbour at or above the new start overlaps if it begins before the new end, the
        // one below if it reaches past the new start. With 0x100 bytes at 0x1000, a segment at
        // 0x1080 is refused and one at 0x1100 accepted.
        const auto after = loaded.lower_bound(ph.p_paddr);
        auto other = loaded.end();
        if (after != loaded.end() && after->first < end)
            other = after;
        else if (after != loaded.begin() &&
                 std::prev(after)->first + uint64_t{std::prev(after)->second.size} > ph.p_paddr)
            other = std::prev(after);
        if (other != loaded.end())
            r.fail(which + " at " + hex(ph.p_paddr) + " (" + std::to_string(ph.p_memsz) + " bytes) overlaps segment " +
                   std::to_string(other->second.index) + " at " + hex(other->first) + " (" +
                   std::to_string(other->second.size) + " bytes)");
        loaded.emplace(ph.p_paddr, Loaded{i, ph.p_memsz});
        ElfSegment segment{ph.p_paddr, std::vector<uint8_t>(ph.p_memsz, 0)};
        std::memcpy(segment.bytes.data(), bytes.data() + ph.p_offset, ph.p_filesz);
        file.segments_.push_back(std::move(segment));
    }
    if (file.segments_.empty()) r.fail("no loadable segment");

    // The symbol table, if there is one.
    if (header.e_shnum != 0) {
        if (header.e_shentsize != sizeof(Elf32_Shdr))
            r.fail("section header size " + std::to_string(header.e_shentsize) + " is not " +
                   std::to_string(sizeof(Elf32_Shdr)));
        r.checkRange(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf32_Shdr), "the section headers");
        auto section = [&](unsigned i) {
            return r.at<Elf32_Shdr>(header.e_shoff + uint64_t{i} * sizeof(Elf32_Shdr), "a section header");
        };
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            auto sh = section(i);
            if (sh.sh_type != SHT_SYMTAB) continue;
            if (sh.sh_entsize != sizeof(Elf32_Sym))
                r.fail("symbol table entry size is not " + std::to_string(sizeof(Elf32_Sym)));
            r.checkRange(sh.sh_offset, sh.sh_size, "the symbol table");
            // The link is an index taken from the file; it must be in range before it selects a
            // header from the table checked above.
            if (sh.sh_link >= header.e_shnum) r.fail("the symbol table names no string table");
            auto strtab = section(sh.sh_link);
            if (strtab.sh_type != SHT_STRTAB) r.fail("the symbol table's string table is not one");
            r.checkRange(strtab.sh_offset, strtab.sh_size, "the string table");
            const char* const strings = reinterpret_cast<const char*>(bytes.data() + strtab.sh_offset);
            // The names need a copy of their own because `bytes` belongs to the caller, and in
            // read it is a local that dies on return.
            auto kept = std::make_shared<std::vector<char>>(strings, strings + strtab.sh_size);
            // An incomplete entry at the end is ignored: with 16-byte symbols, a 40-byte table
            // yields those at 0 and 16.
            for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
                auto sym = r.at<Elf32_Sym>(sh.sh_offset + off, "a symbol");
                if (sym.st_name == 0) continue;
                if (sym.st_name >= strtab.sh_size) r.fail("a symbol's name lies outside the string table");
                const char* start = kept->data() + sym.st_name;
                size_t room = strtab.sh_size - sym.st_name;
                // The search is bounded by the bytes left in the table, so a length equal to
                // `room` means no terminator was found.
                size_t length = strnlen(start, room);
                if (length == room) r.fail("a symbol's name is not terminated inside the string table");
                ElfSymbol::Type type = ElfSymbol::Type::Other;
                switch (ELF32_ST_TYPE(sym.st_info)) {
                case STT_OBJECT: type = ElfSymbol::Type::Object; break;
                case STT_FUNC: type = ElfSymbol::Type::Function; break;
                case STT_SECTION: type = ElfSymbol::Type::Section; break;
                case STT_FILE: type = ElfSymbol::Type::File; break;
                default: break;
                }
                // Bit 0 of a function's value marks Thumb code, so 0x101 is stored as 0x100. Other
                // symbols keep their value, which may be odd.
                uint32_t address = type == ElfSymbol::Type::Function ? sym.st_value & ~1u : sym.st_value;
                file.symbols_.push_back({std::string_view(start, length), address, sym.st_size, type});
            }
            // Moves the pointer, not the characters, so the views made above stay valid.
            file.strings_ = std::move(kept);
            // Only the first symbol table is used.
            break;
        }
    }
    return file;
}

// A linear scan in file order, so duplicates resolve to the earliest. The result points into this
// object's vector and must not outlive it.
const ElfSymbol* ElfFile::symbol(std::string_view name) const {
    for (const ElfSymbol& s : symbols_)
        if (s.name == name) return &s;
    return nullptr;
}

void ElfFile::loadInto(Core& core) const {
    for (const ElfSegment& s : segments_) {
        // One comparison is enough to choose the memory, because parse admits no segment outside
        // the two regions or across them.
        uint8_t* base =
            s.address >= kRamBase ? core.ram() + (s.address - kRamBase) : core.flash() + (s.address - kFlashBase);
        std::memcpy(base, s.bytes.data(), s.bytes.size());
    }
}

} // namespace vboard::core
