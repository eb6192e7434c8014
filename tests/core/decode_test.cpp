// Every 16-bit halfword (and the 32-bit space with a few second halfwords), executed once by
// each of the interpreter's two paths: the fast loop of a free run and the full path of a single
// step. They must leave the same registers, time, instruction count, memory, bus traffic and fault;
// nothing may crash.
#include "core_fixture.h"

namespace coretest {
namespace {

struct Side {
    TestBus bus;
    Core core{bus};
};

void prepare(Side& s, uint16_t first, uint16_t second) {
    uint32_t vectors[2] = {0x20004000, kCodeBase | 1u};
    std::memcpy(s.core.flash(), vectors, sizeof vectors);
    uint16_t code[4] = {first, second, 0xBF00, 0xBF00};
    std::memcpy(s.core.flash() + kCodeBase, code, sizeof code);
    s.core.reset();
    for (int i = 0; i < 8; ++i) s.core.setReg(i, 0x20000200u + 0x24u * static_cast<uint32_t>(i));
    s.core.setReg(5, 0x40000000u); // a bus register base
    s.core.setReg(6, 3);           // small values for shifts and offsets
    for (int i = 8; i < 13; ++i) s.core.setReg(i, 0x20000400u + static_cast<uint32_t>(i));
    s.core.setReg(14, 0x00000181u);
    s.core.setReg(16, 0x61000000u); // Z, C, Thumb
    s.core.setReg(19, first & 1u);  // PRIMASK set for half of the encodings
    s.bus.log.clear();
}

TEST(Decode, EveryEncodingTheSameOnBothPaths) {
    Side fast, full;
    int faults = 0;
    // Second halfwords of a barrier, MSR and MRS of PRIMASK, and BL.
    static const uint16_t seconds[] = {0x8F4F, 0x8810, 0x8510, 0xD000};
    for (uint32_t n = 0; n < 65536 + std::size(seconds) * 6144; ++n) {
        uint16_t first, second;
        if (n < 65536) {
            first = static_cast<uint16_t>(n);
            second = 0xF800;
        } else { // 32-bit encodings: every first halfword 0xE800-0xFFFF with each second halfword
            const uint32_t k = n - 65536;
            first = static_cast<uint16_t>(0xE800u + k % 6144u);
            second = seconds[k / 6144u];
        }
        prepare(fast, first, second);
        prepare(full, first, second);
        const Cycles t0 = fast.core.cycles(), t1 = full.core.cycles();
        const uint64_t i0 = fast.core.instructions(), i1 = full.core.instructions();
        StopReason a = fast.core.run(t0 + 1); // one instruction (or its fault's entry) in the fast loop
        StopReason b = full.core.step();
        ASSERT_TRUE(a == StopReason::TimeLimit || a == StopReason::Lockup) << std::hex << first;
        ASSERT_TRUE(b == StopReason::Step || b == StopReason::Lockup) << std::hex << first;
        for (int r = 0; r < Core::kRegisterCount; ++r)
            ASSERT_EQ(fast.core.reg(r), full.core.reg(r))
                << "register " << r << " after " << std::hex << first << " " << second;
        ASSERT_EQ(fast.core.cycles() - t0, full.core.cycles() - t1) << std::hex << first;
        ASSERT_EQ(fast.core.instructions() - i0, full.core.instructions() - i1) << std::hex << first;
        ASSERT_EQ(fast.core.fault().what, full.core.fault().what) << std::hex << first;
        ASSERT_EQ(fast.bus.log, full.bus.log) << std::hex << first;
        ASSERT_EQ(std::memcmp(fast.core.ram(), full.core.ram(), vboard::core::kRamSize), 0) << std::hex << first;
        faults += fast.core.fault().happened ? 1 : 0;
    }
    // Many encodings fault (UDF, the unallocated space, bus errors), most do not.
    EXPECT_GT(faults, 2000);
    EXPECT_LT(faults, 40000);
}

} // namespace
} // namespace coretest
