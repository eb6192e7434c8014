// The state and the interpreter of the ARMv6-M core (the implementation behind `Core`).
//
// Instruction semantics follow the ARMv6-M Architecture Reference Manual; the cycle counts are the
// Cortex-M0+ ones with zero-wait-state memory and the single-cycle multiplier
// (docs/virtual-time.md, "The Cortex-M0+ core").
#pragma once

#include "vboard/core/core.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vboard::core {

static_assert(std::endian::native == std::endian::little, "the core's memory is little-endian like the host's");

// Exception numbers.
inline constexpr int kExcReset = 1;
inline constexpr int kExcNmi = 2;
inline constexpr int kExcHardFault = 3;
inline constexpr int kExcSvc = 11;
inline constexpr int kExcPendSv = 14;
inline constexpr int kExcSysTick = 15;
inline constexpr int kExcIrq0 = 16;
inline constexpr int kIrqLines = 32;
inline constexpr int kExceptionCount = kExcIrq0 + kIrqLines;

// Cortex-M0+ exception timing (cycles), see docs/virtual-time.md.
inline constexpr Cycles kEntryCycles = 15;
inline constexpr Cycles kExitCycles = 10;
inline constexpr Cycles kTailChainCycles = 11;

inline constexpr uint32_t kLockupPc = 0xFFFFFFFEu;
inline constexpr uint16_t kFlashGuard = 0xFFFFu; // an unallocated 32-bit encoding

class Cpu {
public:
    explicit Cpu(CoreBus& bus);

    // ---- the Core API ----
    void reset();
    StopReason run(Cycles until);
    StopReason step();
    void requestStop();
    uint32_t reg(int n) const;
    void setReg(int n, uint32_t value);
    bool debugRead(uint32_t address, unsigned bytes, uint32_t& value);
    bool debugWrite(uint32_t address, unsigned bytes, uint32_t value);
    bool debugWritable(uint32_t address, unsigned bytes);
    void setBreakpoints(std::vector<uint32_t> addresses);
    void setWatchpoints(std::vector<Watchpoint> watchpoints);

    // Whoever takes flash may write it: the decoded instructions of the fast loop are forgotten
    // (the pointer serves until the next run).
    uint8_t* flash() {
        forgetPredecoded();
        return flash_.data();
    }
    uint8_t* ram() { return ram_.data(); }

    // ---- state, public to the Core facade ----
    CoreBus& bus_;
    // Flash, and past its end a guard halfword that no instruction is (the fast loop fetches the
    // next instruction without a bounds check).
    // Aligned as the memory is on the target, so that the host reads a variable of the image
    // through a pointer of its own type (a probe's view of RAM).
    alignas(8) std::array<uint8_t, kFlashSize + 2> flash_{};
    alignas(8) std::array<uint8_t, kRamSize> ram_{};

    uint32_t r_[16]{};                       // r_[13] is the current SP; r_[15] is unused (pc_ holds the PC)
    uint32_t pc_ = 0;                        // address of the instruction being executed (or the next one)
    uint32_t n_ = 0, z_ = 1, c_ = 0, v_ = 0; // N = n_ bit 31, Z = (z_ == 0), C and V are 0 or 1
    bool thumb_ = true;
    uint32_t ipsr_ = 0;
    uint32_t otherSp_ = 0;   // the stack pointer that is not in r_[13]
    bool pspActive_ = false; // r_[13] is the PSP (thread mode with CONTROL.SPSEL)
    uint32_t primask_ = 0;
    uint32_t control_ = 0; // SPSEL (bit 1) only; nPRIV reads as zero

    Cycles cycles_ = 0;
    uint64_t instructions_ = 0;
    uint32_t lowestSp_ = 0xFFFFFFFFu;
    std::array<uint64_t, kExceptionCount> taken_{};
    FaultInfo fault_;
    bool lockedUp_ = false;
    bool pollSkipping_ = true;
    bool debugHalting_ = false;
    uint64_t skippedIterations_ = 0;

    // ---- system control space ----
    uint32_t vtor_ = 0;
    uint32_t scr_ = 0;
    uint32_t shpr2_ = 0, shpr3_ = 0;
    std::array<uint32_t, 8> ipr_{};
    bool nmiPending_ = false, pendSvPending_ = false, sysTickPending_ = false;
    uint64_t active_ = 0; // bit n: exception n is active
    bool eventRegister_ = false;
    bool sleeping_ = false;
    bool sleepIsWfe_ = false;
    bool resetRequested_ = false; // AIRCR.SYSRESETREQ
    bool idleLoop_ = false;       // in a polling loop that nothing can end

    // ---- time and attention ----
    Cycles horizon_ = 0;
    Cycles until_ = 0;
    // The fast loop runs while cycles_ < limit_; limit_ is min(horizon_, until_), or 0 when the
    // boundary must look at interrupts, a stop request or a single step.
    std::atomic<Cycles> limit_{0};
    std::atomic<bool> stopRequested_{false};
    bool attention_ = true;
    uint32_t lookedAtReady_ = 0; // the bus's ready interrupt lines when the boundary last found none to take

    // ---- debug ----
    bool debugActive_ = false; // breakpoints or watchpoints exist
    std::vector<uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    bool watchHit_ = false;
    uint32_t lastWatchAddress_ = 0;
    bool breakpointHit_ = false;

    // ---- loop skipping ----
    uint64_t busAccesses_ = 0;     // bus reads and writes, for loop detection
    uint64_t syncs_ = 0;           // calls of bus_.sync: the board may have changed anything
    uint64_t memoryChanges_ = 0;   // firmware stores that changed RAM, writes to the system space
    uint32_t lastReadAddress_ = 0; // of the last bus read
    bool lastAccessWasRead_ = false;
    uint64_t exceptionEntries_ = 0;
    static constexpr size_t kLoopState = 20; // r0-r14, flags, PRIMASK, CONTROL, the other SP, the event register
    struct LoopEntry {
        uint32_t branch = 0xFFFFFFFFu; // address of the backward branch, or none
        uint64_t visitAccesses = 0;    // busAccesses_ at the last pass of the branch
        uint8_t kind = 0;              // LoopKind
        uint8_t length = 0;            // instructions in the body (branch included)
        uint8_t counterReg = 0;        // delay loops: the counter register
        uint8_t cond = 0;              // delay loops: the branch condition
        uint32_t decrement = 0;        // delay loops: the immediate subtracted per pass
        // Polling loops: the previous iteration.
        bool havePrevious = false;
        Cycles cycles = 0;
        uint64_t instructions = 0, accesses = 0, entries = 0, syncs = 0, changes = 0;
        std::array<uint32_t, kLoopState> state{};
    };
    static constexpr size_t kLoopCacheSize = 64;
    std::array<LoopEntry, kLoopCacheSize> loops_{};

    // ---- the interpreter ----
    template <bool kDebug>
    StopReason loop();
    // Not inlined nor cloned (GCC's IPA may clone a function for a constant argument): the
    // decoded flash holds addresses of its labels.
#if defined(__clang__)
    [[gnu::noinline]] StopReason fastLoop();
#else
    [[gnu::noinline, gnu::noclone]] StopReason fastLoop();
#endif
    // The fast loop's flash, decoded where it ran: an entry per halfword (and the guard's past
    // its end) with the address of its handler and its operands. Flash does not change while the
    // core runs; whatever may change it (a reset, a debugger's write, the loader through
    // `flash()`) forgets the entries, which decode again when next run.
    struct Predecoded {
        const void* handler;
        uint8_t d, n, m, x; // registers, or a count, a flag
        uint32_t imm;       // an immediate, a branch target, a literal
    };
    static_assert(sizeof(Predecoded) == 16, "the fast loop finds an entry at eight times the PC");
    std::unique_ptr<Predecoded[]> predecoded_;
    const void* undecoded_ = nullptr;      // the handler of an entry not decoded
    std::vector<uint32_t> decodedEntries_; // the entries decoded since flash last changed
    void forgetPredecoded();
    template <bool kDebug>
    [[gnu::noinline]] void execute(); // one whole instruction at pc_
    template <bool kDebug>
    void execute32(uint16_t first);
    StopReason boundary(bool stepping);
    [[gnu::always_inline]] void updateLimit();
    void syncBus(Cycles now) {
        bus_.sync(now);
        ++syncs_;
        horizon_ = bus_.horizon();
        if (horizon_ <= now) horizon_ = now + 1; // a bus that is not caught up: still make progress
    }
    // A line ready that was not when the boundary last looked: it may be taken.
    void noteReadyInterrupts() {
        if (bus_.readyInterrupts() & ~lookedAtReady_) attention_ = true;
    }
    bool stopWasRequested() { return stopRequested_.load(std::memory_order_relaxed) && stopRequested_.exchange(false); }
    void needAttention() {
        attention_ = true;
        limit_.store(0, std::memory_order_relaxed);
    }

    uint32_t flags() const { return (n_ & 0x80000000u) | (z_ == 0 ? 0x40000000u : 0u) | (c_ << 29) | (v_ << 28); }
    void setFlags(uint32_t psr) {
        n_ = psr & 0x80000000u;
        z_ = (psr & 0x40000000u) ? 0u : 1u;
        c_ = (psr >> 29) & 1u;
        v_ = (psr >> 28) & 1u;
    }
    uint32_t xpsr() const { return flags() | (thumb_ ? 0x01000000u : 0u) | ipsr_; }
    void setSp(uint32_t value) {
        r_[13] = value & ~3u;
        if (r_[13] < lowestSp_) lowestSp_ = r_[13];
    }
    uint32_t msp() const { return pspActive_ ? otherSp_ : r_[13]; }
    uint32_t psp() const { return pspActive_ ? r_[13] : otherSp_; }
    void setMsp(uint32_t value);
    void setPsp(uint32_t value);
    void selectStack(bool psp); // makes r_[13] the PSP or the MSP

    // ---- memory ----
    // Loads and stores of the firmware at core time `when`; false: HardFault (already taken).
    template <bool kDebug>
    bool load(uint32_t address, unsigned bytes, uint32_t& value, Cycles when);
    template <bool kDebug>
    bool store(uint32_t address, unsigned bytes, uint32_t value, Cycles when);
    // A store to RAM by the firmware; one that changes the contents is counted (loop skipping).
    void writeRam(uint8_t* p, uint32_t value, unsigned bytes) {
        if (bytes == 4) {
            uint32_t old;
            std::memcpy(&old, p, 4);
            if (old != value) {
                std::memcpy(p, &value, 4);
                ++memoryChanges_;
            }
        } else if (bytes == 2) {
            uint16_t old, h = static_cast<uint16_t>(value);
            std::memcpy(&old, p, 2);
            if (old != h) {
                std::memcpy(p, &h, 2);
                ++memoryChanges_;
            }
        } else if (*p != static_cast<uint8_t>(value)) {
            *p = static_cast<uint8_t>(value);
            ++memoryChanges_;
        }
    }
    bool slowLoad(uint32_t address, unsigned bytes, uint32_t& value, Cycles when);
    bool slowStore(uint32_t address, unsigned bytes, uint32_t value, Cycles when);
    bool busRead(uint32_t address, unsigned bytes, uint32_t& value, Cycles when);
    bool busWrite(uint32_t address, unsigned bytes, uint32_t value, Cycles when);
    [[gnu::always_inline]] void afterBusAccess();
    void checkWatch(uint32_t address, unsigned bytes, bool write);
    bool fetchSlow(uint32_t address, uint16_t& op);

    // ---- system control space (scs.cpp) ----
    bool scsRead(uint32_t address, uint32_t& value);
    bool scsWrite(uint32_t address, uint32_t value);
    uint32_t icsr();

    // ---- exceptions (exceptions.cpp) ----
    int priority(int exception) const;
    int executionPriority(bool withPrimask = true) const;
    int pendingException();  // highest-priority pending exception, 0 if none
    bool canTakeException(); // a pending exception would preempt now
    bool wakeCondition();
    // Stacks the frame and enters the handler; the frame's address (0: locked up).
    uint32_t enterException(int exception, uint32_t returnAddress, Cycles cost);
    bool activate(int exception, Cycles cost);
    void hardFault(const std::string& what, uint32_t faultPc, uint32_t returnAddress);
    [[gnu::cold, gnu::noinline]] void faultHere(const char* what); // at the current instruction
    // "<what> <bytes>-byte <kind> at <address>", at the current instruction.
    [[gnu::cold, gnu::noinline]] void faultAccess(const char* what, const char* kind, uint32_t address, unsigned bytes);
    [[gnu::cold, gnu::noinline]] void faultFlashWrite(uint32_t address);
    [[gnu::cold, gnu::noinline]] void faultFetch(uint32_t address);
    [[gnu::cold, gnu::noinline]] void faultUndefined(uint32_t op);
    [[gnu::cold, gnu::noinline]] void faultSvc();
    void lockup(const std::string& what);
    void exceptionReturn(uint32_t excReturn); // PC written with 0xFxxxxxxx in handler mode
    bool takePendingAt(uint32_t returnAddress);
    void branchWritePc(uint32_t address); // BX/BLX/POP: interworking branch
    void recordFault(const std::string& what, uint32_t pc, const uint32_t* frame);

    // ---- loop skipping (loops.cpp) ----
    void backwardBranch(uint32_t branch, uint32_t target);
    void analyseLoop(LoopEntry& e, uint32_t branch, uint32_t target);
    void pollIteration(LoopEntry& e);
    void delayIteration(LoopEntry& e);
};

// ---- memory access, inline for the interpreter ----

template <bool kDebug>
inline bool Cpu::load(uint32_t address, unsigned bytes, uint32_t& value, Cycles when) {
    if (address & (bytes - 1)) return slowLoad(address, bytes, value, when);
    uint32_t off = address - kRamBase;
    const uint8_t* p;
    if (off < kRamSize)
        p = ram_.data() + off;
    else if (address < kFlashSize)
        p = flash_.data() + address;
    else
        return slowLoad(address, bytes, value, when);
    if (bytes == 4)
        std::memcpy(&value, p, 4);
    else if (bytes == 2) {
        uint16_t h;
        std::memcpy(&h, p, 2);
        value = h;
    } else
        value = *p;
    if constexpr (kDebug) checkWatch(address, bytes, false);
    return true;
}

template <bool kDebug>
inline bool Cpu::store(uint32_t address, unsigned bytes, uint32_t value, Cycles when) {
    uint32_t off = address - kRamBase;
    if (off < kRamSize && (address & (bytes - 1)) == 0) {
        writeRam(ram_.data() + off, value, bytes);
        if constexpr (kDebug) checkWatch(address, bytes, true);
        return true;
    }
    bool ok = slowStore(address, bytes, value, when);
    if constexpr (kDebug) {
        if (ok) checkWatch(address, bytes, true);
    }
    return ok;
}

} // namespace vboard::core
