// The ARMv6-M exception model: priorities, entry with the 8-word frame, return through
// EXC_RETURN, tail-chaining, late arrival, HardFault and lockup.
#include "vboard/core/cpu.h"

#include <algorithm>
#include <cstdio>

namespace vboard::core {

namespace {

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

inline bool frameInRam(uint32_t frame) {
    uint32_t off = frame - kRamBase;
    return off < kRamSize && kRamSize - off >= 32;
}

} // namespace

// Priority of an exception: -3..-1 for the fixed ones, 0..3 (the two implemented bits) for the
// configurable ones; 4 is "no exception" (thread mode).
int Cpu::priority(int exception) const {
    switch (exception) {
    case kExcReset: return -3;
    case kExcNmi: return -2;
    case kExcHardFault: return -1;
    case kExcSvc: return static_cast<int>(shpr2_ >> 30);
    case kExcPendSv: return static_cast<int>((shpr3_ >> 22) & 3u);
    case kExcSysTick: return static_cast<int>(shpr3_ >> 30);
    default: break;
    }
    if (exception >= kExcIrq0 && exception < kExceptionCount) {
        int line = exception - kExcIrq0;
        return static_cast<int>((ipr_[static_cast<size_t>(line / 4)] >> (8 * (line % 4) + 6)) & 3u);
    }
    return 4;
}

int Cpu::executionPriority(bool withPrimask) const {
    int p = 4;
    for (uint64_t a = active_; a; a &= a - 1) p = std::min(p, priority(std::countr_zero(a)));
    if (withPrimask && primask_ && p > 0) p = 0;
    return p;
}

int Cpu::pendingException() {
    int best = 0, bestPriority = 5;
    auto consider = [&](int e) {
        int p = priority(e);
        if (p < bestPriority) {
            best = e;
            bestPriority = p;
        }
    };
    if (nmiPending_) consider(kExcNmi);
    if (pendSvPending_) consider(kExcPendSv);
    if (sysTickPending_) consider(kExcSysTick);
    for (uint32_t lines = bus_.readyInterrupts(); lines; lines &= lines - 1)
        consider(kExcIrq0 + std::countr_zero(lines));
    return best;
}

bool Cpu::canTakeException() {
    int e = pendingException();
    return e != 0 && priority(e) < executionPriority();
}

bool Cpu::wakeCondition() {
    int e = pendingException();
    if (sleepIsWfe_) {
        if (e != 0 && priority(e) < executionPriority()) return true;
        return (scr_ & 0x10u) && bus_.readyInterrupts() != 0; // SEVONPEND
    }
    return e != 0 && priority(e) < executionPriority(false); // WFI wakes even when PRIMASK masks it
}

// At an instruction boundary: takes the highest pending exception if it preempts. An exception
// that becomes pending during the stacking with a higher priority is taken instead (late arrival).
bool Cpu::takePendingAt(uint32_t returnAddress) {
    int e = pendingException();
    if (e == 0 || priority(e) >= executionPriority()) return false;
    Cycles handlerStart = cycles_ + kEntryCycles;
    if (horizon_ < handlerStart) {
        syncBus(handlerStart - 1);
        int later = pendingException();
        if (later != 0 && priority(later) < priority(e)) e = later;
    }
    enterException(e, returnAddress, kEntryCycles);
    return true;
}

void Cpu::recordFault(const std::string& what, uint32_t pc, const uint32_t* frame) {
    if (fault_.happened) return;
    fault_.happened = true;
    fault_.what = what;
    fault_.pc = pc;
    for (size_t i = 0; i < 8; ++i) fault_.frame[i] = frame ? frame[i] : 0;
}

void Cpu::lockup(const std::string& what) {
    recordFault("lockup: " + what, pc_, nullptr);
    lockedUp_ = true;
    sleeping_ = false;
    pc_ = kLockupPc;
    needAttention();
}

void Cpu::hardFault(const std::string& what, uint32_t faultPc, uint32_t returnAddress) {
    if (active_ & ((1u << kExcNmi) | (1u << kExcHardFault))) {
        lockup(what);
        return;
    }
    uint32_t frame = enterException(kExcHardFault, returnAddress, kEntryCycles);
    if (lockedUp_) return;
    uint32_t words[8];
    std::memcpy(words, ram_.data() + (frame - kRamBase), sizeof words);
    recordFault(what, faultPc, words);
}

// Makes `exception` the active one and jumps to its handler (the frame is already stacked).
bool Cpu::activate(int exception, Cycles cost) {
    uint32_t vectorAddress = vtor_ + 4u * static_cast<uint32_t>(exception);
    uint32_t vector;
    if (vectorAddress <= kFlashSize - 4)
        std::memcpy(&vector, flash_.data() + vectorAddress, 4);
    else if (vectorAddress - kRamBase <= kRamSize - 4)
        std::memcpy(&vector, ram_.data() + (vectorAddress - kRamBase), 4);
    else {
        lockup("vector fetch from " + hex(vectorAddress));
        return false;
    }
    selectStack(false);
    control_ &= ~2u;
    ipsr_ = static_cast<uint32_t>(exception);
    active_ |= uint64_t{1} << exception;
    thumb_ = vector & 1u;
    pc_ = vector & ~1u;
    eventRegister_ = true;
    sleeping_ = false;
    cycles_ += cost;
    ++taken_[static_cast<size_t>(exception)];
    ++exceptionEntries_;
    if (exception == kExcNmi)
        nmiPending_ = false;
    else if (exception == kExcPendSv)
        pendSvPending_ = false;
    else if (exception == kExcSysTick)
        sysTickPending_ = false;
    else if (exception >= kExcIrq0)
        bus_.acknowledgeInterrupt(exception - kExcIrq0);
    bus_.exceptionEvent(exception, true, cycles_);
    needAttention();
    return true;
}

uint32_t Cpu::enterException(int exception, uint32_t returnAddress, Cycles cost) {
    uint32_t sp = r_[13];
    uint32_t frame = (sp - 32u) & ~7u;
    if (!frameInRam(frame)) {
        lockup("exception stacking outside RAM at " + hex(frame));
        return 0;
    }
    uint32_t words[8] = {r_[0], r_[1], r_[2], r_[3], r_[12], r_[14], returnAddress, xpsr() | (((sp >> 2) & 1u) << 9)};
    uint32_t excReturn = ipsr_ != 0 ? 0xFFFFFFF1u : (pspActive_ ? 0xFFFFFFFDu : 0xFFFFFFF9u);
    std::memcpy(ram_.data() + (frame - kRamBase), words, sizeof words);
    setSp(frame);
    r_[14] = excReturn;
    if (!activate(exception, cost)) return 0;
    return frame;
}

void Cpu::exceptionReturn(uint32_t excReturn) {
    uint32_t kind = excReturn & 0xFu;
    int nested = std::popcount(active_);
    bool valid = (excReturn & 0x0FFFFFF0u) == 0x0FFFFFF0u && (kind == 0x1u || kind == 0x9u || kind == 0xDu);
    // Returning to handler mode needs another active exception; returning to thread mode none.
    if (valid && (kind == 0x1u ? nested < 2 : nested != 1)) valid = false;
    if (!valid) {
        hardFault("illegal exception return " + hex(excReturn) + " at " + hex(pc_), pc_, pc_);
        return;
    }
    int returning = static_cast<int>(ipsr_);
    active_ &= ~(uint64_t{1} << returning);
    eventRegister_ = true;
    bus_.exceptionEvent(returning, false, cycles_);

    // Tail-chaining: a pending exception that would preempt the context we return to is
    // entered at once, on the frame already stacked.
    int e = pendingException();
    if (e != 0 && priority(e) < executionPriority()) {
        r_[14] = excReturn;
        activate(e, kTailChainCycles);
        return;
    }

    // Unstacking.
    bool toPsp = kind == 0xDu;
    selectStack(toPsp);
    control_ = toPsp ? (control_ | 2u) : (control_ & ~2u);
    uint32_t frame = r_[13];
    if (!frameInRam(frame)) {
        hardFault("exception unstacking outside RAM at " + hex(frame), pc_, pc_);
        return;
    }
    uint32_t words[8];
    std::memcpy(words, ram_.data() + (frame - kRamBase), sizeof words);
    r_[0] = words[0];
    r_[1] = words[1];
    r_[2] = words[2];
    r_[3] = words[3];
    r_[12] = words[4];
    r_[14] = words[5];
    uint32_t psr = words[7];
    setSp(frame + 32u + (((psr >> 9) & 1u) << 2));
    setFlags(psr);
    ipsr_ = psr & 0x3Fu;
    thumb_ = (psr >> 24) & 1u;
    pc_ = words[6] & ~1u;
    cycles_ += kExitCycles;
    if (kind != 0x1u && (scr_ & 0x2u)) { // SLEEPONEXIT
        sleeping_ = true;
        sleepIsWfe_ = false;
    }
    // The boundary looks again only for what it must do itself (sleep, a cleared Thumb bit):
    // nothing pending preempts the context returned to (the look above), so the lines ready now
    // are the ones it would find it cannot take.
    if (sleeping_ || !thumb_)
        needAttention();
    else
        lookedAtReady_ = bus_.readyInterrupts();
}

} // namespace vboard::core
