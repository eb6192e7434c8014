// Platform backend for the host build: every access goes to the virtual board.
#include "platform/platform.h"
#include "platform/vboard/bus_abi.h"

#include <cstdio>
#include <cstdlib>

namespace {
const KorvanBusOps* gBus = nullptr;

const KorvanBusOps& bus() {
    if (gBus == nullptr) {
        std::fputs("firmware: register access before the virtual board was attached\n", stderr);
        std::abort();
    }
    return *gBus;
}

// Cycles that a barrier and a RAM-only loop pass stand for on the board (docs/virtual-time.md).
constexpr uint32_t kBarrierCycles = 3;
constexpr uint32_t kLoopPassCycles = 16;
} // namespace

extern "C" __attribute__((visibility("default"))) void korvan_platform_attach(const KorvanBusOps* ops) { gBus = ops; }

namespace platform {

uint32_t readReg(uint32_t address) { return bus().read32(bus().context, address); }

void writeReg(uint32_t address, uint32_t value) { bus().write32(bus().context, address, value); }

uint32_t waitWhile(uint32_t address, uint32_t mask, uint32_t expected) {
    return bus().waitWhile(bus().context, address, mask, expected);
}

uint32_t maskInterrupts() {
    const uint32_t saved = bus().getPrimask(bus().context);
    bus().setPrimask(bus().context, 1);
    return saved;
}

void restoreInterrupts(uint32_t savedMask) { bus().setPrimask(bus().context, savedMask); }

void loopPass() { bus().accessPoint(bus().context, kLoopPassCycles); }

void mainLoopReached() { bus().mainLoopReached(bus().context); }

} // namespace platform

void __DSB() { bus().accessPoint(bus().context, kBarrierCycles); }
void __ISB() { bus().accessPoint(bus().context, kBarrierCycles); }

// The loop subtracts 2, then 4 a pass until a further subtraction would go below zero; it burns
// the cycles it counts, so its cost is 2 + 4 passes.
void HW_Common_delayCycles(uint32_t cycles) {
    const uint32_t afterSetup = cycles - 2u; // callers never pass less than 2
    bus().delayCycles(bus().context, 2u + 4u * (afterSetup / 4u));
}
