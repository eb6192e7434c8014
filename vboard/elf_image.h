// An ARM image loaded onto the virtual board from its ELF, run by the Cortex-M0+ core.
//
// Loading works as a debugger's: the ELF's loadable segments go to flash (RAM starts at zero,
// as the image's own start-up code expects), the symbol table names the host-visible variables
// at their ARM addresses, and the core starts from reset. The host side reads and writes RAM by
// symbol between stretches of run, as a probe's background access does.
#pragma once

#include "vboard/core/core.h"
#include "vboard/core/elf.h"
#include "vboard/firmware.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

class ElfImage : public Firmware, private core::CoreBus {
public:
    // Loads the ELF at `path` onto `board`, which must be fresh (time 0); throws ImageError.
    ElfImage(const std::string& path, Board& board);
    // The same from an ELF file already read (its name stands for the path in messages).
    ElfImage(core::ElfFile elf, Board& board);
    ~ElfImage() override;
    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;

    void* symbol(const std::string& name) const override;
    std::size_t symbolSize(const std::string& name) const override;
    // The ARM address of a symbol, or 0 when the image has none of that name.
    uint32_t symbolAddress(const std::string& name) const;

    // Also ends early, before the condition and the limit, where the core stops for a debugger
    // (a breakpoint or a watchpoint it was given): `debugStop()` says which.
    bool runUntil(const std::function<bool()>& condition, Cycles limit) override;
    // Why the last run ended early for a debugger (Breakpoint, Watchpoint), None otherwise.
    core::StopReason debugStop() const { return debugStop_; }
    // A debugger's single step of the core (one instruction, or a sleeping core's wait for the
    // next moment something may wake it); the board follows to the core's time.
    core::StopReason step();
    bool finished() const override { return core_.lockedUp(); }
    const std::string& failure() const override { return failure_; }

    core::Core& core() { return core_; }
    const core::Core& core() const { return core_; }
    const core::ElfFile& elf() const { return elf_; }
    const std::string& path() const { return path_; }
    Board& board() { return board_; }

    // Breakpoints of a debugger (the image keeps one of its own until start-up is over).
    void setBreakpoints(std::vector<uint32_t> addresses);
    // A system reset's part outside the core (the debugger's, or the firmware's own request): the
    // board's interrupt controller, and start-up to be finished again.
    void systemReset();

    // The function that holds the core's PC (empty where no symbol covers it).
    std::string functionAt(uint32_t pc) const;
    // What the firmware ended in, if anything: a HardFault, a lockup, or an unexpected exception
    // caught by `Default_Handler`. Empty while it runs as it should.
    std::string faultReport() const;

protected:
    // core::CoreBus (protected: a subclass may watch the core's bus, as bench/core_ramp_benchmark does)
    bool read(uint32_t address, unsigned bytes, Cycles now, uint32_t& value) override;
    bool write(uint32_t address, unsigned bytes, uint32_t value, Cycles now) override;
    bool writable(uint32_t address, unsigned bytes) override { return board_.coreWritable(address, bytes); }
    Cycles horizon() override { return board_.horizon(); }
    void sync(Cycles now) override { board_.syncTo(now); }
    uint32_t readyInterrupts() override { return board_.readyInterrupts(); }
    State state() override { return {board_.horizon(), board_.readyInterrupts()}; }
    void acknowledgeInterrupt(int line) override { board_.coreAcknowledge(line); }
    bool pollable(uint32_t address) override { return board_.corePollable(address); }
    void skippedPolls(uint32_t address, uint64_t count) override;
    void resetRequested(Cycles now) override;
    void exceptionEvent(int exception, bool entering, Cycles now) override;

private:
    Board& board_;
    std::string path_;
    core::ElfFile elf_;
    core::Core core_;
    const std::function<bool()>* condition_ = nullptr;
    bool conditionMet_ = false;
    bool stopped_ = false;
    core::StopReason debugStop_ = core::StopReason::None;
    std::string failure_;
    uint32_t mainLoopEntry_ = 0; // platform::mainLoopReached, where start-up ends
    std::vector<uint32_t> debugBreakpoints_;
    // The board and the core at one time, after the core stopped.
    void meetTheCore();
    // The core stopped at the image's own breakpoint at the end of start-up (which it then
    // removes), and at no debugger's breakpoint: the run goes on.
    bool atMainLoopEntry();
};

} // namespace vboard
