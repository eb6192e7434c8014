// The firmware's fixed-point operations compiled for the Cortex-M0+ and run on the core give the
// host build's results bit for bit, over edge values and a large random set.
#include "hal/fixed_point.h"
#include "vboard/core/elf.h"

#include "core_fixture.h"

#include <random>

namespace coretest {
namespace {

TEST(FixedPointOnTheCore, MatchesTheHostBuild) {
    if (std::string(KORVAN_FX_HARNESS_ELF).empty()) GTEST_SKIP() << "no arm-none-eabi-g++: no harness ELF";
    auto elf = vboard::core::ElfFile::read(KORVAN_FX_HARNESS_ELF);
    TestBus bus;
    Core core(bus);
    elf.loadInto(core);
    core.reset();
    core.setDebugHalting(true);

    std::vector<std::pair<int32_t, int32_t>> inputs;
    const int32_t edges[] = {0, 1, -1, 2, -2, 3, 7, 1 << 20, -(1 << 20), 0x7FFFFFFF, INT32_MIN, INT32_MIN + 1,
                             0x40000000, 0x3FFFFFFF, 0x00100001, 12345678, -87654321};
    for (int32_t a : edges)
        for (int32_t b : edges) inputs.push_back({a, b});
    std::mt19937 rng(2024);
    for (int i = 0; i < 60000; ++i) {
        int shiftA = static_cast<int>(rng() % 32), shiftB = static_cast<int>(rng() % 32);
        inputs.push_back({static_cast<int32_t>(rng()) >> shiftA, static_cast<int32_t>(rng()) >> shiftB});
    }

    for (uint32_t op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        int mismatches = 0;
        for (size_t start = 0; start < inputs.size(); start += 1024) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(1024, inputs.size() - start));
            uint32_t header[2] = {op, n};
            std::memcpy(core.ram(), header, 8);
            for (uint32_t i = 0; i < n; ++i) {
                std::memcpy(core.ram() + 8 + 4 * i, &inputs[start + i].first, 4);
                std::memcpy(core.ram() + 8 + 4096 + 4 * i, &inputs[start + i].second, 4);
            }
            ASSERT_EQ(core.run(core.cycles() + 100'000'000), StopReason::Breakpoint) << core.fault().what;
            core.setReg(15, core.reg(15) + 2); // past the BKPT, for the next job
            for (uint32_t i = 0; i < n && mismatches < 10; ++i) {
                auto [a, b] = inputs[start + i];
                int32_t expected = op == 0 ? _FX20div(a, b) : op == 1 ? _FX20mpy(a, b) : _FX13div(a, b);
                int32_t got;
                std::memcpy(&got, core.ram() + 8 + 2 * 4096 + 4 * i, 4);
                if (got != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "op " << op << " (" << a << ", " << b << "): core " << got << ", host " << expected;
                }
            }
        }
    }
}

} // namespace
} // namespace coretest
