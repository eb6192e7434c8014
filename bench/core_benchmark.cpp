// Speed of the Cortex-M0+ core: millions of instructions per wall second on compute code, with
// nothing outside the core (a bus whose horizon is never).
//
//   core_benchmark [harness-elf]
//
// 1. the firmware's _FX20div over 1024 operands, again and again (the cross-compiled harness of
//    the core's tests, tests/core/fixture);
// 2. a straight-line loop of register, load and store instructions in RAM.
#include "vboard/core/core.h"
#include "vboard/core/elf.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using vboard::Cycles;
using vboard::core::Core;

class QuietBus : public vboard::core::CoreBus {
public:
    bool read(uint32_t, unsigned, Cycles, uint32_t& value) override {
        value = 0;
        return false;
    }
    bool write(uint32_t, unsigned, uint32_t, Cycles) override { return false; }
    Cycles horizon() override { return vboard::kNever; }
    void sync(Cycles) override {}
    uint32_t readyInterrupts() override { return 0; }
    void acknowledgeInterrupt(int) override {}
    bool pollable(uint32_t) override { return false; }
    void skippedPolls(uint32_t, uint64_t) override {}
};

void report(const char* what, uint64_t instructions, Cycles cycles, double seconds) {
    std::printf("%-34s %8.1f M instructions/s  %8.1f M cycles/s  (%.2f cycles per instruction)\n", what,
                static_cast<double>(instructions) / seconds / 1e6, static_cast<double>(cycles) / seconds / 1e6,
                static_cast<double>(cycles) / static_cast<double>(instructions));
}

int divisions(const std::string& path) {
    auto elf = vboard::core::ElfFile::read(path);
    QuietBus bus;
    Core core(bus);
    elf.loadInto(core);
    core.reset();
    core.setDebugHalting(true);
    std::mt19937 rng(1);
    uint32_t header[2] = {0, 1024};
    std::memcpy(core.ram(), header, 8);
    for (uint32_t i = 0; i < 1024; ++i) {
        int32_t a = static_cast<int32_t>(rng()) >> (rng() % 16), b = static_cast<int32_t>(rng()) >> (rng() % 20);
        std::memcpy(core.ram() + 8 + 4 * i, &a, 4);
        std::memcpy(core.ram() + 8 + 4096 + 4 * i, &b, 4);
    }
    const uint64_t i0 = core.instructions();
    const Cycles c0 = core.cycles();
    const auto t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 2000; ++pass) {
        if (core.run(vboard::kNever) != vboard::core::StopReason::Breakpoint) {
            std::fprintf(stderr, "core_benchmark: the harness did not stop on its BKPT\n");
            return 1;
        }
        core.setReg(15, core.reg(15) + 2);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report("_FX20div x 1024, 2000 passes", core.instructions() - i0, core.cycles() - c0, s);
    return 0;
}

int straightLine() {
    QuietBus bus;
    Core core(bus);
    // r7 = 0x20000000; loop: 24 ALU/load/store instructions; subs r6, #1; bne loop; bkpt
    const uint16_t code[] = {
        0x4F0E, // ldr r7, [pc, #56]  (the literal below)
        0x4E0F, // ldr r6, [pc, #60]  (the count)
        0x1840, 0x4048, 0x0049, 0x1A8A, 0x4153, 0x683C, 0x6079, 0x18E4, 0x4060, 0x0BC2, // loop body
        0x4362, 0x1C5B, 0xB2D5, 0x68BC, 0x60FA, 0x4321, 0x4013, 0xBA18, 0x1EC9, 0x42A0,
        0x3D07, 0x0852, 0x4388, 0x43C9, 0x3E01, 0xD1E5, // subs r6, #1; bne loop
        0xBE00,                                         // bkpt
        0xBF00, 0x0000, 0x2000,                         // .word 0x20000000
        0x4240, 0x000F,                                 // .word 1000000
    };
    uint32_t vectors[2] = {0x20008000, 0x100 | 1u};
    std::memcpy(core.flash(), vectors, sizeof vectors);
    std::memcpy(core.flash() + 0x100, code, sizeof code);
    core.reset();
    core.setDebugHalting(true);
    const auto t0 = std::chrono::steady_clock::now();
    if (core.run(vboard::kNever) != vboard::core::StopReason::Breakpoint) {
        std::fprintf(stderr, "core_benchmark: the straight-line loop did not end: %s\n", core.fault().what.c_str());
        return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report("straight-line loop, 10^6 passes", core.instructions(), core.cycles(), s);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string elf = argc > 1 ? argv[1] : KORVAN_FX_HARNESS_ELF;
    try {
        int rc = straightLine();
        if (rc != 0) return rc;
        if (elf.empty()) {
            std::printf("_FX20div: no harness ELF (arm-none-eabi-g++ missing)\n");
            return 0;
        }
        return divisions(elf);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "core_benchmark: %s\n", e.what());
        return 1;
    }
}
