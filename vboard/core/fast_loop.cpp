// The fast loop: the common instructions with the PC, the time, the instruction count, the flags
// and the run's limit in machine registers, one indirect jump per instruction (GCC's labels as
// values: every handler ends in a dispatch of its own, which the host's branch predictor learns
// per handler). Flash runs from its decoded entries (`Cpu::Predecoded`: the handler's address
// and the operands, decoded the first time an address runs), the PC kept as the address of its
// entry. Anything else (a fault, an exception entry, a system access, code in RAM, a multiple
// load or store that leaves RAM) writes the state back and goes through `execute`, which does
// the whole instruction; a single load or store that leaves RAM and flash goes to the bus
// straight from here, as `execute` would take it, and so does an exception return.
//
// The local limit is reloaded after every call out of the loop (a bus access, a loop check, the
// full path: anything that may ask for attention or a stop), and at least every kChunk cycles,
// so that `requestStop` from another thread also ends a run that never leaves the loop.
#include "vboard/core/cpu.h"

#include "vboard/core/decode.h"

#include <algorithm>

#pragma GCC diagnostic ignored "-Wpedantic" // labels as values

namespace vboard::core {

namespace {

// The operations of the fast loop: decode.h's, with B<cond> split by its condition, NOP on its
// own (the other hints go the full path) and the shifts by an immediate 0 (MOVS Rd, Rm; LSRS and
// ASRS by 32) apart from the others, so that no handler branches on the encoding.
constexpr unsigned kOps = static_cast<unsigned>(Op::Wide) + 1;
constexpr unsigned kBcond0 = kOps; // B<cond>, cond 0-13: kBcond0 + cond
constexpr unsigned kNop = kBcond0 + 14;
constexpr unsigned kMovsReg = kNop + 1;   // LSLS Rd, Rm, #0
constexpr unsigned kLsr32 = kMovsReg + 1; // LSRS Rd, Rm, #32
constexpr unsigned kAsr32 = kLsr32 + 1;   // ASRS Rd, Rm, #32
// The 32-bit instructions of the fast loop, told apart by their second halfword.
constexpr unsigned kBl = kAsr32 + 1;
constexpr unsigned kMrsPrimask = kBl + 1;
constexpr unsigned kMsrPrimask = kMrsPrimask + 1;
constexpr unsigned kFull = kMsrPrimask + 1; // the full path
constexpr unsigned kUndecoded = kFull + 1;  // an entry not decoded yet
constexpr unsigned kFastOps = kUndecoded + 1;

static_assert(static_cast<Op>(kDecode[kFlashGuard]) == Op::Undefined, "the guard past flash goes the full path");

inline constexpr std::array<uint8_t, 65536> kFastDecode = [] {
    std::array<uint8_t, 65536> table{};
    for (uint32_t op = 0; op < table.size(); ++op) {
        const Op o = static_cast<Op>(kDecode[op]);
        unsigned f = static_cast<unsigned>(o);
        if (o == Op::Bcond)
            f = kBcond0 + ((op >> 8) & 15u);
        else if (op == 0xBF00u)
            f = kNop;
        else if ((o == Op::LslImm || o == Op::LsrImm || o == Op::AsrImm) && ((op >> 6) & 31u) == 0)
            f = o == Op::LslImm ? kMovsReg : o == Op::LsrImm ? kLsr32 : kAsr32;
        table[op] = static_cast<uint8_t>(f);
    }
    return table;
}();

constexpr Cycles kChunk = Cycles{1} << 20;

inline uint32_t signExtend8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
inline uint32_t signExtend16(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
}

// As the full path extends a loaded byte or halfword (a bus may answer with more bits than asked).
inline uint32_t extendLoaded(uint32_t v, uint32_t signBit) { return (v ^ signBit) - signBit; }

// An instruction of flash decoded for the fast loop: its handler (an index of `labels`) and the
// operands its handler takes, extracted once. A case the fast loop leaves to the full path (PC
// or SP as an operand, an empty register list, a literal outside flash, a 32-bit instruction
// other than BL, MRS and MSR of PRIMASK) has the full path as its handler.
struct Decoded {
    uint8_t kind;
    uint8_t d = 0, n = 0, m = 0, x = 0;
    uint32_t imm = 0;
};

Decoded predecode(const uint8_t* flash, uint32_t pc) {
    uint16_t h;
    std::memcpy(&h, flash + pc, 2);
    const uint32_t op = h;
    const unsigned f = kFastDecode[op];
    Decoded e{static_cast<uint8_t>(f)};
    const Decoded full{kFull};
    const auto reg = [](uint32_t v) { return static_cast<uint8_t>(v); };
    const uint8_t rd = reg(op & 7u), rn = reg((op >> 3) & 7u), rm = reg((op >> 6) & 7u), rdHi = reg((op >> 8) & 7u);
    const uint32_t imm5 = (op >> 6) & 31u, imm8 = op & 0xFFu;
    const uint32_t aligned = (pc + 4) & ~3u; // PC as a base of a literal
    if (f >= kBcond0 && f < kBcond0 + 14) {
        const int32_t off = static_cast<int8_t>(op & 0xFFu) * 2;
        e.imm = pc + 4 + static_cast<uint32_t>(off);
        e.x = off < 0;
        return e;
    }
    if (f == kNop) return e;
    if (f == kMovsReg || f == kLsr32 || f == kAsr32) {
        e.d = rd, e.n = rn;
        return e;
    }
    if (f >= kOps) return full;
    switch (static_cast<Op>(f)) {
    case Op::LslImm: e.d = rd, e.n = rn, e.imm = imm5, e.m = reg(32 - imm5); return e;
    case Op::LsrImm:
    case Op::AsrImm: e.d = rd, e.n = rn, e.imm = imm5, e.m = reg(imm5 - 1); return e;
    case Op::AddReg:
    case Op::SubReg: e.d = rd, e.n = rn, e.m = rm; return e;
    case Op::AddImm3:
    case Op::SubImm3: e.d = rd, e.n = rn, e.imm = rm; return e;
    case Op::MovImm:
    case Op::CmpImm:
    case Op::AddImm8:
    case Op::SubImm8: e.d = rdHi, e.imm = imm8; return e;
    case Op::And:
    case Op::Eor:
    case Op::LslReg:
    case Op::LsrReg:
    case Op::AsrReg:
    case Op::Adc:
    case Op::Sbc:
    case Op::RorReg:
    case Op::Tst:
    case Op::Rsb:
    case Op::CmpReg:
    case Op::Cmn:
    case Op::Orr:
    case Op::Mul:
    case Op::Bic:
    case Op::Mvn:
    case Op::Sxth:
    case Op::Sxtb:
    case Op::Uxth:
    case Op::Uxtb:
    case Op::Rev:
    case Op::Rev16:
    case Op::Revsh: e.d = rd, e.n = rn; return e;
    case Op::AddHi:
    case Op::CmpHi:
    case Op::MovHi: { // not to SP or PC (CMP: not PC), not from PC
        const uint32_t m = (op >> 3) & 15u, dn = ((op >> 4) & 8u) | rd;
        if (m == 15 || dn == 15 || (dn == 13 && static_cast<Op>(f) != Op::CmpHi)) return full;
        e.d = reg(dn), e.n = reg(m);
        return e;
    }
    case Op::BxBlx: { // to a register other than PC
        const uint32_t m = (op >> 3) & 15u;
        if ((op & 7u) != 0 || m == 15) return full;
        e.n = reg(m), e.x = (op & 0x80u) != 0;
        return e;
    }
    case Op::LdrLit: { // flash is constant: the loaded word is one of the operands
        const uint32_t a = aligned + (imm8 << 2);
        if (a > kFlashSize - 4) return full;
        std::memcpy(&e.imm, flash + a, 4);
        e.d = rdHi;
        return e;
    }
    case Op::StrReg:
    case Op::StrhReg:
    case Op::StrbReg:
    case Op::LdrsbReg:
    case Op::LdrReg:
    case Op::LdrhReg:
    case Op::LdrbReg:
    case Op::LdrshReg: e.d = rd, e.n = rn, e.m = rm; return e;
    case Op::StrImm:
    case Op::LdrImm: e.d = rd, e.n = rn, e.imm = imm5 << 2; return e;
    case Op::StrbImm:
    case Op::LdrbImm: e.d = rd, e.n = rn, e.imm = imm5; return e;
    case Op::StrhImm:
    case Op::LdrhImm: e.d = rd, e.n = rn, e.imm = imm5 << 1; return e;
    case Op::StrSp:
    case Op::LdrSp:
    case Op::AddRdSp: e.d = rdHi, e.imm = imm8 << 2; return e;
    case Op::Adr: e.d = rdHi, e.imm = aligned + (imm8 << 2); return e;
    case Op::AddSp:
    case Op::SubSp: e.imm = (op & 0x7Fu) << 2; return e;
    case Op::Push:
        e.imm = imm8 | ((op & 0x100u) << 6);
        e.x = static_cast<uint8_t>(kListSize[imm8] + ((op >> 8) & 1u));
        return e.x == 0 ? full : e;
    case Op::Pop:
        e.imm = imm8;
        e.m = (op >> 8) & 1u; // with the PC
        e.x = static_cast<uint8_t>(kListSize[imm8] + e.m);
        return e.x == 0 ? full : e;
    case Op::Stm:
    case Op::Ldm:
        e.d = rdHi, e.imm = imm8;
        e.x = kListSize[imm8];
        return e.x == 0 ? full : e;
    case Op::Cps: e.x = (op & 0x10u) != 0; return e; // CPSID
    case Op::B: {
        const int32_t off = (static_cast<int32_t>((op & 0x7FFu) ^ 0x400u) - 0x400) * 2;
        e.imm = pc + 4 + static_cast<uint32_t>(off);
        e.x = off < 0;
        return e;
    }
    case Op::Wide: {
        if (pc > kFlashSize - 4) return full;
        std::memcpy(&h, flash + pc + 2, 2);
        const uint32_t second = h;
        if ((second & 0xD000u) == 0xD000u) { // BL
            // SignExtend(S:I1:I2:imm10:imm11:0) with I = NOT(J XOR S): S:imm10 sign-extended from
            // bit 22 up, then bits 23 and 22 flipped where J is 0.
            const uint32_t high = static_cast<uint32_t>(static_cast<int32_t>(op << 21) >> 9);
            const uint32_t offset =
                (high ^ ((~second >> 13) & 1u) << 23 ^ ((~second >> 11) & 1u) << 22) | (second & 0x7FFu) << 1;
            e.kind = kBl;
            e.imm = pc + 4 + offset;
            return e;
        }
        if ((second & 0xF0FFu) == 0x8010u && op == 0xF3EFu) { // MRS Rd, PRIMASK
            const uint32_t d = (second >> 8) & 15u;
            if (d == 13 || d == 15) return full;
            e.kind = kMrsPrimask, e.d = reg(d);
            return e;
        }
        if (second == 0x8810u && (op & 0xFFF0u) == 0xF380u) { // MSR PRIMASK, Rn
            const uint32_t n = op & 15u;
            if (n == 13 || n == 15) return full;
            e.kind = kMsrPrimask, e.n = reg(n);
            return e;
        }
        return full;
    }
    default: return full;
    }
}

} // namespace

void Cpu::forgetPredecoded() {
    if (predecoded_ == nullptr) return;
    for (uint32_t i : decodedEntries_) predecoded_[i].handler = undecoded_;
    decodedEntries_.clear();
}

StopReason Cpu::fastLoop() {
    // The handler of every fast operation; the full path for the rest.
    const void* labels[kFastOps];
    for (const void*& l : labels) l = &&full;
#define HANDLER(op, label) labels[static_cast<unsigned>(Op::op)] = &&label
    HANDLER(LslImm, lslImm);
    HANDLER(LsrImm, lsrImm);
    HANDLER(AsrImm, asrImm);
    HANDLER(AddReg, addReg);
    HANDLER(SubReg, subReg);
    HANDLER(AddImm3, addImm3);
    HANDLER(SubImm3, subImm3);
    HANDLER(MovImm, movImm);
    HANDLER(CmpImm, cmpImm);
    HANDLER(AddImm8, addImm8);
    HANDLER(SubImm8, subImm8);
    HANDLER(And, and_);
    HANDLER(Eor, eor);
    HANDLER(LslReg, lslReg);
    HANDLER(LsrReg, lsrReg);
    HANDLER(AsrReg, asrReg);
    HANDLER(Adc, adc);
    HANDLER(Sbc, sbc);
    HANDLER(RorReg, rorReg);
    HANDLER(Tst, tst);
    HANDLER(Rsb, rsb);
    HANDLER(CmpReg, cmpReg);
    HANDLER(Cmn, cmn);
    HANDLER(Orr, orr);
    HANDLER(Mul, mul);
    HANDLER(Bic, bic);
    HANDLER(Mvn, mvn);
    HANDLER(AddHi, addHi);
    HANDLER(CmpHi, cmpHi);
    HANDLER(MovHi, movHi);
    HANDLER(BxBlx, bxBlx);
    HANDLER(LdrLit, ldrLit);
    HANDLER(StrReg, strReg);
    HANDLER(StrhReg, strhReg);
    HANDLER(StrbReg, strbReg);
    HANDLER(LdrsbReg, ldrsbReg);
    HANDLER(LdrReg, ldrReg);
    HANDLER(LdrhReg, ldrhReg);
    HANDLER(LdrbReg, ldrbReg);
    HANDLER(LdrshReg, ldrshReg);
    HANDLER(StrImm, strImm);
    HANDLER(LdrImm, ldrImm);
    HANDLER(StrbImm, strbImm);
    HANDLER(LdrbImm, ldrbImm);
    HANDLER(StrhImm, strhImm);
    HANDLER(LdrhImm, ldrhImm);
    HANDLER(StrSp, strSp);
    HANDLER(LdrSp, ldrSp);
    HANDLER(Adr, adr);
    HANDLER(AddRdSp, addRdSp);
    HANDLER(AddSp, addSp);
    HANDLER(SubSp, subSp);
    HANDLER(Sxth, sxth);
    HANDLER(Sxtb, sxtb);
    HANDLER(Uxth, uxth);
    HANDLER(Uxtb, uxtb);
    HANDLER(Rev, rev);
    HANDLER(Rev16, rev16);
    HANDLER(Revsh, revsh);
    HANDLER(Push, push);
    HANDLER(Pop, pop);
    HANDLER(Cps, cps);
    HANDLER(Stm, stm);
    HANDLER(Ldm, ldm);
    HANDLER(B, b);
#undef HANDLER
    labels[kBcond0 + 0] = &&beq;
    labels[kBcond0 + 1] = &&bne;
    labels[kBcond0 + 2] = &&bcs;
    labels[kBcond0 + 3] = &&bcc;
    labels[kBcond0 + 4] = &&bmi;
    labels[kBcond0 + 5] = &&bpl;
    labels[kBcond0 + 6] = &&bvs;
    labels[kBcond0 + 7] = &&bvc;
    labels[kBcond0 + 8] = &&bhi;
    labels[kBcond0 + 9] = &&bls;
    labels[kBcond0 + 10] = &&bge;
    labels[kBcond0 + 11] = &&blt;
    labels[kBcond0 + 12] = &&bgt;
    labels[kBcond0 + 13] = &&ble;
    labels[kNop] = &&nop;
    labels[kMovsReg] = &&movsReg;
    labels[kLsr32] = &&lsr32;
    labels[kAsr32] = &&asr32;
    labels[kBl] = &&bl;
    labels[kMrsPrimask] = &&mrsPrimask;
    labels[kMsrPrimask] = &&msrPrimask;
    labels[kUndecoded] = &&undecoded;

    // The decoded flash: made on the first run, every entry undecoded but the guard's, which
    // goes the full path (and faults there as a fetch from outside flash).
    if (predecoded_ == nullptr) {
        constexpr uint32_t entries = kFlashSize / 2 + 1;
        predecoded_ = std::make_unique<Predecoded[]>(entries);
        for (uint32_t i = 0; i < entries; ++i) predecoded_[i] = {&&undecoded, 0, 0, 0, 0, 0};
        predecoded_[kFlashSize / 2].handler = &&full;
        undecoded_ = &&undecoded;
        decodedEntries_.reserve(entries);
    }
    const Predecoded* const pd = predecoded_.get();

    uint32_t* __restrict const r = r_;
    // The PC as the address of its entry, an integer: entries + 8 * PC (the entries of code outside
    // flash lie past the table and are never read).
    const uint64_t entries = reinterpret_cast<uintptr_t>(pd);
    constexpr uint64_t kLastInFlash = uint64_t{kFlashSize - 2} * 8u;
    uint64_t at;
    Cycles cyc, limit;
    Cycles mark; // cyc - mark: the instructions since the state was last saved (a 1-cycle one moves cyc alone)
    uint32_t fn, fz, fc, fv; // the flags, as n_, z_, c_, val_ hold them

// The entry of the instruction at the PC, the PC, and a jump to `address` (even).
#define E (*reinterpret_cast<const Predecoded*>(at))
#define PC() static_cast<uint32_t>((at - entries) >> 3)
#define SET_PC(address) at = entries + uint64_t{address} * 8u
#define LOAD_LIMIT()                                                                                                   \
    limit = std::min(limit_.load(std::memory_order_relaxed), cyc < kNever - kChunk ? cyc + kChunk : kNever)
#define SAVE()                                                                                                         \
    do {                                                                                                               \
        pc_ = PC();                                                                                                    \
        cycles_ = cyc;                                                                                                 \
        instructions_ += cyc - mark;                                                                                   \
        mark = cyc;                                                                                                    \
        n_ = fn, z_ = fz, c_ = fc, v_ = fv;                                                                            \
    } while (0)
#define RESTORE()                                                                                                      \
    do {                                                                                                               \
        SET_PC(pc_);                                                                                                   \
        cyc = cycles_;                                                                                                 \
        mark = cyc;                                                                                                    \
        fn = n_, fz = z_, fc = c_, fv = v_;                                                                            \
        LOAD_LIMIT();                                                                                                  \
    } while (0)
#define GO()                                                                                                           \
    do {                                                                                                               \
        goto* E.handler;                                                                                               \
    } while (0)
// The next instruction, after one that may have gone anywhere (a branch, the full path).
#define DISPATCH()                                                                                                     \
    do {                                                                                                               \
        if (cyc >= limit) [[unlikely]]                                                                                 \
            goto leave;                                                                                                \
        if (at - entries > kLastInFlash) [[unlikely]]                                                                  \
            goto full;                                                                                                 \
        GO();                                                                                                          \
    } while (0)
// The instruction after this one in flash: at worst the guard's entry past its end.
#define NEXT(cost)                                                                                                     \
    do {                                                                                                               \
        at += 16;                                                                                                      \
        cyc += (cost);                                                                                                 \
        mark += (cost)-1;                                                                                              \
        if (cyc >= limit) [[unlikely]]                                                                                 \
            goto leave;                                                                                                \
        GO();                                                                                                          \
    } while (0)
#define D E.d
#define N E.n
#define M E.m
#define X E.x
#define IMM E.imm
#define SET_NZ(x) fn = fz = (x)
// The overflow as the host's add or subtract reports it (the same as the full path's formula).
#define ADDS(x, y, dest)                                                                                               \
    do {                                                                                                               \
        const uint32_t x_ = (x), y_ = (y);                                                                             \
        uint32_t s_;                                                                                                   \
        int32_t o_;                                                                                                    \
        fc = __builtin_add_overflow(x_, y_, &s_);                                                                      \
        fv = __builtin_add_overflow(static_cast<int32_t>(x_), static_cast<int32_t>(y_), &o_);                          \
        fn = fz = s_;                                                                                                  \
        dest s_;                                                                                                       \
    } while (0)
#define SUBS(x, y, dest)                                                                                               \
    do {                                                                                                               \
        const uint32_t x_ = (x), y_ = (y);                                                                             \
        int32_t o_;                                                                                                    \
        fc = x_ >= y_;                                                                                                 \
        fv = __builtin_sub_overflow(static_cast<int32_t>(x_), static_cast<int32_t>(y_), &o_);                          \
        const uint32_t s_ = static_cast<uint32_t>(o_);                                                                 \
        fn = fz = s_;                                                                                                  \
        dest s_;                                                                                                       \
    } while (0)
#define ADCS(x, y, dest)                                                                                               \
    do {                                                                                                               \
        const uint32_t x_ = (x), y_ = (y);                                                                             \
        const uint64_t w_ = uint64_t{x_} + y_ + fc;                                                                    \
        const uint32_t s_ = static_cast<uint32_t>(w_);                                                                 \
        fc = static_cast<uint32_t>(w_ >> 32);                                                                          \
        fv = (~(x_ ^ y_) & (x_ ^ s_)) >> 31;                                                                           \
        fn = fz = s_;                                                                                                  \
        dest s_;                                                                                                       \
    } while (0)
// A load from RAM or flash; anything else (the bus, the system space, an unaligned address) as
// the full path does it, without its fetch and decode.
#define LOAD(address, bytes, dest, extend)                                                                             \
    do {                                                                                                               \
        const uint32_t a_ = (address);                                                                                 \
        uint32_t val_;                                                                                                 \
        const uint8_t* p_;                                                                                             \
        if ((a_ & ((bytes)-1u)) == 0 && a_ - kRamBase < kRamSize)                                                      \
            p_ = ram_.data() + (a_ - kRamBase);                                                                        \
        else if ((a_ & ((bytes)-1u)) == 0 && a_ < kFlashSize)                                                          \
            p_ = flash_.data() + a_;                                                                                   \
        else {                                                                                                         \
            const uint32_t d_ = D;                                                                                     \
            --mark; /* this instruction, before its cycles */                                                          \
            SAVE();                                                                                                    \
            if (slowLoad(a_, (bytes), val_, cycles_ + 1)) {                                                            \
                r[d_] = (extend);                                                                                      \
                cycles_ += 2;                                                                                          \
                pc_ += 2;                                                                                              \
            }                                                                                                          \
            RESTORE();                                                                                                 \
            DISPATCH();                                                                                                \
        }                                                                                                              \
        if ((bytes) == 4)                                                                                              \
            std::memcpy(&val_, p_, 4);                                                                                 \
        else if ((bytes) == 2) {                                                                                       \
            uint16_t h_;                                                                                               \
            std::memcpy(&h_, p_, 2);                                                                                   \
            val_ = h_;                                                                                                 \
        } else                                                                                                         \
            val_ = *p_;                                                                                                \
        r[D] = (extend);                                                                                               \
        NEXT(2);                                                                                                       \
    } while (0)
#define STORE(address, bytes, value)                                                                                   \
    do {                                                                                                               \
        const uint32_t a_ = (address);                                                                                 \
        if ((a_ & ((bytes)-1u)) == 0 && a_ - kRamBase < kRamSize) {                                                    \
            writeRam(ram_.data() + (a_ - kRamBase), (value), (bytes));                                                 \
            NEXT(2);                                                                                                   \
        }                                                                                                              \
        --mark; /* this instruction, before its cycles */                                                              \
        SAVE();                                                                                                        \
        if (slowStore(a_, (bytes), (value), cycles_ + 1)) {                                                            \
            cycles_ += 2;                                                                                              \
            pc_ += 2;                                                                                                  \
        }                                                                                                              \
        RESTORE();                                                                                                     \
        DISPATCH();                                                                                                    \
    } while (0)
// A taken branch to the entry's target; a backward one is where a loop may be skipped (loops.cpp).
#define BRANCH()                                                                                                       \
    do {                                                                                                               \
        const uint32_t branch_ = PC(), target_ = IMM;                                                                  \
        const bool backward_ = X;                                                                                      \
        SET_PC(target_);                                                                                               \
        cyc += 2;                                                                                                      \
        mark += 1;                                                                                                     \
        if (backward_ && pollSkipping_) {                                                                              \
            const LoopEntry& e_ = loops_[(branch_ >> 1) % kLoopCacheSize];                                             \
            if (e_.branch != branch_ || e_.kind != 0 || e_.visitAccesses != busAccesses_) {                            \
                SAVE();                                                                                                \
                backwardBranch(branch_, target_);                                                                      \
                RESTORE();                                                                                             \
            }                                                                                                          \
        }                                                                                                              \
        DISPATCH();                                                                                                    \
    } while (0)
// EXC_RETURN written to the PC by the instruction at the PC, its cycles counted (exceptions.cpp).
#define RETURN_FROM_EXCEPTION(excReturn)                                                                               \
    do {                                                                                                               \
        SAVE();                                                                                                        \
        exceptionReturn(excReturn);                                                                                    \
        RESTORE();                                                                                                     \
        DISPATCH();                                                                                                    \
    } while (0)
#define BCOND(condition)                                                                                               \
    do {                                                                                                               \
        if (condition) BRANCH();                                                                                       \
        NEXT(1);                                                                                                       \
    } while (0)

    for (;;) {
        if (cycles_ >= limit_.load(std::memory_order_relaxed)) [[unlikely]] {
            StopReason why = boundary(false);
            if (why != StopReason::None) return why;
            if (debugActive_) return StopReason::None; // set from a bus callback: switch loops
        }
        RESTORE();
        DISPATCH();

    undecoded : { // the first time here since flash changed: decode, then run the entry
        const uint32_t pc = PC();
        const Decoded d = predecode(flash_.data(), pc);
        const uint32_t i = pc >> 1;
        predecoded_[i] = {labels[d.kind], d.d, d.n, d.m, d.x, d.imm};
        decodedEntries_.push_back(i);
        GO();
    }
    lslImm : { // by 1-31
        const uint32_t x = r[N];
        fc = (x >> M) & 1u;
        SET_NZ(r[D] = x << IMM);
        NEXT(1);
    }
    lsrImm : {
        const uint32_t x = r[N];
        fc = (x >> M) & 1u;
        SET_NZ(r[D] = x >> IMM);
        NEXT(1);
    }
    asrImm : {
        const uint32_t x = r[N];
        fc = (x >> M) & 1u;
        SET_NZ(r[D] = static_cast<uint32_t>(static_cast<int32_t>(x) >> IMM));
        NEXT(1);
    }
    movsReg:
        SET_NZ(r[D] = r[N]);
        NEXT(1);
    lsr32:
        fc = r[N] >> 31;
        SET_NZ(r[D] = 0u);
        NEXT(1);
    asr32:
        fc = r[N] >> 31;
        SET_NZ(r[D] = fc ? 0xFFFFFFFFu : 0u);
        NEXT(1);
    addReg:
        ADDS(r[N], r[M], r[D] =);
        NEXT(1);
    subReg:
        SUBS(r[N], r[M], r[D] =);
        NEXT(1);
    addImm3:
        ADDS(r[N], IMM, r[D] =);
        NEXT(1);
    subImm3:
        SUBS(r[N], IMM, r[D] =);
        NEXT(1);
    movImm:
        SET_NZ(r[D] = IMM);
        NEXT(1);
    cmpImm:
        SUBS(r[D], IMM, (void));
        NEXT(1);
    addImm8:
        ADDS(r[D], IMM, r[D] =);
        NEXT(1);
    subImm8:
        SUBS(r[D], IMM, r[D] =);
        NEXT(1);
    and_:
        SET_NZ(r[D] &= r[N]);
        NEXT(1);
    eor:
        SET_NZ(r[D] ^= r[N]);
        NEXT(1);
    orr:
        SET_NZ(r[D] |= r[N]);
        NEXT(1);
    bic:
        SET_NZ(r[D] &= ~r[N]);
        NEXT(1);
    mvn:
        SET_NZ(r[D] = ~r[N]);
        NEXT(1);
    mul:
        SET_NZ(r[D] *= r[N]);
        NEXT(1);
    tst:
        SET_NZ(r[D] & r[N]);
        NEXT(1);
    adc:
        ADCS(r[D], r[N], r[D] =);
        NEXT(1);
    sbc:
        ADCS(r[D], ~r[N], r[D] =);
        NEXT(1);
    rsb:
        SUBS(0u, r[N], r[D] =);
        NEXT(1);
    cmpReg:
        SUBS(r[D], r[N], (void));
        NEXT(1);
    cmn:
        ADDS(r[D], r[N], (void));
        NEXT(1);
    lslReg : {
        const uint32_t s = r[N] & 0xFFu;
        uint32_t d = r[D];
        if (s == 0) {
        } else if (s < 32) {
            fc = (d >> (32 - s)) & 1u;
            d <<= s;
        } else {
            fc = s == 32 ? (d & 1u) : 0u;
            d = 0;
        }
        r[D] = d;
        SET_NZ(d);
        NEXT(1);
    }
    lsrReg : {
        const uint32_t s = r[N] & 0xFFu;
        uint32_t d = r[D];
        if (s == 0) {
        } else if (s < 32) {
            fc = (d >> (s - 1)) & 1u;
            d >>= s;
        } else {
            fc = s == 32 ? (d >> 31) : 0u;
            d = 0;
        }
        r[D] = d;
        SET_NZ(d);
        NEXT(1);
    }
    asrReg : {
        const uint32_t s = r[N] & 0xFFu;
        uint32_t d = r[D];
        if (s == 0) {
        } else if (s < 32) {
            fc = (d >> (s - 1)) & 1u;
            d = static_cast<uint32_t>(static_cast<int32_t>(d) >> s);
        } else {
            fc = d >> 31;
            d = fc ? 0xFFFFFFFFu : 0u;
        }
        r[D] = d;
        SET_NZ(d);
        NEXT(1);
    }
    rorReg : {
        const uint32_t s = r[N] & 0xFFu;
        uint32_t d = r[D];
        if (s) {
            d = std::rotr(d, static_cast<int>(s & 31u));
            fc = d >> 31;
        }
        r[D] = d;
        SET_NZ(d);
        NEXT(1);
    }
    addHi:
        r[D] += r[N];
        NEXT(1);
    cmpHi:
        SUBS(r[D], r[N], (void));
        NEXT(1);
    movHi:
        r[D] = r[N];
        NEXT(1);
    bxBlx : { // a branch to Thumb code or an exception return; to ARM code on the full path
        const uint32_t target = r[N];
        if (ipsr_ != 0 && (target >> 28) == 0xFu) {
            if (X) r[14] = (PC() + 2) | 1u;
            cyc += 2;
            mark += 1;
            RETURN_FROM_EXCEPTION(target);
        }
        if (!(target & 1u)) goto full;
        if (X) r[14] = (PC() + 2) | 1u;
        SET_PC(target & ~1u);
        cyc += 2;
        mark += 1;
        DISPATCH();
    }
    ldrLit:
        r[D] = IMM;
        NEXT(2);
    strReg:
        STORE(r[N] + r[M], 4, r[D]);
    strhReg:
        STORE(r[N] + r[M], 2, r[D]);
    strbReg:
        STORE(r[N] + r[M], 1, r[D]);
    ldrsbReg:
        LOAD(r[N] + r[M], 1, r[D], extendLoaded(val_, 0x80u));
    ldrReg:
        LOAD(r[N] + r[M], 4, r[D], val_);
    ldrhReg:
        LOAD(r[N] + r[M], 2, r[D], val_);
    ldrbReg:
        LOAD(r[N] + r[M], 1, r[D], val_);
    ldrshReg:
        LOAD(r[N] + r[M], 2, r[D], extendLoaded(val_, 0x8000u));
    strImm:
        STORE(r[N] + IMM, 4, r[D]);
    ldrImm:
        LOAD(r[N] + IMM, 4, r[D], val_);
    strbImm:
        STORE(r[N] + IMM, 1, r[D]);
    ldrbImm:
        LOAD(r[N] + IMM, 1, r[D], val_);
    strhImm:
        STORE(r[N] + IMM, 2, r[D]);
    ldrhImm:
        LOAD(r[N] + IMM, 2, r[D], val_);
    strSp:
        STORE(r[13] + IMM, 4, r[D]);
    ldrSp:
        LOAD(r[13] + IMM, 4, r[D], val_);
    adr:
        r[D] = IMM;
        NEXT(1);
    addRdSp:
        r[D] = r[13] + IMM;
        NEXT(1);
    addSp : {
        const uint32_t sp = (r[13] + IMM) & ~3u;
        r[13] = sp;
        if (sp < lowestSp_) lowestSp_ = sp;
        NEXT(1);
    }
    subSp : {
        const uint32_t sp = (r[13] - IMM) & ~3u;
        r[13] = sp;
        if (sp < lowestSp_) lowestSp_ = sp;
        NEXT(1);
    }
    sxth:
        r[D] = signExtend16(r[N]);
        NEXT(1);
    sxtb:
        r[D] = signExtend8(r[N]);
        NEXT(1);
    uxth:
        r[D] = r[N] & 0xFFFFu;
        NEXT(1);
    uxtb:
        r[D] = r[N] & 0xFFu;
        NEXT(1);
    rev:
        r[D] = __builtin_bswap32(r[N]);
        NEXT(1);
    rev16 : {
        const uint32_t m = r[N];
        r[D] = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu);
        NEXT(1);
    }
    revsh : {
        const uint32_t m = r[N];
        r[D] = signExtend16(((m & 0xFFu) << 8) | ((m >> 8) & 0xFFu));
        NEXT(1);
    }
    push : { // all in RAM: no bus access, nothing to abandon
        const uint32_t count = X;
        const uint32_t address = r[13] - 4u * count;
        const uint32_t off = address - kRamBase;
        if ((address & 3u) || off >= kRamSize || r[13] - kRamBase > kRamSize) goto full;
        uint8_t* p = ram_.data() + off;
        for (uint32_t l = IMM; l; l &= l - 1, p += 4) writeRam(p, r[std::countr_zero(l)], 4);
        r[13] = address;
        if (address < lowestSp_) lowestSp_ = address;
        NEXT(1 + count);
    }
    pop : {
        const bool withPc = M;
        const uint32_t count = X;
        const uint32_t address = r[13];
        const uint32_t off = address - kRamBase;
        if ((address & 3u) || off >= kRamSize || kRamSize - off < 4u * count) goto full;
        const uint8_t* p = ram_.data() + off;
        uint32_t target = 0;
        bool fromException = false;
        if (withPc) { // a return to Thumb code or from an exception; to ARM code on the full path
            std::memcpy(&target, p + 4u * (count - 1), 4);
            fromException = ipsr_ != 0 && (target >> 28) == 0xFu;
            if (!fromException && !(target & 1u)) goto full;
        }
        for (uint32_t l = IMM; l; l &= l - 1, p += 4) std::memcpy(&r[std::countr_zero(l)], p, 4);
        const uint32_t sp = address + 4u * count;
        r[13] = sp;
        if (sp < lowestSp_) lowestSp_ = sp; // a process stack made current by CONTROL may be below it
        if (withPc) {
            cyc += 2 + count; // 3 + N, N without the PC
            mark += 1 + count;
            if (fromException) RETURN_FROM_EXCEPTION(target);
            SET_PC(target & ~1u);
            DISPATCH();
        }
        NEXT(1 + count);
    }
    stm : {
        const uint32_t count = X, base = D;
        const uint32_t address = r[base];
        const uint32_t off = address - kRamBase;
        if ((address & 3u) || off >= kRamSize || kRamSize - off < 4u * count) goto full;
        uint8_t* p = ram_.data() + off;
        for (uint32_t l = IMM; l; l &= l - 1, p += 4) writeRam(p, r[std::countr_zero(l)], 4);
        r[base] = address + 4u * count;
        NEXT(1 + count);
    }
    ldm : {
        const uint32_t count = X, base = D, list = IMM;
        const uint32_t address = r[base];
        const uint32_t off = address - kRamBase;
        if ((address & 3u) || off >= kRamSize || kRamSize - off < 4u * count) goto full;
        const uint8_t* p = ram_.data() + off;
        if (!(list & (1u << base))) r[base] = address + 4u * count;
        for (uint32_t l = list; l; l &= l - 1, p += 4) std::memcpy(&r[std::countr_zero(l)], p, 4);
        NEXT(1 + count);
    }
    beq:
        BCOND(fz == 0);
    bne:
        BCOND(fz != 0);
    bcs:
        BCOND(fc);
    bcc:
        BCOND(!fc);
    bmi:
        BCOND(fn >> 31);
    bpl:
        BCOND(!(fn >> 31));
    bvs:
        BCOND(fv);
    bvc:
        BCOND(!fv);
    bhi:
        BCOND(fc && fz != 0);
    bls:
        BCOND(!fc || fz == 0);
    bge:
        BCOND((fn >> 31) == fv);
    blt:
        BCOND((fn >> 31) != fv);
    bgt:
        BCOND(fz != 0 && (fn >> 31) == fv);
    ble:
        BCOND(fz == 0 || (fn >> 31) != fv);
    b:
        BRANCH();
    bl:
        r[14] = (PC() + 4) | 1u;
        SET_PC(IMM);
        cyc += 3;
        mark += 2;
        DISPATCH();
    mrsPrimask:
        r[D] = primask_;
        at += 32;
        cyc += 3;
        mark += 2;
        DISPATCH();
    msrPrimask:
        primask_ = r[N] & 1u; // a change may let an interrupt in after this instruction
        needAttention();
        limit = 0;
        at += 32;
        cyc += 3;
        mark += 2;
        DISPATCH();
    cps: // CPSID i / CPSIE i; clearing PRIMASK may let an interrupt in after this instruction
        if (X)
            primask_ = 1;
        else {
            primask_ = 0;
            needAttention();
            limit = 0;
        }
        NEXT(1);
    nop:
        NEXT(1);
    full: // the full path for this one instruction
        SAVE();
        execute<false>();
        RESTORE();
        DISPATCH();
    leave:
        SAVE();
    }
#undef E
#undef PC
#undef SET_PC
#undef LOAD_LIMIT
#undef SAVE
#undef RESTORE
#undef GO
#undef DISPATCH
#undef NEXT
#undef D
#undef N
#undef M
#undef X
#undef IMM
#undef SET_NZ
#undef ADDS
#undef SUBS
#undef ADCS
#undef LOAD
#undef STORE
#undef BRANCH
#undef BCOND
#undef RETURN_FROM_EXCEPTION
}

} // namespace vboard::core
