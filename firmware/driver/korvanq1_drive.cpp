// The driver's PWM channels, and the bridge drive modes with the pin set-up of each drive state.
#include "driver/korvanq1.h"

static_assert(kImage.has(catalogue::Feature::DriveModes), "compiled only into the images with this feature");

namespace {

using korvanq1_detail::halChannel;

constexpr uint16_t brgMode(KORVANQ1_BRG_MODE mode) {
    return static_cast<uint16_t>(mode << KORVANQ1_GD_CNFG_BRG_MODE_SHIFT);
}

} // namespace

void KORVANQ1_setPWMFreq(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvChan, uint32_t value) {
    HAL_setPWMFreq(halChannel(drv, drvChan), value);
}

void KORVANQ1_setDriveDutyCycle(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvPwmChan, uint8_t value) {
    switch (drv.driveMode) {
    case KORVANQ1_HALF_BRIDGE: HAL_setDutyCycle(halChannel(drv, drvPwmChan), value); break;
    case KORVANQ1_PH_EN: HAL_setDutyCycle(drv.GD_IN1, value); break;
    case KORVANQ1_H_BRIDGE:
        HAL_setDutyCycle(drv.GD_IN2, value);
        HAL_setDutyCycle(drv.GD_IN1, value);
        break;
    default: break;
    }
}

void KORVANQ1_setDrivePWMFreq(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvPwmChan, uint32_t value) {
    switch (drv.driveMode) {
    case KORVANQ1_HALF_BRIDGE: HAL_setPWMFreq(halChannel(drv, drvPwmChan), value); break;
    case KORVANQ1_PH_EN: HAL_setPWMFreq(drv.GD_IN1, value); break;
    case KORVANQ1_H_BRIDGE:
        HAL_setPWMFreq(drv.GD_IN2, value);
        HAL_setPWMFreq(drv.GD_IN1, value);
        break;
    default: break;
    }
}

uint32_t KORVANQ1_switchToPhaseDrive(KORVANQ1_INSTANCE* drv, KORVANQ1_PHASE_DRIVES drive) {
    drv->driveMode = KORVANQ1_PH_EN;
    const uint32_t reply = KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_GD_CNFG, KORVANQ1_GD_CNFG_BRG_MODE_MASK,
                                                      brgMode(KORVANQ1_BRG_MODE_PHASE_MODE));
    KORVANQ1_changePhaseDrive(*drv, drive);
    return reply;
}

// The enable input (GD_IN1) carries the PWM, the phase input (GD_IN2) holds the direction;
// freewheeling holds the enable low and leaves the direction as it was.
void KORVANQ1_changePhaseDrive(KORVANQ1_INSTANCE drv, KORVANQ1_PHASE_DRIVES drive) {
    switch (drive) {
    case KORVANQ1_PHASE_REVERSE:
        HAL_configurePWMPin(drv.GD_IN1, PIN_MODE_PERIPHERAL);
        HAL_configurePWMPin(drv.GD_IN2, PIN_MODE_OUTPUT_LOW);
        break;
    case KORVANQ1_PHASE_FORWARD:
        HAL_configurePWMPin(drv.GD_IN1, PIN_MODE_PERIPHERAL);
        HAL_configurePWMPin(drv.GD_IN2, PIN_MODE_OUTPUT_HIGH);
        break;
    case KORVANQ1_PHASE_ACTIVE_FREEWHEEL: HAL_configurePWMPin(drv.GD_IN1, PIN_MODE_OUTPUT_LOW); break;
    default: break;
    }
}

uint32_t KORVANQ1_switchToHBridgeDrive(KORVANQ1_INSTANCE* drv, KORVANQ1_H_BRIDGE_DRIVES drive) {
    drv->driveMode = KORVANQ1_H_BRIDGE;
    const uint32_t reply = KORVANQ1_spiUpdateRegister(*drv, KORVANQ1_SPI_ADDR_GD_CNFG, KORVANQ1_GD_CNFG_BRG_MODE_MASK,
                                                      brgMode(KORVANQ1_BRG_MODE_H_BRIDGE_MODE));
    KORVANQ1_changeHBridgeDrive(*drv, drive);
    return reply;
}

// The driving side carries the PWM while the other input is held low; coast holds both low,
// active freewheeling both high. GD_IN1 is always set first.
void KORVANQ1_changeHBridgeDrive(KORVANQ1_INSTANCE drv, KORVANQ1_H_BRIDGE_DRIVES drive) {
    struct Pins {
        PIN_MODE in1;
        PIN_MODE in2;
    };
    static constexpr Pins kPins[] = {
        {PIN_MODE_OUTPUT_LOW, PIN_MODE_OUTPUT_LOW},   // coast
        {PIN_MODE_OUTPUT_HIGH, PIN_MODE_OUTPUT_HIGH}, // active freewheel
        {PIN_MODE_OUTPUT_LOW, PIN_MODE_PERIPHERAL},   // reverse
        {PIN_MODE_PERIPHERAL, PIN_MODE_OUTPUT_LOW},   // forward
    };
    if (drive >= sizeof kPins / sizeof kPins[0]) return;
    HAL_configurePWMPin(drv.GD_IN1, kPins[drive].in1);
    HAL_configurePWMPin(drv.GD_IN2, kPins[drive].in2);
}
