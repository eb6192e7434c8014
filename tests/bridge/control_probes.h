// Probes of the host-driven images' PWM outputs: the timer and compare unit behind each HAL
// channel (channels 0 and 3 share TIMA0; PWM1 is on TIMG8, PWM2 on TIMA1) and the pads of the
// IC's inputs.
#pragma once

#include "bridge_harness.h"

#include "vboard/timer.h"

namespace bridge_test {

using Pads = vboard::EvaluationBoard;

inline vboard::Timer& timerOf(Firmware& fw, PWM_CHANNELS ch) {
    vboard::Mcu& mcu = fw.eval().mcu();
    switch (ch) {
    case PWM_CHANNEL_1: return mcu.timg8();
    case PWM_CHANNEL_2: return mcu.tima1();
    default: return mcu.tima0();
    }
}

inline int unitOf(PWM_CHANNELS ch) { return ch == PWM_CHANNEL_3 ? 3 : 0; }

// The compare value that a duty of `duty` percent gives on the channel's present load.
inline uint32_t compareFor(Firmware& fw, PWM_CHANNELS ch, uint32_t duty) {
    const uint32_t load = timerOf(fw, ch).load() & 0xFFFFFFu;
    return load * (100u - duty) / 100u;
}

inline uint32_t compareOf(Firmware& fw, PWM_CHANNELS ch) { return timerOf(fw, ch).compare(unitOf(ch)); }

inline Pads::PadRef padOf(PWM_CHANNELS ch) {
    switch (ch) {
    case PWM_CHANNEL_0: return Pads::kGdIn2;
    case PWM_CHANNEL_1: return Pads::kPwm1;
    case PWM_CHANNEL_2: return Pads::kPwm2;
    default: return Pads::kGdIn1;
    }
}

} // namespace bridge_test
