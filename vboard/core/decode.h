// The decode of every 16-bit Thumb halfword, done once at compile time: the interpreter switches
// on the operation, one indirect jump per instruction.
#pragma once

#include <array>
#include <cstdint>

namespace vboard::core {

// Sorts a Thumb halfword by its top five bits, then by narrower fields where several operations
// share that prefix. The function runs over all 65536 halfwords at compile time to fill kDecode,
// so a run-time lookup is one array read indexed by the raw halfword. Encodings without an
// operation yield Undefined, which leaves no gaps in the table. Wide must stay last: the fast loop
// numbers its own operations from Wide + 1.
enum class Op : uint8_t {
    Undefined, // UDF and every encoding ARMv6-M does not allocate
    LslImm,
    LsrImm,
    AsrImm,
    AddReg,
    SubReg,
    AddImm3,
    SubImm3,
    MovImm,
    CmpImm,
    AddImm8,
    SubImm8,
    And,
    Eor,
    LslReg,
    LsrReg,
    AsrReg,
    Adc,
    Sbc,
    RorReg,
    Tst,
    Rsb,
    CmpReg,
    Cmn,
    Orr,
    Mul,
    Bic,
    Mvn,
    AddHi,
    CmpHi,
    MovHi,
    BxBlx,
    LdrLit,
    StrReg,
    StrhReg,
    StrbReg,
    LdrsbReg,
    LdrReg,
    LdrhReg,
    LdrbReg,
    LdrshReg,
    StrImm,
    LdrImm,
    StrbImm,
    LdrbImm,
    StrhImm,
    LdrhImm,
    StrSp,
    LdrSp,
    Adr,
    AddRdSp,
    AddSp,
    SubSp,
    Sxth,
    Sxtb,
    Uxth,
    Uxtb,
    Rev,
    Rev16,
    Revsh,
    Push,
    Pop,
    Cps,
    Bkpt,
    Hint,
    Stm,
    Ldm,
    Bcond,
    Svc,
    B,
    Wide, // the first halfword of a 32-bit instruction (BL, MSR, MRS, barriers, UDF.W)
};

constexpr Op decode(uint16_t op) {
    // Indexed by bits 6-9, so the order is the encoding's. 0x4348 has top 0x08 and bit 10 clear;
    // 0x4348 >> 6 is 0x10D, whose low four bits are 13: Mul.
    constexpr Op alu[16] = {Op::And, Op::Eor, Op::LslReg, Op::LsrReg, Op::AsrReg, Op::Adc, Op::Sbc, Op::RorReg,
                            Op::Tst, Op::Rsb, Op::CmpReg, Op::Cmn,    Op::Orr,    Op::Mul, Op::Bic, Op::Mvn};
    constexpr Op registerOffset[8] = {Op::StrReg, Op::StrhReg, Op::StrbReg, Op::LdrsbReg,
                                      Op::LdrReg, Op::LdrhReg, Op::LdrbReg, Op::LdrshReg};
    constexpr Op immediate[10] = {Op::StrImm,  Op::LdrImm, Op::StrbImm, Op::LdrbImm, Op::StrhImm,
                                  Op::LdrhImm, Op::StrSp,  Op::LdrSp,   Op::Adr,     Op::AddRdSp};
    const unsigned top = op >> 11;
    switch (top) {
    case 0x00: return Op::LslImm;
    case 0x01: return Op::LsrImm;
    case 0x02: return Op::AsrImm;
    case 0x03: {
        constexpr Op forms[4] = {Op::AddReg, Op::SubReg, Op::AddImm3, Op::SubImm3};
        return forms[(op >> 9) & 3u];
    }
    case 0x04: return Op::MovImm;
    case 0x05: return Op::CmpImm;
    case 0x06: return Op::AddImm8;
    case 0x07: return Op::SubImm8;
    case 0x08: {
        if ((op & 0x0400u) == 0) return alu[(op >> 6) & 15u];
        constexpr Op high[4] = {Op::AddHi, Op::CmpHi, Op::MovHi, Op::BxBlx};
        return high[(op >> 8) & 3u];
    }
    case 0x09: return Op::LdrLit;
    case 0x0A:
    // Bit 11 is both the lowest bit of `top` and the highest of this index, so 0x0A reaches
    // entries 0-3 and 0x0B entries 4-7.
    case 0x0B: return registerOffset[(op >> 9) & 7u];
    case 0x16:
    case 0x17:
        switch ((op >> 8) & 15u) {
        case 0x0: return (op & 0x80u) ? Op::SubSp : Op::AddSp;
        case 0x2: {
            constexpr Op extend[4] = {Op::Sxth, Op::Sxtb, Op::Uxth, Op::Uxtb};
            return extend[(op >> 6) & 3u];
        }
        case 0x4:
        case 0x5: return Op::Push;
        // The mask drops bit 4, which tells enable from disable, so 0xB662 and 0xB672 both decode
        // to Cps.
        case 0x6: return (op & 0xEFu) == 0x62u ? Op::Cps : Op::Undefined;
        case 0xA: {
            constexpr Op reverse[4] = {Op::Rev, Op::Rev16, Op::Undefined, Op::Revsh};
            return reverse[(op >> 6) & 3u];
        }
        case 0xC:
        case 0xD: return Op::Pop;
        case 0xE: return Op::Bkpt;
        case 0xF: return (op & 0xFu) ? Op::Undefined : Op::Hint; // IT does not exist in ARMv6-M
        default: return Op::Undefined;                           // CBZ/CBNZ, SETEND, ...
        }
    case 0x18: return Op::Stm;
    case 0x19: return Op::Ldm;
    case 0x1A:
    case 0x1B: {
        // Bcond leaves here with conditions 0-13 only; the fast loop has just fourteen handlers
        // for it.
        unsigned cond = (op >> 8) & 15u;
        return cond == 14 ? Op::Undefined : cond == 15 ? Op::Svc : Op::Bcond;
    }
    case 0x1C: return Op::B;
    case 0x1E: return Op::Wide;
    default:
        // 0x9801 has top 0x13, hence index 7: LdrSp.
        if (top >= 0x0C && top <= 0x15) return immediate[top - 0x0C];
        return Op::Undefined; // 0x1D, 0x1F: 32-bit encodings ARMv6-M does not have
    }
}

inline constexpr std::array<uint8_t, 65536> kDecode = [] {
    std::array<uint8_t, 65536> table{};
    // The counter is wider than the halfword because a uint16_t would wrap to 0 and never reach
    // 65536.
    for (uint32_t op = 0; op < table.size(); ++op) table[op] = static_cast<uint8_t>(decode(static_cast<uint16_t>(op)));
    return table;
}();

// Registers in an 8-bit register list (the host CPU may lack a population-count instruction).
inline constexpr std::array<uint8_t, 256> kListSize = [] {
    std::array<uint8_t, 256> table{};
    // `b &= b - 1` clears the lowest set bit, so the inner loop runs once per listed register:
    // 0x0B, 0x0A, 0x08, then 0 gives 3.
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned b = i; b; b &= b - 1) ++table[i];
    return table;
}();

} // namespace vboard::core
