// 12-bit ADC register block (ADC1).
//
// A sample clock from a selectable source and divider; single, sequence, repeated single and
// repeated sequence conversions over twelve result memories, each with its own input channel,
// sample-time register and trigger policy; a software or event-channel trigger; result-loaded
// and error interrupts with a priority index that is cleared by reading it.
// Reference: docs/registers/adc.md.
#pragma once

#include "hal/regs/addresses.h"

#include <cstdint>

namespace regs::adc {

// CLKCFG: sample clock source and the frequency range of the source.
inline constexpr uint32_t kClkCfg = 0x000;
inline constexpr uint32_t kClkSrcMask = 0x3u; // 0: ULPCLK, 1: SYSOSC, 2: HFCLK (each 32 MHz here)
inline constexpr uint32_t kClkRangeShift = 4; // 0..7: 1-4, 4-8, 8-16, 16-20, 20-24, 24-32, 32-40, 40-48 MHz
inline constexpr uint32_t kClkRangeMask = 0x7u << kClkRangeShift;
inline constexpr uint32_t kClkCfgMask = kClkSrcMask | kClkRangeMask;

// CTL0: enable and sample clock divider.
inline constexpr uint32_t kCtl0 = 0x010;
inline constexpr uint32_t kEnc = 1u << 0;     // conversions enabled (armed for the trigger)
inline constexpr uint32_t kSclkDivShift = 24; // 0..7: divide by 1, 2, 4, 8, 16, 24, 32, 48
inline constexpr uint32_t kSclkDivMask = 0x7u << kSclkDivShift;
inline constexpr uint32_t kCtl0Mask = kEnc | kSclkDivMask;

// CTL1: trigger and conversion sequence.
inline constexpr uint32_t kCtl1 = 0x014;
inline constexpr uint32_t kTrigEvent = 1u << 0; // trigger from the subscribed event channel (clear: software)
inline constexpr uint32_t kStartConv = 1u << 8; // write 1: software trigger (reads 0)
inline constexpr uint32_t kConseqShift = 16;
inline constexpr uint32_t kConseqMask = 0x3u << kConseqShift;
inline constexpr uint32_t kConseqSingle = 0u << kConseqShift;
inline constexpr uint32_t kConseqSequence = 1u << kConseqShift;
inline constexpr uint32_t kConseqRepeatSingle = 2u << kConseqShift;
inline constexpr uint32_t kConseqRepeatSequence = 3u << kConseqShift;
inline constexpr uint32_t kSampManual = 1u << 20; // manual sampling (stored; sampling is always timed)
inline constexpr uint32_t kCtl1Mask = kTrigEvent | kConseqMask | kSampManual;

// CTL2: result format and the memories of a sequence (also the memory of a single conversion).
inline constexpr uint32_t kCtl2 = 0x018;
inline constexpr uint32_t kDfSigned = 1u << 0; // signed, left-aligned results (clear: unsigned, right-aligned)
inline constexpr uint32_t kResShift = 1;       // 0: 12 bits, 1: 10 bits, 2: 8 bits
inline constexpr uint32_t kResMask = 0x3u << kResShift;
inline constexpr uint32_t kStartAddShift = 16;
inline constexpr uint32_t kStartAddMask = 0xFu << kStartAddShift;
inline constexpr uint32_t kEndAddShift = 24;
inline constexpr uint32_t kEndAddMask = 0xFu << kEndAddShift;
inline constexpr uint32_t kCtl2Mask = kDfSigned | kResMask | kStartAddMask | kEndAddMask;

// SCOMP0, SCOMP1: sample times in sample clocks (0 counts as 1).
inline constexpr uint32_t kScomp0 = 0x020;
inline constexpr uint32_t kScomp1 = 0x024;
inline constexpr uint32_t kScompMask = 0x3FFu;

// FSUB: event channel the trigger comes from (0: none, 1..15).
inline constexpr uint32_t kFsub = 0x030;
inline constexpr uint32_t kFsubMask = 0xFu;

// STATUS (read only).
inline constexpr uint32_t kStatus = 0x034;
inline constexpr uint32_t kStatusBusy = 1u << 0; // a conversion is in progress

// Interrupts. Bit b of IMASK, RIS, MIS and ICLR is interrupt index b + 1.
inline constexpr uint32_t kIidx = 0x040;  // R  index of the highest-priority pending interrupt, cleared by the read
inline constexpr uint32_t kImask = 0x044; // RW
inline constexpr uint32_t kRis = 0x048;   // R
inline constexpr uint32_t kMis = 0x04C;   // R  RIS & IMASK
inline constexpr uint32_t kIclr = 0x054;  // W  1 bits clear RIS
inline constexpr uint32_t kIntOverflow = 1u << 0;     // a result overwrote one that had not been read
inline constexpr uint32_t kIntTrigOverflow = 1u << 1; // a trigger came while the ADC was not waiting for one
inline constexpr uint32_t kIntWindowHigh = 1u << 2;   // (no window comparator in this model)
inline constexpr uint32_t kIntWindowLow = 1u << 3;
inline constexpr uint32_t kIntInIfg = 1u << 4;
inline constexpr uint32_t kIntDmaDone = 1u << 5;
inline constexpr uint32_t kIntUnderflow = 1u << 6; // a result memory was read before it was ever loaded
inline constexpr uint32_t kIntMemResShift = 8;     // bit 8 + n: memory n's result loaded
inline constexpr uint32_t intMemRes(int n) { return 1u << (kIntMemResShift + static_cast<uint32_t>(n)); }
inline constexpr uint32_t kIntMask = 0x7Fu | (0xFFFu << kIntMemResShift);

inline constexpr int kMemories = 12;
inline constexpr int kChannels = 32;

// MEMCTL[n]: what memory n converts.
inline constexpr uint32_t memCtl(int n) { return 0x100u + 4u * static_cast<uint32_t>(n); }
inline constexpr uint32_t kChanSelMask = 0x1Fu; // input channel
inline constexpr uint32_t kVrSelShift = 8;      // reference: 0 analog supply (3.3 V)
inline constexpr uint32_t kVrSelMask = 0x3u << kVrSelShift;
inline constexpr uint32_t kSampleTime1 = 1u << 12; // use SCOMP1 (clear: SCOMP0)
inline constexpr uint32_t kAvgEnable = 1u << 16;   // averaging (stored; not applied)
inline constexpr uint32_t kBurnOut = 1u << 20;     // burn-out current source (stored; no effect)
inline constexpr uint32_t kTrigNext = 1u << 24;    // the conversion after this one waits for a trigger
inline constexpr uint32_t kWinComp = 1u << 28;     // window comparator (stored; not applied)
inline constexpr uint32_t kMemCtlMask =
    kChanSelMask | kVrSelMask | kSampleTime1 | kAvgEnable | kBurnOut | kTrigNext | kWinComp;

// MEMRES[n]: latest result of memory n (read only).
inline constexpr uint32_t memRes(int n) { return 0x180u + 4u * static_cast<uint32_t>(n); }

inline constexpr double kReferenceVolts = 3.3;
inline constexpr uint32_t kConversionClocks12 = 12; // sample clocks after sampling, 12-bit result

inline constexpr uint32_t kPwrEn = kPwrEnOffset;
inline constexpr uint32_t kRstCtl = kRstCtlOffset;

} // namespace regs::adc
