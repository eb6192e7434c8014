// The instruction interpreter: fetch, decode and execute of every ARMv6-M encoding, with the
// Cortex-M0+ cycle counts.
#include "vboard/core/cpu.h"

#include "vboard/core/decode.h"

#include <algorithm>
#include <cstdio>

namespace vboard::core {

namespace {

// Runs instructions one at a time from pc_ and does the work that falls between them. The loops
// execute until cycles_ reaches limit_; boundary then syncs the bus, reports stops, passes sleep
// time and enters exceptions. Whatever may change what boundary would decide asks for attention,
// which brings the limit down so that the next instruction waits for that look. Loads and stores
// that are neither flash nor RAM end in the bus or the system space, and a bus access renews the
// horizon. An instruction that faults leaves pc_ on itself, because the fault helpers report from
// there. Debug access uses the same memories without passing time.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Flips the sign bit and subtracts its weight. With 8 bits, 0x80 becomes 0 - 0x80 = 0xFFFFFF80,
// and 0x7F becomes 0xFF - 0x80 = 0x7F. Bits above the field must be zero on entry, as they would
// survive into the result.
inline uint32_t signExtend(uint32_t value, int bits) {
    uint32_t m = 1u << (bits - 1);
    return (value ^ m) - m;
}

} // namespace

// The guard halfword lies just behind the flash, so flash_ has to be at least two bytes longer
// than kFlashSize. The bounds checks on debug writes end at kFlashSize and so leave it in place.
Cpu::Cpu(CoreBus& bus) : bus_(bus) { std::memcpy(flash_.data() + kFlashSize, &kFlashGuard, 2); }

// ---- flags ----

#define SET_NZ(result)                                                                                                 \
    do {                                                                                                               \
        n_ = (result);                                                                                                 \
        z_ = (result);                                                                                                 \
    } while (0)

namespace {

struct AddResult {
    uint32_t value, carry, overflow;
};

// Subtraction uses this too, as x + ~y + 1, with carry meaning "no borrow": 5 - 3 is 5 +
// 0xFFFFFFFC + 1 = 0x100000002, value 2 and carry 1, while 3 - 5 gives 0xFFFFFFFE and carry 0.
// Overflow is set when both operands have the same sign and the result has the other: 0x7FFFFFFF +
// 1 = 0x80000000.
inline AddResult addWithCarry(uint32_t x, uint32_t y, uint32_t carry) {
    uint64_t wide = static_cast<uint64_t>(x) + y + carry;
    uint32_t r = static_cast<uint32_t>(wide);
    return {r, static_cast<uint32_t>(wide >> 32), ((~(x ^ y)) & (x ^ r)) >> 31};
}

} // namespace

// ---- the loops ----

inline void Cpu::updateLimit() {
    // A limit of 0 is reached at any cycle count, so pending attention sends the loop to boundary
    // before the next instruction. Otherwise the loop may run up to the nearer of the horizon and
    // the end of the run.
    limit_.store(attention_ ? 0 : std::min(horizon_, until_), std::memory_order_relaxed);
    // Read after the store above, in the opposite order to requestStop, which sets the flag and
    // then zeroes the limit. If the store above has just overwritten that zero, the flag is
    // already set and the limit goes back to 0.
    if (stopRequested_.load()) limit_.store(0, std::memory_order_relaxed);
}

// After a bus access: the bus's new horizon, and a look at the interrupts if one became ready
// that was not when the boundary last looked (one that was could not be taken then, and nothing
// has made it takeable since: whatever does asks for attention itself).
inline void Cpu::afterBusAccess() {
    // The count lets others see whether the bus was touched in between: the multiple transfers
    // compare it to decide whether to look for an interrupt, and the branches compare it with the
    // count kept for their loop.
    ++busAccesses_;
    const CoreBus::State s = bus_.state();
    horizon_ = s.horizon;
    if (s.readyInterrupts & ~lookedAtReady_) attention_ = true;
    updateLimit();
}

// Everything that happens between instructions: catching the bus up, stop reasons, sleep,
// exception entry. None: the next instruction may run (in the fast loop up to limit_).
StopReason Cpu::boundary(bool stepping) {
    // The order of the checks matters, and a step that changes the state starts over from the top.
    // A stop is therefore reported on the state as it stands after the bus has caught up.
    for (;;) {
        if (lockedUp_) return StopReason::Lockup;
        // Reporting a hit clears it; left set, it would end the next run before its first
        // instruction.
        if (breakpointHit_) {
            breakpointHit_ = false;
            return StopReason::Breakpoint;
        }
        if (watchHit_) {
            watchHit_ = false;
            return StopReason::Watchpoint;
        }
        // Comes before the time limit: when the horizon and until_ are the same cycle, what the
        // board has due at that moment happens before the run returns.
        if (cycles_ >= horizon_) {
            syncBus(cycles_);
            noteReadyInterrupts();
            continue;
        }
        if (stopWasRequested()) return StopReason::Requested;
        if (idleLoop_) {
            idleLoop_ = false;
            return StopReason::Idle;
        }
        if (resetRequested_) {
            bus_.resetRequested(cycles_);
            // The board hears of the reset first and the core resets after it. The loop then
            // starts over, as the board may have a new horizon or new interrupt lines.
            reset();
            continue;
        }
        if (cycles_ >= until_) return StopReason::TimeLimit;
        if (sleeping_) {
            if (wakeCondition()) {
                sleeping_ = false;
                // Whatever ended the sleep may be an exception to take, so the look below happens
                // in this same pass, before the instruction after the WFI or WFE.
                attention_ = true;
            } else {
                // Asleep: time jumps to the next moment something may happen.
                if (horizon_ == kNever && until_ == kNever) return StopReason::Idle;
                // Both times lie ahead here, so time moves forward. With the horizon at 1000 and
                // until_ at 600, the core goes to 600 and the next pass returns TimeLimit; the
                // other way round it stops at the horizon, syncs, and tests the wake condition
                // again.
                cycles_ = std::min(horizon_, until_);
                if (stepping) return StopReason::Step;
                continue;
            }
        }
        if (attention_) {
            // Cleared before the look, so that a request made while an exception is being entered
            // is not lost.
            attention_ = false;
            if (!thumb_) {
                hardFault("instruction executed with the Thumb bit clear at " + hex(pc_), pc_, pc_);
                attention_ = true;
                if (stepping) return lockedUp_ ? StopReason::Lockup : StopReason::Step;
                continue;
            }
            // pc_ is the address to come back to: the instruction there has not run yet. An entry
            // counts as a whole step, so a stepping caller stops at the handler's first
            // instruction without executing it.
            if (takePendingAt(pc_)) {
                // Another look only where something pending may preempt the handler just entered,
                // or where its vector lacks the Thumb bit; else no line is ready, and the next look
                // is for any line that becomes ready.
                const uint32_t ready = bus_.readyInterrupts();
                attention_ = !thumb_ || ready != 0 || nmiPending_ || pendSvPending_ || sysTickPending_;
                if (!attention_) lookedAtReady_ = ready;
                if (stepping) return lockedUp_ ? StopReason::Lockup : StopReason::Step;
                continue;
            }
            lookedAtReady_ = bus_.readyInterrupts(); // none of these can be taken now
        }
        updateLimit();
        // A request may have come in from another thread since the check above; this second look
        // avoids running one more instruction for it.
        if (stopWasRequested()) return StopReason::Requested;
        return StopReason::None;
    }
}

template <bool kDebug>
StopReason Cpu::loop() {
    bool first = true; // a run that starts on a breakpoint executes it
    for (;;) {
        // This one comparison covers events, stops, sleep and interrupts, which keeps the work per
        // instruction small. It relies on each of them lowering the limit when it arises.
        if (cycles_ >= limit_.load(std::memory_order_relaxed)) [[unlikely]] {
            StopReason r = boundary(false);
            if (r != StopReason::None) return r;
            if (!debugActive_) return StopReason::None; // the last breakpoint or watchpoint went: switch
        }
        if constexpr (kDebug) {
            // The check comes before execution, so a stop leaves PC on the breakpoint with its
            // instruction still to run. The next run gets past it because first is true again.
            if (!first && std::find(breakpoints_.begin(), breakpoints_.end(), pc_) != breakpoints_.end())
                return StopReason::Breakpoint;
            first = false;
        }
        execute<kDebug>();
    }
}

// `until` is a point on the core's clock, not a length: from cycle 1000, run(1500) covers 500
// cycles. The last instruction may carry the clock a little past it, since the limit is compared
// between instructions.
StopReason Cpu::run(Cycles until) {
    until_ = until;
    needAttention();  // the limit of an earlier run must not carry over
    ++memoryChanges_; // the board may have changed anything since: no loop pass across this
    if (lockedUp_) return StopReason::Lockup;
    horizon_ = bus_.horizon();
    for (;;) { // None: breakpoints or watchpoints came or went, the other loop goes on
        StopReason why = debugActive_ ? loop<true>() : fastLoop();
        if (why != StopReason::None) return why;
    }
}

// There is no time limit, so until_ is kNever. Entering an exception or jumping ahead in sleep
// already makes up the step, and then boundary returns before anything is executed. The debug form
// of execute is used whether or not watchpoints are set.
StopReason Cpu::step() {
    until_ = kNever;
    needAttention();
    if (lockedUp_) return StopReason::Lockup;
    horizon_ = bus_.horizon();
    StopReason r = boundary(true);
    if (r != StopReason::None) return r;
    execute<true>();
    // The instruction just executed may have locked the core up or hit something. Looking here
    // reports that as the reason for this step; left to the boundary, it would show up at the next
    // call.
    if (lockedUp_) return StopReason::Lockup;
    if (breakpointHit_) {
        breakpointHit_ = false;
        return StopReason::Breakpoint;
    }
    if (watchHit_) {
        watchHit_ = false;
        return StopReason::Watchpoint;
    }
    return StopReason::Step;
}

void Cpu::requestStop() {
    // The flag goes first: updateLimit stores a limit and then reads the flag, so a zero it
    // overwrites is restored. With the two stores swapped, the zero could be overwritten before
    // the flag is visible, and the loop would run on to its old limit.
    stopRequested_.store(true);
    limit_.store(0, std::memory_order_relaxed);
}

// ---- memory ----

bool Cpu::slowLoad(uint32_t address, unsigned bytes, uint32_t& value, Cycles when) {
    // The mask works because the size is 1, 2 or 4: a word at 0x20000002 gives 2 & 3 = 2 and
    // faults, a halfword there gives 2 & 1 = 0 and passes.
    if (address & (bytes - 1)) [[unlikely]] {
        faultAccess("unaligned", "load", address, bytes);
        return false;
    }
    if (address >= 0xE0000000u) [[unlikely]] {
        bool ok = false;
        // Above 0xE0000000 a byte or halfword access leaves ok false and so takes the fault. The
        // interrupt controller's range returns through busRead, which raises its own fault and
        // checks the watchpoints itself, so neither happens twice.
        if (bytes == 4) {
            if (address >= 0xE000E100u && address < 0xE000E400u) return busRead(address, bytes, value, when);
            ok = scsRead(address, value);
        }
        if (!ok)
            faultAccess("bus error:", "load", address, bytes);
        else if (debugActive_)
            checkWatch(address, bytes, false);
        return ok;
    }
    return busRead(address, bytes, value, when);
}

bool Cpu::slowStore(uint32_t address, unsigned bytes, uint32_t value, Cycles when) {
    if (address & (bytes - 1)) [[unlikely]] {
        faultAccess("unaligned", "store", address, bytes);
        return false;
    }
    // Tested after alignment, so an unaligned store into flash is reported as unaligned. The store
    // changes nothing in flash; the debugger's way in is debugWrite.
    if (address < kFlashSize) [[unlikely]] {
        faultFlashWrite(address);
        return false;
    }
    if (address >= 0xE0000000u) [[unlikely]] {
        bool ok = false;
        if (bytes == 4) {
            if (address >= 0xE000E100u && address < 0xE000E400u) return busWrite(address, bytes, value, when);
            ok = scsWrite(address, value);
        }
        if (!ok) faultAccess("bus error:", "store", address, bytes);
        return ok;
    }
    return busWrite(address, bytes, value, when);
}

bool Cpu::busRead(uint32_t address, unsigned bytes, uint32_t& value, Cycles when) {
    // The access happens at `when`, a little after cycles_. If the horizon lies at or before that
    // moment, the board has to catch up first, or the register would be read in its state from
    // before the event.
    if (when >= horizon_) syncBus(when);
    value = 0;
    const bool ok = bus_.read(address, bytes, when, value);
    lastReadAddress_ = address;
    lastAccessWasRead_ = true;
    // Done even when the read was refused, and before the fault is raised, so the horizon and the
    // ready lines are current when hardFault runs.
    afterBusAccess();
    if (!ok) [[unlikely]] {
        faultAccess("bus error:", "load", address, bytes);
        return false;
    }
    if (debugActive_) checkWatch(address, bytes, false);
    return true;
}

bool Cpu::busWrite(uint32_t address, unsigned bytes, uint32_t value, Cycles when) {
    // As in busRead, what is due up to `when` happens before the write takes effect.
    if (when >= horizon_) syncBus(when);
    const bool ok = bus_.write(address, bytes, value, when);
    lastAccessWasRead_ = false;
    afterBusAccess();
    if (!ok) [[unlikely]]
        faultAccess("bus error:", "store", address, bytes);
    return ok;
}

void Cpu::checkWatch(uint32_t address, unsigned bytes, bool write) {
    for (const Watchpoint& w : watchpoints_) {
        if (write ? !w.onWrite : !w.onRead) continue;
        // Two half-open ranges overlap. A one-byte watchpoint at 0x20000002 is hit by a word
        // access at 0x20000000, since 0x20000000 < 0x20000003 and 0x20000002 < 0x20000004. The
        // address kept is that of the access, not of the watchpoint, and the access still
        // completes: the stop is reported afterwards.
        if (address < w.address + w.length && w.address < address + bytes) {
            watchHit_ = true;
            lastWatchAddress_ = address;
            needAttention();
            return;
        }
    }
}

bool Cpu::fetchSlow(uint32_t address, uint16_t& op) {
    if (address <= kFlashSize - 2) {
        std::memcpy(&op, flash_.data() + address, 2);
        return true;
    }
    // The subtraction wraps for an address below the RAM: 0x1FFFFFFE gives 0xFFFFFFFE, which fails
    // the same single comparison. The 2 taken off leaves room for the whole halfword.
    uint32_t off = address - kRamBase;
    if (off <= kRamSize - 2) {
        std::memcpy(&op, ram_.data() + off, 2);
        return true;
    }
    return false;
}

// ---- faults raised by an instruction: out of line, so that the interpreter stays lean ----

void Cpu::faultAccess(const char* what, const char* kind, uint32_t address, unsigned bytes) {
    hardFault(std::string(what) + " " + std::to_string(bytes) + "-byte " + kind + " at " + hex(address), pc_, pc_);
}
void Cpu::faultFlashWrite(uint32_t address) { hardFault("write to flash at " + hex(address), pc_, pc_); }
void Cpu::faultHere(const char* what) { hardFault(std::string(what) + " at " + hex(pc_), pc_, pc_); }
void Cpu::faultFetch(uint32_t address) { hardFault("instruction fetch from " + hex(address), pc_, pc_); }
void Cpu::faultUndefined(uint32_t op) { hardFault("undefined instruction " + hex(op) + " at " + hex(pc_), pc_, pc_); }
// The return address is the instruction after the SVC, where the other helpers pass the faulting
// instruction itself.
void Cpu::faultSvc() { hardFault("SVC at a priority that cannot take it, at " + hex(pc_), pc_, pc_ + 2); }

// ---- interworking branch (BX, BLX, POP {pc}) ----

void Cpu::branchWritePc(uint32_t address) {
    // The top nibble F means an exception return just while a handler runs. In thread mode such a
    // value is an ordinary branch target, and the fetch from it then faults.
    if (ipsr_ != 0 && (address >> 28) == 0xFu) {
        exceptionReturn(address);
        return;
    }
    pc_ = address & ~1u;
    if ((address & 1u) == 0) {
        thumb_ = false; // the next instruction faults
        needAttention();
    }
}

// ---- execute ----

namespace {

// N is bit 31 of n and Z means z is zero, as SET_NZ leaves them. After comparing 3 with 5 the
// result is 0xFFFFFFFE with C and V clear: condition 11 (N != V, signed less) holds, and so does
// condition 3 (no carry, unsigned lower).
inline bool conditionHolds(unsigned cond, uint32_t n, uint32_t z, uint32_t c, uint32_t v) {
    bool N = n >> 31, Z = z == 0, C = c, V = v;
    switch (cond) {
    case 0: return Z;
    case 1: return !Z;
    case 2: return C;
    case 3: return !C;
    case 4: return N;
    case 5: return !N;
    case 6: return V;
    case 7: return !V;
    case 8: return C && !Z;
    case 9: return !C || Z;
    case 10: return N == V;
    case 11: return N != V;
    case 12: return !Z && N == V;
    case 13: return Z || N != V;
    default: return true;
    }
}

} // namespace

// Every 16-bit encoding, decoded once into the operation it is (decode.h).
template <bool kDebug>
void Cpu::execute() {
    uint16_t op;
    if (pc_ <= kFlashSize - 2) [[likely]]
        std::memcpy(&op, flash_.data() + pc_, 2);
    else if (!fetchSlow(pc_, op)) {
        faultFetch(pc_);
        return;
    }
    // Counted once the fetch has worked: an instruction that faults later is included, and one
    // that is abandoned and restarted counts again.
    ++instructions_;
    uint32_t* __restrict const r = r_;
    // The fields overlap, and the operation decides which of them mean anything. rm and the low
    // bits of imm5 are the same bits, and the ADD and SUB forms with a 3-bit immediate use rm as
    // the number itself.
    const uint32_t rd = op & 7u, rn = (op >> 3) & 7u, rm = (op >> 6) & 7u, imm5 = (op >> 6) & 31u;
    const uint32_t rdHi = (op >> 8) & 7u, imm8 = op & 0xFFu;

#define FLAGS_ADD(a)                                                                                                   \
    do {                                                                                                               \
        SET_NZ((a).value);                                                                                             \
        c_ = (a).carry;                                                                                                \
        v_ = (a).overflow;                                                                                             \
    } while (0)
// The data access is one cycle after the instruction starts. A failed load returns before the
// destination, the time or pc_ change, so the fault sees the state from before it. `extend` is an
// expression over value_, and the macro returns by itself, so its cases need no break.
#define LOAD(address, bytes, dest, extend)                                                                             \
    do {                                                                                                               \
        uint32_t value_;                                                                                               \
        if (!load<kDebug>((address), (bytes), value_, cycles_ + 1)) return;                                            \
        (dest) = extend;                                                                                               \
        cycles_ += 2;                                                                                                  \
        pc_ += 2;                                                                                                      \
        return;                                                                                                        \
    } while (0)
#define STORE(address, bytes, value)                                                                                   \
    do {                                                                                                               \
        if (!store<kDebug>((address), (bytes), (value), cycles_ + 1)) return;                                          \
        cycles_ += 2;                                                                                                  \
        pc_ += 2;                                                                                                      \
        return;                                                                                                        \
    } while (0)

    switch (static_cast<Op>(kDecode[op])) {
    case Op::LslImm: { // LSLS Rd, Rm, #imm5 (imm5 0: MOVS Rd, Rm)
        uint32_t x = r[rn];
        // A shift by 0 must keep C, and x >> 32 would be undefined in C++. Otherwise C is the last
        // bit pushed out: 0x80000001 shifted by 1 gives 2 with C = 1.
        if (imm5) {
            c_ = (x >> (32 - imm5)) & 1u;
            x <<= imm5;
        }
        r[rd] = x;
        SET_NZ(x);
        break;
    }
    case Op::LsrImm: { // LSRS Rd, Rm, #imm5 (0 means 32)
        uint32_t x = r[rn];
        if (imm5) {
            c_ = (x >> (imm5 - 1)) & 1u;
            x >>= imm5;
        } else {
            // The encoded 0 stands for a shift by 32, which C++ leaves undefined, so the result is
            // written out: every bit leaves, bit 31 last.
            c_ = x >> 31;
            x = 0;
        }
        r[rd] = x;
        SET_NZ(x);
        break;
    }
    case Op::AsrImm: { // ASRS Rd, Rm, #imm5 (0 means 32)
        uint32_t x = r[rn];
        if (imm5) {
            c_ = (x >> (imm5 - 1)) & 1u;
            x = static_cast<uint32_t>(static_cast<int32_t>(x) >> imm5);
        } else {
            c_ = x >> 31;
            x = c_ ? 0xFFFFFFFFu : 0u;
        }
        r[rd] = x;
        SET_NZ(x);
        break;
    }
    case Op::AddReg: {
        AddResult a = addWithCarry(r[rn], r[rm], 0);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::SubReg: {
        AddResult a = addWithCarry(r[rn], ~r[rm], 1);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::AddImm3: {
        AddResult a = addWithCarry(r[rn], rm, 0);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::SubImm3: {
        AddResult a = addWithCarry(r[rn], ~rm, 1);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::MovImm:
        r[rdHi] = imm8;
        SET_NZ(imm8);
        break;
    case Op::CmpImm: {
        AddResult a = addWithCarry(r[rdHi], ~imm8, 1);
        FLAGS_ADD(a);
        break;
    }
    case Op::AddImm8: {
        AddResult a = addWithCarry(r[rdHi], imm8, 0);
        r[rdHi] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::SubImm8: {
        AddResult a = addWithCarry(r[rdHi], ~imm8, 1);
        r[rdHi] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::And:
        r[rd] &= r[rn];
        SET_NZ(r[rd]);
        break;
    case Op::Eor:
        r[rd] ^= r[rn];
        SET_NZ(r[rd]);
        break;
    case Op::LslReg: {
        // The low byte of the register alone counts: 0x120 shifts by 32, not by 288. A shift by 0
        // keeps C, 32 puts the last bit out (bit 0) into C, and anything larger clears C;
        // splitting the cases also keeps the C++ shifts below 32.
        uint32_t s = r[rn] & 0xFFu, d = r[rd];
        if (s == 0) {
        } else if (s < 32) {
            c_ = (d >> (32 - s)) & 1u;
            d <<= s;
        } else {
            c_ = s == 32 ? (d & 1u) : 0u;
            d = 0;
        }
        r[rd] = d;
        SET_NZ(d);
        break;
    }
    case Op::LsrReg: {
        uint32_t s = r[rn] & 0xFFu, d = r[rd];
        if (s == 0) {
        } else if (s < 32) {
            c_ = (d >> (s - 1)) & 1u;
            d >>= s;
        } else {
            c_ = s == 32 ? (d >> 31) : 0u;
            d = 0;
        }
        r[rd] = d;
        SET_NZ(d);
        break;
    }
    case Op::AsrReg: {
        uint32_t s = r[rn] & 0xFFu, d = r[rd];
        if (s == 0) {
        } else if (s < 32) {
            c_ = (d >> (s - 1)) & 1u;
            d = static_cast<uint32_t>(static_cast<int32_t>(d) >> s);
        } else {
            // From 32 on, each bit of the result and the carry are copies of the sign, so 32 and
            // 200 give the same.
            c_ = d >> 31;
            d = c_ ? 0xFFFFFFFFu : 0u;
        }
        r[rd] = d;
        SET_NZ(d);
        break;
    }
    case Op::Adc: {
        AddResult a = addWithCarry(r[rd], r[rn], c_);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::Sbc: {
        // A clear carry is a borrow from the lower word and takes off one more: 5 - 3 with C = 0
        // is 5 + 0xFFFFFFFC = 0x100000001, value 1 and carry 1.
        AddResult a = addWithCarry(r[rd], ~r[rn], c_);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::RorReg: {
        uint32_t s = r[rn] & 0xFFu, d = r[rd];
        if (s) {
            // A rotation by 32 or another multiple of it leaves the value alone but still sets C
            // from bit 31, which is why the test is on s and not on s & 31.
            d = std::rotr(d, static_cast<int>(s & 31u));
            c_ = d >> 31;
        }
        r[rd] = d;
        SET_NZ(d);
        break;
    }
    case Op::Tst: {
        uint32_t x = r[rd] & r[rn];
        SET_NZ(x);
        break;
    }
    case Op::Rsb: {
        // 0 - Rn, written as ~Rn + 0 + 1. Rn = 0 gives 0 with carry 1 (no borrow), Rn = 1 gives
        // 0xFFFFFFFF with carry 0.
        AddResult a = addWithCarry(~r[rn], 0, 1);
        r[rd] = a.value;
        FLAGS_ADD(a);
        break;
    }
    case Op::CmpReg: {
        AddResult a = addWithCarry(r[rd], ~r[rn], 1);
        FLAGS_ADD(a);
        break;
    }
    case Op::Cmn: {
        AddResult a = addWithCarry(r[rd], r[rn], 0);
        FLAGS_ADD(a);
        break;
    }
    case Op::Orr:
        r[rd] |= r[rn];
        SET_NZ(r[rd]);
        break;
    case Op::Mul:
        r[rd] *= r[rn];
        SET_NZ(r[rd]);
        break; // C and V unchanged
    case Op::Bic:
        r[rd] &= ~r[rn];
        SET_NZ(r[rd]);
        break;
    case Op::Mvn:
        r[rd] = ~r[rn];
        SET_NZ(r[rd]);
        break;
    case Op::AddHi: { // ADD Rdn, Rm
        // The destination's top bit is stored apart, in bit 7 of the encoding: 0x44C5 gives dn = 8
        // | 5 = 13 and m = 8, that is ADD SP, R8.
        uint32_t m = (op >> 3) & 15u, dn = ((op >> 4) & 8u) | rd;
        if (dn == 15 && m == 15) {
            faultHere("unpredictable ADD PC, PC");
            return;
        }
        // PC reads as the instruction's address plus 4. Writing PC here drops bit 0 and leaves the
        // Thumb state alone, unlike BX, which goes through branchWritePc.
        uint32_t x = (dn == 15 ? pc_ + 4 : r[dn]) + (m == 15 ? pc_ + 4 : r[m]);
        if (dn == 15) {
            pc_ = x & ~1u;
            cycles_ += 2;
            return;
        }
        if (dn == 13)
            setSp(x);
        else
            r[dn] = x;
        break;
    }
    case Op::CmpHi: { // CMP Rn, Rm with a high register
        uint32_t m = (op >> 3) & 15u, dn = ((op >> 4) & 8u) | rd;
        if (dn == 15 || m == 15) {
            faultHere("unpredictable CMP with PC");
            return;
        }
        AddResult a = addWithCarry(r[dn], ~r[m], 1);
        FLAGS_ADD(a);
        break;
    }
    case Op::MovHi: { // MOV Rd, Rm
        uint32_t m = (op >> 3) & 15u, dn = ((op >> 4) & 8u) | rd;
        uint32_t mv = m == 15 ? pc_ + 4 : r[m];
        if (dn == 15) {
            pc_ = mv & ~1u;
            cycles_ += 2;
            return;
        }
        if (dn == 13)
            setSp(mv);
        else
            r[dn] = mv;
        break;
    }
    case Op::BxBlx: { // BX Rm / BLX Rm
        uint32_t m = (op >> 3) & 15u;
        if ((op & 7u) != 0 || ((op & 0x80) && m == 15)) {
            faultHere("unpredictable BX/BLX encoding");
            return;
        }
        // Read before LR is written: BLX LR has to jump to the old LR, not to the return address
        // stored on the next line.
        uint32_t target = m == 15 ? pc_ + 4 : r[m];
        if (op & 0x80) r[14] = (pc_ + 2) | 1u;
        cycles_ += 2;
        branchWritePc(target);
        return;
    }
    // The base is rounded down to a word: at 0x102, PC reads as 0x106, the base is 0x104, and imm8
    // = 2 loads from 0x10C. ADR below computes its address in the same way.
    case Op::LdrLit: LOAD(((pc_ + 4) & ~3u) + (imm8 << 2), 4, r[rdHi], value_);
    case Op::StrReg: STORE(r[rn] + r[rm], 4, r[rd]);
    case Op::StrhReg: STORE(r[rn] + r[rm], 2, r[rd]);
    case Op::StrbReg: STORE(r[rn] + r[rm], 1, r[rd]);
    case Op::LdrsbReg: LOAD(r[rn] + r[rm], 1, r[rd], signExtend(value_, 8));
    case Op::LdrReg: LOAD(r[rn] + r[rm], 4, r[rd], value_);
    case Op::LdrhReg: LOAD(r[rn] + r[rm], 2, r[rd], value_);
    case Op::LdrbReg: LOAD(r[rn] + r[rm], 1, r[rd], value_);
    case Op::LdrshReg: LOAD(r[rn] + r[rm], 2, r[rd], signExtend(value_, 16));
    case Op::StrImm: STORE(r[rn] + (imm5 << 2), 4, r[rd]);
    case Op::LdrImm: LOAD(r[rn] + (imm5 << 2), 4, r[rd], value_);
    case Op::StrbImm: STORE(r[rn] + imm5, 1, r[rd]);
    case Op::LdrbImm: LOAD(r[rn] + imm5, 1, r[rd], value_);
    case Op::StrhImm: STORE(r[rn] + (imm5 << 1), 2, r[rd]);
    case Op::LdrhImm: LOAD(r[rn] + (imm5 << 1), 2, r[rd], value_);
    case Op::StrSp: STORE(r[13] + (imm8 << 2), 4, r[rdHi]);
    case Op::LdrSp: LOAD(r[13] + (imm8 << 2), 4, r[rdHi], value_);
    case Op::Adr: r[rdHi] = ((pc_ + 4) & ~3u) + (imm8 << 2); break;
    case Op::AddRdSp: r[rdHi] = r[13] + (imm8 << 2); break;
    case Op::AddSp: setSp(r[13] + ((op & 0x7Fu) << 2)); break;
    case Op::SubSp: setSp(r[13] - ((op & 0x7Fu) << 2)); break;
    case Op::Sxth: r[rd] = signExtend(r[rn] & 0xFFFFu, 16); break;
    case Op::Sxtb: r[rd] = signExtend(r[rn] & 0xFFu, 8); break;
    case Op::Uxth: r[rd] = r[rn] & 0xFFFFu; break;
    case Op::Uxtb: r[rd] = r[rn] & 0xFFu; break;
    case Op::Rev: r[rd] = __builtin_bswap32(r[rn]); break;
    case Op::Rev16: {
        uint32_t m = r[rn];
        // Swaps the bytes within each halfword: 0x11223344 becomes 0x22114433.
        r[rd] = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu);
        break;
    }
    case Op::Revsh: {
        uint32_t m = r[rn];
        r[rd] = signExtend(((m & 0xFFu) << 8) | ((m >> 8) & 0xFFu), 16);
        break;
    }
    case Op::Push: { // PUSH {list, LR}
        // Bit 8 of the encoding moves to bit 14, so LR sits in the list under its own register
        // number and, being the highest, is stored at the highest address.
        uint32_t list = imm8 | ((op & 0x100u) << 6);
        int count = kListSize[imm8] + ((op >> 8) & 1);
        if (count == 0) {
            faultHere("PUSH of an empty register list");
            return;
        }
        // With SP at 0x20001000, PUSH {R4, R5, LR} starts at 0x20000FF4 and leaves LR at
        // 0x20000FFC. SP itself moves after the last store, so a fault or an interrupt halfway
        // leaves it as it was.
        uint32_t address = r[13] - 4u * static_cast<uint32_t>(count);
        uint64_t accesses = busAccesses_;
        int i = 0;
        for (uint32_t l = list; l; l &= l - 1, ++i) {
            int reg = std::countr_zero(l);
            if (!store<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, r[reg],
                               cycles_ + 1 + static_cast<uint32_t>(i)))
                return;
            // A transfer that stayed off the bus cannot have made an interrupt ready, so the test
            // is skipped for it. After the last transfer the instruction is simply finished. When
            // abandoned, pc_ and SP still hold their old values, so the whole push runs again and
            // the transfers already made are repeated.
            if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                cycles_ += 2 + static_cast<uint32_t>(i); // abandoned: restarts after the handler
                return;
            }
        }
        setSp(address);
        cycles_ += 1 + static_cast<uint32_t>(count);
        pc_ += 2;
        return;
    }
    case Op::Pop: { // POP {list, PC}
        uint32_t list = imm8;
        bool withPc = op & 0x100u;
        int count = kListSize[imm8] + (withPc ? 1 : 0);
        if (count == 0) {
            faultHere("POP of an empty register list");
            return;
        }
        uint32_t address = r[13];
        // Room for eight low registers and the PC. The values wait here until the last load has
        // succeeded, so an abandoned or faulting POP has changed no register.
        uint32_t values[9];
        uint64_t accesses = busAccesses_;
        for (int i = 0; i < count; ++i) {
            if (!load<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, values[i],
                              cycles_ + 1 + static_cast<uint32_t>(i)))
                return;
            if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                cycles_ += 2 + static_cast<uint32_t>(i);
                return;
            }
        }
        int i = 0;
        for (uint32_t l = list; l; l &= l - 1) r[std::countr_zero(l)] = values[i++];
        // SP has to be past the popped words before the branch, since a value of PC that is an
        // exception return goes on to use the stack.
        setSp(address + 4u * static_cast<uint32_t>(count));
        if (withPc) {
            cycles_ += 3 + static_cast<uint32_t>(count - 1); // 3 + N, N without the PC
            branchWritePc(values[count - 1]);
            return;
        }
        cycles_ += 1 + static_cast<uint32_t>(count);
        pc_ += 2;
        return;
    }
    case Op::Cps: // CPSIE i / CPSID i
        if (op & 0x10u)
            primask_ = 1;
        else {
            // Clearing the mask may let a pending exception in, so the boundary has to look before
            // the next instruction. Setting it makes nothing new takeable and needs no look.
            primask_ = 0;
            needAttention();
        }
        break;
    case Op::Bkpt:
        if (debugHalting_) {
            // pc_ stays on the BKPT, so a debugger finds PC there. The hit is picked up by
            // boundary, or by step right after this returns.
            breakpointHit_ = true;
            needAttention();
            return;
        }
        faultHere("BKPT without a debugger");
        return;
    case Op::Hint:
        switch ((op >> 4) & 15u) {
        case 2: // WFE
            cycles_ += 2;
            pc_ += 2;
            // An event recorded earlier, by SEV for example, is used up and the core does not
            // sleep. pc_ has already moved on, so after a sleep execution continues behind the
            // WFE.
            if (eventRegister_)
                eventRegister_ = false;
            else {
                sleeping_ = true;
                sleepIsWfe_ = true;
                needAttention();
            }
            return;
        case 3: // WFI
            cycles_ += 2;
            pc_ += 2;
            sleeping_ = true;
            sleepIsWfe_ = false;
            needAttention();
            return;
        case 4: // SEV
            eventRegister_ = true;
            break;
        default: // NOP, YIELD and the unallocated hints
            break;
        }
        break;
    case Op::Stm: { // STM Rn!, {list}
        int count = kListSize[imm8];
        if (count == 0) {
            faultHere("STM of an empty register list");
            return;
        }
        uint32_t address = r[rdHi];
        uint64_t accesses = busAccesses_;
        int i = 0;
        for (uint32_t l = imm8; l; l &= l - 1, ++i) {
            if (!store<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, r[std::countr_zero(l)],
                               cycles_ + 1 + static_cast<uint32_t>(i)))
                return;
            if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                cycles_ += 2 + static_cast<uint32_t>(i);
                return;
            }
        }
        // Written back after the last store: until then a base register that is also in the list
        // is stored with its old value, and an abandoned STM can start again from the same
        // address.
        r[rdHi] = address + 4u * static_cast<uint32_t>(count);
        cycles_ += 1 + static_cast<uint32_t>(count);
        pc_ += 2;
        return;
    }
    case Op::Ldm: { // LDM Rn{!}, {list}: no writeback when Rn is in the list
        int count = kListSize[imm8];
        if (count == 0) {
            faultHere("LDM of an empty register list");
            return;
        }
        uint32_t address = r[rdHi];
        // Buffered for the same reason as in POP, and here for the base as well: if Rn is in the
        // list and were loaded at once, a restart would begin at the wrong address.
        uint32_t values[8];
        uint64_t accesses = busAccesses_;
        for (int i = 0; i < count; ++i) {
            if (!load<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, values[i],
                              cycles_ + 1 + static_cast<uint32_t>(i)))
                return;
            if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                cycles_ += 2 + static_cast<uint32_t>(i);
                return;
            }
        }
        if (!(imm8 & (1u << rdHi))) r[rdHi] = address + 4u * static_cast<uint32_t>(count);
        int i = 0;
        for (uint32_t l = imm8; l; l &= l - 1) r[std::countr_zero(l)] = values[i++];
        cycles_ += 1 + static_cast<uint32_t>(count);
        pc_ += 2;
        return;
    }
    case Op::Bcond: {
        if (conditionHolds((op >> 8) & 15u, n_, z_, c_, v_)) {
            // The offset counts halfwords from PC + 4: imm8 = 0xFC is -4, so -8 bytes, and a
            // branch at 0x110 goes to 0x10C. A taken branch costs 2 cycles, one not taken falls
            // through to the common 1.
            int32_t off = static_cast<int8_t>(imm8) * 2;
            uint32_t branch = pc_;
            pc_ = pc_ + 4 + static_cast<uint32_t>(off);
            cycles_ += 2;
            if constexpr (!kDebug) {
                if (off < 0 && pollSkipping_) {
                    // Branches whose halfword addresses differ by a multiple of kLoopCacheSize
                    // share an entry, so the address is compared as well. backwardBranch is left
                    // out when the entry is this branch's, its kind is 0 and the bus has not been
                    // touched since the recorded visit.
                    const LoopEntry& e = loops_[(branch >> 1) % kLoopCacheSize];
                    if (e.branch != branch || e.kind != 0 || e.visitAccesses != busAccesses_)
                        backwardBranch(branch, pc_);
                }
            }
            return;
        }
        break;
    }
    case Op::Svc:
        // A lower number is the more urgent priority. An SVC that cannot preempt what is running,
        // such as one inside a handler of equal priority, becomes a HardFault instead.
        if (priority(kExcSvc) < executionPriority())
            enterException(kExcSvc, pc_ + 2, kEntryCycles);
        else
            faultSvc();
        return;
    case Op::B: {
        // Eleven bits, counted in halfwords: 0x7FE is -2, so -4 bytes, which the + 4 cancels. That
        // is a branch to itself, and its negative offset sends it down the loop path too.
        int32_t off = static_cast<int32_t>(signExtend(op & 0x7FFu, 11)) * 2;
        uint32_t branch = pc_;
        pc_ = pc_ + 4 + static_cast<uint32_t>(off);
        cycles_ += 2;
        if constexpr (!kDebug) {
            if (off < 0 && pollSkipping_) {
                const LoopEntry& e = loops_[(branch >> 1) % kLoopCacheSize];
                if (e.branch != branch || e.kind != 0 || e.visitAccesses != busAccesses_) backwardBranch(branch, pc_);
            }
        }
        return;
    }
    case Op::Wide: execute32<kDebug>(op); return;
    default: // UDF and every unallocated encoding
        faultUndefined(op);
        return;
    }
#undef FLAGS_ADD
#undef LOAD
#undef STORE
    // The common end for the cases that break: one cycle and one halfword. Cases with another cost
    // or target change pc_ and cycles_ themselves and return.
    cycles_ += 1;
    pc_ += 2;
}

template <bool kDebug>
void Cpu::execute32(uint16_t first) {
    uint16_t second;
    // The second halfword is checked on its own, as the first may be the last one in its memory:
    // at 0x1FFFE the other half would lie at 0x20000, past the flash, and the fault names that
    // address.
    if (!fetchSlow(pc_ + 2, second)) {
        faultFetch(pc_ + 2);
        return;
    }
    if ((second & 0xD000u) == 0xD000u) { // BL
        uint32_t s = (first >> 10) & 1u;
        // The two upper offset bits are stored combined with the sign. For 0xF7FF 0xFFFE, S and
        // both stored bits are 1, so i1 = i2 = 1, imm = 0x1FFFFFC and the offset is -4: a BL to
        // its own address.
        uint32_t i1 = 1u ^ (((second >> 13) & 1u) ^ s);
        uint32_t i2 = 1u ^ (((second >> 11) & 1u) ^ s);
        uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((first & 0x3FFu) << 12) | ((second & 0x7FFu) << 1);
        uint32_t offset = signExtend(imm, 25);
        r_[14] = (pc_ + 4) | 1u;
        pc_ = pc_ + 4 + offset;
        cycles_ += 3;
        return;
    }
    if ((second & 0xD000u) == 0x8000u) {                                     // branches and miscellaneous control
        if ((first & 0xFFF0u) == 0xF380u && (second & 0xFF00u) == 0x8800u) { // MSR
            uint32_t n = first & 15u;
            uint32_t sysm = second & 0xFFu;
            // SP and PC are not allowed as the source, and MRS refuses them as the destination.
            // Both end as undefined instructions before anything has changed.
            if (n == 13 || n == 15) goto undefined;
            uint32_t value = r_[n];
            switch (sysm) {
            case 0:
            case 1:
            case 2:
            case 3: setFlags(value); break;
            // These name no flags, so the write is accepted and has no effect, but it still takes
            // its 3 cycles.
            case 5:
            case 6:
            case 7: break;
            case 8: setMsp(value); break;
            case 9: setPsp(value); break;
            case 16:
                primask_ = value & 1u;
                needAttention();
                break;
            case 20:
                // Ignored inside a handler, where the stack must not change. Bit 1 is the one that
                // is kept; it chooses between the main and the process stack, and selectStack
                // makes the switch at once.
                if (ipsr_ == 0) {
                    control_ = value & 2u;
                    selectStack(control_ & 2u);
                }
                break;
            default: goto undefined;
            }
            cycles_ += 3;
            pc_ += 4;
            return;
        }
        if (first == 0xF3EFu && (second & 0xF000u) == 0x8000u) { // MRS
            uint32_t d = (second >> 8) & 15u;
            uint32_t sysm = second & 0xFFu;
            if (d == 13 || d == 15) goto undefined;
            uint32_t value = 0;
            switch (sysm) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 5:
            case 6:
            case 7:
                // The register number works as a set of bits: bit 2 clear includes the flags and
                // bit 0 set includes the exception number. So 3 reads both, 5 reads the exception
                // number alone and 6 reads 0.
                if ((sysm & 4u) == 0) value |= flags();
                if (sysm & 1u) value |= ipsr_;
                break;
            case 8: value = msp(); break;
            case 9: value = psp(); break;
            case 16: value = primask_; break;
            case 20: value = control_; break;
            default: goto undefined;
            }
            r_[d] = value;
            cycles_ += 3;
            pc_ += 4;
            return;
        }
        if (first == 0xF3BFu && ((second & 0xFFF0u) == 0x8F40u || (second & 0xFFF0u) == 0x8F50u ||
                                 (second & 0xFFF0u) == 0x8F60u)) { // DSB, DMB, ISB
            // The barriers cost time and nothing else: each access has completed before the next
            // instruction begins.
            cycles_ += 3;
            pc_ += 4;
            return;
        }
    }
undefined:
    faultUndefined((static_cast<uint32_t>(first) << 16) | second);
}

// The templates are defined in this source file, so a form that another one calls has to be
// instantiated here by name.
template StopReason Cpu::loop<true>();
template void Cpu::execute<false>(); // the full path of the fast loop (fast_loop.cpp)

// ---- registers ----

void Cpu::setMsp(uint32_t value) {
    // r_[13] holds the stack in use and otherSp_ the one that is not. Whichever of the two is the
    // main stack takes the value, so code that uses r_[13] needs no test of its own.
    if (pspActive_)
        otherSp_ = value & ~3u;
    else
        setSp(value);
}

void Cpu::setPsp(uint32_t value) {
    if (pspActive_)
        setSp(value);
    else
        otherSp_ = value & ~3u;
}

void Cpu::selectStack(bool psp) {
    // The swap must happen just on a real change: repeated for the stack already in use, it would
    // exchange the two pointers wrongly.
    if (psp == pspActive_) return;
    std::swap(r_[13], otherSp_);
    pspActive_ = psp;
}

uint32_t Cpu::reg(int n) const {
    if (n >= 0 && n < 15) return r_[n];
    switch (n) {
    case 15: return pc_;
    case 16: return xpsr();
    case 17: return msp();
    case 18: return psp();
    case 19: return primask_;
    case 20: return control_;
    // An unknown number reads as 0, and setReg ignores it.
    default: return 0;
    }
}

void Cpu::setReg(int n, uint32_t value) {
    ++memoryChanges_; // as for debugWrite
    if (n >= 0 && n < 13)
        r_[n] = value;
    else if (n == 13)
        setSp(value);
    else if (n == 14)
        r_[14] = value;
    else if (n == 15)
        pc_ = value & ~1u;
    else if (n == 16) {
        setFlags(value);
        thumb_ = (value >> 24) & 1u;
        // The exception number changes without any stacking or change of stack; a debugger that
        // wants another stack sets CONTROL or SP itself.
        ipsr_ = value & 0x3Fu;
    } else if (n == 17)
        setMsp(value);
    else if (n == 18)
        setPsp(value);
    else if (n == 19)
        primask_ = value & 1u;
    else if (n == 20) {
        control_ = value & 2u;
        // In a handler the new CONTROL is stored, but the stack in use stays as it is.
        if (ipsr_ == 0) selectStack(control_ & 2u);
    }
    // The write may have cleared PRIMASK, the Thumb bit or the exception number, each of which can
    // change what the boundary has to do next.
    needAttention();
}

// ---- debug ----

namespace {
// The system control space that the core answers itself (the interrupt controller's registers in
// it are the board's).
bool inSystemSpace(uint32_t address) {
    return address >= 0xE000E000u && address < 0xE000F000u && !(address >= 0xE000E100u && address < 0xE000E400u);
}
} // namespace

bool Cpu::debugRead(uint32_t address, unsigned bytes, uint32_t& value) {
    if (bytes != 1 && bytes != 2 && bytes != 4) return false;
    value = 0;
    // Written as a difference so that nothing can overflow near the top of the address space. Four
    // bytes at 0x1FFFE fail, as just 2 are left.
    if (address < kFlashSize && kFlashSize - address >= bytes) {
        std::memcpy(&value, flash_.data() + address, bytes);
        return true;
    }
    uint32_t off = address - kRamBase;
    if (off < kRamSize && kRamSize - off >= bytes) {
        std::memcpy(&value, ram_.data() + off, bytes);
        return true;
    }
    if (inSystemSpace(address)) {
        uint32_t word;
        if (!scsRead(address & ~3u, word)) return false;
        // System registers are read as whole words and the part asked for is cut out: two bytes at
        // offset 2 are the word shifted right by 16 and masked with 0xFFFF. Four bytes have a mask
        // of their own because a shift by 32 is undefined.
        value = (word >> (8 * (address & 3u))) & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u);
        return true;
    }
    return bus_.read(address, bytes, cycles_, value);
}

bool Cpu::debugWrite(uint32_t address, unsigned bytes, uint32_t value) {
    if (bytes != 1 && bytes != 2 && bytes != 4) return false;
    ++memoryChanges_; // a loop pass across this write is no fixed point
    if (address < kFlashSize && kFlashSize - address >= bytes) {
        for (LoopEntry& e : loops_) e = LoopEntry{}; // the loops are analysed from flash
        // The decoded form of flash has to go along with the bytes, or the core would go on
        // running the instructions from before the write, such as those a debugger has just
        // replaced.
        forgetPredecoded();
        std::memcpy(flash_.data() + address, &value, bytes);
        return true;
    }
    uint32_t off = address - kRamBase;
    if (off < kRamSize && kRamSize - off >= bytes) {
        std::memcpy(ram_.data() + off, &value, bytes);
        return true;
    }
    if (inSystemSpace(address)) {
        if (bytes != 4 || (address & 3u)) return false;
        bool ok = scsWrite(address, value);
        needAttention();
        return ok;
    }
    bool ok = bus_.write(address, bytes, value, cycles_);
    needAttention();
    return ok;
}

// Tests the regions in the same order as debugWrite, so both choose the same one for an address; a
// change to one belongs in the other.
bool Cpu::debugWritable(uint32_t address, unsigned bytes) {
    if (bytes != 1 && bytes != 2 && bytes != 4) return false;
    if (address < kFlashSize && kFlashSize - address >= bytes) return true;
    const uint32_t off = address - kRamBase;
    if (off < kRamSize && kRamSize - off >= bytes) return true;
    if (inSystemSpace(address)) return bytes == 4 && (address & 3u) == 0;
    return bus_.writable(address, bytes);
}

void Cpu::setBreakpoints(std::vector<uint32_t> addresses) {
    breakpoints_ = std::move(addresses);
    // pc_ is kept without the Thumb bit, so an address given as 0x101 has to become 0x100 to match
    // it.
    for (uint32_t& a : breakpoints_) a &= ~1u;
    debugActive_ = !breakpoints_.empty() || !watchpoints_.empty();
    // Brings a running loop to the boundary, where it notices that debugActive_ has changed and
    // lets run pick the other loop.
    needAttention();
}

void Cpu::setWatchpoints(std::vector<Watchpoint> watchpoints) {
    watchpoints_ = std::move(watchpoints);
    debugActive_ = !breakpoints_.empty() || !watchpoints_.empty();
    needAttention();
}

} // namespace vboard::core
