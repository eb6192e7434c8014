// Register field operations: the gate-driver enable bit and one setter per kind of field. Each
// is a read-modify-write of its register with the caller's mask and positioned value.
#include "driver/korvanq1.h"

static_assert(kImage.has(catalogue::Feature::FieldSetters), "compiled only into the images with this feature");

uint32_t KORVANQ1_enableGateDriver(KORVANQ1_INSTANCE* drv) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_GD_CNFG, KORVANQ1_GD_CNFG_EN_GD_MASK,
                                      KORVANQ1_GD_CNFG_EN_GD_MASK);
}

uint32_t KORVANQ1_OUTx_CNFG(KORVANQ1_INSTANCE* drv, uint8_t addr, uint16_t mask, uint16_t OUTx_CNFG) {
    return KORVANQ1_spiUpdateRegister(*drv, static_cast<KORVANQ1_REG_ADDR>(addr), mask, OUTx_CNFG);
}

uint32_t KORVANQ1_OUTx_CTRL(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t OUTx_CTRL) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_GD_HB_CTRL, mask, OUTx_CTRL);
}

uint32_t KORVANQ1_OUTx_ITRIP_EN(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t value) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_HB_ITRIP_CNFG, mask, value);
}

uint32_t KORVANQ1_OUTx_SR(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t SR) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_HB_SR_CNFG, mask, SR);
}

uint32_t KORVANQ1_HS_OUTx_CNFG(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t HS_OUTx_CNFG) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_HS_HEAT_OUT_CNFG, mask, HS_OUTx_CNFG);
}

uint32_t KORVANQ1_HS_PWM_FREQ_CNFG(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t HS_PWM_FREQ) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_HS_PWM_FREQ_CNFG, mask, HS_PWM_FREQ);
}

uint32_t KORVANQ1_HS_OUTx_CCM_EN(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t HS_CCM_EN) {
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_HS_REG_CNFG2, mask, HS_CCM_EN);
}
