// The link between a firmware image built for the host and the virtual board that runs it.
//
// The image's platform backend holds one pointer to this table; the board fills it in before the
// image runs (`korvan_platform_attach`). Plain C so that an image loaded as a shared object
// needs nothing of the board's C++ code.
#pragma once

#include <cstdint>

extern "C" {

struct KorvanBusOps {
    void* context;
    uint32_t (*read32)(void* context, uint32_t address);
    void (*write32)(void* context, uint32_t address, uint32_t value);
    // Busy-wait: advances virtual time by `cycles`, taking interrupts while it waits.
    void (*delayCycles)(void* context, uint32_t cycles);
    uint32_t (*getPrimask)(void* context);
    void (*setPrimask)(void* context, uint32_t primask);
    // A barrier or a loop pass: an access point without bus traffic, costing `cycles`.
    void (*accessPoint)(void* context, uint32_t cycles);
    // Start-up is over and main enters its loop (no time passes, no access point).
    void (*mainLoopReached)(void* context);
    // Polls the register at `address` until (value & mask) != expected, as a loop of reads
    // would, and returns the last value read.
    uint32_t (*waitWhile)(void* context, uint32_t address, uint32_t mask, uint32_t expected);
};

// Exported by every host image and by the firmware library that tests link.
void korvan_platform_attach(const KorvanBusOps* ops);
}
