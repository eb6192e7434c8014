/*
 * Ties the firmware's global state, bus and interrupt handlers to one simulated board and steps it
 * from the test. Construction resets the globals before the bus is attached; startUp() comes next,
 * and the run functions go through pass(), which numbers the passes. Frames and ticks arrive by
 * callback while the board runs and are recorded before a test's hook sees them.
 */
#include "bridge_harness.h"

#include "app/demo_sequences.h"
#include "app/main_steps.h"
#include "bridge/device_control.h"
#include "bridge/register_mirror.h"
#include "hal/regs/iomux_regs.h"
#include "platform/platform.h"
#include "platform/vboard/bus_abi.h"
#include "vboard/iomux.h"

#include <stdexcept>

namespace bridge_test {

namespace {
// The firmware's variables are globals and the tick handler is a static function, so one object at
// a time owns them and is found through this pointer.
Firmware* gActive = nullptr;
} // namespace

const char* toString(PinUse use) {
    switch (use) {
    case PinUse::Timer: return "timer output";
    case PinUse::OutputLow: return "low output";
    case PinUse::OutputHigh: return "high output";
    case PinUse::InputHighZ: return "high-impedance input";
    case PinUse::Other: return "other";
    }
    return "?";
}

Firmware::Firmware() : eval_(std::make_unique<vboard::EvaluationBoard>()) {
    if (gActive != nullptr) throw std::logic_error("one firmware at a time");
    gActive = this;

    // Reset: the firmware's RAM is zero.
    zeroRam(gBrushedObj);
    // The branch not taken does not odr-use its variables, so an image without them needs no
    // definition.
    if constexpr (kImage.hasRegisterMirror()) zeroRam(gDeviceSpiReg);
    KORVANQ1 = KORVANQ1_INSTANCE{};
    if constexpr (kImage.hostDriven()) {
        accValue1 = accValue2 = accValue3 = 0;
        accCount1 = 0;
        accCount2 = 0;
        accCount3 = 0;
        drvMode = 0;
    }
    if constexpr (kImage.deviceControl == catalogue::DeviceControl::OnChange) IpropiMode = 0;
    if constexpr (kImage.has(catalogue::Feature::DemoReading)) adcVoltage = 0.0f;

    korvan_platform_attach(board().busOps());
    if constexpr (kImage.hostDriven()) board().setHandler(kRampLine, &Firmware::tracedTick);
    if constexpr (kImage.hasAdcHandler()) board().setHandler(kAdcLine, &ADC1_IRQHandler);
    ic().onFrame([this](const vboard::KorvanIc::Frame& f) {
        frames_.push_back({f, passes_});
        if (frameHook_) frameHook_(frames_.back());
    });
}

Firmware::~Firmware() {
    // Detached while the board still exists, since the callback holds this object; members are
    // destroyed after this body.
    ic().onFrame(nullptr);
    korvan_platform_attach(nullptr);
    gActive = nullptr;
}

void Firmware::startUp(const std::function<void()>& beforeFirstRead) {
    using catalogue::Step;
    app::startUpSteps(KORVANQ1, catalogue::kFirstStep, Step::AnnounceDevice);
    if (beforeFirstRead) beforeFirstRead();
    app::startUpSteps(KORVANQ1, Step::ReadAllRegisters, catalogue::kLastStep);
}

void Firmware::pass() {
    // Raised before the body, so frames of the first pass carry 1 and those of start-up 0.
    ++passes_;
    app::loopBody(KORVANQ1);
    platform::loopPass();
}

bool Firmware::runUntil(const std::function<bool()>& hostCondition, vboard::Cycles limit) {
    const vboard::Cycles end = now() + limit;
    // Tested before the time limit, so a condition met by the last pass counts even if that pass
    // overran it.
    while (!hostCondition()) {
        if (now() >= end) return false;
        pass();
    }
    return true;
}

void Firmware::runPasses(int n) {
    for (int i = 0; i < n; ++i) pass();
}

void Firmware::runUntilTime(vboard::Cycles t) {
    while (now() < t) pass();
}

void Firmware::tracedTick() {
    // The image's handler runs first, so the record shows the state it leaves.
    if constexpr (kImage.hostDriven()) TIMG0_IRQHandler();
    if (gActive != nullptr) gActive->recordTick();
}

void Firmware::recordTick() {
    TickRecord r{now(), {}, rampLineEnabled(), {}};
    for (uint8_t ch = 0; ch < PWM_CHANNELS_MAX; ++ch) r.duty[ch] = pwmDutyCycle[ch];
    if constexpr (kImage.hostDriven()) r.count = {accCount1, accCount2, accCount3};
    ticks_.push_back(r);
    if (tickHook_) tickHook_(ticks_.back());
}

PinUse Firmware::pinUse(vboard::EvaluationBoard::PadRef p) {
    vboard::Mcu& mcu = eval_->mcu();
    const uint32_t cfg = mcu.iomux().config(vboard::Iomux::slotOf(p.port, p.pin));
    const uint32_t function = (cfg & regs::iomux::kFuncMask) >> regs::iomux::kFuncShift;
    // Any function number above GPIO's counts as a timer; a lower one ends as Other.
    if (function > regs::iomux::kFuncGpio) return PinUse::Timer;
    if (function == regs::iomux::kFuncGpio) {
        const vboard::Gpio& port = mcu.gpio(p.port);
        const uint32_t bit = 1u << p.pin;
        // An enabled output decides before the input test, which asks for an enabled input without
        // pulls.
        if ((port.doe() & bit) != 0) return (port.dout() & bit) != 0 ? PinUse::OutputHigh : PinUse::OutputLow;
        if ((cfg & regs::iomux::kInputEnable) != 0 && (cfg & (regs::iomux::kPullUp | regs::iomux::kPullDown)) == 0) {
            return PinUse::InputHighZ;
        }
    }
    return PinUse::Other;
}

} // namespace bridge_test
