// Fuzz target for loading a user's ELF file as korvan-board does: the bytes are read as an ELF
// file, then loaded as an image onto a fresh evaluation board, its host-visible variables looked
// up and a short stretch of it run on the core. Any crash, sanitizer report, hang, huge
// allocation or broken promise (checked below) is a finding.
#include "fuzz/promise.h"
#include "vboard/board.h"
#include "vboard/core/core.h"
#include "vboard/core/elf.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"
#include "vboard/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vboard;

namespace {

constexpr const char* kName = "user.elf";

bool inside(uint64_t address, uint64_t size, uint64_t base, uint64_t length) {
    return address >= base && address + size <= base + length;
}

bool inMemory(uint64_t address, uint64_t size) {
    return inside(address, size, core::kFlashBase, core::kFlashSize) ||
           inside(address, size, core::kRamBase, core::kRamSize);
}

// A pointer the image hands the host for a variable lies in the core's memory, the whole variable.
void checkVariable(ElfImage& image, const std::string& name) {
    const void* p = image.symbol(name);
    if (p == nullptr) return;
    const auto* at = static_cast<const uint8_t*>(p);
    const uint64_t size = std::max<std::size_t>(image.symbolSize(name), 1);
    const uint8_t* flash = image.core().flash();
    const uint8_t* ram = image.core().ram();
    const bool inFlash = at >= flash && at + size <= flash + core::kFlashSize;
    const bool inRam = at >= ram && at + size <= ram + core::kRamSize;
    require(inFlash || inRam, "a variable the host may reach lies wholly in flash or RAM");
}

void load(core::ElfFile file) {
    uint64_t loaded = 0;
    for (const core::ElfSegment& s : file.segments()) {
        require(!s.bytes.empty(), "a loaded segment has bytes");
        require(inMemory(s.address, s.bytes.size()), "every segment lies in flash or RAM");
        loaded += s.bytes.size();
    }
    require(!file.segments().empty(), "a file that loads has a segment");
    require(loaded <= core::kFlashSize + core::kRamSize, "the segments take no more than flash and RAM");

    const uint32_t entry = file.entry();
    std::vector<std::string> names;
    for (const core::ElfSymbol& s : file.symbols()) {
        if (names.size() == 16) break;
        names.emplace_back(s.name);
    }

    EvaluationBoard board;
    try {
        ElfImage image(std::move(file), board.board());
        for (const char* name : {"gBrushedObj", "gDeviceSpiReg", "_ZN8platform15mainLoopReachedEv"})
            checkVariable(image, name);
        for (const std::string& name : names) checkVariable(image, name);
        (void)image.functionAt(entry);
        try {
            image.runUntil({}, 2000);
            const Cycles now = board.board().now();
            require(now >= 2000 && now < 2000 + 64, "a run lasts its time, to an instruction's end");
        } catch (const BusError& e) {
            require(e.what()[0] != '\0', "a bus fault names its address");
        }
        (void)image.faultReport();
    } catch (const ImageError& e) {
        require(e.what()[0] != '\0', "a refused image says why");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    core::ElfFile file;
    try {
        file = core::ElfFile::parse(bytes, kName);
    } catch (const core::ElfError& e) {
        const std::string message = e.what();
        require(message.rfind(std::string(kName) + ": ", 0) == 0, "the message names the file");
        require(message.size() > std::string(kName).size() + 2, "the message says what is wrong");
        return 0;
    }
    load(std::move(file));
    return 0;
}
