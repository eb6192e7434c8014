// The instruction interpreter: fetch, decode and execute of every ARMv6-M encoding, with the
// Cortex-M0+ cycle counts.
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

inline uint32_t signExtend(uint32_t value, int bits) {
    uint32_t m = 1u << (bits - 1);
    return (value ^ m) - m;
}

} // namespace

Cpu::Cpu(CoreBus& bus) : bus_(bus) {}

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

inline AddResult addWithCarry(uint32_t x, uint32_t y, uint32_t carry) {
    uint64_t wide = static_cast<uint64_t>(x) + y + carry;
    uint32_t r = static_cast<uint32_t>(wide);
    return {r, static_cast<uint32_t>(wide >> 32), ((~(x ^ y)) & (x ^ r)) >> 31};
}

} // namespace

// ---- the loops ----

void Cpu::updateLimit() {
    limit_.store(attention_ ? 0 : std::min(horizon_, until_), std::memory_order_relaxed);
    if (stopRequested_.load()) limit_.store(0, std::memory_order_relaxed);
}

// Everything that happens between instructions: catching the bus up, stop reasons, sleep,
// exception entry. None: the next instruction may run (in the fast loop up to limit_).
StopReason Cpu::boundary(bool stepping) {
    for (;;) {
        if (lockedUp_) return StopReason::Lockup;
        if (breakpointHit_) {
            breakpointHit_ = false;
            return StopReason::Breakpoint;
        }
        if (watchHit_) {
            watchHit_ = false;
            return StopReason::Watchpoint;
        }
        if (cycles_ >= horizon_) {
            syncBus(cycles_);
            attention_ = true;
            continue;
        }
        if (stopRequested_.exchange(false)) return StopReason::Requested;
        if (resetRequested_) {
            bus_.resetRequested(cycles_);
            reset();
            continue;
        }
        if (cycles_ >= until_) return StopReason::TimeLimit;
        if (sleeping_) {
            if (wakeCondition()) {
                sleeping_ = false;
                attention_ = true;
            } else {
                // Asleep: time jumps to the next moment something may happen.
                if (horizon_ == kNever && until_ == kNever) return StopReason::Idle;
                cycles_ = std::min(horizon_, until_);
                if (stepping) return StopReason::Step;
                continue;
            }
        }
        if (attention_) {
            attention_ = false;
            if (!thumb_) {
                hardFault("instruction executed with the Thumb bit clear at " + hex(pc_), pc_, pc_);
                attention_ = true;
                if (stepping) return lockedUp_ ? StopReason::Lockup : StopReason::Step;
                continue;
            }
            if (takePendingAt(pc_)) {
                attention_ = true;
                if (stepping) return lockedUp_ ? StopReason::Lockup : StopReason::Step;
                continue;
            }
        }
        updateLimit();
        if (stopRequested_.exchange(false)) return StopReason::Requested;
        return StopReason::None;
    }
}

template <bool kDebug> StopReason Cpu::loop() {
    bool first = true; // a run that starts on a breakpoint executes it
    for (;;) {
        if (cycles_ >= limit_.load(std::memory_order_relaxed)) [[unlikely]] {
            StopReason r = boundary(false);
            if (r != StopReason::None) return r;
        }
        if constexpr (kDebug) {
            if (!first && std::find(breakpoints_.begin(), breakpoints_.end(), pc_) != breakpoints_.end())
                return StopReason::Breakpoint;
            first = false;
        }
        execute<kDebug>();
    }
}

StopReason Cpu::run(Cycles until) {
    until_ = until;
    attention_ = true;
    if (lockedUp_) return StopReason::Lockup;
    horizon_ = bus_.horizon();
    return debugActive_ ? loop<true>() : loop<false>();
}

StopReason Cpu::step() {
    until_ = kNever;
    attention_ = true;
    if (lockedUp_) return StopReason::Lockup;
    horizon_ = bus_.horizon();
    StopReason r = boundary(true);
    if (r != StopReason::None) return r;
    execute<true>();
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
    stopRequested_.store(true);
    limit_.store(0, std::memory_order_relaxed);
}

// ---- memory ----

bool Cpu::slowLoad(uint32_t address, unsigned bytes, uint32_t& value, Cycles when) {
    if (address & (bytes - 1)) {
        hardFault("unaligned " + std::to_string(bytes) + "-byte load at " + hex(address), pc_, pc_);
        return false;
    }
    if (address >= 0xE0000000u) {
        bool ok = false;
        if (bytes == 4) {
            if (address >= 0xE000E100u && address < 0xE000E400u) return busRead(address, bytes, value, when);
            ok = scsRead(address, value);
        }
        if (!ok) hardFault("bus error: " + std::to_string(bytes) + "-byte load at " + hex(address), pc_, pc_);
        else if (debugActive_) checkWatch(address, bytes, false);
        return ok;
    }
    return busRead(address, bytes, value, when);
}

bool Cpu::slowStore(uint32_t address, unsigned bytes, uint32_t value, Cycles when) {
    if (address & (bytes - 1)) {
        hardFault("unaligned " + std::to_string(bytes) + "-byte store at " + hex(address), pc_, pc_);
        return false;
    }
    if (address < kFlashSize) {
        hardFault("write to flash at " + hex(address), pc_, pc_);
        return false;
    }
    if (address >= 0xE0000000u) {
        bool ok = false;
        if (bytes == 4) {
            if (address >= 0xE000E100u && address < 0xE000E400u) return busWrite(address, bytes, value, when);
            ok = scsWrite(address, value);
        }
        if (!ok) hardFault("bus error: " + std::to_string(bytes) + "-byte store at " + hex(address), pc_, pc_);
        return ok;
    }
    return busWrite(address, bytes, value, when);
}

void Cpu::afterBusAccess() {
    ++busAccesses_;
    horizon_ = bus_.horizon();
    if (bus_.readyInterrupts() != 0) attention_ = true;
    updateLimit();
}

bool Cpu::busRead(uint32_t address, unsigned bytes, uint32_t& value, Cycles when) {
    if (when >= horizon_) {
        syncBus(when);
        attention_ = true;
    }
    value = 0;
    bool ok = bus_.read(address, bytes, when, value);
    lastReadAddress_ = address;
    lastReadValue_ = value;
    lastAccessWasRead_ = true;
    afterBusAccess();
    if (!ok) {
        hardFault("bus error: " + std::to_string(bytes) + "-byte load at " + hex(address), pc_, pc_);
        return false;
    }
    if (debugActive_) checkWatch(address, bytes, false);
    return true;
}

bool Cpu::busWrite(uint32_t address, unsigned bytes, uint32_t value, Cycles when) {
    if (when >= horizon_) {
        syncBus(when);
        attention_ = true;
    }
    bool ok = bus_.write(address, bytes, value, when);
    lastAccessWasRead_ = false;
    afterBusAccess();
    if (!ok) hardFault("bus error: " + std::to_string(bytes) + "-byte store at " + hex(address), pc_, pc_);
    return ok;
}

void Cpu::checkWatch(uint32_t address, unsigned bytes, bool write) {
    for (const Watchpoint& w : watchpoints_) {
        if (write ? !w.onWrite : !w.onRead) continue;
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
    uint32_t off = address - kRamBase;
    if (off <= kRamSize - 2) {
        std::memcpy(&op, ram_.data() + off, 2);
        return true;
    }
    return false;
}

// ---- interworking branch (BX, BLX, POP {pc}) ----

void Cpu::branchWritePc(uint32_t address) {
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

template <bool kDebug> void Cpu::execute() {
    uint16_t op;
    if (pc_ <= kFlashSize - 2) std::memcpy(&op, flash_.data() + pc_, 2);
    else if (!fetchSlow(pc_, op)) {
        hardFault("instruction fetch from " + hex(pc_), pc_, pc_);
        return;
    }
    ++instructions_;
    uint32_t* const r = r_;
    const uint32_t rd = op & 7u, rn = (op >> 3) & 7u;

    switch (op >> 11) {
    case 0x00: { // LSLS Rd, Rm, #imm5 (imm5 0: MOVS Rd, Rm)
        uint32_t s = (op >> 6) & 31u, x = r[rn];
        if (s) {
            c_ = (x >> (32 - s)) & 1u;
            x <<= s;
        }
        r[rd] = x;
        SET_NZ(x);
        break;
    }
    case 0x01: { // LSRS Rd, Rm, #imm5 (0 means 32)
        uint32_t s = (op >> 6) & 31u, x = r[rn];
        if (s) {
            c_ = (x >> (s - 1)) & 1u;
            x >>= s;
        } else {
            c_ = x >> 31;
            x = 0;
        }
        r[rd] = x;
        SET_NZ(x);
        break;
    }
    case 0x02: { // ASRS Rd, Rm, #imm5 (0 means 32)
        uint32_t s = (op >> 6) & 31u, x = r[rn];
        if (s) {
            c_ = (x >> (s - 1)) & 1u;
            x = static_cast<uint32_t>(static_cast<int32_t>(x) >> s);
        } else {
            c_ = x >> 31;
            x = c_ ? 0xFFFFFFFFu : 0u;
        }
        r[rd] = x;
        SET_NZ(x);
        break;
    }
    case 0x03: { // ADDS/SUBS Rd, Rn, Rm / #imm3
        uint32_t x = r[rn], y = (op & 0x0400) ? ((op >> 6) & 7u) : r[(op >> 6) & 7u];
        AddResult a = (op & 0x0200) ? addWithCarry(x, ~y, 1) : addWithCarry(x, y, 0);
        r[rd] = a.value;
        SET_NZ(a.value);
        c_ = a.carry;
        v_ = a.overflow;
        break;
    }
    case 0x04: { // MOVS Rd, #imm8
        uint32_t x = op & 0xFFu;
        r[(op >> 8) & 7u] = x;
        SET_NZ(x);
        break;
    }
    case 0x05: { // CMP Rn, #imm8
        AddResult a = addWithCarry(r[(op >> 8) & 7u], ~(op & 0xFFu), 1);
        SET_NZ(a.value);
        c_ = a.carry;
        v_ = a.overflow;
        break;
    }
    case 0x06: { // ADDS Rdn, #imm8
        uint32_t& d = r[(op >> 8) & 7u];
        AddResult a = addWithCarry(d, op & 0xFFu, 0);
        d = a.value;
        SET_NZ(a.value);
        c_ = a.carry;
        v_ = a.overflow;
        break;
    }
    case 0x07: { // SUBS Rdn, #imm8
        uint32_t& d = r[(op >> 8) & 7u];
        AddResult a = addWithCarry(d, ~(op & 0xFFu), 1);
        d = a.value;
        SET_NZ(a.value);
        c_ = a.carry;
        v_ = a.overflow;
        break;
    }
    case 0x08:
        if ((op & 0x0400) == 0) { // data processing
            uint32_t& d = r[rd];
            uint32_t m = r[rn];
            switch ((op >> 6) & 15u) {
            case 0: d &= m; SET_NZ(d); break;  // ANDS
            case 1: d ^= m; SET_NZ(d); break;  // EORS
            case 2: { // LSLS Rdn, Rm
                uint32_t s = m & 0xFFu;
                if (s == 0) {
                } else if (s < 32) {
                    c_ = (d >> (32 - s)) & 1u;
                    d <<= s;
                } else {
                    c_ = s == 32 ? (d & 1u) : 0u;
                    d = 0;
                }
                SET_NZ(d);
                break;
            }
            case 3: { // LSRS Rdn, Rm
                uint32_t s = m & 0xFFu;
                if (s == 0) {
                } else if (s < 32) {
                    c_ = (d >> (s - 1)) & 1u;
                    d >>= s;
                } else {
                    c_ = s == 32 ? (d >> 31) : 0u;
                    d = 0;
                }
                SET_NZ(d);
                break;
            }
            case 4: { // ASRS Rdn, Rm
                uint32_t s = m & 0xFFu;
                if (s == 0) {
                } else if (s < 32) {
                    c_ = (d >> (s - 1)) & 1u;
                    d = static_cast<uint32_t>(static_cast<int32_t>(d) >> s);
                } else {
                    c_ = d >> 31;
                    d = c_ ? 0xFFFFFFFFu : 0u;
                }
                SET_NZ(d);
                break;
            }
            case 5: { // ADCS
                AddResult a = addWithCarry(d, m, c_);
                d = a.value;
                SET_NZ(d);
                c_ = a.carry;
                v_ = a.overflow;
                break;
            }
            case 6: { // SBCS
                AddResult a = addWithCarry(d, ~m, c_);
                d = a.value;
                SET_NZ(d);
                c_ = a.carry;
                v_ = a.overflow;
                break;
            }
            case 7: { // RORS
                uint32_t s = m & 0xFFu;
                if (s) {
                    d = std::rotr(d, static_cast<int>(s & 31u));
                    c_ = d >> 31;
                }
                SET_NZ(d);
                break;
            }
            case 8: { // TST
                uint32_t x = d & m;
                SET_NZ(x);
                break;
            }
            case 9: { // RSBS Rd, Rn, #0 (NEGS)
                AddResult a = addWithCarry(~m, 0, 1);
                d = a.value;
                SET_NZ(d);
                c_ = a.carry;
                v_ = a.overflow;
                break;
            }
            case 10: { // CMP
                AddResult a = addWithCarry(d, ~m, 1);
                SET_NZ(a.value);
                c_ = a.carry;
                v_ = a.overflow;
                break;
            }
            case 11: { // CMN
                AddResult a = addWithCarry(d, m, 0);
                SET_NZ(a.value);
                c_ = a.carry;
                v_ = a.overflow;
                break;
            }
            case 12: d |= m; SET_NZ(d); break;  // ORRS
            case 13: d *= m; SET_NZ(d); break;  // MULS (C and V unchanged)
            case 14: d &= ~m; SET_NZ(d); break; // BICS
            default: d = ~m; SET_NZ(d); break;  // MVNS
            }
            break;
        } else { // high registers, BX, BLX
            uint32_t m = (op >> 3) & 15u;
            uint32_t dn = ((op >> 4) & 8u) | rd;
            uint32_t mv = m == 15 ? pc_ + 4 : r[m];
            switch ((op >> 8) & 3u) {
            case 0: { // ADD Rdn, Rm
                if (dn == 15 && m == 15) {
                    hardFault("unpredictable ADD PC, PC at " + hex(pc_), pc_, pc_);
                    return;
                }
                uint32_t x = (dn == 15 ? pc_ + 4 : r[dn]) + mv;
                if (dn == 15) {
                    pc_ = x & ~1u;
                    cycles_ += 2;
                    return;
                }
                if (dn == 13) setSp(x);
                else r[dn] = x;
                break;
            }
            case 1: { // CMP Rn, Rm (high registers)
                if (dn == 15 || m == 15) {
                    hardFault("unpredictable CMP with PC at " + hex(pc_), pc_, pc_);
                    return;
                }
                AddResult a = addWithCarry(r[dn], ~mv, 1);
                SET_NZ(a.value);
                c_ = a.carry;
                v_ = a.overflow;
                break;
            }
            case 2: // MOV Rd, Rm
                if (dn == 15) {
                    pc_ = mv & ~1u;
                    cycles_ += 2;
                    return;
                }
                if (dn == 13) setSp(mv);
                else r[dn] = mv;
                break;
            default: { // BX Rm / BLX Rm
                if ((op & 7u) != 0 || ((op & 0x80) && m == 15)) {
                    hardFault("unpredictable BX/BLX encoding at " + hex(pc_), pc_, pc_);
                    return;
                }
                if (op & 0x80) r[14] = (pc_ + 2) | 1u;
                cycles_ += 2;
                branchWritePc(mv);
                return;
            }
            }
            break;
        }
    case 0x09: { // LDR Rt, [PC, #imm8*4]
        uint32_t address = ((pc_ + 4) & ~3u) + ((op & 0xFFu) << 2);
        uint32_t value;
        if (!load<kDebug>(address, 4, value, cycles_ + 1)) return;
        r[(op >> 8) & 7u] = value;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x0A:
    case 0x0B: { // load/store, register offset
        uint32_t address = r[rn] + r[(op >> 6) & 7u];
        uint32_t value;
        switch ((op >> 9) & 7u) {
        case 0: if (!store<kDebug>(address, 4, r[rd], cycles_ + 1)) return; break;
        case 1: if (!store<kDebug>(address, 2, r[rd], cycles_ + 1)) return; break;
        case 2: if (!store<kDebug>(address, 1, r[rd], cycles_ + 1)) return; break;
        case 3:
            if (!load<kDebug>(address, 1, value, cycles_ + 1)) return;
            r[rd] = signExtend(value, 8);
            break;
        case 4:
            if (!load<kDebug>(address, 4, value, cycles_ + 1)) return;
            r[rd] = value;
            break;
        case 5:
            if (!load<kDebug>(address, 2, value, cycles_ + 1)) return;
            r[rd] = value;
            break;
        case 6:
            if (!load<kDebug>(address, 1, value, cycles_ + 1)) return;
            r[rd] = value;
            break;
        default:
            if (!load<kDebug>(address, 2, value, cycles_ + 1)) return;
            r[rd] = signExtend(value, 16);
            break;
        }
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x0C: { // STR Rt, [Rn, #imm5*4]
        if (!store<kDebug>(r[rn] + (((op >> 6) & 31u) << 2), 4, r[rd], cycles_ + 1)) return;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x0D: { // LDR Rt, [Rn, #imm5*4]
        uint32_t value;
        if (!load<kDebug>(r[rn] + (((op >> 6) & 31u) << 2), 4, value, cycles_ + 1)) return;
        r[rd] = value;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x0E: { // STRB Rt, [Rn, #imm5]
        if (!store<kDebug>(r[rn] + ((op >> 6) & 31u), 1, r[rd], cycles_ + 1)) return;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x0F: { // LDRB Rt, [Rn, #imm5]
        uint32_t value;
        if (!load<kDebug>(r[rn] + ((op >> 6) & 31u), 1, value, cycles_ + 1)) return;
        r[rd] = value;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x10: { // STRH Rt, [Rn, #imm5*2]
        if (!store<kDebug>(r[rn] + (((op >> 6) & 31u) << 1), 2, r[rd], cycles_ + 1)) return;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x11: { // LDRH Rt, [Rn, #imm5*2]
        uint32_t value;
        if (!load<kDebug>(r[rn] + (((op >> 6) & 31u) << 1), 2, value, cycles_ + 1)) return;
        r[rd] = value;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x12: { // STR Rt, [SP, #imm8*4]
        if (!store<kDebug>(r[13] + ((op & 0xFFu) << 2), 4, r[(op >> 8) & 7u], cycles_ + 1)) return;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x13: { // LDR Rt, [SP, #imm8*4]
        uint32_t value;
        if (!load<kDebug>(r[13] + ((op & 0xFFu) << 2), 4, value, cycles_ + 1)) return;
        r[(op >> 8) & 7u] = value;
        cycles_ += 2;
        pc_ += 2;
        return;
    }
    case 0x14: // ADR Rd, label
        r[(op >> 8) & 7u] = ((pc_ + 4) & ~3u) + ((op & 0xFFu) << 2);
        break;
    case 0x15: // ADD Rd, SP, #imm8*4
        r[(op >> 8) & 7u] = r[13] + ((op & 0xFFu) << 2);
        break;
    case 0x16:
    case 0x17: // miscellaneous
        switch ((op >> 8) & 15u) {
        case 0x0: // ADD/SUB SP, SP, #imm7*4
            if (op & 0x80) setSp(r[13] - ((op & 0x7Fu) << 2));
            else setSp(r[13] + ((op & 0x7Fu) << 2));
            break;
        case 0x2: { // SXTH, SXTB, UXTH, UXTB
            uint32_t m = r[rn];
            switch ((op >> 6) & 3u) {
            case 0: r[rd] = signExtend(m & 0xFFFFu, 16); break;
            case 1: r[rd] = signExtend(m & 0xFFu, 8); break;
            case 2: r[rd] = m & 0xFFFFu; break;
            default: r[rd] = m & 0xFFu; break;
            }
            break;
        }
        case 0x4:
        case 0x5: { // PUSH {list, LR}
            uint32_t list = (op & 0xFFu) | ((op & 0x100u) << 6);
            int count = std::popcount(list);
            if (count == 0) {
                hardFault("PUSH of an empty register list at " + hex(pc_), pc_, pc_);
                return;
            }
            uint32_t address = r[13] - 4u * static_cast<uint32_t>(count);
            uint64_t accesses = busAccesses_;
            int i = 0;
            for (uint32_t l = list; l; l &= l - 1, ++i) {
                int reg = std::countr_zero(l);
                if (!store<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, r[reg], cycles_ + 1 + static_cast<uint32_t>(i)))
                    return;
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
        case 0x6: // CPSIE i / CPSID i
            if ((op & 0xEFu) != 0x62u) goto undefined;
            if (op & 0x10u) primask_ = 1;
            else {
                primask_ = 0;
                needAttention();
            }
            break;
        case 0xA: { // REV, REV16, REVSH
            uint32_t m = r[rn];
            switch ((op >> 6) & 3u) {
            case 0: r[rd] = __builtin_bswap32(m); break;
            case 1: r[rd] = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu); break;
            case 3: r[rd] = signExtend(((m & 0xFFu) << 8) | ((m >> 8) & 0xFFu), 16); break;
            default: goto undefined;
            }
            break;
        }
        case 0xC:
        case 0xD: { // POP {list, PC}
            uint32_t list = op & 0xFFu;
            bool withPc = op & 0x100u;
            int count = std::popcount(list) + (withPc ? 1 : 0);
            if (count == 0) {
                hardFault("POP of an empty register list at " + hex(pc_), pc_, pc_);
                return;
            }
            uint32_t address = r[13];
            uint32_t values[9];
            uint64_t accesses = busAccesses_;
            for (int i = 0; i < count; ++i) {
                if (!load<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, values[i], cycles_ + 1 + static_cast<uint32_t>(i)))
                    return;
                if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                    cycles_ += 2 + static_cast<uint32_t>(i);
                    return;
                }
            }
            int i = 0;
            for (uint32_t l = list; l; l &= l - 1) r[std::countr_zero(l)] = values[i++];
            setSp(address + 4u * static_cast<uint32_t>(count));
            if (withPc) {
                cycles_ += 3 + static_cast<uint32_t>(count - 1);
                branchWritePc(values[count - 1]);
                return;
            }
            cycles_ += 1 + static_cast<uint32_t>(count);
            pc_ += 2;
            return;
        }
        case 0xE: // BKPT #imm8
            if (debugHalting_) {
                breakpointHit_ = true;
                needAttention();
                return;
            }
            hardFault("BKPT without a debugger at " + hex(pc_), pc_, pc_);
            return;
        case 0xF: // hints (IT does not exist in ARMv6-M)
            if (op & 0xFu) goto undefined;
            switch ((op >> 4) & 15u) {
            case 2: // WFE
                cycles_ += 2;
                pc_ += 2;
                if (eventRegister_) eventRegister_ = false;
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
        default:
            goto undefined;
        }
        break;
    case 0x18: { // STM Rn!, {list}
        uint32_t list = op & 0xFFu;
        uint32_t base = (op >> 8) & 7u;
        int count = std::popcount(list);
        if (count == 0) {
            hardFault("STM of an empty register list at " + hex(pc_), pc_, pc_);
            return;
        }
        uint32_t address = r[base];
        uint64_t accesses = busAccesses_;
        int i = 0;
        for (uint32_t l = list; l; l &= l - 1, ++i) {
            if (!store<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, r[std::countr_zero(l)],
                               cycles_ + 1 + static_cast<uint32_t>(i)))
                return;
            if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                cycles_ += 2 + static_cast<uint32_t>(i);
                return;
            }
        }
        r[base] = address + 4u * static_cast<uint32_t>(count);
        cycles_ += 1 + static_cast<uint32_t>(count);
        pc_ += 2;
        return;
    }
    case 0x19: { // LDM Rn{!}, {list}: no writeback when Rn is in the list
        uint32_t list = op & 0xFFu;
        uint32_t base = (op >> 8) & 7u;
        int count = std::popcount(list);
        if (count == 0) {
            hardFault("LDM of an empty register list at " + hex(pc_), pc_, pc_);
            return;
        }
        uint32_t address = r[base];
        uint32_t values[8];
        uint64_t accesses = busAccesses_;
        for (int i = 0; i < count; ++i) {
            if (!load<kDebug>(address + 4u * static_cast<uint32_t>(i), 4, values[i], cycles_ + 1 + static_cast<uint32_t>(i)))
                return;
            if (busAccesses_ != accesses && i + 1 < count && canTakeException()) {
                cycles_ += 2 + static_cast<uint32_t>(i);
                return;
            }
        }
        if (!(list & (1u << base))) r[base] = address + 4u * static_cast<uint32_t>(count);
        int i = 0;
        for (uint32_t l = list; l; l &= l - 1) r[std::countr_zero(l)] = values[i++];
        cycles_ += 1 + static_cast<uint32_t>(count);
        pc_ += 2;
        return;
    }
    case 0x1A:
    case 0x1B: { // B<cond>, UDF, SVC
        uint32_t cond = (op >> 8) & 15u;
        if (cond == 14) goto undefined; // UDF #imm8
        if (cond == 15) { // SVC #imm8
            if (priority(kExcSvc) < executionPriority()) {
                enterException(kExcSvc, pc_ + 2, kEntryCycles);
            } else {
                hardFault("SVC at a priority that cannot take it, at " + hex(pc_), pc_, pc_ + 2);
            }
            return;
        }
        if (conditionHolds(cond, n_, z_, c_, v_)) {
            int32_t off = static_cast<int8_t>(op & 0xFFu) * 2;
            uint32_t branch = pc_;
            pc_ = pc_ + 4 + static_cast<uint32_t>(off);
            cycles_ += 2;
            if constexpr (!kDebug) {
                if (off < 0 && pollSkipping_) {
                    const LoopEntry& e = loops_[(branch >> 1) % kLoopCacheSize];
                    if (e.branch != branch || e.kind != 0) backwardBranch(branch, pc_);
                }
            }
            return;
        }
        break;
    }
    case 0x1C: { // B label
        int32_t off = static_cast<int32_t>(signExtend(op & 0x7FFu, 11)) * 2;
        uint32_t branch = pc_;
        pc_ = pc_ + 4 + static_cast<uint32_t>(off);
        cycles_ += 2;
        if constexpr (!kDebug) {
            if (off < 0 && pollSkipping_) {
                const LoopEntry& e = loops_[(branch >> 1) % kLoopCacheSize];
                if (e.branch != branch || e.kind != 0) backwardBranch(branch, pc_);
            }
        }
        return;
    }
    case 0x1E:
        execute32<kDebug>(op);
        return;
    default: // 0x1D, 0x1F: 32-bit encodings that ARMv6-M does not have
        goto undefined;
    }
    cycles_ += 1;
    pc_ += 2;
    return;

undefined:
    hardFault("undefined instruction " + hex(op) + " at " + hex(pc_), pc_, pc_);
}

template <bool kDebug> void Cpu::execute32(uint16_t first) {
    uint16_t second;
    if (!fetchSlow(pc_ + 2, second)) {
        hardFault("instruction fetch from " + hex(pc_ + 2), pc_, pc_);
        return;
    }
    if ((second & 0xD000u) == 0xD000u) { // BL
        uint32_t s = (first >> 10) & 1u;
        uint32_t i1 = 1u ^ (((second >> 13) & 1u) ^ s);
        uint32_t i2 = 1u ^ (((second >> 11) & 1u) ^ s);
        uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((first & 0x3FFu) << 12) | ((second & 0x7FFu) << 1);
        uint32_t offset = signExtend(imm, 25);
        r_[14] = (pc_ + 4) | 1u;
        pc_ = pc_ + 4 + offset;
        cycles_ += 3;
        return;
    }
    if ((second & 0xD000u) == 0x8000u) { // branches and miscellaneous control
        if ((first & 0xFFF0u) == 0xF380u && (second & 0xFF00u) == 0x8800u) { // MSR
            uint32_t n = first & 15u;
            uint32_t sysm = second & 0xFFu;
            if (n == 13 || n == 15) goto undefined;
            uint32_t value = r_[n];
            switch (sysm) {
            case 0: case 1: case 2: case 3: setFlags(value); break;
            case 5: case 6: case 7: break;
            case 8: setMsp(value); break;
            case 9: setPsp(value); break;
            case 16:
                primask_ = value & 1u;
                needAttention();
                break;
            case 20:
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
            case 0: case 1: case 2: case 3: case 5: case 6: case 7:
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
            cycles_ += 3;
            pc_ += 4;
            return;
        }
    }
undefined:
    hardFault("undefined instruction " + hex((static_cast<uint32_t>(first) << 16) | second) + " at " + hex(pc_), pc_,
              pc_);
}

template StopReason Cpu::loop<true>();
template StopReason Cpu::loop<false>();

// ---- registers ----

void Cpu::setMsp(uint32_t value) {
    if (pspActive_) otherSp_ = value & ~3u;
    else setSp(value);
}

void Cpu::setPsp(uint32_t value) {
    if (pspActive_) setSp(value);
    else otherSp_ = value & ~3u;
}

void Cpu::selectStack(bool psp) {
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
    default: return 0;
    }
}

void Cpu::setReg(int n, uint32_t value) {
    if (n >= 0 && n < 13) r_[n] = value;
    else if (n == 13) setSp(value);
    else if (n == 14) r_[14] = value;
    else if (n == 15) pc_ = value & ~1u;
    else if (n == 16) {
        setFlags(value);
        thumb_ = (value >> 24) & 1u;
        ipsr_ = value & 0x3Fu;
    } else if (n == 17) setMsp(value);
    else if (n == 18) setPsp(value);
    else if (n == 19) primask_ = value & 1u;
    else if (n == 20) {
        control_ = value & 2u;
        if (ipsr_ == 0) selectStack(control_ & 2u);
    }
    needAttention();
}

// ---- debug ----

bool Cpu::debugRead(uint32_t address, unsigned bytes, uint32_t& value) {
    if (bytes != 1 && bytes != 2 && bytes != 4) return false;
    value = 0;
    if (address < kFlashSize && kFlashSize - address >= bytes) {
        std::memcpy(&value, flash_.data() + address, bytes);
        return true;
    }
    uint32_t off = address - kRamBase;
    if (off < kRamSize && kRamSize - off >= bytes) {
        std::memcpy(&value, ram_.data() + off, bytes);
        return true;
    }
    if (address >= 0xE000E000u && address < 0xE000F000u && !(address >= 0xE000E100u && address < 0xE000E400u)) {
        uint32_t word;
        if (!scsRead(address & ~3u, word)) return false;
        value = (word >> (8 * (address & 3u))) & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u);
        return true;
    }
    return bus_.read(address, bytes, cycles_, value);
}

bool Cpu::debugWrite(uint32_t address, unsigned bytes, uint32_t value) {
    if (bytes != 1 && bytes != 2 && bytes != 4) return false;
    if (address < kFlashSize && kFlashSize - address >= bytes) {
        for (LoopEntry& e : loops_) e = LoopEntry{}; // the loops are analysed from flash
        std::memcpy(flash_.data() + address, &value, bytes);
        return true;
    }
    uint32_t off = address - kRamBase;
    if (off < kRamSize && kRamSize - off >= bytes) {
        std::memcpy(ram_.data() + off, &value, bytes);
        return true;
    }
    if (address >= 0xE000E000u && address < 0xE000F000u && !(address >= 0xE000E100u && address < 0xE000E400u)) {
        if (bytes != 4 || (address & 3u)) return false;
        bool ok = scsWrite(address, value);
        needAttention();
        return ok;
    }
    bool ok = bus_.write(address, bytes, value, cycles_);
    needAttention();
    return ok;
}

void Cpu::setBreakpoints(std::vector<uint32_t> addresses) {
    breakpoints_ = std::move(addresses);
    for (uint32_t& a : breakpoints_) a &= ~1u;
    debugActive_ = !breakpoints_.empty() || !watchpoints_.empty();
    needAttention();
}

void Cpu::setWatchpoints(std::vector<Watchpoint> watchpoints) {
    watchpoints_ = std::move(watchpoints);
    debugActive_ = !breakpoints_.empty() || !watchpoints_.empty();
    needAttention();
}

} // namespace vboard::core
