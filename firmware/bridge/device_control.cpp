// The device-control task of the host-driven images, in its two flavours:
//   continuous: the sleep and disable lines are driven on every pass, duty targets are reached
//               through the ramp interrupt (per ramp flag), the PWM2 line set-up is applied on
//               every pass;
//   on-change:  the lines are driven only when a request differs from the line's driven level,
//               duty targets are applied at once, and only the released PWM2 set-up exists.
// Every request field is a level: it is read on every pass and never cleared, except that a
// disable request zeroes the two gate-driver duty targets.
#include "bridge/device_control.h"

#include "bridge/device_object.h"
#include "bridge/register_mirror.h"
#include "catalogue/image.h"
#include "hal/hal.h"
#include "platform/platform.h"

static_assert(kImage.has(catalogue::Feature::DeviceControl), "compiled only into the images with this feature");

uint8_t drvMode; // IpropiMode lives in ipropi_mode.cpp, in the on-change images alone

namespace {

using catalogue::DeviceControl;
using catalogue::Pwm2Setup;

static_assert(kImage.deviceControl != DeviceControl::Continuous || kImage.pwm2Setup != Pwm2Setup::None,
              "the continuous flavour needs the image's PWM2 line set-up");

constexpr uint8_t kIcCtrlAddress = 41;
constexpr uint16_t kIcCtrlCurrentSenseBit = 0x2000; // IC_CTRL bit 13: PWM2 line used for current sense
constexpr uint16_t kBridgeModeMask = 0x000C;        // GD_CNFG bits 3..2
constexpr unsigned kBridgeModeShift = 2;

void startRampInterrupt() { __NVIC_EnableIRQ(TIMG0_INT_IRQn); }

// DRVOFF high, the four PWM pins taken from their timers and driven low, the gate-driver duty
// targets cleared.
void disableDrivers(const KORVANQ1_INSTANCE* drv) {
    HAL_setGPIOOutput(drv->DRVOFF, PIN_MODE_OUTPUT_HIGH);
    HAL_configurePWMPin(drv->GD_IN1, PIN_MODE_OUTPUT_LOW);
    HAL_configurePWMPin(drv->GD_IN2, PIN_MODE_OUTPUT_LOW);
    HAL_configurePWMPin(drv->PWM1, PIN_MODE_OUTPUT_LOW);
    HAL_configurePWMPin(drv->PWM2, PIN_MODE_OUTPUT_LOW);
    gBrushedObj.en_gd_in1 = 0;
    gBrushedObj.ph_gd_in2 = 0;
}

// A frequency request is passed on (0 included) when it differs from what the channel runs at.
// It is read once, so the value compared is the value set.
void applyFrequency(PWM_CHANNELS chan, const volatile uint32_t& request) {
    const uint32_t hz = request;
    if (hz != HAl_getPWMFreq(chan)) HAL_setPWMFreq(chan, hz);
}

void applyFrequencies(const KORVANQ1_INSTANCE* drv) {
    applyFrequency(drv->PWM1, gBrushedObj.PWM1freq);
    applyFrequency(drv->PWM2, gBrushedObj.PWM2freq);
    // GD_IN2 shares GD_IN1's timer, so this request sets both.
    applyFrequency(drv->GD_IN1, gBrushedObj.GD_PWM_freq);
}

void storeSupplyReading() { gBrushedObj.VM_ADC = HW_ADC12_getMemResult(ADC1, HW_ADC12_MEM_IDX_1); }

bool differsFromDuty(const volatile uint8_t& target, PWM_CHANNELS chan) { return target != HAL_getDutyCycle(chan); }

// Bridge-mode request: take the mode from the mirror's GD_CNFG, disable the drivers, zero both
// gate-driver duties and set up their pins for the mode. It repeats on every pass while the
// request stays set.
void applyBridgeMode(const KORVANQ1_INSTANCE* drv) {
    if (!gui_flagSet(gBrushedObj.drvModeChanged)) return;
    drvMode = static_cast<uint8_t>((gDeviceSpiReg.GD_CNFG & kBridgeModeMask) >> kBridgeModeShift);
    HAL_setGPIOOutput(drv->DRVOFF, PIN_MODE_OUTPUT_HIGH);
    HAL_setDutyCycle(drv->GD_IN1, 0);
    HAL_setDutyCycle(drv->GD_IN2, 0);
    switch (drvMode) {
    case KORVANQ1_BRG_MODE_HALF_BRIDGE_MODE:
    case KORVANQ1_BRG_MODE_H_BRIDGE_MODE:
        HAL_configurePWMPin(drv->GD_IN1, PIN_MODE_PERIPHERAL);
        HAL_configurePWMPin(drv->GD_IN2, PIN_MODE_PERIPHERAL);
        break;
    case KORVANQ1_BRG_MODE_PHASE_MODE:
        HAL_configurePWMPin(drv->GD_IN1, PIN_MODE_PERIPHERAL);
        HAL_configurePWMPin(drv->GD_IN2, PIN_MODE_OUTPUT_HIGH);
        break;
    default: break; // the unused field value: pins as they are
    }
}

// ---- continuous flavour ----

bool currentSenseMirrorBit() { return (gDeviceSpiReg.IC_CTRL & kIcCtrlCurrentSenseBit) != 0; }

// Whether the image chooses the active set-up of the PWM2 line (the pin on its timer, and the
// IC's current-sense bit set where the set-up uses SPI) or the released one (pin high-impedance,
// bit cleared).
bool pwm2ActiveRequested() {
    constexpr Pwm2Setup setup = kImage.pwm2Setup;
    if constexpr (setup == Pwm2Setup::IpropiChangedWithSpi) {
        return gui_flagSet(gBrushedObj.IPROPIChanged);
    } else if constexpr (setup == Pwm2Setup::IpropiChangedOrMirrorWithSpi ||
                         setup == Pwm2Setup::IpropiChangedOrMirrorPins) {
        return gui_flagSet(gBrushedObj.IPROPIChanged) || currentSenseMirrorBit();
    } else {
        return currentSenseMirrorBit(); // MirrorBitPins
    }
}

void applyPwm2Setup(const KORVANQ1_INSTANCE* drv) {
    constexpr bool kWithSpi = kImage.pwm2Setup == Pwm2Setup::IpropiChangedWithSpi ||
                              kImage.pwm2Setup == Pwm2Setup::IpropiChangedOrMirrorWithSpi;
    if (pwm2ActiveRequested()) {
        HAL_configurePWMPin(drv->PWM2, PIN_MODE_PERIPHERAL);
        // Read-modify-write on the IC's own value; the mirror's slot stays as it is.
        if constexpr (kWithSpi) {
            KORVANQ1_spiUpdateRegister(*drv, kIcCtrlAddress, kIcCtrlCurrentSenseBit, kIcCtrlCurrentSenseBit);
        }
    } else {
        HAL_configurePWMPin(drv->PWM2, PIN_MODE_INPUT_HZ);
        if constexpr (kWithSpi) KORVANQ1_spiUpdateRegister(*drv, kIcCtrlAddress, kIcCtrlCurrentSenseBit, 0);
    }
}

// Whether an output with its ramp flag set has a target other than its duty (GD_IN2 only in
// half-bridge mode).
bool rampRequested(const KORVANQ1_INSTANCE* drv) {
    if (differsFromDuty(gBrushedObj.en_gd_in1, drv->GD_IN1) && gui_flagSet(gBrushedObj.rampin1)) return true;
    if (drvMode == KORVANQ1_BRG_MODE_HALF_BRIDGE_MODE && differsFromDuty(gBrushedObj.ph_gd_in2, drv->GD_IN2) &&
        gui_flagSet(gBrushedObj.rampin2)) {
        return true;
    }
    if (differsFromDuty(gBrushedObj.pwm1, drv->PWM1) && gui_flagSet(gBrushedObj.rampPWM1)) return true;
    return differsFromDuty(gBrushedObj.pwm2, drv->PWM2) && gui_flagSet(gBrushedObj.rampPWM2);
}

void continuousPass(KORVANQ1_INSTANCE* drv) {
    if (gBrushedObj.drvoff != 0) {
        disableDrivers(drv);
    } else {
        HAL_setGPIOOutput(drv->DRVOFF, PIN_MODE_OUTPUT_LOW);
    }
    // 0 drives the line low, 1 high; any other value is no output level and leaves the line.
    HAL_setGPIOOutput(drv->nSleep, static_cast<PIN_MODE>(gBrushedObj.nSleep));

    applyFrequencies(drv);
    storeSupplyReading();

    // Ramps: the interrupt moves every output towards its target and stops itself when done.
    // The decision and the start are one step for the tick: a tick that completes the ramp
    // cannot fall between them and be followed by a start that nothing needs any more.
    {
        platform::CriticalSection noTick;
        if (rampRequested(drv)) startRampInterrupt();
    }

    applyBridgeMode(drv);
    applyPwm2Setup(drv);
}

// ---- on-change flavour ----

// IpropiMode exists only where this flavour does; the continuous images have no such variable.
// (A template, so that the store is not even instantiated where the flavour is continuous.)
template <typename = void>
void clearIpropiMode() {
    if constexpr (kImage.deviceControl == DeviceControl::OnChange) IpropiMode = 0;
}

// A duty target applied at once; the ramp interrupt is started too, and finds the output at its
// target.
void applyDutyAtOnce(PWM_CHANNELS chan, const volatile uint8_t& target) {
    const uint8_t t = target;
    if (t != HAL_getDutyCycle(chan)) {
        HAL_setDutyCycle(chan, t);
        startRampInterrupt();
    }
}

void onChangePass(KORVANQ1_INSTANCE* drv) {
    const uint8_t drvoffState = HAL_readGPIOOutput(drv->DRVOFF);
    const uint8_t nSleepState = HAL_readGPIOOutput(drv->nSleep);

    const uint8_t drvoff = gBrushedObj.drvoff;
    if (drvoff != drvoffState) {
        if (drvoff != 0) {
            disableDrivers(drv);
        } else {
            HAL_setGPIOOutput(drv->DRVOFF, PIN_MODE_OUTPUT_LOW);
        }
    }

    const uint8_t nSleep = gBrushedObj.nSleep;
    if (nSleep != nSleepState) {
        if (nSleep != 0 && nSleepState == 0) {
            HAL_setGPIOOutput(drv->nSleep, PIN_MODE_OUTPUT_HIGH);
        } else if (nSleep == 0 && nSleepState != 0) {
            HAL_setGPIOOutput(drv->nSleep, PIN_MODE_OUTPUT_LOW);
        }
    }

    applyFrequencies(drv);
    storeSupplyReading();

    applyDutyAtOnce(drv->GD_IN1, gBrushedObj.en_gd_in1);
    if (drvMode == KORVANQ1_BRG_MODE_HALF_BRIDGE_MODE) applyDutyAtOnce(drv->GD_IN2, gBrushedObj.ph_gd_in2);
    applyDutyAtOnce(drv->PWM1, gBrushedObj.pwm1);
    applyDutyAtOnce(drv->PWM2, gBrushedObj.pwm2);

    applyBridgeMode(drv);

    if (gui_flagSet(gBrushedObj.IPROPIChanged)) {
        clearIpropiMode();
        HAL_configurePWMPin(drv->PWM2, PIN_MODE_INPUT_HZ); // the released set-up, pins only
    }
}

} // namespace

void gui_deviceControlUpdateTask(KORVANQ1_INSTANCE* drv) {
    if constexpr (kImage.deviceControl == DeviceControl::Continuous) {
        continuousPass(drv);
    } else {
        onChangePass(drv);
    }
}
