// 12-bit ADC: sample clock, conversion sequences, result memories, trigger, interrupts.
//
// The ADC is named by handle (ADC1). A conversion sequence runs over result memories startAdd
// to endAdd; each memory names its input channel, its sample-time register and whether the
// conversion after it waits for a new trigger. Register layout: hal/regs/adc_regs.h.
#pragma once

#include "hal/hw_handles.h"
#include "hal/regs/addresses.h"

#include <cstdint>

struct ADC12_Regs : hw::RegisterBlock<ADC12_Regs> {};

inline constexpr ADC12_Regs ADC1{{regs::kAdc1Base}};

// ---- clock configuration ----

enum HW_ADC12_CLOCK : uint8_t {
    HW_ADC12_CLOCK_ULPCLK = 0,
    HW_ADC12_CLOCK_SYSOSC = 1,
    HW_ADC12_CLOCK_HFCLK = 2,
};

enum HW_ADC12_CLOCK_FREQ_RANGE : uint8_t {
    HW_ADC12_CLOCK_FREQ_RANGE_1_TO_4 = 0,
    HW_ADC12_CLOCK_FREQ_RANGE_4_TO_8 = 1,
    HW_ADC12_CLOCK_FREQ_RANGE_8_TO_16 = 2,
    HW_ADC12_CLOCK_FREQ_RANGE_16_TO_20 = 3,
    HW_ADC12_CLOCK_FREQ_RANGE_20_TO_24 = 4,
    HW_ADC12_CLOCK_FREQ_RANGE_24_TO_32 = 5,
    HW_ADC12_CLOCK_FREQ_RANGE_32_TO_40 = 6,
    HW_ADC12_CLOCK_FREQ_RANGE_40_TO_48 = 7,
};

// Sample clock divider: the code sits in bits 24-26.
enum HW_ADC12_CLOCK_DIVIDE : uint32_t {
    HW_ADC12_CLOCK_DIVIDE_1 = 0u << 24,
    HW_ADC12_CLOCK_DIVIDE_2 = 1u << 24,
    HW_ADC12_CLOCK_DIVIDE_4 = 2u << 24,
    HW_ADC12_CLOCK_DIVIDE_8 = 3u << 24,
    HW_ADC12_CLOCK_DIVIDE_16 = 4u << 24,
    HW_ADC12_CLOCK_DIVIDE_24 = 5u << 24,
    HW_ADC12_CLOCK_DIVIDE_32 = 6u << 24,
    HW_ADC12_CLOCK_DIVIDE_48 = 7u << 24,
};

struct HW_ADC12_ClockConfig {
    HW_ADC12_CLOCK clockSel;
    HW_ADC12_CLOCK_FREQ_RANGE freqRange;
    HW_ADC12_CLOCK_DIVIDE divideRatio;
};

// ---- conversion set-up ----

enum HW_ADC12_REPEAT_MODE : uint8_t {
    HW_ADC12_REPEAT_MODE_DISABLED = 0, // one run, then the ADC must be enabled again
    HW_ADC12_REPEAT_MODE_ENABLED = 1,  // the run starts over at its first memory
};

enum HW_ADC12_SAMPLING_SOURCE : uint8_t {
    HW_ADC12_SAMPLING_SOURCE_AUTO = 0,   // sample time from the sample-time registers
    HW_ADC12_SAMPLING_SOURCE_MANUAL = 1, // (stored; sampling is always timed)
};

enum HW_ADC12_TRIG_SRC : uint8_t {
    HW_ADC12_TRIG_SRC_SOFTWARE = 0,
    HW_ADC12_TRIG_SRC_EVENT = 1, // the subscribed event channel
};

enum HW_ADC12_SEQ_START_ADDR : uint8_t {
    HW_ADC12_SEQ_START_ADDR_00 = 0,
    HW_ADC12_SEQ_START_ADDR_01 = 1,
    HW_ADC12_SEQ_START_ADDR_02 = 2,
    HW_ADC12_SEQ_START_ADDR_03 = 3,
    HW_ADC12_SEQ_START_ADDR_04 = 4,
    HW_ADC12_SEQ_START_ADDR_05 = 5,
    HW_ADC12_SEQ_START_ADDR_06 = 6,
    HW_ADC12_SEQ_START_ADDR_07 = 7,
    HW_ADC12_SEQ_START_ADDR_08 = 8,
    HW_ADC12_SEQ_START_ADDR_09 = 9,
    HW_ADC12_SEQ_START_ADDR_10 = 10,
    HW_ADC12_SEQ_START_ADDR_11 = 11,
};

enum HW_ADC12_SEQ_END_ADDR : uint8_t {
    HW_ADC12_SEQ_END_ADDR_00 = 0,
    HW_ADC12_SEQ_END_ADDR_01 = 1,
    HW_ADC12_SEQ_END_ADDR_02 = 2,
    HW_ADC12_SEQ_END_ADDR_03 = 3,
    HW_ADC12_SEQ_END_ADDR_04 = 4,
    HW_ADC12_SEQ_END_ADDR_05 = 5,
    HW_ADC12_SEQ_END_ADDR_06 = 6,
    HW_ADC12_SEQ_END_ADDR_07 = 7,
    HW_ADC12_SEQ_END_ADDR_08 = 8,
    HW_ADC12_SEQ_END_ADDR_09 = 9,
    HW_ADC12_SEQ_END_ADDR_10 = 10,
    HW_ADC12_SEQ_END_ADDR_11 = 11,
};

enum HW_ADC12_SAMP_CONV_RES : uint8_t {
    HW_ADC12_SAMP_CONV_RES_12_BIT = 0,
    HW_ADC12_SAMP_CONV_RES_10_BIT = 1,
    HW_ADC12_SAMP_CONV_RES_8_BIT = 2,
};

enum HW_ADC12_SAMP_CONV_DATA_FORMAT : uint8_t {
    HW_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED = 0, // right-aligned
    HW_ADC12_SAMP_CONV_DATA_FORMAT_SIGNED = 1,   // left-aligned, offset to two's complement
};

enum HW_ADC12_MEM_IDX : uint8_t {
    HW_ADC12_MEM_IDX_0 = 0,
    HW_ADC12_MEM_IDX_1 = 1,
    HW_ADC12_MEM_IDX_2 = 2,
    HW_ADC12_MEM_IDX_3 = 3,
    HW_ADC12_MEM_IDX_4 = 4,
    HW_ADC12_MEM_IDX_5 = 5,
    HW_ADC12_MEM_IDX_6 = 6,
    HW_ADC12_MEM_IDX_7 = 7,
    HW_ADC12_MEM_IDX_8 = 8,
    HW_ADC12_MEM_IDX_9 = 9,
    HW_ADC12_MEM_IDX_10 = 10,
    HW_ADC12_MEM_IDX_11 = 11,
};

enum HW_ADC12_INPUT_CHAN : uint8_t {
    HW_ADC12_INPUT_CHAN_0 = 0,
    HW_ADC12_INPUT_CHAN_1 = 1,
    HW_ADC12_INPUT_CHAN_2 = 2,
    HW_ADC12_INPUT_CHAN_3 = 3,
    HW_ADC12_INPUT_CHAN_4 = 4,
    HW_ADC12_INPUT_CHAN_5 = 5,
    HW_ADC12_INPUT_CHAN_6 = 6,
    HW_ADC12_INPUT_CHAN_7 = 7,
    HW_ADC12_INPUT_CHAN_8 = 8,
    HW_ADC12_INPUT_CHAN_9 = 9,
    HW_ADC12_INPUT_CHAN_10 = 10,
    HW_ADC12_INPUT_CHAN_11 = 11,
    HW_ADC12_INPUT_CHAN_12 = 12,
    HW_ADC12_INPUT_CHAN_13 = 13,
    HW_ADC12_INPUT_CHAN_14 = 14,
    HW_ADC12_INPUT_CHAN_15 = 15,
    HW_ADC12_INPUT_CHAN_16 = 16,
    HW_ADC12_INPUT_CHAN_17 = 17,
    HW_ADC12_INPUT_CHAN_18 = 18,
    HW_ADC12_INPUT_CHAN_19 = 19,
    HW_ADC12_INPUT_CHAN_20 = 20,
    HW_ADC12_INPUT_CHAN_21 = 21,
    HW_ADC12_INPUT_CHAN_22 = 22,
    HW_ADC12_INPUT_CHAN_23 = 23,
    HW_ADC12_INPUT_CHAN_24 = 24,
    HW_ADC12_INPUT_CHAN_25 = 25,
    HW_ADC12_INPUT_CHAN_26 = 26,
    HW_ADC12_INPUT_CHAN_27 = 27,
    HW_ADC12_INPUT_CHAN_28 = 28,
    HW_ADC12_INPUT_CHAN_29 = 29,
    HW_ADC12_INPUT_CHAN_30 = 30,
    HW_ADC12_INPUT_CHAN_31 = 31,
};

enum HW_ADC12_REFERENCE_VOLTAGE : uint8_t {
    HW_ADC12_REFERENCE_VOLTAGE_VDDA = 0, // the 3.3 V analog supply
};

enum HW_ADC12_SAMPLE_TIMER_SOURCE : uint8_t {
    HW_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0 = 0,
    HW_ADC12_SAMPLE_TIMER_SOURCE_SCOMP1 = 1,
};

enum HW_ADC12_AVERAGING_MODE : uint8_t {
    HW_ADC12_AVERAGING_MODE_DISABLED = 0,
    HW_ADC12_AVERAGING_MODE_ENABLED = 1, // (stored; not applied)
};

enum HW_ADC12_BURN_OUT_SOURCE : uint8_t {
    HW_ADC12_BURN_OUT_SOURCE_DISABLED = 0,
    HW_ADC12_BURN_OUT_SOURCE_ENABLED = 1, // (stored; no effect)
};

enum HW_ADC12_TRIGGER_MODE : uint8_t {
    HW_ADC12_TRIGGER_MODE_AUTO_NEXT = 0,    // the next conversion follows at once
    HW_ADC12_TRIGGER_MODE_TRIGGER_NEXT = 1, // the next conversion waits for a trigger
};

enum HW_ADC12_WINDOWS_COMP_MODE : uint8_t {
    HW_ADC12_WINDOWS_COMP_MODE_DISABLED = 0,
    HW_ADC12_WINDOWS_COMP_MODE_ENABLED = 1, // (stored; not applied)
};

// ---- interrupts ----

inline constexpr uint32_t HW_ADC12_INTERRUPT_OVERFLOW = 1u << 0;
inline constexpr uint32_t HW_ADC12_INTERRUPT_TRIG_OVERFLOW = 1u << 1;
inline constexpr uint32_t HW_ADC12_INTERRUPT_WINDOW_COMP_HIGH = 1u << 2;
inline constexpr uint32_t HW_ADC12_INTERRUPT_WINDOW_COMP_LOW = 1u << 3;
inline constexpr uint32_t HW_ADC12_INTERRUPT_INIFG = 1u << 4;
inline constexpr uint32_t HW_ADC12_INTERRUPT_DMA_DONE = 1u << 5;
inline constexpr uint32_t HW_ADC12_INTERRUPT_UNDERFLOW = 1u << 6;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM0_RESULT_LOADED = 1u << 8;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM1_RESULT_LOADED = 1u << 9;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM2_RESULT_LOADED = 1u << 10;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM3_RESULT_LOADED = 1u << 11;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM4_RESULT_LOADED = 1u << 12;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM5_RESULT_LOADED = 1u << 13;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM6_RESULT_LOADED = 1u << 14;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM7_RESULT_LOADED = 1u << 15;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM8_RESULT_LOADED = 1u << 16;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM9_RESULT_LOADED = 1u << 17;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM10_RESULT_LOADED = 1u << 18;
inline constexpr uint32_t HW_ADC12_INTERRUPT_MEM11_RESULT_LOADED = 1u << 19;

// Index of the highest-priority pending interrupt (the lowest index); 0: none.
enum HW_ADC12_IIDX : uint8_t {
    HW_ADC12_IIDX_NO_INT = 0,
    HW_ADC12_IIDX_OVERFLOW = 1,
    HW_ADC12_IIDX_TRIG_OVERFLOW = 2,
    HW_ADC12_IIDX_WINDOW_COMP_HIGH = 3,
    HW_ADC12_IIDX_WINDOW_COMP_LOW = 4,
    HW_ADC12_IIDX_INIFG = 5,
    HW_ADC12_IIDX_DMA_DONE = 6,
    HW_ADC12_IIDX_UNDERFLOW = 7,
    HW_ADC12_IIDX_MEM0_RESULT_LOADED = 9,
    HW_ADC12_IIDX_MEM1_RESULT_LOADED = 10,
    HW_ADC12_IIDX_MEM2_RESULT_LOADED = 11,
    HW_ADC12_IIDX_MEM3_RESULT_LOADED = 12,
    HW_ADC12_IIDX_MEM4_RESULT_LOADED = 13,
    HW_ADC12_IIDX_MEM5_RESULT_LOADED = 14,
    HW_ADC12_IIDX_MEM6_RESULT_LOADED = 15,
    HW_ADC12_IIDX_MEM7_RESULT_LOADED = 16,
    HW_ADC12_IIDX_MEM8_RESULT_LOADED = 17,
    HW_ADC12_IIDX_MEM9_RESULT_LOADED = 18,
    HW_ADC12_IIDX_MEM10_RESULT_LOADED = 19,
    HW_ADC12_IIDX_MEM11_RESULT_LOADED = 20,
};

// ---- operations ----
// On the empty handle (an unfilled table entry) they touch nothing; the reads return 0.

void HW_ADC12_reset(ADC12_Regs adc);
void HW_ADC12_enablePower(ADC12_Regs adc);

// Sample clock source, frequency range and divider.
void HW_ADC12_setClockConfig(ADC12_Regs adc, const HW_ADC12_ClockConfig* config);

// A sequence of conversions over result memories startAdd .. endAdd.
void HW_ADC12_initSeqSample(ADC12_Regs adc, HW_ADC12_REPEAT_MODE repeatMode, HW_ADC12_SAMPLING_SOURCE sampleMode,
                            HW_ADC12_TRIG_SRC trigSrc, HW_ADC12_SEQ_START_ADDR startAdd, HW_ADC12_SEQ_END_ADDR endAdd,
                            HW_ADC12_SAMP_CONV_RES resolution, HW_ADC12_SAMP_CONV_DATA_FORMAT dataFormat);
// Single conversions of memory 0.
void HW_ADC12_initSingleSample(ADC12_Regs adc, HW_ADC12_REPEAT_MODE repeatMode, HW_ADC12_SAMPLING_SOURCE sampleMode,
                               HW_ADC12_TRIG_SRC trigSrc, HW_ADC12_SAMP_CONV_RES resolution,
                               HW_ADC12_SAMP_CONV_DATA_FORMAT dataFormat);

// What memory `idx` converts. The settings take the codes of the enumerations above
// (HW_ADC12_INPUT_CHAN, HW_ADC12_REFERENCE_VOLTAGE, HW_ADC12_SAMPLE_TIMER_SOURCE,
// HW_ADC12_AVERAGING_MODE, HW_ADC12_BURN_OUT_SOURCE, HW_ADC12_TRIGGER_MODE,
// HW_ADC12_WINDOWS_COMP_MODE); each is masked to its field.
void HW_ADC12_configConversionMem(ADC12_Regs adc, HW_ADC12_MEM_IDX idx, uint32_t chansel, uint32_t vref, uint32_t stime,
                                  uint32_t avgen, uint32_t bcsen, uint32_t trig, uint32_t wincomp);

// Sample times in sample clocks.
void HW_ADC12_setSampleTime0(ADC12_Regs adc, uint32_t clocks);
void HW_ADC12_setSampleTime1(ADC12_Regs adc, uint32_t clocks);

// Take the trigger from event channel `channel` (1..15; 0: none).
void HW_ADC12_setSubscriberChanID(ADC12_Regs adc, uint8_t channel);

// Clear or enable the interrupt sources in `mask` (HW_ADC12_INTERRUPT_*).
void HW_ADC12_clearInterruptStatus(ADC12_Regs adc, uint32_t mask);
void HW_ADC12_enableInterrupt(ADC12_Regs adc, uint32_t mask);

// Arm the ADC for its trigger.
void HW_ADC12_enableConversions(ADC12_Regs adc);

// The highest-priority pending enabled interrupt; the read clears it.
HW_ADC12_IIDX HW_ADC12_getPendingInterrupt(ADC12_Regs adc);

// The latest result of memory `idx` (12 bits, right-aligned, in the board's configuration).
uint16_t HW_ADC12_getMemResult(ADC12_Regs adc, HW_ADC12_MEM_IDX idx);
