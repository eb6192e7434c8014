// Current-sense amplifier: gain and reference divider in GD_CSA_CNFG, kept in step with the
// instance, and the scale factor from gain and shunt resistance.
#include "driver/korvanq1.h"

static_assert(kImage.has(catalogue::Feature::CurrentSense), "compiled only into the images with this feature");

namespace {
constexpr _fx20 kOne = 0x100000; // 1.0
} // namespace

void KORVANQ1_updateCSAScaleFactor(KORVANQ1_INSTANCE* drv) {
    // The integer gain shifted into _fx20 is exact (80 x 2^20 fits, and so does any 8-bit gain).
    const _fx20 product = _FX20mpy(static_cast<_fx20>(drv->csaGain) << 20, drv->shuntRes);
    drv->csaSF = _FX20div(kOne, product);
}

uint32_t KORVANQ1_setCurrentSenseGain(KORVANQ1_INSTANCE* drv, KORVANQ1_CSA_GAINS gcsa) {
    uint16_t code = 0; // x10, and any gain that is not one of the four
    if (gcsa == KORVANQ1_CSA_GAIN_80) {
        code = 3;
    } else if (gcsa == KORVANQ1_CSA_GAIN_40) {
        code = 2;
    } else if (gcsa == KORVANQ1_CSA_GAIN_20) {
        code = 1;
    }
    drv->csaGain = gcsa;
    KORVANQ1_updateCSAScaleFactor(drv);
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_GD_CSA_CNFG, KORVANQ1_GD_CSA_CNFG_GAIN_MASK,
                                      static_cast<uint16_t>(code << KORVANQ1_GD_CSA_CNFG_GAIN_SHIFT));
}

uint32_t KORVANQ1_setAnalogReferenceDivider(KORVANQ1_INSTANCE* drv, KORVANQ1_CSA_DIV csaDiv) {
    drv->csaDiv = csaDiv;
    const uint16_t val = csaDiv == KORVANQ1_CSA_DIV_2 ? 0 : 1;
    return KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_GD_CSA_CNFG, KORVANQ1_GD_CSA_CNFG_DIV_MASK,
                                      static_cast<uint16_t>(val << KORVANQ1_GD_CSA_CNFG_DIV_SHIFT));
}

void KORVANQ1_setCurrentShuntResistor(KORVANQ1_INSTANCE* drv, _fx20 rShunt) {
    drv->shuntRes = rShunt;
    KORVANQ1_updateCSAScaleFactor(drv);
}

void KORVANQ1_setAnalogReference(KORVANQ1_INSTANCE* drv, _fx20 aRef_V) { drv->aRef_V = aRef_V; }
