// The fixed-point routines as the ARM build compiles them, run on the Cortex-M0+ core, against
// the host build's results bit for bit: boundary operands in every pairing and random ones with
// a fixed seed. Each call goes in as the procedure-call standard passes it (operands in R0 and
// R1, the result in R0, a float as its bits) and returns to a breakpoint.
#include "hal/fixed_point.h"
#include "hal/pwm_compare.h"
#include "vboard/core/core.h"
#include "vboard/core/elf.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vboard::Cycles;
namespace core = vboard::core;

// The routines touch nothing outside flash and RAM.
class NoPeripherals : public core::CoreBus {
public:
    bool read(uint32_t, unsigned, Cycles, uint32_t&) override { return false; }
    bool write(uint32_t, unsigned, uint32_t, Cycles) override { return false; }
    Cycles horizon() override { return vboard::kNever; }
    void sync(Cycles) override {}
    uint32_t readyInterrupts() override { return 0; }
    void acknowledgeInterrupt(int) override {}
    bool pollable(uint32_t) override { return false; }
    void skippedPolls(uint32_t, uint64_t) override {}
};

class OnTheCore {
public:
    OnTheCore() : elf_(core::ElfFile::read(std::string(KORVAN_ARM_PROBE_DIR) + "/fixed_point_probe.elf")), core_(bus_) {
        elf_.loadInto(core_);
        core_.reset();
        returnAddress_ = address("probeReturn");
        core_.setBreakpoints({returnAddress_ & ~1u});
    }

    uint32_t address(const std::string& name) const {
        const auto* s = elf_.symbol(name);
        if (s == nullptr) throw std::runtime_error("the probe has no symbol " + name);
        return s->address;
    }

    uint32_t call(uint32_t function, uint32_t a, uint32_t b = 0) {
        core_.setReg(0, a);
        core_.setReg(1, b);
        core_.setReg(13, 0x20008000u);
        core_.setReg(14, returnAddress_ | 1u);
        core_.setReg(15, function & ~1u);
        core_.setReg(16, 0x01000000u); // Thumb state, thread mode
        const auto why = core_.run(vboard::kNever);
        if (why != core::StopReason::Breakpoint) throw std::runtime_error("the call did not return to its breakpoint");
        return core_.reg(0);
    }

private:
    NoPeripherals bus_;
    core::ElfFile elf_;
    core::Core core_;
    uint32_t returnAddress_ = 0;
};

std::vector<int32_t> boundaryOperands() {
    std::vector<int32_t> v{0, 1, 2, 3, 5, 7, 0x100000, 0x180000, 0x300000, 1000 << 13};
    for (int k = 1; k <= 30; ++k) {
        for (int d : {-1, 0, 1}) v.push_back((1 << k) + d);
    }
    const std::size_t positives = v.size();
    for (std::size_t i = 0; i < positives; ++i) v.push_back(-v[i]);
    v.push_back(std::numeric_limits<int32_t>::max());
    v.push_back(std::numeric_limits<int32_t>::min());
    v.push_back(std::numeric_limits<int32_t>::min() + 1);
    return v;
}

struct Routine {
    const char* symbol;
    uint32_t (*host)(int32_t, int32_t);
};

const Routine kRoutines[] = {
    {"_Z8_FX20mpyll", [](int32_t a, int32_t b) { return static_cast<uint32_t>(_FX20mpy(a, b)); }},
    {"_Z8_FX20divll", [](int32_t a, int32_t b) { return static_cast<uint32_t>(_FX20div(a, b)); }},
    {"_Z8_FX13divll", [](int32_t a, int32_t b) { return static_cast<uint32_t>(_FX13div(a, b)); }},
    {"_Z8_FX20toFl", [](int32_t a, int32_t) { return std::bit_cast<uint32_t>(_FX20toF(a)); }},
};

TEST(FixedPointOnTheCore, AgreesBitForBitWithTheHostBuild) {
    OnTheCore arm;
    const auto operands = boundaryOperands();
    std::mt19937_64 rng(20261231);
    for (const Routine& r : kRoutines) {
        const uint32_t fn = arm.address(r.symbol);
        const auto check = [&](int32_t a, int32_t b) {
            const uint32_t got = arm.call(fn, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
            const uint32_t want = r.host(a, b);
            if (got != want) {
                ADD_FAILURE() << r.symbol << "(" << a << ", " << b << "): core 0x" << std::hex << got << ", host 0x"
                              << want;
            }
            return got == want;
        };
        int failures = 0;
        for (int32_t a : operands) {
            for (int32_t b : operands) failures += check(a, b) ? 0 : 1;
            if (failures > 10) return;
        }
        for (int i = 0; i < 20'000 && failures <= 10; ++i) {
            // Uniform bit lengths, so that small, medium and large operands are all common.
            const auto draw = [&] {
                const int bits = static_cast<int>(rng() % 32);
                const auto v = static_cast<int32_t>(rng() & ((uint64_t{1} << bits) - 1));
                return (rng() & 1) ? -v : v;
            };
            failures += check(draw(), draw()) ? 0 : 1;
        }
    }
}

// The duty cycles' compare values as the ARM build computes them (the load's quotient from four
// 16 x 16-bit products where the host multiplies in 64 bits) against the division they replace:
// loads around every power of two, the largest 16-bit ones and random ones, each with every duty.
TEST(PwmCompareOnTheCore, AgreesWithTheDivision) {
    OnTheCore arm;
    const uint32_t fn = arm.address("probeCompareValue");
    std::vector<uint32_t> loads{0, 1, 99, 100, 101, 400, 0xFFFFu, 0xFFFEu, 0xFF9Cu};
    for (int k = 1; k < 16; ++k) {
        for (int d : {-1, 0, 1}) loads.push_back(static_cast<uint32_t>((1 << k) + d));
    }
    std::mt19937 rng(20261231);
    for (int i = 0; i < 100; ++i) loads.push_back(rng() & 0xFFFFu);
    int failures = 0;
    for (const uint32_t load : loads) {
        for (uint32_t duty = 0; duty <= 100 && failures <= 10; ++duty) {
            const uint32_t got = arm.call(fn, load, duty);
            const uint32_t want = load * (100u - duty) / 100u;
            if (got != want) {
                ADD_FAILURE() << "load " << load << ", duty " << duty << ": core " << got << ", division " << want;
                ++failures;
            }
        }
    }
}

} // namespace
