#include "hal/hw_spi.h"

#include "hal/hw_common.h"
#include "hal/regs/spi_regs.h"
#include "platform/platform.h"

namespace s = regs::spi;

namespace {

void writeSpi(SPI_Regs spi, uint32_t offset, uint32_t value) {
    if (spi.valid()) platform::writeReg(spi.reg(offset), value);
}

uint32_t readSpi(SPI_Regs spi, uint32_t offset) { return spi.valid() ? platform::readReg(spi.reg(offset)) : 0u; }

} // namespace

void HW_SPI_reset(SPI_Regs spi) {
    if (spi.valid()) HW_Common_resetBlock(spi.base);
}

void HW_SPI_enablePower(SPI_Regs spi) {
    if (spi.valid()) HW_Common_enableBlockPower(spi.base);
}

void HW_SPI_setClockConfig(SPI_Regs spi, const HW_SPI_ClockConfig* config) {
    writeSpi(spi, s::kClkSel, static_cast<uint32_t>(config->clockSel) & s::kClkSelMask);
    writeSpi(spi, s::kClkDiv, static_cast<uint32_t>(config->divideRatio) & s::kClkDivMask);
}

void HW_SPI_init(SPI_Regs spi, const HW_SPI_Config* config) {
    const uint32_t ctl0 = ((static_cast<uint32_t>(config->dataSize) & s::kDssMask) |
                           (static_cast<uint32_t>(config->frameFormat) & (s::kFrfMask | s::kSpo | s::kSph)) |
                           (static_cast<uint32_t>(config->chipSelectPin) & s::kCsSelMask));
    const uint32_t ctl1 = ((static_cast<uint32_t>(config->mode) & s::kController) |
                           (static_cast<uint32_t>(config->bitOrder) & s::kMsbFirst) |
                           (static_cast<uint32_t>(config->parity) & (s::kParityEnable | s::kParityEven)));
    writeSpi(spi, s::kCtl1, 0u); // disabled while it is set up
    writeSpi(spi, s::kCtl0, ctl0);
    writeSpi(spi, s::kCtl1, ctl1);
}

void HW_SPI_setBitRateSerialClockDivider(SPI_Regs spi, uint32_t serialClockDivider) {
    writeSpi(spi, s::kClkCtl, serialClockDivider & s::kScrMask);
}

void HW_SPI_setFIFOThreshold(SPI_Regs spi, HW_SPI_RX_FIFO_LEVEL rxLevel, HW_SPI_TX_FIFO_LEVEL txLevel) {
    writeSpi(spi, s::kIfls,
             ((static_cast<uint32_t>(txLevel) & s::kIflsFieldMask) << s::kTxIflsShift) |
                 ((static_cast<uint32_t>(rxLevel) & s::kIflsFieldMask) << s::kRxIflsShift));
}

void HW_SPI_enable(SPI_Regs spi) {
    if (spi.valid()) HW_Common_updateReg(spi.reg(s::kCtl1), s::kEnable, s::kEnable);
}

bool HW_SPI_isTXFIFOFull(SPI_Regs spi) { return (readSpi(spi, s::kStat) & s::kStatTxNotFull) == 0u; }

void HW_SPI_transmitData8(SPI_Regs spi, uint8_t data) { writeSpi(spi, s::kTxData, data); }

bool HW_SPI_isRXFIFOEmpty(SPI_Regs spi) { return (readSpi(spi, s::kStat) & s::kStatRxEmpty) != 0u; }

uint8_t HW_SPI_receiveData8(SPI_Regs spi) { return static_cast<uint8_t>(readSpi(spi, s::kRxData)); }

bool HW_SPI_isBusy(SPI_Regs spi) { return (readSpi(spi, s::kStat) & s::kStatBusy) != 0u; }

void HW_SPI_waitWhileTXFIFOFull(SPI_Regs spi) {
    if (spi.valid()) platform::waitWhile(spi.reg(s::kStat), s::kStatTxNotFull, 0u);
}

void HW_SPI_waitWhileRXFIFOEmpty(SPI_Regs spi) {
    if (spi.valid()) platform::waitWhile(spi.reg(s::kStat), s::kStatRxEmpty, s::kStatRxEmpty);
}

void HW_SPI_waitWhileBusy(SPI_Regs spi) {
    if (spi.valid()) platform::waitWhile(spi.reg(s::kStat), s::kStatBusy, s::kStatBusy);
}

void HW_SPI_setChipSelect(SPI_Regs spi, HW_SPI_CHIP_SELECT chipSelect) {
    if (spi.valid()) HW_Common_updateReg(spi.reg(s::kCtl0), chipSelect, s::kCsSelMask);
}
