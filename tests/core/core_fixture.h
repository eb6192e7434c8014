// A small Thumb assembler, a bus of the tests' own and a core on it with an image in flash:
// the vector table at 0, code from 0x100, the stack at the top of RAM.
#pragma once

#include "vboard/core/core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace coretest {

using vboard::Cycles;
using vboard::kNever;
using vboard::core::Core;
using vboard::core::CoreBus;
using vboard::core::StopReason;

// Assembles short Thumb programs, places them in a simulated core's flash behind a vector table,
// and runs them against a scripted bus that records what it sees. A test chains Asm calls, and
// finish() turns the recorded label and literal references into opcodes once the layout is known.
// CoreTest::load() then writes vectors and code to flash and resets the core. From there the core
// calls into TestBus, where peripheral accesses and exceptions share one log and timed actions can
// change registers or pending interrupts. load() does not touch the bus, so its log, masks and
// actions carry over between programs in one test.
inline constexpr uint32_t kCodeBase = 0x100;
inline constexpr uint32_t kStackTop = 0x20008000;
inline constexpr uint32_t kPeriph = 0x40000000; // the test bus's registers start here

// Thumb code, halfword by halfword, with forward and backward labels.
class Asm {
public:
    explicit Asm(uint32_t base = kCodeBase) : base_(base) {}

    // Counts from base_, so labels match the core's addresses only if the code is loaded at that
    // base; CoreTest::load() copies to kCodeBase, the default here.
    uint32_t here() const { return base_ + 2 * static_cast<uint32_t>(code.size()); }
    Asm& h(uint16_t halfword) {
        code.push_back(halfword);
        return *this;
    }
    Asm& label(const std::string& name) {
        // The address is fixed at this moment, so align4() has to come before the label it aligns.
        // Using a name again moves the label, and finish() resolves every reference to the last
        // position.
        labels_[name] = here();
        return *this;
    }
    uint32_t address(const std::string& name) const { return labels_.at(name); }

    // Registers are low (0-7) unless named otherwise.
    Asm& movs(int rd, int imm) { return h(static_cast<uint16_t>(0x2000 | rd << 8 | imm)); }
    // The encoders OR operands in without masking, so callers keep them in range: 0-255 for these
    // immediates, 0-31 for a shift count. A larger value would spill into the neighbouring field
    // and encode something else.
    Asm& cmp(int rn, int imm) { return h(static_cast<uint16_t>(0x2800 | rn << 8 | imm)); }
    Asm& adds(int rd, int imm) { return h(static_cast<uint16_t>(0x3000 | rd << 8 | imm)); }
    Asm& subs(int rd, int imm) { return h(static_cast<uint16_t>(0x3800 | rd << 8 | imm)); }
    Asm& lsls(int rd, int rm, int imm) { return h(static_cast<uint16_t>(imm << 6 | rm << 3 | rd)); }
    Asm& alu(int op, int rdn, int rm) { return h(static_cast<uint16_t>(0x4000 | op << 6 | rm << 3 | rdn)); }
    Asm& tst(int rn, int rm) { return alu(8, rn, rm); }
    Asm& muls(int rdn, int rm) { return alu(13, rdn, rm); }
    // Either register may be 0-15. Bit 3 of rd sits apart from its low bits, in bit 7: mov(8, 2)
    // gives 0x4600 | 0x80 | 0x10 = 0x4690.
    Asm& mov(int rd, int rm) { return h(static_cast<uint16_t>(0x4600 | (rd & 8) << 4 | rm << 3 | (rd & 7))); }
    // imm is a byte offset but the field counts words, so it must be a multiple of 4 up to 124:
    // ldr(2, 1, 4) stores 1 and gives 0x684A. The halfword forms below divide by 2 instead.
    Asm& ldr(int rt, int rn, int imm) { return h(static_cast<uint16_t>(0x6800 | (imm / 4) << 6 | rn << 3 | rt)); }
    Asm& str(int rt, int rn, int imm) { return h(static_cast<uint16_t>(0x6000 | (imm / 4) << 6 | rn << 3 | rt)); }
    Asm& ldrh(int rt, int rn, int imm) { return h(static_cast<uint16_t>(0x8800 | (imm / 2) << 6 | rn << 3 | rt)); }
    Asm& strh(int rt, int rn, int imm) { return h(static_cast<uint16_t>(0x8000 | (imm / 2) << 6 | rn << 3 | rt)); }
    Asm& ldrb(int rt, int rn, int imm) { return h(static_cast<uint16_t>(0x7800 | imm << 6 | rn << 3 | rt)); }
    // Bit n of list selects register n, so 0x1C means r2, r3 and r4. stm, push and pop read their
    // lists the same way.
    Asm& ldm(int rn, int list) { return h(static_cast<uint16_t>(0xC800 | rn << 8 | list)); }
    Asm& stm(int rn, int list) { return h(static_cast<uint16_t>(0xC000 | rn << 8 | list)); }
    Asm& push(int list, bool lr = false) { return h(static_cast<uint16_t>(0xB400 | (lr ? 0x100 : 0) | list)); }
    Asm& pop(int list, bool pc = false) { return h(static_cast<uint16_t>(0xBC00 | (pc ? 0x100 : 0) | list)); }
    Asm& bx(int rm) { return h(static_cast<uint16_t>(0x4700 | rm << 3)); }
    Asm& blx(int rm) { return h(static_cast<uint16_t>(0x4780 | rm << 3)); }
    Asm& nop() { return h(0xBF00); }
    Asm& wfi() { return h(0xBF30); }
    Asm& wfe() { return h(0xBF20); }
    Asm& sev() { return h(0xBF40); }
    Asm& cpsie() { return h(0xB662); }
    Asm& cpsid() { return h(0xB672); }
    Asm& svc(int imm) { return h(static_cast<uint16_t>(0xDF00 | imm)); }
    Asm& bkpt(int imm) { return h(static_cast<uint16_t>(0xBE00 | imm)); }
    Asm& udf(int imm) { return h(static_cast<uint16_t>(0xDE00 | imm)); }
    Asm& dsb() { return h(0xF3BF).h(0x8F4F); }
    Asm& isb() { return h(0xF3BF).h(0x8F6F); }
    Asm& msr(int sysm, int rn) { return h(static_cast<uint16_t>(0xF380 | rn)).h(static_cast<uint16_t>(0x8800 | sysm)); }
    Asm& mrs(int rd, int sysm) { return h(0xF3EF).h(static_cast<uint16_t>(0x8000 | rd << 8 | sysm)); }
    // LDR Rt, =value: a literal placed by `pool()`.
    Asm& ldrConst(int rt, uint32_t value) {
        // The index is taken before h() appends the placeholder, so it names the very halfword
        // that finish() overwrites. Equal values are not merged; each call gets its own pool word.
        fixups_.push_back({code.size(), Fixup::Literal, "", value, rt});
        return h(0);
    }
    Asm& b(const std::string& target) { return branch(target, Fixup::B, 0); }
    Asm& bcond(int cond, const std::string& target) { return branch(target, Fixup::Bcond, cond); }
    Asm& beq(const std::string& t) { return bcond(0, t); }
    Asm& bne(const std::string& t) { return bcond(1, t); }
    Asm& bl(const std::string& target) {
        // BL is two halfwords long: branch() emits the first and the h(0) below reserves the
        // second, which finish() reaches as index + 1.
        branch(target, Fixup::Bl, 0);
        return h(0);
    }
    // Literal pool (word-aligned), after the code that uses it.
    Asm& pool() {
        // Literal loads address whole words, hence the padding. The pool is data, so the code
        // before it must end in a branch or a stop such as bkpt, or the core would execute the
        // literals.
        if (here() & 2) nop();
        for (Fixup& f : fixups_) {
            // poolAt is 0 until a literal is placed. A later call, including the one in finish(),
            // therefore adds only the literals recorded since.
            if (f.kind != Fixup::Literal || f.poolAt) continue;
            f.poolAt = here();
            // Low half first, as little-endian memory needs: 0x20000100 becomes 0x0100, 0x2000.
            h(static_cast<uint16_t>(f.value)).h(static_cast<uint16_t>(f.value >> 16));
        }
        return *this;
    }
    Asm& align4() {
        if (here() & 2) nop();
        return *this;
    }

    // Resolves the labels and literals; the code's halfwords.
    std::vector<uint16_t> finish() {
        // Has to run before the loop, which reads poolAt and holds references into code that
        // growth would invalidate. It only appends, so label addresses taken earlier stay valid.
        pool();
        for (const Fixup& f : fixups_) {
            uint32_t at = base_ + 2 * static_cast<uint32_t>(f.index);
            uint16_t& op = code[f.index];
            if (f.kind == Fixup::Literal) {
                // The core adds the offset to the PC (instruction + 4) rounded down to a word. A
                // load at 0x102 with its literal at 0x108 gives 0x108 - 0x104 = 4, encoded as 1;
                // the field reaches 1020 bytes forward.
                uint32_t offset = f.poolAt - ((at + 4) & ~3u);
                op = static_cast<uint16_t>(0x4800 | f.reg << 8 | offset / 4);
                continue;
            }
            // Branches count from the instruction's address plus 4. A label that was never placed
            // makes at() throw std::out_of_range.
            int32_t offset = static_cast<int32_t>(labels_.at(f.label)) - static_cast<int32_t>(at + 4);
            // A branch to itself has offset -4, which halves to -2 and masks to 0x7FE, giving
            // 0xE7FE.
            if (f.kind == Fixup::B)
                op = static_cast<uint16_t>(0xE000 | ((offset / 2) & 0x7FF));
            else if (f.kind == Fixup::Bcond)
                op = static_cast<uint16_t>(0xD000 | f.reg << 8 | ((offset / 2) & 0xFF));
            else {
                uint32_t imm = static_cast<uint32_t>(offset) >> 1;
                uint32_t s = (imm >> 23) & 1u, i1 = (imm >> 22) & 1u, i2 = (imm >> 21) & 1u;
                // The encoding stores the two bits below the sign inverted and XORed with it. A
                // short forward call has s, i1 and i2 all 0, so j1 and j2 are 1: an offset of 2
                // yields 0xF000, 0xF801.
                uint32_t j1 = (~i1 ^ s) & 1u, j2 = (~i2 ^ s) & 1u;
                op = static_cast<uint16_t>(0xF000 | s << 10 | ((imm >> 11) & 0x3FF));
                code[f.index + 1] = static_cast<uint16_t>(0xD000 | j1 << 13 | j2 << 11 | (imm & 0x7FF));
            }
        }
        return code;
    }

    std::vector<uint16_t> code;

private:
    struct Fixup {
        size_t index;
        enum Kind { Literal, B, Bcond, Bl } kind;
        std::string label;
        uint32_t value;
        // The target register for a Literal, the condition number for a Bcond, 0 for the other
        // kinds.
        int reg;
        uint32_t poolAt = 0;
    };
    Asm& branch(const std::string& target, Fixup::Kind kind, int cond) {
        fixups_.push_back({code.size(), kind, target, 0, cond});
        return h(0);
    }
    uint32_t base_;
    std::map<std::string, uint32_t> labels_;
    std::vector<Fixup> fixups_;
};

// One access or event as the bus saw it.
struct BusEvent {
    enum Kind { Read, Write, Enter, Return, Skipped } kind;
    uint32_t address; // exception number for Enter/Return
    uint32_t value;
    Cycles at;
    // The time is compared too, so equal logs mean the same accesses at the same cycles.
    bool operator==(const BusEvent&) const = default;
};

// Registers from kPeriph (any address answers), four interrupt lines with enable and pending
// bits at the NVIC's addresses, actions at chosen times.
class TestBus : public CoreBus {
public:
    bool read(uint32_t address, unsigned bytes, Cycles now, uint32_t& value) override {
        // Answered before the logging below, so interrupt controller accesses never appear in the
        // log or reach the hooks. The set and clear registers both read back the current mask.
        if (address >= 0xE000E100u && address < 0xE000E400u) {
            value = address == 0xE000E100u || address == 0xE000E180u   ? enabled
                    : address == 0xE000E200u || address == 0xE000E280u ? pending
                                                                       : 0;
            return true;
        }
        if (address < kPeriph || address >= kPeriph + 0x1000) return false;
        // Fetched before onRead runs, so a hook that changes this register affects the next read,
        // not this one. A register never written reads as 0.
        value = regs[address];
        (void)bytes;
        log.push_back({BusEvent::Read, address, value, now});
        if (onRead) onRead(address, now);
        return true;
    }
    bool write(uint32_t address, unsigned bytes, uint32_t value, Cycles now) override {
        (void)bytes;
        switch (address) {
        case 0xE000E100u: enabled |= value; return true;
        case 0xE000E180u: enabled &= ~value; return true;
        case 0xE000E200u: pending |= value; return true;
        case 0xE000E280u: pending &= ~value; return true;
        default: break;
        }
        if (address < kPeriph || address >= kPeriph + 0x1000) return false;
        // The whole value is stored under the exact address whatever the access width, and before
        // onWrite runs, so the hook sees the new contents.
        regs[address] = value;
        log.push_back({BusEvent::Write, address, value, now});
        if (onWrite) onWrite(address, now);
        return true;
    }
    Cycles horizon() override { return actions.empty() ? kNever : actions.begin()->first; }
    void sync(Cycles now) override {
        syncs.push_back(now);
        while (!actions.empty() && actions.begin()->first <= now) {
            // Copied out and erased before the call, so an action may schedule others through
            // at(); one that is already due runs in this same loop.
            auto action = actions.begin()->second;
            actions.erase(actions.begin());
            action();
        }
    }
    uint32_t readyInterrupts() override { return pending & enabled; }
    // Drops only the pending bit; the line stays enabled and can be raised again.
    void acknowledgeInterrupt(int line) override { pending &= ~(1u << line); }
    bool pollable(uint32_t address) override { return pollables.count(address) != 0; }
    void skippedPolls(uint32_t address, uint64_t count) override {
        skipped += count;
        // The log keeps the low 32 bits of the count and a time of 0, so these entries don't
        // follow the time order of the rest.
        log.push_back({BusEvent::Skipped, address, static_cast<uint32_t>(count), 0});
    }
    void exceptionEvent(int exception, bool entering, Cycles now) override {
        log.push_back({entering ? BusEvent::Enter : BusEvent::Return, static_cast<uint32_t>(exception), 0, now});
    }

    void resetRequested(Cycles) override { ++resets; }

    // Actions set for the same cycle run in the order they were added, as a multimap keeps equal
    // keys in insertion order.
    void at(Cycles when, std::function<void()> action) { actions.emplace(when, std::move(action)); }

    std::map<uint32_t, uint32_t> regs;
    uint32_t enabled = 0, pending = 0;
    std::multimap<Cycles, std::function<void()>> actions;
    std::set<uint32_t> pollables;
    std::vector<BusEvent> log;
    std::vector<Cycles> syncs;
    std::function<void(uint32_t, Cycles)> onRead;
    std::function<void(uint32_t, Cycles)> onWrite;
    uint64_t skipped = 0;
    int resets = 0;
};

// A core on a TestBus; `load` puts a vector table (`handlers[n]`; a missing handler's vector is 0,
// which faults when taken) and the code in flash and resets.
class CoreTest : public ::testing::Test {
protected:
    void load(const std::vector<uint16_t>& code, std::map<int, uint32_t> handlers = {}, uint32_t sp = kStackTop) {
        std::memset(core.flash(), 0, vboard::core::kFlashSize);
        uint32_t words[48];
        words[0] = sp;
        // 16 system entries and 32 interrupts, so interrupt line n is handler 16 + n. The table is
        // 192 bytes and ends at 0xC0, below the code at 0x100.
        for (int n = 1; n < 48; ++n) {
            auto it = handlers.find(n);
            words[n] = it != handlers.end() ? it->second : (n == 1 ? kCodeBase | 1u : 0u); // 0: no handler, faults
        }
        std::memcpy(core.flash(), words, sizeof words);
        std::memcpy(core.flash() + kCodeBase, code.data(), code.size() * 2);
        core.reset();
    }
    // Code and handlers from one Asm: the reset handler is at its start; `handlers` name labels.
    void load(Asm& a, const std::map<int, std::string>& handlers = {}, uint32_t sp = kStackTop) {
        std::map<int, uint32_t> h;
        // Bit 0 marks the target as Thumb code; a vector without it faults when taken.
        for (auto& [n, name] : handlers) h[n] = a.address(name) | 1u;
        auto code = a.finish();
        load(code, h, sp);
    }
    uint32_t ram32(uint32_t address) {
        uint32_t v;
        std::memcpy(&v, core.ram() + (address - vboard::core::kRamBase), 4);
        return v;
    }

    TestBus bus;
    // Declared after bus because it is built on a reference to it; members are constructed in
    // declaration order and destroyed in reverse.
    Core core{bus};
};

} // namespace coretest
