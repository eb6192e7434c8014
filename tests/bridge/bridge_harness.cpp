#include "bridge_harness.h"

#include "bridge/device_control.h"
#include "bridge/register_mirror.h"
#include "hal/regs/iomux_regs.h"
#include "platform/platform.h"
#include "platform/vboard/bus_abi.h"
#include "vboard/iomux.h"

#include <stdexcept>

namespace bridge_test {

namespace {
Firmware* gActive = nullptr;
} // namespace

const char* toString(PinUse use) {
    switch (use) {
    case PinUse::Timer:
        return "timer output";
    case PinUse::OutputLow:
        return "low output";
    case PinUse::OutputHigh:
        return "high output";
    case PinUse::InputHighZ:
        return "high-impedance input";
    case PinUse::Other:
        return "other";
    }
    return "?";
}

Firmware::Firmware() : eval_(std::make_unique<vboard::EvaluationBoard>()) {
    if (gActive != nullptr)
        throw std::logic_error("one firmware at a time");
    gActive = this;

    // Reset: the firmware's RAM is zero.
    zeroRam(gBrushedObj);
    if constexpr (kImage.hasRegisterMirror())
        zeroRam(gDeviceSpiReg);
    KORVANQ1 = KORVANQ1_INSTANCE{};
    if constexpr (kImage.hostDriven()) {
        accValue1 = accValue2 = accValue3 = 0;
        accCount1 = 0;
        accCount2 = 0;
        accCount3 = 0;
        drvMode = 0;
    }
    if constexpr (kImage.deviceControl == catalogue::DeviceControl::OnChange)
        IpropiMode = 0;

    korvan_platform_attach(board().busOps());
    if constexpr (kImage.hostDriven())
        board().setHandler(kRampLine, &Firmware::tracedTick);
    if constexpr (kImage.hasAdcHandler())
        board().setHandler(kAdcLine, &ADC1_IRQHandler);
    ic().onFrame([this](const vboard::KorvanIc::Frame& f) {
        frames_.push_back({f, passes_});
        if (frameHook_)
            frameHook_(frames_.back());
    });
}

Firmware::~Firmware() {
    ic().onFrame(nullptr);
    korvan_platform_attach(nullptr);
    gActive = nullptr;
}

void Firmware::startUp(const std::function<void()>& beforeFirstRead) {
    using catalogue::CurrentSensePin;
    using catalogue::RampPacing;
    if constexpr (kImage.hasStep(catalogue::Step::EnableAdcInterrupt))
        __NVIC_EnableIRQ(ADC1_INT_IRQn);
    HAL_Init();
    if constexpr (kImage.hasStep(catalogue::Step::WireInstance)) {
        KORVANQ1.GD_IN1 = PWM_CHANNEL_3;
        KORVANQ1.GD_IN2 = PWM_CHANNEL_0;
        KORVANQ1.PWM1 = PWM_CHANNEL_1;
        KORVANQ1.PWM2 = PWM_CHANNEL_2;
        KORVANQ1.spiChan = SPI_CHANNEL_0;
        KORVANQ1.nSleep = GPIO_OUTPUT_PIN_1;
        KORVANQ1.DRVOFF = GPIO_OUTPUT_PIN_0;
        KORVANQ1.spiCS = SPI_CS_0;
        KORVANQ1.adcChan = ADC_CHAN_0;
    }
    if constexpr (kImage.hasStep(catalogue::Step::SetDeviceDefaults))
        gui_var_init();
    if constexpr (kImage.hasStep(catalogue::Step::InitDriver))
        KORVANQ1_init(&KORVANQ1);
    if constexpr (kImage.hasStep(catalogue::Step::Settle1ms))
        HAL_delayMilliSeconds(1);
    if constexpr (kImage.currentSensePin == CurrentSensePin::Pwm2TimerOutput) {
        HAL_configurePWMPin(KORVANQ1.PWM2, PIN_MODE_PERIPHERAL);
    } else if constexpr (kImage.currentSensePin == CurrentSensePin::Pwm2AndLine5HighZ) {
        HAL_setGPIOOutput(GPIO_OUTPUT_PIN_5, PIN_MODE_INPUT_HZ);
        HAL_configurePWMPin(KORVANQ1.PWM2, PIN_MODE_INPUT_HZ);
    } else if constexpr (kImage.currentSensePin == CurrentSensePin::Channel2TimerOutput) {
        HAL_configurePWMPin(PWM_CHANNEL_2, PIN_MODE_PERIPHERAL);
    }
    if constexpr (kImage.pacing == RampPacing::Fixed200) {
        accValue1 = accValue2 = accValue3 = 200;
    } else if constexpr (kImage.pacing == RampPacing::FromRates) {
        accValue1 =
            static_cast<uint16_t>(uint32_t{gBrushedObj.accRate1} * HAl_getPWMFreq(KORVANQ1.GD_IN1) / 1000u);
        accValue2 =
            static_cast<uint16_t>(uint32_t{gBrushedObj.accRate3} * HAl_getPWMFreq(KORVANQ1.PWM1) / 1000u);
        accValue3 =
            static_cast<uint16_t>(uint32_t{gBrushedObj.accRate4} * HAl_getPWMFreq(KORVANQ1.PWM2) / 1000u);
    }
    if constexpr (kImage.hasStep(catalogue::Step::ResetCommands)) {
        gBrushedObj.ManWriteCmd = false;
        gBrushedObj.WriteCmd = false;
        gBrushedObj.ManReadCmd = false;
        gBrushedObj.ReadCmd = false;
        gBrushedObj.nSleep = 1;
    }
    if constexpr (kImage.hasStep(catalogue::Step::AnnounceDevice))
        gBrushedObj.deviceID = 1;
    if (beforeFirstRead)
        beforeFirstRead();
    if constexpr (kImage.hasStep(catalogue::Step::ReadAllRegisters))
        gui_regRead(KORVANQ1);
}

void Firmware::pass() {
    using catalogue::LoopBody;
    ++passes_;
    if constexpr (kImage.registerTask != catalogue::RegisterTask::None)
        gui_regUpdateTask(KORVANQ1);
    if constexpr (kImage.deviceControl != catalogue::DeviceControl::None)
        gui_deviceControlUpdateTask(&KORVANQ1);
    if constexpr (kImage.loop == LoopBody::HostTasksWithLivePacing) {
        accValue1 =
            static_cast<uint16_t>(uint32_t{gBrushedObj.accRate1} * HAl_getPWMFreq(KORVANQ1.GD_IN1) / 1000u);
        accValue2 =
            static_cast<uint16_t>(uint32_t{gBrushedObj.accRate3} * HAl_getPWMFreq(KORVANQ1.PWM1) / 1000u);
        accValue3 =
            static_cast<uint16_t>(uint32_t{gBrushedObj.accRate4} * HAl_getPWMFreq(KORVANQ1.PWM2) / 1000u);
    }
    if constexpr (kImage.loop == LoopBody::Wait10msThenRegisterTask || kImage.loop == LoopBody::RegisterTaskNoWait)
        gBrushedObj.deviceID = 1;
    platform::loopPass();
}

bool Firmware::runUntil(const std::function<bool()>& hostCondition, vboard::Cycles limit) {
    const vboard::Cycles end = now() + limit;
    while (!hostCondition()) {
        if (now() >= end)
            return false;
        pass();
    }
    return true;
}

void Firmware::runPasses(int n) {
    for (int i = 0; i < n; ++i)
        pass();
}

void Firmware::runUntilTime(vboard::Cycles t) {
    while (now() < t)
        pass();
}

void Firmware::tracedTick() {
    if constexpr (kImage.hostDriven())
        TIMG0_IRQHandler();
    if (gActive != nullptr)
        gActive->recordTick();
}

void Firmware::recordTick() {
    TickRecord r{now(), {}, rampLineEnabled(), {}};
    for (uint8_t ch = 0; ch < PWM_CHANNELS_MAX; ++ch)
        r.duty[ch] = pwmDutyCycle[ch];
    if constexpr (kImage.hostDriven())
        r.count = {accCount1, accCount2, accCount3};
    ticks_.push_back(r);
    if (tickHook_)
        tickHook_(ticks_.back());
}

PinUse Firmware::pinUse(vboard::EvaluationBoard::PadRef p) {
    vboard::Mcu& mcu = eval_->mcu();
    const uint32_t cfg = mcu.iomux().config(vboard::Iomux::slotOf(p.port, p.pin));
    const uint32_t function = (cfg & regs::iomux::kFuncMask) >> regs::iomux::kFuncShift;
    if (function > regs::iomux::kFuncGpio)
        return PinUse::Timer;
    if (function == regs::iomux::kFuncGpio) {
        const vboard::Gpio& port = mcu.gpio(p.port);
        const uint32_t bit = 1u << p.pin;
        if ((port.doe() & bit) != 0)
            return (port.dout() & bit) != 0 ? PinUse::OutputHigh : PinUse::OutputLow;
        if ((cfg & regs::iomux::kInputEnable) != 0 &&
            (cfg & (regs::iomux::kPullUp | regs::iomux::kPullDown)) == 0) {
            return PinUse::InputHighZ;
        }
    }
    return PinUse::Other;
}

} // namespace bridge_test
