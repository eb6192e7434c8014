// The SPI frame layer: one 24-bit frame per call, and the read-modify-write of one register.
#include "driver/korvanq1.h"
#include "platform/platform.h"

constinit KORVANQ1_INSTANCE KORVANQ1{};

uint32_t KORVANQ1_spiCmd(SPI_CHANNELS spiChan, SPI_CS cs, KORVANQ1_SPI_W0_BIT wo_bit, uint8_t addr, uint16_t data) {
    // Bit 23 stays 0 and the read/write bit is the enumeration's alone: an address above 63
    // loses its upper bits instead of turning a write into a read.
    const auto command = static_cast<uint8_t>(((wo_bit & 0x1u) << 6) | (addr & KORVANQ1_SPI_ADDR_MASK));
    const auto dataHigh = static_cast<uint8_t>(data >> 8);
    const auto dataLow = static_cast<uint8_t>(data & 0xFFu);

    if constexpr (korvanq1_detail::kFrameSelectLine) {
        HAL_setGPIOOutput(GPIO_OUTPUT_PIN_6, PIN_MODE_OUTPUT_LOW);
    }
    {
        // Queued back to back, the controller sends them as one transfer of 24 clocks. The chip
        // select rises as soon as the queue runs dry, so no interrupt may come between the bytes:
        // a handler's few microseconds would split the frame into pieces the IC ignores.
        const platform::CriticalSection queueing;
        HAL_writeSPI8withTimeout(spiChan, cs, command, 0);
        HAL_writeSPI8withTimeout(spiChan, cs, dataHigh, 0);
        HAL_writeSPI8withTimeout(spiChan, cs, dataLow, 0);
    }
    HAL_waitWhileSPIBusy(spiChan);
    if constexpr (korvanq1_detail::kFrameSelectLine) {
        HAL_setGPIOOutput(GPIO_OUTPUT_PIN_6, PIN_MODE_OUTPUT_HIGH);
    }

    if constexpr (korvanq1_detail::kWriteOnlyFrames) {
        // The received bytes stay unread in the controller.
        return 0;
    } else {
        const uint32_t r1 = HAL_readSPI8withTimeout(spiChan, cs, 0);
        const uint32_t r2 = HAL_readSPI8withTimeout(spiChan, cs, 0);
        const uint32_t r3 = HAL_readSPI8withTimeout(spiChan, cs, 0);
        return r1 * 65536u + r2 * 256u + r3;
    }
}

uint32_t korvanq1_detail::updateRegister(SPI_CHANNELS spiChan, SPI_CS cs, KORVANQ1_REG_ADDR addr, uint16_t mask,
                                         uint16_t value) {
    uint16_t dataValue = 0;
    if constexpr (!kWriteOnlyFrames) {
        // The read of KORVANQ1_spiReadCmd; its first reply byte is dropped.
        dataValue = static_cast<uint16_t>(KORVANQ1_spiCmd(spiChan, cs, KORVANQ1_SPI_W0_READ, addr, 0) & 0xFFFFu);
    }
    dataValue = static_cast<uint16_t>(dataValue & ~mask);
    dataValue = static_cast<uint16_t>(dataValue | value);
    // The write of KORVANQ1_spiWriteCmd.
    return KORVANQ1_spiCmd(spiChan, cs, KORVANQ1_SPI_W0_WRITE, addr, dataValue);
}
