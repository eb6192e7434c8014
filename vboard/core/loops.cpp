// Exact skipping of busy-wait loops, checked when a backward branch is taken.
//
// - A polling loop: a pass (from one pass of the branch to the next) that reads at most one bus
//   register (one the bus calls pollable), meets no exception, no sync of the bus, no debugger
//   write and no start of a run, changes nothing in memory (its stores, if any, write what is
//   already there: the pushes of the functions it calls) and ends in the state it started from
//   is a fixed point: with the same value read, every further pass does the same. The register
//   keeps its value until the bus's horizon, and no interrupt can come before it, so the core
//   jumps over the whole passes that end by the horizon (and by the run's limit) and tells the
//   bus how many polls it left out. Short loops in flash with a body of register operations and
//   loads (no store, no other branch) are checked at every pass; any other loop only at the
//   passes that made a bus access, so that compute loops pay nothing.
// - A delay loop: NOPs and one `SUBS Rn, Rn, #imm` closed by BHS (or BNE with #1), whose state
//   after k passes is computable.
//
// Either way the run is the one the interpreter would make, only faster.
#include "vboard/core/cpu.h"

#include <algorithm>

namespace vboard::core {

namespace {

enum LoopKind : uint8_t { kNotALoop = 0, kPollLoop = 1, kDelayLoop = 2 };

// What a body instruction may be: 0 not allowed, 1 register-only, 2 load, 3 NOP.
int bodyClass(uint16_t op) {
    switch (op >> 11) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03: // shifts, ADD/SUB register and imm3
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: // MOV/CMP/ADD/SUB imm8
        return 1;
    case 0x08:
        if ((op & 0x0400) == 0) return 1; // data processing
        switch ((op >> 8) & 3u) {
        case 0:
        case 2: { // ADD/MOV high: not to SP or PC
            uint32_t d = ((op >> 4) & 8u) | (op & 7u);
            return d == 13 || d == 15 ? 0 : 1;
        }
        case 1: return ((op >> 3) & 15u) == 15 || (((op >> 4) & 8u) | (op & 7u)) == 15 ? 0 : 1;
        default: return 0; // BX, BLX
        }
    case 0x09: return 2; // LDR literal
    case 0x0A:
    case 0x0B: return ((op >> 9) & 7u) >= 3 ? 2 : 0;
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x13: return 2; // LDR/LDRB/LDRH immediate, LDR SP
    case 0x14:
    case 0x15: return 1; // ADR, ADD Rd, SP
    case 0x16:
    case 0x17:
        if ((op & 0xFF00u) == 0xB200u) return 1;                          // extends
        if ((op & 0xFF00u) == 0xBA00u && ((op >> 6) & 3u) != 2) return 1; // REV
        if (op == 0xBF00u) return 3;                                      // NOP
        return 0;
    default: return 0;
    }
}

struct Sub {
    uint32_t value, n, z, c, v;
};

} // namespace

void Cpu::analyseLoop(LoopEntry& e, uint32_t branch, uint32_t target) {
    e = LoopEntry{};
    e.branch = branch;
    e.kind = kNotALoop;
    if (target > branch || branch > kFlashSize - 2 || branch - target > 30) return;
    uint16_t closing;
    std::memcpy(&closing, flash_.data() + branch, 2);
    uint32_t cond = (closing >> 11) == 0x1Cu ? 14u : (closing >> 8) & 15u;
    e.length = static_cast<uint8_t>((branch - target) / 2 + 1);
    e.cond = static_cast<uint8_t>(cond);
    int nops = 0, subs = 0, other = 0;
    uint32_t subReg = 0, subImm = 0;
    for (uint32_t a = target; a < branch; a += 2) {
        uint16_t op;
        std::memcpy(&op, flash_.data() + a, 2);
        int c = bodyClass(op);
        if (c == 0) return;
        if (c == 3)
            ++nops;
        else if ((op >> 11) == 0x07u && (op & 0xFFu) != 0) { // SUBS Rdn, #imm8
            ++subs;
            subReg = (op >> 8) & 7u;
            subImm = op & 0xFFu;
        } else if ((op & 0xFE00u) == 0x1E00u && ((op >> 3) & 7u) == (op & 7u) && ((op >> 6) & 7u) != 0) {
            ++subs; // SUBS Rd, Rd, #imm3
            subReg = op & 7u;
            subImm = (op >> 6) & 7u;
        } else
            ++other;
    }
    if (other == 0 && subs == 1 && (cond == 2 || (cond == 1 && subImm == 1))) {
        e.kind = kDelayLoop;
        e.counterReg = static_cast<uint8_t>(subReg);
        e.decrement = subImm;
        return;
    }
    e.kind = kPollLoop;
}

void Cpu::backwardBranch(uint32_t branch, uint32_t target) {
    LoopEntry& e = loops_[(branch >> 1) % kLoopCacheSize];
    if (e.branch != branch) analyseLoop(e, branch, target);
    if (e.kind == kDelayLoop)
        delayIteration(e);
    else
        pollIteration(e); // a polling loop, or any loop whose pass made a bus access
    e.visitAccesses = busAccesses_;
}

// From the previous pass of the branch to this one: if the state is the same, nothing in memory
// changed, no exception, no sync, and at most one bus access (a read of a pollable register)
// happened, the stretch is a fixed point and repeats until the horizon.
void Cpu::pollIteration(LoopEntry& e) {
    std::array<uint32_t, kLoopState> state;
    std::memcpy(state.data(), r_, 15 * sizeof(uint32_t));
    state[15] = flags();
    state[16] = primask_;
    state[17] = control_ | (pspActive_ ? 0x100u : 0u);
    state[18] = otherSp_;
    state[19] = eventRegister_ ? 1u : 0u;
    uint64_t accesses = busAccesses_ - e.accesses;
    if (e.havePrevious && exceptionEntries_ == e.entries && syncs_ == e.syncs && memoryChanges_ == e.changes &&
        state == e.state && (accesses == 0 || (accesses == 1 && lastAccessWasRead_))) {
        Cycles period = cycles_ - e.cycles;
        Cycles limit = limit_.load(std::memory_order_relaxed);
        if (limit == kNever && (accesses == 0 || bus_.pollable(lastReadAddress_)) && !canTakeException()) {
            idleLoop_ = true; // nothing can ever end this loop: the run returns Idle
            needAttention();
        } else if (period > 0 && limit > cycles_ && (limit - cycles_) >= period &&
                   (accesses == 0 || bus_.pollable(lastReadAddress_)) && !canTakeException()) {
            uint64_t k = (limit - cycles_) / period;
            cycles_ += k * period;
            instructions_ += k * (instructions_ - e.instructions);
            skippedIterations_ += k;
            if (accesses == 1) bus_.skippedPolls(lastReadAddress_, k);
        }
    }
    e.havePrevious = true;
    e.cycles = cycles_;
    e.instructions = instructions_;
    e.accesses = busAccesses_;
    e.entries = exceptionEntries_;
    e.syncs = syncs_;
    e.changes = memoryChanges_;
    e.state = state;
}

void Cpu::delayIteration(LoopEntry& e) {
    uint32_t x = r_[e.counterReg];
    uint32_t imm = e.decrement;
    uint64_t passes = e.cond == 2 ? x / imm : static_cast<uint32_t>(x - 1u); // further taken passes
    Cycles period = e.length + 1u; // one cycle per instruction, two for the taken branch
    Cycles limit = limit_.load(std::memory_order_relaxed);
    if (passes == 0 || limit <= cycles_) return;
    uint64_t k = std::min<uint64_t>(passes, (limit - cycles_) / period);
    if (k == 0 || canTakeException()) return;
    uint32_t result = x - static_cast<uint32_t>(k) * imm;
    uint32_t before = result + imm;
    uint64_t wide = static_cast<uint64_t>(before) + static_cast<uint32_t>(~imm) + 1u;
    r_[e.counterReg] = result;
    n_ = z_ = result;
    c_ = static_cast<uint32_t>(wide >> 32);
    v_ = ((before ^ imm) & (before ^ result)) >> 31;
    cycles_ += k * period;
    instructions_ += k * e.length;
    skippedIterations_ += k;
}

} // namespace vboard::core
