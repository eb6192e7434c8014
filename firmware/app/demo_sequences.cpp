/*
 * Each sequence writes fixed settings through the driver instance it is given, so the instance
 * must already be wired and the driver initialised. The first five run once from main's start-up
 * steps, as the image selects them, and hand nothing to each other. xAdjustPos belongs to the loop
 * body instead and leaves work behind: it stores a duty target in the shared device object and
 * enables the timer interrupt that walks PWM1 towards it.
 */
#include "app/demo_sequences.h"

#include "bridge/device_object.h"
#include "catalogue/image.h"
#include "driver/korvanq1.h"
#include "hal/hal.h"
#include "platform/platform.h"

static_assert(kImage.has(catalogue::Feature::DemoSequences), "compiled only into the images with this feature");

namespace {

// Register addresses the sequences use.
constexpr uint8_t kGD_CNFG = 11;
constexpr uint8_t kGD_IDRV_CNFG = 12;
constexpr uint8_t kHB_OUT_CNFG1 = 21;
constexpr uint8_t kHB_OUT_CNFG2 = 22;
constexpr uint8_t kHS_OC_CNFG = 30;
constexpr uint8_t kIC_CTRL = 41;
constexpr uint8_t kHS_EC_HEAT_CTRL = 43;
constexpr uint8_t kOUT8_PWM_DC = 45;
// Ties the local addresses to the driver's own, so a mismatch stops the build instead of writing
// another register.
static_assert(kGD_CNFG == KORVANQ1_SPI_ADDR_GD_CNFG && kGD_IDRV_CNFG == KORVANQ1_SPI_ADDR_GD_IDRV_CNFG &&
              kHB_OUT_CNFG1 == KORVANQ1_SPI_ADDR_HB_OUT_CNFG1 && kHB_OUT_CNFG2 == KORVANQ1_SPI_ADDR_HB_OUT_CNFG2 &&
              kHS_OC_CNFG == KORVANQ1_SPI_ADDR_HS_OC_CNFG && kIC_CTRL == KORVANQ1_SPI_ADDR_IC_CTRL &&
              kHS_EC_HEAT_CTRL == KORVANQ1_SPI_ADDR_HS_EC_HEAT_CTRL && kOUT8_PWM_DC == KORVANQ1_SPI_ADDR_OUT8_PWM_DC);

constexpr uint32_t kGateDriveFrequencyHz = 20000;
constexpr uint8_t kDemoEnableDuty = 80;
constexpr uint8_t kXAdjustStartDuty = 60;
constexpr uint8_t kXAdjustTargetDuty = 50;
constexpr uint32_t kXAdjustFrequencyHz = 18000;

// 3.0 V and 5 milliohm in the driver's fixed-point format (20 fraction bits).
constexpr _fx20 kAnalogReference = 3 << 20;
// 0.005 * 1048576 is 5242.88, which rounds to 5243.
constexpr _fx20 kShuntResistance = 5243; // 0.005 * 2^20, rounded
static_assert(kShuntResistance ==
              static_cast<_fx20>(0.005 * (1 << 20) + 0.5)); // NOLINT(bugprone-incorrect-roundings): positive

// Any gain other than 40 selects 20, including 0, for which main's steps skip csa.
constexpr KORVANQ1_CSA_GAINS kCsaGain = kImage.demos.csaGain == 40 ? KORVANQ1_CSA_GAIN_40 : KORVANQ1_CSA_GAIN_20;

} // namespace

void gateDriver(KORVANQ1_INSTANCE* drv) {
    // The drive mode is still half-bridge here, so the frequency goes to the GD_IN2 channel.
    KORVANQ1_setDrivePWMFreq(*drv, KORVANQ1_PWM_CHANNEL_0, kGateDriveFrequencyHz);
    if constexpr (kImage.demos.gateDriver == catalogue::GateDriverSequence::PhaseReverseThenEnable) {
        KORVANQ1_switchToPhaseDrive(drv, KORVANQ1_PHASE_REVERSE);
        KORVANQ1_setDriveDutyCycle(*drv, KORVANQ1_PWM_CHANNEL_3, kDemoEnableDuty);
    }
    // Writes the whole register, so the drive currents are in place before the gate driver is
    // enabled and DRVOFF released.
    KORVANQ1_spiWriteCmd(*drv, kGD_IDRV_CNFG, 0xFFFF);
    KORVANQ1_enableGateDriver(drv);
    KORVANQ1_setDrvOff(*drv, false);
}

void csa(KORVANQ1_INSTANCE* drv) {
    KORVANQ1_setAnalogReference(drv, kAnalogReference);
    KORVANQ1_setCurrentSenseGain(drv, kCsaGain);
    KORVANQ1_setAnalogReferenceDivider(drv, KORVANQ1_CSA_DIV_2);
    KORVANQ1_setCurrentShuntResistor(drv, kShuntResistance);
    // Must stay last, because the factor is computed from the settings above.
    KORVANQ1_updateCSAScaleFactor(drv);
}

void halfBridge(KORVANQ1_INSTANCE* drv) {
    // The third argument selects a field and the fourth is its value in place: 0x0038 covers bits
    // 5..3, where 0x0008 means 1.
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x0007, 0x0001);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x0038, 0x0008);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x0700, 0x0100);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x3800, 0x0800);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG1, 0x0007, 0x0001);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG1, 0x0038, 0x0008);
    KORVANQ1_OUTx_CTRL(drv, 0x0003, 0x0001);
    KORVANQ1_OUTx_CTRL(drv, 0x000C, 0x0004);
    KORVANQ1_OUTx_CTRL(drv, 0x0030, 0x0010);
    KORVANQ1_OUTx_CTRL(drv, 0x00C0, 0x0040);
    KORVANQ1_OUTx_CTRL(drv, 0x0300, 0x0100);
    KORVANQ1_OUTx_CTRL(drv, 0x0C00, 0x0400);
}

void highSideDriver(KORVANQ1_INSTANCE* drv) {
    KORVANQ1_spiUpdateRegister(*drv, kHS_OC_CNFG, 0x0002, 0x0002);
    KORVANQ1_HS_OUTx_CCM_EN(drv, 0x0002, 0x0002);
    KORVANQ1_HS_OUTx_CNFG(drv, 0x000C, 0x000C);
    KORVANQ1_HS_PWM_FREQ_CNFG(drv, 0x000C, 0x0000);
    KORVANQ1_spiWriteCmd(*drv, kOUT8_PWM_DC, 0x0300);
}

void ecMirror(KORVANQ1_INSTANCE* drv) { KORVANQ1_spiWriteCmd(*drv, kHS_EC_HEAT_CTRL, 0x7F00); }

// Repeated on each loop pass, so PWM1 goes back to its starting duty and a host's PWM1 target is
// overwritten every time.
void xAdjustPos(KORVANQ1_INSTANCE* drv) {
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x0038, 0x0000);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x3800, 0x0000);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG1, 0x0007, 0x0000);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG1, 0x0038, 0x0000);
    // Bits 5..3, cleared above, now get 2 (0x0010 >> 3).
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x0038, 0x0010);
    KORVANQ1_OUTx_CNFG(drv, kHB_OUT_CNFG2, 0x0700, 0x0100);
    KORVANQ1_OUTx_ITRIP_EN(drv, 0xFC00, 0xFC00);
    KORVANQ1_OUTx_SR(drv, 0x0AAA, 0x0AAA);
    HAL_setGPIOOutput(GPIO_OUTPUT_PIN_5, PIN_MODE_INPUT_HZ);
    HAL_configurePWMPin(drv->PWM2, PIN_MODE_INPUT_HZ);
    KORVANQ1_spiUpdateRegister(*drv, kIC_CTRL, 0x2000, 0x0000);
    // The mask leaves out bit 13, just cleared, and puts 2 into bits 12..8.
    KORVANQ1_spiUpdateRegister(*drv, kIC_CTRL, 0x1F00, 0x0200);
    KORVANQ1_OUTx_CTRL(drv, 0x0030, 0x0020);
    KORVANQ1_setDutyCycle(*drv, KORVANQ1_PWM_CHANNEL_1, kXAdjustStartDuty);
    KORVANQ1_setPWMFreq(*drv, KORVANQ1_PWM_CHANNEL_1, kXAdjustFrequencyHz);
    // The target goes in before the interrupt is enabled; otherwise a tick could find every output
    // arrived and switch the line off again. From 60 to 50 takes ten stepping ticks.
    gBrushedObj.pwm1 = kXAdjustTargetDuty;
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
}
