// Fuzz target for the Cortex-M0+ core: the bytes are flash contents (the vector table at 0, then
// code), loaded as an image onto a fresh evaluation board and run for a bounded time, in stretches
// between which a debugger reads and writes memory and registers, sets breakpoints and
// watchpoints, steps and resets, through the GDB server's target. The last bytes of the input
// choose those actions (the very last one counts them). Whatever the instructions, the core runs
// them, takes HardFault or locks up; any crash, sanitizer report, hang or broken promise (checked
// below) is a finding.
#include "fuzz/promise.h"
#include "runner/gdb_core_target.h"
#include "tests/arm_elf_header.h"
#include "vboard/board.h"
#include "vboard/core/core.h"
#include "vboard/core/elf.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"
#include "vboard/image.h"

#include <elf.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vboard;

namespace {

constexpr Cycles kBudget = 20000; // the whole run, in core cycles
constexpr int kMaxStretches = 16;
constexpr Cycles kLongestStep = 64; // more than any instruction or exception entry takes

// A minimal ELF executable whose one segment holds `flash` at address 0.
std::vector<uint8_t> flashElf(const std::vector<uint8_t>& flash) {
    const Elf32_Ehdr eh = armExecutableHeader(0, sizeof(Elf32_Ehdr), 1, 0, 0);
    const uint32_t offset = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
    const auto size = static_cast<uint32_t>(flash.size());
    const Elf32_Phdr ph{PT_LOAD, offset, 0, 0, size, size, PF_R | PF_X, 4};
    std::vector<uint8_t> out(offset + flash.size());
    std::memcpy(out.data(), &eh, sizeof eh);
    std::memcpy(out.data() + sizeof eh, &ph, sizeof ph);
    std::memcpy(out.data() + offset, flash.data(), flash.size());
    return out;
}

// An address a debugger might name: in flash, RAM, the peripheral region or the system space, or
// any at all.
uint32_t debugAddress(FuzzedDataProvider& in) {
    static constexpr uint32_t kBases[] = {core::kFlashBase, core::kRamBase, 0x40000000u,
                                          0x40030000u,      0xE000E000u,    0xE000ED00u};
    if (in.ConsumeBool()) return in.ConsumeIntegral<uint32_t>();
    return kBases[in.ConsumeIntegralInRange<size_t>(0, std::size(kBases) - 1)] +
           in.ConsumeIntegralInRange<uint32_t>(0, 0x20FFF);
}

void debuggerActions(FuzzedDataProvider& in, runner::gdb::CoreTarget& target) {
    const int actions = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < actions; ++i) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            uint8_t buffer[64];
            const uint32_t address = debugAddress(in);
            const size_t length = in.ConsumeIntegralInRange<size_t>(1, sizeof buffer);
            require(target.readMemory(address, buffer, length) <= length, "a read answers no more than asked");
            break;
        }
        case 1: {
            uint8_t buffer[16];
            const uint32_t address = debugAddress(in);
            const size_t length = in.ConsumeIntegralInRange<size_t>(1, sizeof buffer);
            for (size_t b = 0; b < length; ++b) buffer[b] = in.ConsumeIntegral<uint8_t>();
            require(target.writeMemory(address, buffer, length) <= length, "a write takes no more than given");
            break;
        }
        case 2: {
            uint8_t buffer[16];
            (void)target.peek(debugAddress(in), buffer, in.ConsumeIntegralInRange<size_t>(1, sizeof buffer));
            break;
        }
        case 3:
            target.setReg(in.ConsumeIntegralInRange<int>(0, core::Core::kRegisterCount - 1),
                          in.ConsumeIntegral<uint32_t>());
            break;
        case 4: {
            std::vector<uint32_t> breakpoints;
            const int n = in.ConsumeIntegralInRange<int>(0, 3);
            for (int b = 0; b < n; ++b) breakpoints.push_back(in.ConsumeIntegralInRange<uint32_t>(0, 0x3FF));
            target.setBreakpoints(breakpoints);
            break;
        }
        case 5: {
            std::vector<runner::gdb::WatchRange> ranges;
            if (in.ConsumeBool()) {
                const auto kind = static_cast<runner::gdb::WatchKind>(in.ConsumeIntegralInRange<int>(0, 2));
                ranges.push_back({core::kRamBase + in.ConsumeIntegralInRange<uint32_t>(0, core::kRamSize),
                                  in.ConsumeIntegralInRange<uint32_t>(1, 64), kind});
            }
            target.setWatchpoints(ranges);
            break;
        }
        case 6: (void)target.step(); break;
        case 7: target.reset(); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte counts the debugger's choices before it; the flash image is all before them.
    if (size < 2) return 0;
    const size_t choices = std::min<size_t>(data[size - 1], size - 2);
    const size_t flashBytes = size - 1 - choices;
    const std::vector<uint8_t> flash(data, data + flashBytes);
    FuzzedDataProvider in(data + flashBytes, choices);

    EvaluationBoard board;
    ElfImage image(core::ElfFile::parse(flashElf(flash), "flash.elf"), board.board());
    runner::gdb::CoreTarget target(image);
    const bool debugger = in.ConsumeBool();
    target.attach(debugger);
    image.core().setPollSkipping(in.ConsumeBool());

    Cycles left = kBudget;
    try {
        for (int stretch = 0; stretch < kMaxStretches && left > 0; ++stretch) {
            if (debugger) debuggerActions(in, target);
            const Cycles length = std::min<Cycles>(left, in.ConsumeIntegralInRange<Cycles>(1, kBudget));
            const Cycles before = board.board().now();
            image.runUntil({}, length);
            require(image.core().cycles() == board.board().now(), "after a run the core's time is the board's");
            const Cycles ran = board.board().now() - before;
            // A run ends at the first instruction boundary at or after its time.
            require(ran < length + kLongestStep, "a run ends by its time");
            if (image.debugStop() == core::StopReason::None)
                require(ran >= length, "a run without a debugger's stop lasts its time");
            left -= std::max<Cycles>(ran, 1);
            if (image.core().lockedUp()) {
                // (A debugger may write the PC of a locked-up core.)
                require(debugger || image.core().reg(15) == 0xFFFFFFFEu, "a locked-up core's PC reads 0xFFFFFFFE");
                require(!image.failure().empty(), "a lockup is reported");
            }
            if (image.debugStop() != core::StopReason::None) (void)target.step(); // as a client steps over
        }
    } catch (const BusError& e) {
        // The firmware's access to a peripheral offset without a register, in a run or a step:
        // the run ends there, as korvan-board's does.
        require(e.what()[0] != '\0', "a bus fault names its address");
    }
    (void)image.faultReport();
    return 0;
}
