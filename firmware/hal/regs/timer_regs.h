// General-purpose timer register block (TIMA0, TIMA1, TIMG0, TIMG8).
//
// A 16-bit counter clocked from a selectable source through a divider and a prescaler, counting
// down, up or up/down (centre-aligned) between 0 and the load value; six compare units (two on
// the G kind) whose outputs follow programmable actions at the counter's zero, load and compare
// points; zero and load events that can leave the timer on two event routes and request the
// timer's interrupt line. Reference: docs/registers/timer.md.
#pragma once

#include "hal/regs/addresses.h"
#include "hal/regs/clock_regs.h"

#include <cstdint>

namespace regs::timer {

// CLKSEL and CLKDIV: the clock block shared with the SPI controller (clock_regs.h).
using regs::clock::kClkDiv;
using regs::clock::kClkDivMask;
using regs::clock::kClkSel;
using regs::clock::kClkSelBusclk;
using regs::clock::kClkSelLfclk;
using regs::clock::kClkSelMask;
using regs::clock::kClkSelMfclk;

// CPS: prescaler, a further division by PCNT + 1 (1..256).
inline constexpr uint32_t kCps = 0x008;
inline constexpr uint32_t kCpsMask = 0xFFu;

// CTRCTL: counter control.
inline constexpr uint32_t kCtrCtl = 0x010;
inline constexpr uint32_t kCtrEnable = 1u << 0; // counter enabled (counts while its clock runs)
inline constexpr uint32_t kCtrModeShift = 4;
inline constexpr uint32_t kCtrModeMask = 0x3u << kCtrModeShift;
inline constexpr uint32_t kCtrModeDown = 0u << kCtrModeShift;   // load .. 0, then reload
inline constexpr uint32_t kCtrModeUpDown = 1u << kCtrModeShift; // 0 .. load .. 0 (centre-aligned)
inline constexpr uint32_t kCtrModeUp = 2u << kCtrModeShift;     // 0 .. load, then 0
inline constexpr uint32_t kCtrCtlMask = kCtrEnable | kCtrModeMask;

// CLKEN: counter clock enable. While clear the counter and every output hold.
inline constexpr uint32_t kClkEn = 0x014;
inline constexpr uint32_t kClkEnable = 1u << 0;

// LOAD: load value; 24 bits are stored and read back, the 16-bit counter uses the low 16.
inline constexpr uint32_t kLoad = 0x018;
inline constexpr uint32_t kLoadMask = 0x00FFFFFFu;

// CTR: present counter value (read only).
inline constexpr uint32_t kCtr = 0x01C;

// STAT: counter status (read only).
inline constexpr uint32_t kStat = 0x020;
inline constexpr uint32_t kStatRunning = 1u << 0;   // the counter is counting
inline constexpr uint32_t kStatCountDown = 1u << 1; // the counter is counting down

inline constexpr uint32_t kCounterMax = 0xFFFFu; // largest load the counter counts to

inline constexpr int kUnits = 6;  // compare units of an A timer
inline constexpr int kUnitsG = 2; // compare units of a G timer

// CC[n]: compare value of unit n (16 bits).
inline constexpr uint32_t cc(int n) { return 0x040u + 4u * static_cast<uint32_t>(n); }
inline constexpr uint32_t kCcMask = 0xFFFFu;

// CCCTL[n]: compare unit control.
inline constexpr uint32_t ccCtl(int n) { return 0x060u + 4u * static_cast<uint32_t>(n); }
inline constexpr uint32_t kCcUpdateMask = 0x3u; // when a written compare value takes effect
inline constexpr uint32_t kCcUpdateImmediate = 0;
inline constexpr uint32_t kCcUpdateZero = 1; // at the next zero event
inline constexpr uint32_t kCcUpdateLoad = 2; // at the next load event
inline constexpr uint32_t kCcCtlMask = kCcUpdateMask;

// CCACT[n]: output actions of unit n. Each field is one action code.
inline constexpr uint32_t ccAct(int n) { return 0x080u + 4u * static_cast<uint32_t>(n); }
inline constexpr uint32_t kActNone = 0;
inline constexpr uint32_t kActHigh = 1;
inline constexpr uint32_t kActLow = 2;
inline constexpr uint32_t kActToggle = 3;
inline constexpr uint32_t kActFieldMask = 0x3u;
inline constexpr uint32_t kActZeroShift = 0;    // at the zero event
inline constexpr uint32_t kActLoadShift = 2;    // at the load event
inline constexpr uint32_t kActCmpUpShift = 4;   // counter reaches the compare value counting up
inline constexpr uint32_t kActCmpDownShift = 6; // counter reaches the compare value counting down
inline constexpr uint32_t kCcActMask = 0xFFu;

// CCOCTL[n]: output control of unit n.
inline constexpr uint32_t ccOctl(int n) { return 0x0A0u + 4u * static_cast<uint32_t>(n); }
inline constexpr uint32_t kOctlInitHigh = 1u << 0; // level the unit takes when this is written
inline constexpr uint32_t kOctlInvert = 1u << 1;   // the pin shows the inverted level
inline constexpr uint32_t kOctlSrcShift = 4;
inline constexpr uint32_t kOctlSrcMask = 0x3u << kOctlSrcShift;
inline constexpr uint32_t kOctlSrcCompare = 0u << kOctlSrcShift; // driven by the actions
inline constexpr uint32_t kOctlSrcLow = 1u << kOctlSrcShift;     // constant low
inline constexpr uint32_t kOctlSrcHigh = 2u << kOctlSrcShift;    // constant high
inline constexpr uint32_t kCcOctlMask = kOctlInitHigh | kOctlInvert | kOctlSrcMask;

// CCPD: bit n set: unit n drives its output; clear: the output floats.
inline constexpr uint32_t kCcpd = 0x0C0;

// Events: the zero and load events. Bit positions are shared by the event routes and the
// interrupt registers.
inline constexpr uint32_t kEventZero = 1u << 0;
inline constexpr uint32_t kEventLoad = 1u << 1;
inline constexpr uint32_t kEventMask = kEventZero | kEventLoad;

// EVMASK[r] (r = 0 for route 1, 1 for route 2): events that leave on the route.
inline constexpr uint32_t evMask(int route) { return 0x0D0u + 4u * static_cast<uint32_t>(route); }
// PUB[r]: event channel the route publishes on (0: none, 1..15).
inline constexpr uint32_t pub(int route) { return 0x0D8u + 4u * static_cast<uint32_t>(route); }
inline constexpr uint32_t kPubChanMask = 0xFu;
inline constexpr int kRoutes = 2;

// Interrupts.
inline constexpr uint32_t kImask = 0x0E0; // RW events that request the interrupt line
inline constexpr uint32_t kRis = 0x0E4;   // R  events that happened since they were cleared
inline constexpr uint32_t kMis = 0x0E8;   // R  RIS & IMASK
inline constexpr uint32_t kIclr = 0x0EC;  // W  1 bits clear RIS

inline constexpr uint32_t kPwrEn = kPwrEnOffset;
inline constexpr uint32_t kRstCtl = kRstCtlOffset;

} // namespace regs::timer
