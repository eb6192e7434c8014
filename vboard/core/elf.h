// Reader of the images' ELF files: an ARM little-endian ELF32 executable, its loadable
// segments, entry point and symbol table, checked against the board's memory map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::core {

class Core;

// Bad or unusable ELF file; the message names the file and what is wrong.
class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    uint32_t address;           // physical (load) address
    std::vector<uint8_t> bytes; // the file's bytes, zero-filled to the segment's memory size
};

struct ElfSymbol {
    enum class Type : uint8_t { Other, Object, Function, Section, File };
    // In the file's string table, which the ElfFile (and every copy of it) keeps: many symbols
    // may name the same bytes, so a copy each could take far more memory than the file.
    std::string_view name;
    uint32_t address; // a function's without the Thumb bit
    uint32_t size;
    Type type;
};

class ElfFile {
public:
    // The largest file `read` takes: an image with all its debugging information is a few
    // hundred KiB.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    // Reads and checks the file (ElfError on any fault).
    static ElfFile read(const std::string& path);
    // Checks `bytes` as the contents of a file called `name` (for messages).
    static ElfFile parse(const std::vector<uint8_t>& bytes, const std::string& name);

    const std::string& name() const { return name_; }
    uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    // The first symbol of that name, or nullptr.
    const ElfSymbol* symbol(std::string_view name) const;

    // Copies the segments into the core's flash and RAM (no time, no bus traffic).
    void loadInto(Core& core) const;

private:
    std::string name_;
    uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSymbol> symbols_;
    std::shared_ptr<const std::vector<char>> strings_; // the symbols' names
};

} // namespace vboard::core
