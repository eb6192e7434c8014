// SPI bytes, GPIO lines and the millisecond delay. Everything polls; nothing reports an error.
#include "hal/hal.h"
#include "platform/platform.h"

void HAL_writeSPI8withTimeout(SPI_CHANNELS chan, SPI_CS cs, uint8_t data, uint32_t /*timeout*/) {
    SPI_Regs const spi = spiChannel[chan];
    HW_SPI_waitWhileTXFIFOFull(spi);
    HW_SPI_setChipSelect(spi, spiCS[cs]);
    HW_SPI_transmitData8(spi, data);
}

uint8_t HAL_readSPI8withTimeout(SPI_CHANNELS chan, SPI_CS cs, uint32_t /*timeout*/) {
    SPI_Regs const spi = spiChannel[chan];
    HW_SPI_waitWhileRXFIFOEmpty(spi);
    // Selected after the byte has arrived: it does not affect the byte being read.
    HW_SPI_setChipSelect(spi, spiCS[cs]);
    return HW_SPI_receiveData8(spi);
}

bool HAL_isSPIBusy(SPI_CHANNELS chan) { return HW_SPI_isBusy(spiChannel[chan]); }

void HAL_waitWhileSPIBusy(SPI_CHANNELS chan) { HW_SPI_waitWhileBusy(spiChannel[chan]); }

// An empty table entry has no port: a request on it has no line to act on.
void HAL_setGPIOOutput(GPIO_OUTPUT_PINS pin, PIN_MODE mode) {
    const HAL_GPIO_PINS& p = gpioOutputPin[pin];
    if (!p.port.valid()) return;
    if (mode == PIN_MODE_OUTPUT_HIGH) {
        HW_GPIO_setPins(p.port, p.pin);
    } else if (mode == PIN_MODE_OUTPUT_LOW) {
        HW_GPIO_clearPins(p.port, p.pin);
    }
}

bool HAL_readGPIOInput(GPIO_INPUT_PINS pin) {
    const HAL_GPIO_PINS& p = gpioInputPin[pin];
    if (!p.port.valid()) return false;
    return HW_GPIO_readPins(p.port, p.pin) != 0;
}

uint8_t HAL_readGPIOOutput(GPIO_OUTPUT_PINS pin) {
    const HAL_GPIO_PINS& p = gpioOutputPin[pin];
    return HW_GPIO_readOutputPins(p.port, p.pin) != 0 ? 1 : 0;
}

// The cycle delay takes a 32-bit count. A longer wait is split into pieces of 2^31 + 2 cycles,
// which the delay loop burns exactly, so the whole time is waited and nothing wraps; up to
// 134,217 ms this is one call of num_ms x 32,000 cycles.
void HAL_delayMilliSeconds(uint32_t num_ms) {
    if (num_ms == 0) return;
    constexpr uint32_t kPiece = 0x80000002u;
    uint64_t remaining = static_cast<uint64_t>(num_ms) * kHalCpuCyclesPerMs;
    while (remaining > 0xFFFFFFFFu) {
        HW_Common_delayCycles(kPiece);
        remaining -= kPiece;
    }
    HW_Common_delayCycles(static_cast<uint32_t>(remaining));
}
