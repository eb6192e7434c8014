// main's steps (main_steps.h), written once for all images and chosen with `if constexpr`.
//
// Every variable is zero when main starts; every default comes from the steps below. After
// start-up the loop is the whole firmware: what the host asks for happens inside the tasks it
// calls and in the two interrupt handlers.
//
// The steps take the driver instance as a template parameter so that a step an image does not
// run is never instantiated, and so needs nothing its image leaves out (the minimal H-bridge
// image has no device object and no register read, for example).
#include "app/main_steps.h"

#include "app/demo_sequences.h"
#include "app/interrupt_handlers.h"
#include "bridge/device_control.h"
#include "bridge/device_object.h"
#include "bridge/register_mirror.h"
#include "hal/fixed_point.h"
#include "hal/hal.h"
#include "platform/platform.h"

namespace app {

namespace {

using catalogue::CurrentSensePin;
using catalogue::LoopBody;
using catalogue::RampPacing;
using catalogue::Step;

// Register read on every pass of the stand-alone demonstration (its answer is not used).
constexpr uint8_t kGD_CSA_CNFG = 15;

// Pacing from the host's step intervals, in this order; GD_IN2 shares counter 1 with GD_IN1.
template <typename Instance>
void pacingFromRates(const Instance& drv) {
    accValue1 = rampPacing(gBrushedObj.accRate1, HAl_getPWMFreq(drv.GD_IN1));
    accValue2 = rampPacing(gBrushedObj.accRate3, HAl_getPWMFreq(drv.PWM1));
    accValue3 = rampPacing(gBrushedObj.accRate4, HAl_getPWMFreq(drv.PWM2));
}

// The image's demonstration sequences, in the one order they ever run in.
template <typename Instance>
void demonstrationSequences(Instance& drv) {
    if constexpr (kImage.demos.gateDriver != catalogue::GateDriverSequence::None) gateDriver(&drv);
    if constexpr (kImage.demos.halfBridge) halfBridge(&drv);
    if constexpr (kImage.demos.highSideDriver) highSideDriver(&drv);
    if constexpr (kImage.demos.ecMirror) ecMirror(&drv);
    if constexpr (kImage.demos.csaGain != 0) csa(&drv);
}

// Every step in range runs; main's range is all of them, which the compiler folds away.
struct AllSteps {
    static constexpr bool includes(Step) { return true; }
};
struct StepRange {
    Step first;
    Step last;
    bool includes(Step s) const { return first <= s && s <= last; }
};

template <typename Range, typename Instance>
void runSteps(Instance& drv, const Range& range) {
    if constexpr (kImage.hasStep(Step::EnableAdcInterrupt)) {
        // The ADC line is live before the board configuration starts the converter.
        if (range.includes(Step::EnableAdcInterrupt)) platform::writeReg(nvic::kISER, 1u << ADC1_INT_IRQn);
    }
    if constexpr (kImage.hasStep(Step::InitHal)) {
        if (range.includes(Step::InitHal)) HAL_Init();
    }
    if constexpr (kImage.hasStep(Step::WireInstance)) {
        if (range.includes(Step::WireInstance)) wireInstance(drv);
    }
    if constexpr (kImage.hasStep(Step::SetDeviceDefaults)) {
        if (range.includes(Step::SetDeviceDefaults)) gui_var_init();
    }
    if constexpr (kImage.hasStep(Step::InitDriver)) {
        if (range.includes(Step::InitDriver)) KORVANQ1_init(&drv);
    }
    if constexpr (kImage.hasStep(Step::Settle1ms)) {
        if (range.includes(Step::Settle1ms)) HAL_delayMilliSeconds(1);
    }
    if constexpr (kImage.hasStep(Step::SetUpCurrentSensePin)) {
        if (range.includes(Step::SetUpCurrentSensePin)) {
            if constexpr (kImage.currentSensePin == CurrentSensePin::Pwm2TimerOutput) {
                HAL_configurePWMPin(drv.PWM2, PIN_MODE_PERIPHERAL);
            } else if constexpr (kImage.currentSensePin == CurrentSensePin::Pwm2AndLine5HighZ) {
                HAL_setGPIOOutput(GPIO_OUTPUT_PIN_5, PIN_MODE_INPUT_HZ);
                HAL_configurePWMPin(drv.PWM2, PIN_MODE_INPUT_HZ);
            } else if constexpr (kImage.currentSensePin == CurrentSensePin::Channel2TimerOutput) {
                HAL_configurePWMPin(PWM_CHANNEL_2, PIN_MODE_PERIPHERAL);
            }
        }
    }
    if constexpr (kImage.hasStep(Step::SetRampPacing)) {
        if (range.includes(Step::SetRampPacing)) {
            if constexpr (kImage.pacing == RampPacing::Fixed200) {
                accValue1 = 200;
                accValue2 = 200;
                accValue3 = 200;
            } else if constexpr (kImage.pacing == RampPacing::FromRates) {
                pacingFromRates(drv);
            }
        }
    }
    if constexpr (kImage.hasStep(Step::RunDemonstrations)) {
        if (range.includes(Step::RunDemonstrations)) demonstrationSequences(drv);
    }
    if constexpr (kImage.hasStep(Step::ResetCommands)) {
        if (range.includes(Step::ResetCommands)) {
            gBrushedObj.ManWriteCmd = false;
            gBrushedObj.WriteCmd = false;
            gBrushedObj.ManReadCmd = false;
            gBrushedObj.ReadCmd = false;
            gBrushedObj.nSleep = 1;
        }
    }
    if constexpr (kImage.hasStep(Step::AnnounceDevice)) {
        if (range.includes(Step::AnnounceDevice)) gBrushedObj.deviceID = 1;
    }
    if constexpr (kImage.hasStep(Step::ReadAllRegisters)) {
        if (range.includes(Step::ReadAllRegisters)) gui_regRead(drv); // the host finds the mirror filled
    }
    if constexpr (kImage.loop == LoopBody::DemoReadingEvery10ms) {
        if (range.includes(catalogue::kLastStep)) adcVoltage = 0.0f; // before the first pass
    }
}

template <typename Instance>
void runLoopBody(Instance& drv) {
    if constexpr (kImage.loop == LoopBody::HostTasks) {
        gui_regUpdateTask(drv);
        gui_deviceControlUpdateTask(&drv);
    } else if constexpr (kImage.loop == LoopBody::XAdjustThenHostTasks) {
        xAdjustPos(&drv);
        gui_regUpdateTask(drv);
        gui_deviceControlUpdateTask(&drv);
    } else if constexpr (kImage.loop == LoopBody::HostTasksWithLivePacing) {
        gui_regUpdateTask(drv);
        gui_deviceControlUpdateTask(&drv);
        pacingFromRates(drv); // host changes of a rate or a frequency count from the next pass
    } else if constexpr (kImage.loop == LoopBody::Wait10msThenRegisterTask) {
        HAL_delayMilliSeconds(10);
        gui_regUpdateTask(drv);
        gBrushedObj.deviceID = 1;
    } else if constexpr (kImage.loop == LoopBody::RegisterTaskThenWait100ms) {
        gui_regUpdateTask(drv);
        HAL_delayMilliSeconds(100);
    } else if constexpr (kImage.loop == LoopBody::RegisterTaskNoWait) {
        gui_regUpdateTask(drv);
        gBrushedObj.deviceID = 1;
    } else if constexpr (kImage.loop == LoopBody::AnnounceEvery10ms) {
        gBrushedObj.deviceID = 1;
        HAL_delayMilliSeconds(10);
    } else if constexpr (kImage.loop == LoopBody::DemoReadingEvery10ms) {
        KORVANQ1_spiReadCmd(drv, kGD_CSA_CNFG);
        gBrushedObj.deviceID = 1;
        HAL_delayMilliSeconds(10);
        adcVoltage = _FX20toF(HAL_getFX20VoltageFromADC(drv.adcChan));
    } else if constexpr (kImage.loop == LoopBody::HBridgeForwardEverySecond) {
        KORVANQ1_switchToHBridgeDrive(&drv, KORVANQ1_H_BRIDGE_FORWARD);
        HAL_delayMilliSeconds(1000);
    }
}

} // namespace

// The pacing holds 16 bits: an interval too long for it gets the longest pacing there is rather
// than a wrapped, shorter one (the product is never formed in 32 bits, so it cannot wrap there
// either).
uint16_t rampPacing(uint16_t interval, uint32_t frequencyHz) {
    constexpr uint32_t kLongest = 0xFFFFu;
    const uint32_t thousands = frequencyHz / 1000u;
    const uint32_t rest = frequencyHz % 1000u;
    if (thousands != 0 && interval > kLongest / thousands) return kLongest;
    const uint32_t pacing = interval * thousands + (interval * rest) / 1000u;
    return static_cast<uint16_t>(pacing > kLongest ? kLongest : pacing);
}

void wireInstance(KORVANQ1_INSTANCE& drv) {
    drv.GD_IN1 = korvanq1_detail::kGdIn1Channel;
    drv.GD_IN2 = korvanq1_detail::kGdIn2Channel;
    if constexpr (kImage.family != catalogue::Family::MinimalHBridge) {
        drv.PWM1 = korvanq1_detail::kPwm1Channel;
        drv.PWM2 = korvanq1_detail::kPwm2Channel;
    }
    drv.spiChan = SPI_CHANNEL_0;
    drv.nSleep = GPIO_OUTPUT_PIN_1;
    drv.DRVOFF = GPIO_OUTPUT_PIN_0;
    drv.spiCS = SPI_CS_0;
    drv.adcChan = ADC_CHAN_0;
}

void startUp(KORVANQ1_INSTANCE& drv) { runSteps(drv, AllSteps{}); }

void startUpSteps(KORVANQ1_INSTANCE& drv, catalogue::Step first, catalogue::Step last) {
    runSteps(drv, StepRange{first, last});
}

void loopBody(KORVANQ1_INSTANCE& drv) { runLoopBody(drv); }

} // namespace app
