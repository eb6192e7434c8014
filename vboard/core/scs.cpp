// The system control space (0xE000E000-0xE000EFFF) as the core owns it: the SCB registers, the
// NVIC priority registers and the (absent) SysTick. The NVIC's enable and pending registers
// (0xE000E100-0xE000E3FF) go to the bus. Word accesses only.
#include "vboard/core/cpu.h"

namespace vboard::core {

namespace {

constexpr uint32_t kScsBase = 0xE000E000u;
constexpr uint32_t kScsEnd = 0xE000F000u;
constexpr uint32_t kCpuid = 0x410CC601u; // Cortex-M0+ r0p1
constexpr uint32_t kCcr = 0x00000208u;   // STKALIGN, UNALIGN_TRP: read-only

} // namespace

uint32_t Cpu::icsr() {
    uint32_t value = ipsr_ & 0x3Fu; // VECTACTIVE
    int pending = pendingException();
    value |= static_cast<uint32_t>(pending & 0x3F) << 12; // VECTPENDING
    if (bus_.readyInterrupts() != 0) value |= 1u << 22;   // ISRPENDING
    if (sysTickPending_) value |= 1u << 26;
    if (pendSvPending_) value |= 1u << 28;
    if (nmiPending_) value |= 1u << 31;
    return value;
}

bool Cpu::scsRead(uint32_t address, uint32_t& value) {
    if (address < kScsBase || address >= kScsEnd || (address & 3u)) return false;
    value = 0;
    switch (address) {
    case 0xE000ED00u: value = kCpuid; break;
    case 0xE000ED04u: value = icsr(); break;
    case 0xE000ED08u: value = vtor_; break;
    case 0xE000ED0Cu: value = 0xFA050000u; break; // AIRCR: VECTKEYSTAT, little-endian
    case 0xE000ED10u: value = scr_; break;
    case 0xE000ED14u: value = kCcr; break;
    case 0xE000ED1Cu: value = shpr2_; break;
    case 0xE000ED20u: value = shpr3_; break;
    default:
        if (address >= 0xE000E400u && address < 0xE000E420u) value = ipr_[(address - 0xE000E400u) / 4];
        break; // the rest of the space (SysTick, debug registers, reserved words) reads as zero
    }
    return true;
}

bool Cpu::scsWrite(uint32_t address, uint32_t value) {
    if (address < kScsBase || address >= kScsEnd || (address & 3u)) return false;
    switch (address) {
    case 0xE000ED04u: // ICSR
        if (value & (1u << 31)) nmiPending_ = true;
        if (value & (1u << 28))
            pendSvPending_ = true;
        else if (value & (1u << 27))
            pendSvPending_ = false;
        if (value & (1u << 26))
            sysTickPending_ = true;
        else if (value & (1u << 25))
            sysTickPending_ = false;
        break;
    case 0xE000ED08u: vtor_ = value & 0xFFFFFF80u; break;
    case 0xE000ED0Cu:                                                         // AIRCR
        if ((value >> 16) == 0x05FAu && (value & 4u)) resetRequested_ = true; // at the next boundary
        break;
    case 0xE000ED10u: scr_ = value & 0x16u; break;
    case 0xE000ED1Cu: shpr2_ = value & 0xC0000000u; break;
    case 0xE000ED20u: shpr3_ = value & 0xC0C00000u; break;
    default:
        if (address >= 0xE000E400u && address < 0xE000E420u) ipr_[(address - 0xE000E400u) / 4] = value & 0xC0C0C0C0u;
        break; // read-only and absent registers ignore writes
    }
    ++memoryChanges_;
    needAttention();
    return true;
}

} // namespace vboard::core
