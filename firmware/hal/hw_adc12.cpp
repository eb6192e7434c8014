/*
 * Turns ADC settings into register words and reads results and interrupt indexes back. Every
 * access depends on a check of the handle, so a call on an empty one leaves the hardware alone.
 * Most settings are built from zero and written as whole words, while control register 0, which
 * holds both the clock divider and the conversion enable bit, and the interrupt mask are changed
 * by read-modify-write. The two init functions leave conversions disabled, so
 * HW_ADC12_enableConversions has to come after them.
 */
#include "hal/hw_adc12.h"

#include "hal/hw_common.h"
#include "hal/regs/adc_regs.h"
#include "platform/platform.h"

namespace a = regs::adc;

namespace {

void writeAdc(ADC12_Regs adc, uint32_t offset, uint32_t value) {
    if (adc.valid()) platform::writeReg(adc.reg(offset), value);
}

uint32_t readAdc(ADC12_Regs adc, uint32_t offset) { return adc.valid() ? platform::readReg(adc.reg(offset)) : 0u; }

void updateAdc(ADC12_Regs adc, uint32_t offset, uint32_t value, uint32_t mask) {
    if (adc.valid()) HW_Common_updateReg(adc.reg(offset), value, mask);
}

// The mask is applied after the shift, so it describes the field in its final place; a code too
// wide for the field loses its upper bits instead of spilling into the neighbouring field.
uint32_t field(uint32_t code, uint32_t shift, uint32_t mask) { return (code << shift) & mask; }

// Both control words are written completely, so nothing of an earlier set-up remains in them; the
// enable bit is still clear on return.
void initSample(ADC12_Regs adc, uint32_t conseq, HW_ADC12_SAMPLING_SOURCE sampleMode, HW_ADC12_TRIG_SRC trigSrc,
                uint32_t startAdd, uint32_t endAdd, HW_ADC12_SAMP_CONV_RES resolution,
                HW_ADC12_SAMP_CONV_DATA_FORMAT dataFormat) {
    // Conversions are disabled while the sequence changes.
    updateAdc(adc, a::kCtl0, 0u, a::kEnc);
    uint32_t ctl1 = conseq;
    if (trigSrc == HW_ADC12_TRIG_SRC_EVENT) ctl1 |= a::kTrigEvent;
    if (sampleMode == HW_ADC12_SAMPLING_SOURCE_MANUAL) ctl1 |= a::kSampManual;
    writeAdc(adc, a::kCtl1, ctl1);
    uint32_t ctl2 = field(resolution, a::kResShift, a::kResMask) |
                    field(startAdd, a::kStartAddShift, a::kStartAddMask) |
                    field(endAdd, a::kEndAddShift, a::kEndAddMask);
    if (dataFormat == HW_ADC12_SAMP_CONV_DATA_FORMAT_SIGNED) ctl2 |= a::kDfSigned;
    writeAdc(adc, a::kCtl2, ctl2);
}

} // namespace

void HW_ADC12_reset(ADC12_Regs adc) {
    // The shared helper writes to whatever base it is given, so the handle is checked here.
    if (adc.valid()) HW_Common_resetBlock(adc.base);
}

void HW_ADC12_enablePower(ADC12_Regs adc) {
    if (adc.valid()) HW_Common_enableBlockPower(adc.base);
}

void HW_ADC12_setClockConfig(ADC12_Regs adc, const HW_ADC12_ClockConfig* config) {
    writeAdc(adc, a::kClkCfg,
             field(config->clockSel, 0, a::kClkSrcMask) |
                 field(config->freqRange, a::kClkRangeShift, a::kClkRangeMask));
    // The divider codes already sit at their bit position (divide by 8 is 3 << 24), so they are
    // masked without a shift; the update keeps the enable bit in the same register.
    updateAdc(adc, a::kCtl0, static_cast<uint32_t>(config->divideRatio), a::kSclkDivMask);
}

void HW_ADC12_initSeqSample(ADC12_Regs adc, HW_ADC12_REPEAT_MODE repeatMode, HW_ADC12_SAMPLING_SOURCE sampleMode,
                            HW_ADC12_TRIG_SRC trigSrc, HW_ADC12_SEQ_START_ADDR startAdd, HW_ADC12_SEQ_END_ADDR endAdd,
                            HW_ADC12_SAMP_CONV_RES resolution, HW_ADC12_SAMP_CONV_DATA_FORMAT dataFormat) {
    const uint32_t conseq = repeatMode == HW_ADC12_REPEAT_MODE_ENABLED ? a::kConseqRepeatSequence : a::kConseqSequence;
    initSample(adc, conseq, sampleMode, trigSrc, startAdd, endAdd, resolution, dataFormat);
}

void HW_ADC12_initSingleSample(ADC12_Regs adc, HW_ADC12_REPEAT_MODE repeatMode, HW_ADC12_SAMPLING_SOURCE sampleMode,
                               HW_ADC12_TRIG_SRC trigSrc, HW_ADC12_SAMP_CONV_RES resolution,
                               HW_ADC12_SAMP_CONV_DATA_FORMAT dataFormat) {
    const uint32_t conseq = repeatMode == HW_ADC12_REPEAT_MODE_ENABLED ? a::kConseqRepeatSingle : a::kConseqSingle;
    initSample(adc, conseq, sampleMode, trigSrc, 0u, 0u, resolution, dataFormat);
}

void HW_ADC12_configConversionMem(ADC12_Regs adc, HW_ADC12_MEM_IDX idx, uint32_t chansel, uint32_t vref, uint32_t stime,
                                  uint32_t avgen, uint32_t bcsen, uint32_t trig, uint32_t wincomp) {
    if (idx >= a::kMemories) return; // no such memory
    uint32_t value = (chansel & a::kChanSelMask) | field(vref, a::kVrSelShift, a::kVrSelMask);
    // Each option sets its bit only on an exact match with its enumerator; any other code leaves
    // the bit clear.
    if (stime == HW_ADC12_SAMPLE_TIMER_SOURCE_SCOMP1) value |= a::kSampleTime1;
    if (avgen == HW_ADC12_AVERAGING_MODE_ENABLED) value |= a::kAvgEnable;
    if (bcsen == HW_ADC12_BURN_OUT_SOURCE_ENABLED) value |= a::kBurnOut;
    if (trig == HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT) value |= a::kTrigNext;
    if (wincomp == HW_ADC12_WINDOWS_COMP_MODE_ENABLED) value |= a::kWinComp;
    writeAdc(adc, a::memCtl(idx), value);
}

void HW_ADC12_setSampleTime0(ADC12_Regs adc, uint32_t clocks) { writeAdc(adc, a::kScomp0, clocks & a::kScompMask); }

void HW_ADC12_setSampleTime1(ADC12_Regs adc, uint32_t clocks) { writeAdc(adc, a::kScomp1, clocks & a::kScompMask); }

void HW_ADC12_setSubscriberChanID(ADC12_Regs adc, uint8_t channel) { writeAdc(adc, a::kFsub, channel & a::kFsubMask); }

void HW_ADC12_clearInterruptStatus(ADC12_Regs adc, uint32_t mask) { writeAdc(adc, a::kIclr, mask & a::kIntMask); }

// Sources enabled earlier stay enabled, because only the bits named in the mask change.
void HW_ADC12_enableInterrupt(ADC12_Regs adc, uint32_t mask) { updateAdc(adc, a::kImask, mask, mask & a::kIntMask); }

void HW_ADC12_enableConversions(ADC12_Regs adc) { updateAdc(adc, a::kCtl0, a::kEnc, a::kEnc); }

HW_ADC12_IIDX HW_ADC12_getPendingInterrupt(ADC12_Regs adc) {
    // An empty handle reads as 0, which is HW_ADC12_IIDX_NO_INT, so the caller sees nothing
    // pending.
    return static_cast<HW_ADC12_IIDX>(readAdc(adc, a::kIidx));
}

uint16_t HW_ADC12_getMemResult(ADC12_Regs adc, HW_ADC12_MEM_IDX idx) {
    if (idx >= a::kMemories) return 0; // no such memory
    return static_cast<uint16_t>(readAdc(adc, a::memRes(idx)));
}
