// Differential test of the instruction semantics: seeded random Thumb programs run on our core
// and on Unicorn (only the oracle), then registers, flags and the RAM sandbox are compared.
//
// The programs keep r7 as the sandbox base (0x20001000) and SP inside the sandbox; loads and
// stores address [r7, #imm], [r7, r6] (r6 set just before), [SP, #imm] and r5 (a copy of r7)
// for LDM/STM. Branching programs add forward B<cond>, B, BL and BX over whole units.
#include "core_fixture.h"

#include <unicorn/unicorn.h>

#include <random>

namespace coretest {
namespace {

constexpr uint32_t kProgram = 0x1000;
constexpr uint32_t kSandbox = 0x20001000;
constexpr uint32_t kSp = 0x20004000;

class Generator {
public:
    explicit Generator(uint32_t seed, bool branching) : rng_(seed), branching_(branching) {}

    std::vector<uint16_t> program(int units) {
        code_.clear();
        spDepth_ = 0;
        for (int i = 0; i < units; ++i) unit();
        // Return SP to where it started, then stop on the final breakpoint.
        if (spDepth_ > 0) addSp(spDepth_);
        return code_;
    }

private:
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    int lowDst() { return static_cast<int>(pick(7)); } // r0-r6
    int low() { return static_cast<int>(pick(8)); }
    void h(uint32_t op) { code_.push_back(static_cast<uint16_t>(op)); }
    uint32_t here() const { return kProgram + 2 * static_cast<uint32_t>(code_.size()); }
    void addSp(int words) { // ADD SP, #words*4 in steps of at most 127 words
        while (words > 0) {
            int w = std::min(words, 127);
            h(0xB000u | static_cast<uint32_t>(w));
            words -= w;
            spDepth_ -= w;
        }
    }

    void unit() { unit(pick(branching_ ? 24 : 20)); }
    // Inside a branch's shadow: no SP change (both paths keep the same stack depth count).
    void straightUnit() {
        uint32_t kind;
        do kind = pick(20);
        while (kind == 14 || kind == 15);
        unit(kind);
    }
    void unit(uint32_t kind) {
        switch (kind) {
        case 0: h(pick(3) << 11 | pick(32) << 6 | low() << 3 | lowDst()); break;         // shift imm
        case 1: h(0x1800u | pick(2) << 9 | low() << 6 | low() << 3 | lowDst()); break;   // add/sub reg
        case 2: h(0x1C00u | pick(2) << 9 | pick(8) << 6 | low() << 3 | lowDst()); break; // add/sub imm3
        case 3: h(0x2000u | pick(4) << 11 | lowDst() << 8 | pick(256)); break;           // imm8 forms
        case 4:
        case 5: { // data processing; shifts by register get interesting amounts
            uint32_t op = pick(16);
            int rm = low();
            if ((op == 2 || op == 3 || op == 4 || op == 7) && pick(2)) {
                static const uint32_t amounts[] = {0, 1, 31, 32, 33, 255, 256, 0x1F, 0x120};
                rm = 6;
                uint32_t amount = amounts[pick(9)];
                if (amount < 256)
                    h(0x2600u | amount); // movs r6, #amount
                else
                    h(0x2601u), h(0x0236u); // movs r6,#1; lsls r6,r6,#8 (256)
            }
            h(0x4000u | op << 6 | static_cast<uint32_t>(rm) << 3 | lowDst());
            break;
        }
        case 6: { // high registers: MOV to r8-r12 and back, ADD, CMP with a high register
            uint32_t hi = 8 + pick(5);
            if (pick(6) == 0) {                              // reading the PC: the instruction's address + 4
                h((pick(2) ? 0x4678u : 0x4478u) | lowDst()); // mov rLo, pc / add rLo, pc
                break;
            }
            switch (pick(4)) {
            case 0: h(0x4600u | (hi & 8) << 4 | low() << 3 | (hi & 7)); break; // mov rHi, rLo
            case 1: h(0x4600u | hi << 3 | lowDst()); break;                    // mov rLo, rHi
            case 2: h(0x4400u | hi << 3 | lowDst()); break;                    // add rLo, rHi
            default: h(0x4500u | hi << 3 | lowDst()); break;                   // cmp rLo, rHi
            }
            break;
        }
        case 7: { // word/halfword/byte load or store, immediate offset from r7
            static const uint32_t forms[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
            uint32_t f = forms[pick(6)];
            int rt = (f & 0x0800) ? lowDst() : low();
            h(f | pick(32) << 6 | 7u << 3 | static_cast<uint32_t>(rt));
            break;
        }
        case 8: { // register offset (all eight forms), r6 = aligned offset
            uint32_t opb = pick(8);
            uint32_t size = opb == 0 || opb == 4 ? 4 : (opb == 1 || opb == 5 || opb == 7) ? 2 : 1;
            h(0x2600u | (pick(256) & ~(size - 1)));
            int rt =
                opb <= 2 ? low() : static_cast<int>(pick(6)); // a load must not overwrite r6 itself... it may: r0-r5
            h(0x5000u | opb << 9 | 6u << 6 | 7u << 3 | static_cast<uint32_t>(rt));
            break;
        }
        case 9: // SP-relative
            if (pick(2))
                h(0x9000u | low() << 8 | pick(256));
            else
                h(0x9800u | lowDst() << 8 | pick(256));
            break;
        case 10: h(0xA000u | lowDst() << 8 | pick(256)); break;            // ADR
        case 11: h(0xA800u | lowDst() << 8 | pick(256)); break;            // ADD Rd, SP, #imm
        case 12: h(0xB200u | pick(4) << 6 | low() << 3 | lowDst()); break; // extends
        case 13: {
            static const uint32_t ops[] = {0, 1, 3};
            h(0xBA00u | ops[pick(3)] << 6 | low() << 3 | lowDst());
            break;
        }
        case 14: { // PUSH, SUB SP
            if (spDepth_ > 200) break;
            if (pick(3) == 0) {
                uint32_t w = 1 + pick(20);
                h(0xB080u | w);
                spDepth_ += static_cast<int>(w);
            } else {
                uint32_t list = 1 + pick(255);
                bool lr = pick(2);
                h(0xB400u | (lr ? 0x100u : 0u) | list);
                spDepth_ += std::popcount(list) + (lr ? 1 : 0);
            }
            break;
        }
        case 15: { // POP (not r7, not PC), ADD SP
            if (spDepth_ <= 0) break;
            if (pick(3) == 0) {
                addSp(std::min(spDepth_, static_cast<int>(1 + pick(20))));
            } else {
                uint32_t list = 1 + pick(127);
                while (std::popcount(list) > spDepth_) list &= list - 1;
                if (!list) break;
                h(0xBC00u | list);
                spDepth_ -= std::popcount(list);
            }
            break;
        }
        case 16: {                     // STM r5!, LDM r5{!} (base copy of r7 plus an aligned offset)
            h(0x463Du);                // mov r5, r7
            h(0x3500u | pick(64) * 4); // adds r5, #k*4
            if (pick(2)) {             // stm r5!, {list}: neither r5 nor r7 in the list
                uint32_t list = (1 + pick(255)) & 0x5Fu;
                h(0xC500u | (list ? list : 1u));
            } else { // ldm r5, {list}: r5 may be in the list (then no writeback), r7 not
                uint32_t list = (1 + pick(255)) & 0x7Fu;
                h(0xCD00u | (list ? list : 1u));
            }
            break;
        }
        case 17: h(0x4340u | low() << 3 | lowDst()); break;                // MULS
        case 18: h(0x4100u | pick(2) << 6 | low() << 3 | lowDst()); break; // ADCS/SBCS again
        case 19: h(0xBF00u); break;
        // branching units
        case 20:
        case 21: { // B<cond> forward over a few units
            size_t at = code_.size();
            h(0);
            uint32_t cond = pick(14);
            int n = 1 + static_cast<int>(pick(3));
            for (int i = 0; i < n; ++i) straightUnit();
            uint32_t skip = static_cast<uint32_t>(code_.size() - at - 1);
            code_[at] = static_cast<uint16_t>(0xD000u | cond << 8 | (skip - 1));
            break;
        }
        case 22: { // B or BL forward
            size_t at = code_.size();
            bool link = pick(2);
            h(0);
            if (link) h(0);
            int n = 1 + static_cast<int>(pick(3));
            for (int i = 0; i < n; ++i) straightUnit();
            uint32_t target = here();
            uint32_t from = kProgram + 2 * static_cast<uint32_t>(at) + 4;
            uint32_t offset = target - from;
            if (!link)
                code_[at] = static_cast<uint16_t>(0xE000u | ((offset / 2) & 0x7FFu));
            else {
                uint32_t imm = offset >> 1;
                code_[at] = static_cast<uint16_t>(0xF000u | ((imm >> 11) & 0x3FFu));
                code_[at + 1] = static_cast<uint16_t>(0xF800u | (imm & 0x7FFu));
            }
            break;
        }
        default: { // ADR r6, target; adds r6, #1; (blx|bx) r6 over a few units to a word-aligned target
            size_t at = code_.size();
            h(0);
            h(0x3601u);
            bool link = pick(2);
            h(link ? 0x47B0u : 0x4730u);
            int n = 1 + static_cast<int>(pick(2));
            for (int i = 0; i < n; ++i) straightUnit();
            if (here() & 2) h(0xBF00u);
            uint32_t pcv = (kProgram + 2 * static_cast<uint32_t>(at) + 4) & ~3u;
            code_[at] = static_cast<uint16_t>(0xA600u | (here() - pcv) / 4);
            break;
        }
        }
    }
    std::mt19937 rng_;
    bool branching_;
    std::vector<uint16_t> code_;
    int spDepth_ = 0;
};

class Unicorn {
public:
    Unicorn() {
        if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
            throw std::runtime_error("uc_open failed");
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
        uc_mem_map(uc_, 0, vboard::core::kFlashSize, UC_PROT_ALL);
        uc_mem_map(uc_, vboard::core::kRamBase, vboard::core::kRamSize, UC_PROT_ALL);
        uc_context_alloc(uc_, &fresh_);
        uc_context_save(uc_, fresh_);
    }
    ~Unicorn() {
        uc_context_free(fresh_);
        uc_close(uc_);
    }
    // The CPU state of a fresh engine: no state carries over from one program to the next.
    // Translated code of the previous program is dropped too.
    void restart() {
        uc_context_restore(uc_, fresh_);
        uc_ctl_remove_cache(uc_, 0, vboard::core::kFlashSize);
    }
    uc_engine* uc_ = nullptr;
    uc_context* fresh_ = nullptr;
};

struct State {
    uint32_t r[16];
    uint32_t nzcv;
    std::vector<uint8_t> ram;
};

class UnicornDiff : public CoreTest {
protected:
    static constexpr int kUcRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

    // Runs `code` from the same start state on both and compares.
    void compare(const std::vector<uint16_t>& code, uint32_t seed) {
        std::mt19937 rng(seed ^ 0x9E3779B9u);
        uint32_t regs[15];
        for (uint32_t& v : regs) v = rng();
        static const uint32_t specials[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80, 0xFFFF8000};
        for (int i = 0; i < 7; ++i)
            if (rng() % 3 == 0) regs[i] = specials[rng() % 7];
        regs[7] = kSandbox;
        regs[13] = kSp;
        uint32_t nzcv = rng() & 0xF0000000u;
        std::vector<uint8_t> flashFill(vboard::core::kFlashSize);
        for (size_t i = 0; i < flashFill.size(); i += 4) {
            uint32_t v = static_cast<uint32_t>(i * 2654435761u);
            std::memcpy(&flashFill[i], &v, 4);
        }
        std::vector<uint8_t> ram(vboard::core::kRamSize);
        for (auto& b : ram) b = static_cast<uint8_t>(rng());
        std::vector<uint16_t> full = code;
        full.push_back(0xBE00u); // bkpt: the end
        uint32_t end = kProgram + 2 * static_cast<uint32_t>(code.size());

        // Ours: even seeds stop on the BKPT (the fast loop), odd ones on a breakpoint at it (the
        // loop of a debugger-controlled run).
        std::memcpy(core.flash(), flashFill.data(), flashFill.size());
        uint32_t vectors[2] = {kSp, kProgram | 1u};
        std::memcpy(core.flash(), vectors, sizeof vectors);
        std::memcpy(core.flash() + kProgram, full.data(), full.size() * 2);
        std::memcpy(core.ram(), ram.data(), ram.size());
        core.reset();
        for (int i = 0; i < 15; ++i) core.setReg(i, regs[i]);
        core.setReg(16, nzcv | 0x01000000u);
        core.setDebugHalting(true);
        core.setBreakpoints(seed % 2 ? std::vector<uint32_t>{end} : std::vector<uint32_t>{});
        StopReason why = core.run(1'000'000);
        ASSERT_EQ(why, StopReason::Breakpoint)
            << "seed " << seed << " pc " << std::hex << core.reg(15) << " " << core.fault().what;
        ASSERT_EQ(core.reg(15), end) << "seed " << seed;

        // Unicorn.
        uc_engine* uc = oracle_.uc_;
        oracle_.restart();
        uc_mem_write(uc, 0, flashFill.data(), flashFill.size());
        uc_mem_write(uc, 0, vectors, sizeof vectors);
        uc_mem_write(uc, kProgram, full.data(), full.size() * 2);
        uc_mem_write(uc, vboard::core::kRamBase, ram.data(), ram.size());
        for (int i = 0; i < 15; ++i) uc_reg_write(uc, kUcRegs[i], &regs[i]);
        uint32_t xpsr = nzcv | 0x01000000u;
        uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
        uc_err err = uc_emu_start(uc, kProgram | 1u, end, 0, 100000);
        uint32_t ucPc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &ucPc);
        ASSERT_EQ(err, UC_ERR_OK) << "seed " << seed << ": " << uc_strerror(err) << " at pc " << std::hex << ucPc
                                  << " after " << trace(code, regs, nzcv, ram, flashFill, end) << "\n"
                                  << listing(code);

        for (int i = 0; i < 15; ++i) {
            uint32_t theirs;
            uc_reg_read(uc, kUcRegs[i], &theirs);
            EXPECT_EQ(core.reg(i), theirs) << "r" << i << " seed " << seed;
        }
        uint32_t theirPsr;
        uc_reg_read(uc, UC_ARM_REG_XPSR, &theirPsr);
        EXPECT_EQ(core.reg(16) & 0xF0000000u, theirPsr & 0xF0000000u) << "flags, seed " << seed;
        std::vector<uint8_t> theirRam(vboard::core::kRamSize);
        uc_mem_read(uc, vboard::core::kRamBase, theirRam.data(), theirRam.size());
        EXPECT_EQ(std::memcmp(core.ram(), theirRam.data(), theirRam.size()), 0) << "RAM, seed " << seed;
        if (HasFailure()) ADD_FAILURE() << "program (seed " << seed << "): " << listing(code);
    }

    // The oracle's last instruction addresses on a rerun, for a failure's message.
    std::string trace(const std::vector<uint16_t>& code, const uint32_t* regs, uint32_t nzcv,
                      const std::vector<uint8_t>& ram, const std::vector<uint8_t>& flashFill, uint32_t end) {
        uc_engine* uc = oracle_.uc_;
        oracle_.restart();
        std::vector<uint16_t> full = code;
        full.push_back(0xE7FEu);
        uint32_t vectors[2] = {kSp, kProgram | 1u};
        uc_mem_write(uc, 0, flashFill.data(), flashFill.size());
        uc_mem_write(uc, 0, vectors, sizeof vectors);
        uc_mem_write(uc, kProgram, full.data(), full.size() * 2);
        uc_mem_write(uc, vboard::core::kRamBase, ram.data(), ram.size());
        for (int i = 0; i < 15; ++i) uc_reg_write(uc, kUcRegs[i], &regs[i]);
        uint32_t xpsr = nzcv | 0x01000000u;
        uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
        std::vector<uint64_t> seen;
        uc_hook hook;
        uc_hook_add(uc, &hook, UC_HOOK_CODE,
                    reinterpret_cast<void*>(+[](uc_engine*, uint64_t address, uint32_t, void* user) {
                        static_cast<std::vector<uint64_t>*>(user)->push_back(address);
                    }),
                    &seen, 1, 0);
        uc_emu_start(uc, kProgram | 1u, end, 0, 100000);
        uc_hook_del(uc, hook);
        std::string text;
        for (size_t i = seen.size() > 12 ? seen.size() - 12 : 0; i < seen.size(); ++i) {
            char t[16];
            std::snprintf(t, sizeof t, "%llx ", static_cast<unsigned long long>(seen[i]));
            text += t;
        }
        return text;
    }

    static std::string listing(const std::vector<uint16_t>& code) {
        std::string text;
        for (uint16_t op : code) {
            char t[8];
            std::snprintf(t, sizeof t, "%04x ", op);
            text += t;
        }
        return text;
    }

    Unicorn oracle_;
};

TEST_F(UnicornDiff, StraightLinePrograms) {
    for (uint32_t seed = 1; seed <= 2500 && !HasFailure(); ++seed) {
        Generator g(seed, false);
        compare(g.program(40), seed);
    }
}

TEST_F(UnicornDiff, BranchingPrograms) {
    for (uint32_t seed = 100001; seed <= 102500 && !HasFailure(); ++seed) {
        Generator g(seed, true);
        compare(g.program(30), seed);
    }
}

} // namespace
} // namespace coretest
