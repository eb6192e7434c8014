// SPI controller: clock, frame format, bit rate, queues, chip select.
//
// The controller is named by handle (SPI1). In controller mode a queued frame starts a transfer
// by itself; frames queued back to back go out under one assertion of the selected chip-select
// line. Each frame sent shifts one frame in, which waits in the receive queue until it is taken.
// Register layout: hal/regs/spi_regs.h.
#pragma once

#include "hal/hw_handles.h"
#include "hal/regs/addresses.h"

#include <cstdint>

struct SPI_Regs : hw::RegisterBlock<SPI_Regs> {};

inline constexpr SPI_Regs SPI1{{regs::kSpi1Base}};

// ---- configuration records and their enumerations ----

enum HW_SPI_CLOCK : uint8_t {
    HW_SPI_CLOCK_LFCLK = 2,  // 32.768 kHz
    HW_SPI_CLOCK_MFCLK = 4,  // 4 MHz
    HW_SPI_CLOCK_BUSCLK = 8, // 32 MHz
};

// Division by n is code n - 1.
enum HW_SPI_CLOCK_DIVIDE_RATIO : uint8_t {
    HW_SPI_CLOCK_DIVIDE_RATIO_1 = 0,
    HW_SPI_CLOCK_DIVIDE_RATIO_2 = 1,
    HW_SPI_CLOCK_DIVIDE_RATIO_3 = 2,
    HW_SPI_CLOCK_DIVIDE_RATIO_4 = 3,
    HW_SPI_CLOCK_DIVIDE_RATIO_5 = 4,
    HW_SPI_CLOCK_DIVIDE_RATIO_6 = 5,
    HW_SPI_CLOCK_DIVIDE_RATIO_7 = 6,
    HW_SPI_CLOCK_DIVIDE_RATIO_8 = 7,
};

struct HW_SPI_ClockConfig {
    HW_SPI_CLOCK clockSel;
    HW_SPI_CLOCK_DIVIDE_RATIO divideRatio;
};

enum HW_SPI_MODE : uint8_t {
    HW_SPI_MODE_PERIPHERAL = 0, // (the controller does not drive the bus)
    HW_SPI_MODE_CONTROLLER = 4,
};

// Motorola frames: 3-wire (no chip select) or 4-wire (controller-driven chip select), with clock
// polarity POL (1: idle high) and phase PHA (1: data captured on the second edge).
enum HW_SPI_FRAME_FORMAT : uint16_t {
    HW_SPI_FRAME_FORMAT_MOTO3_POL0_PHA0 = 0x0000,
    HW_SPI_FRAME_FORMAT_MOTO3_POL0_PHA1 = 0x0200,
    HW_SPI_FRAME_FORMAT_MOTO3_POL1_PHA0 = 0x0100,
    HW_SPI_FRAME_FORMAT_MOTO3_POL1_PHA1 = 0x0300,
    HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA0 = 0x0020,
    HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1 = 0x0220,
    HW_SPI_FRAME_FORMAT_MOTO4_POL1_PHA0 = 0x0120,
    HW_SPI_FRAME_FORMAT_MOTO4_POL1_PHA1 = 0x0320,
};

enum HW_SPI_PARITY : uint16_t {
    HW_SPI_PARITY_NONE = 0x0000,
    HW_SPI_PARITY_ODD = 0x0100,
    HW_SPI_PARITY_EVEN = 0x0300,
};

// Bits per frame n is code n - 1.
enum HW_SPI_DATA_SIZE : uint8_t {
    HW_SPI_DATA_SIZE_4 = 3,
    HW_SPI_DATA_SIZE_5 = 4,
    HW_SPI_DATA_SIZE_6 = 5,
    HW_SPI_DATA_SIZE_7 = 6,
    HW_SPI_DATA_SIZE_8 = 7,
    HW_SPI_DATA_SIZE_9 = 8,
    HW_SPI_DATA_SIZE_10 = 9,
    HW_SPI_DATA_SIZE_11 = 10,
    HW_SPI_DATA_SIZE_12 = 11,
    HW_SPI_DATA_SIZE_13 = 12,
    HW_SPI_DATA_SIZE_14 = 13,
    HW_SPI_DATA_SIZE_15 = 14,
    HW_SPI_DATA_SIZE_16 = 15,
};

enum HW_SPI_BIT_ORDER : uint8_t {
    HW_SPI_BIT_ORDER_LSB_FIRST = 0,
    HW_SPI_BIT_ORDER_MSB_FIRST = 0x10,
};

// Hardware chip-select line of the next transfers.
enum HW_SPI_CHIP_SELECT : uint16_t {
    HW_SPI_CHIP_SELECT_0 = 0x0000,
    HW_SPI_CHIP_SELECT_1 = 0x1000,
    HW_SPI_CHIP_SELECT_2 = 0x2000,
    HW_SPI_CHIP_SELECT_3 = 0x3000,
};

struct HW_SPI_Config {
    HW_SPI_MODE mode;
    HW_SPI_FRAME_FORMAT frameFormat;
    HW_SPI_PARITY parity;
    HW_SPI_DATA_SIZE dataSize;
    HW_SPI_BIT_ORDER bitOrder;
    HW_SPI_CHIP_SELECT chipSelectPin;
};

// Queue levels (stored for interrupts and DMA; the firmware uses neither).
enum HW_SPI_TX_FIFO_LEVEL : uint8_t {
    HW_SPI_TX_FIFO_LEVEL_EMPTY = 0,
    HW_SPI_TX_FIFO_LEVEL_1_4_EMPTY = 1,
    HW_SPI_TX_FIFO_LEVEL_1_2_EMPTY = 2,
    HW_SPI_TX_FIFO_LEVEL_3_4_EMPTY = 3,
};

enum HW_SPI_RX_FIFO_LEVEL : uint8_t {
    HW_SPI_RX_FIFO_LEVEL_ONE_FRAME = 0,
    HW_SPI_RX_FIFO_LEVEL_1_4_FULL = 1,
    HW_SPI_RX_FIFO_LEVEL_1_2_FULL = 2,
    HW_SPI_RX_FIFO_LEVEL_3_4_FULL = 3,
    HW_SPI_RX_FIFO_LEVEL_FULL = 4,
};

// ---- operations ----
// On the empty handle (an unfilled table entry) they touch nothing and every query sees a status
// register of 0: not busy, transmit queue full, a received byte of 0 waiting.

void HW_SPI_reset(SPI_Regs spi);
void HW_SPI_enablePower(SPI_Regs spi);

// Functional clock source and divider.
void HW_SPI_setClockConfig(SPI_Regs spi, const HW_SPI_ClockConfig* config);
// Mode, frame format, parity, data size, bit order and chip-select line. Leaves the controller
// disabled until HW_SPI_enable.
void HW_SPI_init(SPI_Regs spi, const HW_SPI_Config* config);
// Bit rate = functional clock / (2 x (serialClockDivider + 1)).
void HW_SPI_setBitRateSerialClockDivider(SPI_Regs spi, uint32_t serialClockDivider);
void HW_SPI_setFIFOThreshold(SPI_Regs spi, HW_SPI_RX_FIFO_LEVEL rxLevel, HW_SPI_TX_FIFO_LEVEL txLevel);
void HW_SPI_enable(SPI_Regs spi);

// True while no further frame can be queued.
bool HW_SPI_isTXFIFOFull(SPI_Regs spi);
// Queues one byte; in controller mode the transfer starts by itself.
void HW_SPI_transmitData8(SPI_Regs spi, uint8_t data);
// True while no received frame is waiting.
bool HW_SPI_isRXFIFOEmpty(SPI_Regs spi);
// Takes the oldest received frame, low 8 bits.
uint8_t HW_SPI_receiveData8(SPI_Regs spi);
// True while frames are queued for sending or one is being shifted.
bool HW_SPI_isBusy(SPI_Regs spi);
// Waits until a frame can be queued, until a received frame is waiting, until the controller is
// idle: polls of the status register (platform::waitWhile). On the empty handle they return at
// once: its status never changes.
void HW_SPI_waitWhileTXFIFOFull(SPI_Regs spi);
void HW_SPI_waitWhileRXFIFOEmpty(SPI_Regs spi);
void HW_SPI_waitWhileBusy(SPI_Regs spi);
// Selects the chip-select line the next transfers assert; other control settings untouched.
void HW_SPI_setChipSelect(SPI_Regs spi, HW_SPI_CHIP_SELECT chipSelect);
