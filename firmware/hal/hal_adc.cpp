// ADC results: the interrupt stores each finished result in its table entry; readers take the
// latest stored value.
#include "hal/hal.h"

HW_ADC12_IIDX HAL_processADCIRQ(ADC12_Regs adcInst) {
    // Reading the index also clears that interrupt.
    const HW_ADC12_IIDX pend = HW_ADC12_getPendingInterrupt(adcInst);
    for (uint8_t x = 0; x < ADC_CHANS_MAX; ++x) {
        HAL_ADC_CHAN& ch = adcChannel[x];
        if (ch.inst == adcInst && ch.endOfSeq == pend) {
            ch.value = HW_ADC12_getMemResult(adcInst, ch.memIDX);
        }
    }
    return pend;
}

uint32_t HAL_getmVfromADC(ADC_CHANS chan) {
    const HAL_ADC_CHAN& ch = adcChannel[chan];
    return static_cast<uint32_t>(ch.value) * ch.refVoltage_mV / kHalAdcFullScale;
}

_fx20 HAL_getFX20VoltageFromADC(ADC_CHANS chan) {
    const uint32_t mV = HAL_getmVfromADC(chan);
    // Volts with 13 fraction bits, then widened to 20 fraction bits.
    const _fx13 volts = _FX13div(static_cast<int32_t>(mV << 13), static_cast<int32_t>(1000u << 13));
    return static_cast<_fx20>(static_cast<uint32_t>(volts) << 7);
}
