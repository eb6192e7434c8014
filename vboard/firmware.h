// The firmware side of the virtual board: whatever runs the image's code.
//
// Two implementations: `Image` runs a host build of an image (a shared object on a thread of its
// own, every register access a call into the board), `ElfImage` runs the very ELF a user flashes
// on the Cortex-M0+ core. The host side (the runner, the tests, the benchmarks) sees both alike:
// it runs the firmware for a stretch of virtual time or until a condition holds, and reads and
// writes the image's RAM by symbol name in between, as a debug probe does.
#pragma once

#include "vboard/board.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vboard {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Firmware {
public:
    virtual ~Firmware() = default;

    // Where the host reads and writes a variable of the image (nullptr when it has none of that
    // name, or none that the image's memory holds whole), and its size in bytes (0 when unknown).
    virtual void* symbol(const std::string& name) const = 0;
    virtual std::size_t symbolSize(const std::string& name) const = 0;

    // Runs the firmware for `cycles` of virtual time.
    void runFor(Cycles cycles) { runUntil(nullptr, cycles); }
    // Runs the firmware until `condition` holds at an access point or `limit` cycles have passed;
    // returns whether the condition held.
    virtual bool runUntil(const std::function<bool()>& condition, Cycles limit) = 0;

    // True once the firmware can run no further; `failure()` says why.
    virtual bool finished() const = 0;
    virtual const std::string& failure() const = 0;
};

// An ELF file (`.elf`) runs on the core, anything else is taken for a host image.
bool isElfPath(const std::string& path);
std::unique_ptr<Firmware> loadFirmware(const std::string& path, Board& board);

} // namespace vboard
