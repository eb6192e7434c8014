// SPI controller register block (SPI1).
//
// Controller mode, Motorola 3- or 4-wire frames of 4 to 16 bits in any of the four clock modes,
// a 4-entry transmit queue and a 4-entry receive queue, four chip-select lines (active low)
// driven by the controller. Reference: docs/registers/spi.md.
#pragma once

#include "hal/regs/addresses.h"
#include "hal/regs/clock_regs.h"

#include <cstdint>

namespace regs::spi {

// CLKSEL and CLKDIV: the clock block shared with the timers (clock_regs.h).
using regs::clock::kClkDiv;
using regs::clock::kClkDivMask;
using regs::clock::kClkSel;
using regs::clock::kClkSelBusclk;
using regs::clock::kClkSelLfclk;
using regs::clock::kClkSelMask;
using regs::clock::kClkSelMfclk;

// CTL0: frame format.
inline constexpr uint32_t kCtl0 = 0x010;
inline constexpr uint32_t kDssMask = 0xFu; // data size: bits per frame - 1 (3..15)
inline constexpr uint32_t kFrfShift = 5;
inline constexpr uint32_t kFrfMask = 0x3u << kFrfShift;
inline constexpr uint32_t kFrfMoto3 = 0u << kFrfShift; // Motorola 3-wire: no chip select
inline constexpr uint32_t kFrfMoto4 = 1u << kFrfShift; // Motorola 4-wire: controller-driven chip select
inline constexpr uint32_t kSpo = 1u << 8;              // clock polarity: idle high
inline constexpr uint32_t kSph = 1u << 9;              // clock phase: data captured on the second edge
inline constexpr uint32_t kCsSelShift = 12;            // chip-select line of the next transfers
inline constexpr uint32_t kCsSelMask = 0x3u << kCsSelShift;
inline constexpr uint32_t kCtl0Mask = kDssMask | kFrfMask | kSpo | kSph | kCsSelMask;

// CTL1: operation.
inline constexpr uint32_t kCtl1 = 0x014;
inline constexpr uint32_t kEnable = 1u << 0;       // the controller runs
inline constexpr uint32_t kController = 1u << 2;   // controller mode (clear: peripheral, not driven)
inline constexpr uint32_t kMsbFirst = 1u << 4;     // most significant bit first
inline constexpr uint32_t kParityEnable = 1u << 8; // a parity bit follows the data bits
inline constexpr uint32_t kParityEven = 1u << 9;   // even parity (clear: odd)
inline constexpr uint32_t kCtl1Mask = kEnable | kController | kMsbFirst | kParityEnable | kParityEven;

// CLKCTL: serial clock divider; bit rate = functional clock / (2 x (SCR + 1)).
inline constexpr uint32_t kClkCtl = 0x018;
inline constexpr uint32_t kScrMask = 0x3FFu;

// IFLS: queue levels for interrupts and DMA (stored; this board uses neither).
inline constexpr uint32_t kIfls = 0x01C;
inline constexpr uint32_t kTxIflsShift = 0;
inline constexpr uint32_t kRxIflsShift = 4;
inline constexpr uint32_t kIflsFieldMask = 0x7u;
inline constexpr uint32_t kIflsMask = (kIflsFieldMask << kTxIflsShift) | (kIflsFieldMask << kRxIflsShift);

// STAT: queue and shifter status (read only).
inline constexpr uint32_t kStat = 0x020;
inline constexpr uint32_t kStatTxEmpty = 1u << 0;   // TFE: transmit queue empty
inline constexpr uint32_t kStatTxNotFull = 1u << 1; // TNF: transmit queue has room
inline constexpr uint32_t kStatRxEmpty = 1u << 2;   // RFE: receive queue empty
inline constexpr uint32_t kStatRxFull = 1u << 3;    // RFF: receive queue full
inline constexpr uint32_t kStatBusy = 1u << 4;      // a frame is queued or being shifted

// TXDATA: write queues one frame (ignored while the queue is full); reads 0.
inline constexpr uint32_t kTxData = 0x030;
// RXDATA: read takes the oldest received frame (0 when the queue is empty).
inline constexpr uint32_t kRxData = 0x034;

// RIS / ICLR: events.
inline constexpr uint32_t kRis = 0x040;              // R
inline constexpr uint32_t kIclr = 0x044;             // W  1 bits clear RIS
inline constexpr uint32_t kRisRxOverflow = 1u << 0;  // a frame arrived while the receive queue was full (dropped)
inline constexpr uint32_t kRisTxOverflow = 1u << 1;  // TXDATA written while the transmit queue was full (dropped)
inline constexpr uint32_t kRisRxUnderflow = 1u << 2; // RXDATA read while the receive queue was empty
inline constexpr uint32_t kRisParityError = 1u << 3; // a received parity bit did not match
inline constexpr uint32_t kRisIdle = 1u << 4;        // the last queued frame has been shifted out
inline constexpr uint32_t kRisMask = 0x1Fu;

inline constexpr int kFifoDepth = 4;
inline constexpr int kChipSelects = 4;

inline constexpr uint32_t kPwrEn = kPwrEnOffset;
inline constexpr uint32_t kRstCtl = kRstCtlOffset;

} // namespace regs::spi
