// Filling the driver instance, and the driver's assumptions about the IC after power-on.
#include "driver/korvanq1.h"

static_assert(kImage.has(catalogue::Feature::DriverInit), "compiled only into the images with this feature");

namespace {
constexpr _fx20 kOne = 0x100000; // 1.0
} // namespace

void KORVANQ1_init(KORVANQ1_INSTANCE* drv) {
    if constexpr (!korvanq1_detail::kMinimalHBridge) {
        drv->GD_IN1 = korvanq1_detail::kGdIn1Channel;
        drv->GD_IN2 = korvanq1_detail::kGdIn2Channel;
        drv->PWM1 = korvanq1_detail::kPwm1Channel;
        drv->PWM2 = korvanq1_detail::kPwm2Channel;
        drv->spiChan = SPI_CHANNEL_0;
        drv->nSleep = GPIO_OUTPUT_PIN_1;
        drv->DRVOFF = GPIO_OUTPUT_PIN_0;
        drv->spiCS = SPI_CS_0;
        drv->adcChan = ADC_CHAN_0;
        // nFault keeps the zero of start-up: GPIO_INPUT_PIN_0.
    }
    // Placeholders until the first current-sense operation recomputes csaSF.
    drv->aRef_V = kOne;
    drv->csaSF = kOne;
    drv->shuntRes = kOne;
    KORVANQ1_powerOnResetVal(drv);
}

void KORVANQ1_powerOnResetVal(KORVANQ1_INSTANCE* drv) {
    drv->csaDiv = KORVANQ1_CSA_DIV_2;
    drv->csaGain = KORVANQ1_CSA_GAIN_20;
    drv->driveMode = KORVANQ1_HALF_BRIDGE;
}
