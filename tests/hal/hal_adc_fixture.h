// The fixture of the ADC tests: the HAL set up with known levels on inputs 0 to 2.
#pragma once

#include "hal/regs/adc_regs.h"
#include "hal_fixture.h"

namespace haltest {

class Adc : public HalBoard {
protected:
    void SetUp() override {
        HalBoard::SetUp();
        constexpr double kVolts[3] = {0.25, 1.0, 3.3}; // inputs 0, 1, 2
        for (int in = 0; in < 3; ++in) {
            mcu.adc1().setAnalogSource(in, [v = kVolts[in]](Cycles) { return v; });
        }
        HAL_Init(); // the interrupt line stays off: the tests take the interrupts by hand
    }
    // Idle until the ADC holds results that nobody has collected.
    void waitForResults(uint32_t pendingMask) {
        const Cycles limit = board.now() + vboard::microseconds(500);
        while ((mcu.adc1().pendingInterrupts() & pendingMask) != pendingMask) {
            ASSERT_LT(board.now(), limit);
            board.advanceIdle(board.now() + 100);
        }
    }
};

using HAL_SUITE(Adc) = Adc;

} // namespace haltest
