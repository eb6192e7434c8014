// The fixture of the device-control tests: a host-driven image started up, with the PWM
// frequencies the host asks for before it runs anything, and the image's PWM2 set-up rule.
#pragma once

#include "bridge_harness.h"
#include "control_probes.h"

#include "bridge/device_control.h"
#include "bridge/register_mirror.h"

#include <gtest/gtest.h>

namespace bridge_test {

using catalogue::DeviceControl;
using catalogue::Pwm2Setup;
using vboard::Level;

inline constexpr bool kContinuous = kImage.deviceControl == DeviceControl::Continuous;
inline constexpr bool kPwm2WithSpi =
    kImage.pwm2Setup == Pwm2Setup::IpropiChangedWithSpi || kImage.pwm2Setup == Pwm2Setup::IpropiChangedOrMirrorWithSpi;
inline constexpr uint8_t kIcCtrl = 41;
// fw_gui_xadjust's loop runs the x-adjust sequence at the head of every pass, before the task: it
// releases the PWM2 pin, clears IC_CTRL bits 8 to 13 but for bit 9, sets PWM1 to 60 % at 18 kHz
// with a target of 50 % and starts the ramp line, in eleven read-modify-writes of the IC.
inline constexpr bool kXAdjustEveryPass = kImage.loop == catalogue::LoopBody::XAdjustThenHostTasks;
inline constexpr std::size_t kXAdjustFramesPerPass = 22;
inline constexpr uint8_t kXAdjustTargetDuty = 50;
inline constexpr uint16_t kCurrentSenseBit = 0x2000;

// Which set-up of the PWM2 line the image chooses for the host's IPROPIChanged and the mirror's
// IC_CTRL bit 13 (continuous flavour).
inline bool pwm2Active(bool ipropiChanged, bool mirrorBit) {
    switch (kImage.pwm2Setup) {
    case Pwm2Setup::IpropiChangedWithSpi: return ipropiChanged;
    case Pwm2Setup::IpropiChangedOrMirrorWithSpi:
    case Pwm2Setup::IpropiChangedOrMirrorPins: return ipropiChanged || mirrorBit;
    case Pwm2Setup::MirrorBitPins: return mirrorBit;
    case Pwm2Setup::None: break;
    }
    return false;
}

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw.startUp();
        // A host that runs PWM asks for a frequency first (the short defaults leave them at 0).
        gBrushedObj.PWM1freq = 20000;
        gBrushedObj.PWM2freq = 20000;
        gBrushedObj.GD_PWM_freq = 20000;
        fw.pass();
        fw.clearFrames();
    }

    // The PWM2 pin as the image's set-up leaves it at the end of a pass.
    PinUse expectedPwm2() const {
        if constexpr (kContinuous) {
            return pwm2Active(gui_flagSet(gBrushedObj.IPROPIChanged), (gDeviceSpiReg.IC_CTRL & kCurrentSenseBit) != 0)
                       ? PinUse::Timer
                       : PinUse::InputHighZ;
        } else {
            if (kXAdjustEveryPass) return PinUse::InputHighZ;
            return gui_flagSet(gBrushedObj.IPROPIChanged) ? PinUse::InputHighZ : PinUse::Timer;
        }
    }

    Firmware fw;
};

} // namespace bridge_test
