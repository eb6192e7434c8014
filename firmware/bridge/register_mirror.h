// The register mirror: the host's view of the IC's 50 registers, and the operations that move
// it between the IC and RAM.
//
// Slot i holds register address i at byte offset 2 * i, 100 bytes without gaps, little-endian.
// A slot holds the data field of the IC's latest reply for its register, or a value the host
// wrote into it and has not had sent yet. Slots 0 to 8 are the IC's status registers: they are
// only ever filled from the IC.
#pragma once

#include "driver/korvanq1.h"

#include <cstddef>
#include <cstdint>

// The one register mirror of the image (host-driven and register-bridge images only).
extern volatile KORVAN_Q1_REG_t gDeviceSpiReg;

inline constexpr uint8_t kMirrorSlots = 50;
inline constexpr uint8_t kFirstConfigRegister = 9; // addresses below are status registers

static_assert(sizeof(KORVAN_Q1_REG_t) == 100);
static_assert(offsetof(KORVAN_Q1_REG_t, IC_STAT_1) == 0);
static_assert(offsetof(KORVAN_Q1_REG_t, SPARE_STAT2) == 2 * 8);
static_assert(offsetof(KORVAN_Q1_REG_t, IC_CNFG1) == 2 * 9);
static_assert(offsetof(KORVAN_Q1_REG_t, GD_CNFG) == 2 * 11);
static_assert(offsetof(KORVAN_Q1_REG_t, IC_CTRL) == 2 * 41);
static_assert(offsetof(KORVAN_Q1_REG_t, OUT12_PWM_DC) == 2 * 49);

// Slot `address` of the mirror (address below kMirrorSlots). The record is addressed by offset,
// as the host addresses it.
inline volatile uint16_t& gui_mirrorSlot(uint8_t address) {
    static_assert(alignof(KORVAN_Q1_REG_t) == alignof(uint16_t));
    return reinterpret_cast<volatile uint16_t*>(&gDeviceSpiReg)[address];
}

// The operations below take the instance by value and read only its SPI channel and chip select
// (the task also its nSleep line): inline, they pass just those to the code, where a call with
// the record would copy its 32 bytes into the caller's frame and spill half of them again.
namespace bridge_detail {
void regRead(SPI_CHANNELS spiChan, SPI_CS cs);
void regWrite(SPI_CHANNELS spiChan, SPI_CS cs);
void regUpdateTask(SPI_CHANNELS spiChan, SPI_CS cs, GPIO_OUTPUT_PINS nSleep);
} // namespace bridge_detail

// Reads registers 0 to 49, in ascending order, into their slots: 50 frames back to back.
inline void gui_regRead(KORVANQ1_INSTANCE drv) { bridge_detail::regRead(drv.spiChan, drv.spiCS); }
// Writes registers 9 to 49, in ascending order, from their slots, each slot read just before its
// frame, and stores each reply back into the slot: 41 frames back to back.
inline void gui_regWrite(KORVANQ1_INSTANCE drv) { bridge_detail::regWrite(drv.spiChan, drv.spiCS); }
// One pass over the host's register commands (write all, write one, read all, read one).
inline void gui_regUpdateTask(KORVANQ1_INSTANCE drv) {
    bridge_detail::regUpdateTask(drv.spiChan, drv.spiCS, drv.nSleep);
}
