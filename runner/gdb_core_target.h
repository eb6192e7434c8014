// The GDB server's target over the Cortex-M0+ core that runs an ELF image on the board.
//
// Registers are the core's (the numbering is the same). Memory goes through the core's debug
// access: flash, RAM and the system space directly, the peripheral region through the board at
// the present virtual time, so a read of a register with a read side effect has that effect,
// as on a probe; an offset of a peripheral block that holds no register answers nothing. An
// access uses the widest naturally aligned size (word, halfword, byte) that the range allows,
// as a probe does for `x/w` on a register; a narrower read of a peripheral register (they
// answer whole words only) reads the word that holds it. Writes there must be whole words.
#pragma once

#include "runner/gdb_target.h"
#include "vboard/elf_image.h"

#include <functional>
#include <optional>

namespace runner::gdb {

class CoreTarget : public DebugTarget {
public:
    // `flashChanged` is called at the first write of the client's that changes a byte of flash
    // (gdb's `load` of an image other than the one the run started with, say).
    explicit CoreTarget(vboard::ElfImage& image, std::function<void()> flashChanged = {})
        : image_(image), core_(image.core()), flashChanged_(std::move(flashChanged)) {}

    uint32_t reg(int n) const override { return core_.reg(n); }
    void setReg(int n, uint32_t value) override { core_.setReg(n, value); }
    std::size_t readMemory(uint32_t address, uint8_t* out, std::size_t length) override;
    std::size_t writeMemory(uint32_t address, const uint8_t* in, std::size_t length) override;
    bool peek(uint32_t address, uint8_t* out, std::size_t length) override;
    void setBreakpoints(const std::vector<uint32_t>& addresses) override { image_.setBreakpoints(addresses); }
    void setWatchpoints(const std::vector<WatchRange>& ranges) override;
    Stop step() override;
    void reset() override;
    vboard::Cycles now() const override { return core_.cycles(); }
    void attach(bool attached) override { core_.setDebugHalting(attached); }

    // Why the core's last run stopped, in the server's terms (nothing for the end of its time or
    // a stop the run loop asked for).
    std::optional<Stop> stopOf(vboard::core::StopReason reason) const;

private:
    bool debugRead(uint32_t address, unsigned bytes, uint32_t& value);
    bool debugWrite(uint32_t address, unsigned bytes, uint32_t value);

    bool changesFlash(uint32_t address, const uint8_t* in, std::size_t length) const;

    vboard::ElfImage& image_; // keeps a breakpoint of its own beside the client's
    vboard::core::Core& core_;
    std::function<void()> flashChanged_; // emptied once called
};

} // namespace runner::gdb
