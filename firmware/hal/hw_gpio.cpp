/*
 * Configures pads through the pin multiplexer and drives or samples port lines. The pin functions
 * each compose a complete slot word and pass it to one writer, while the line functions write a
 * mask to a set or clear register and need no read first. The two halves are independent: making a
 * pin a digital output here does not enable its driver, which takes HW_GPIO_enableOutput on the
 * port.
 */
#include "hal/hw_gpio.h"

#include "hal/hw_common.h"
#include "hal/regs/gpio_regs.h"
#include "hal/regs/iomux_regs.h"
#include "platform/platform.h"

namespace {

// Takes the stored slot number, so IOMUX_PINCM13 arrives as 12. The whole word is replaced: an
// option absent from the new configuration, such as a pull resistor, is switched off.
void writeSlot(IOMUX_PINCM slot, uint32_t config) {
    platform::writeReg(regs::kIomuxBase + regs::iomux::pincm(slot), config);
}

uint32_t functionField(uint32_t function) { return (function << regs::iomux::kFuncShift) & regs::iomux::kFuncMask; }

void writePort(GPIO_Regs port, uint32_t offset, uint32_t pins) {
    if (port.valid()) platform::writeReg(port.reg(offset), pins);
}

} // namespace

void HW_GPIO_reset(GPIO_Regs port) { HW_Common_resetBlock(port.base); }

void HW_GPIO_enablePower(GPIO_Regs port) { HW_Common_enableBlockPower(port.base); }

void HW_GPIO_initPeripheralOutputFunction(IOMUX_PINCM slot, uint32_t function) {
    writeSlot(slot, functionField(function));
}

void HW_GPIO_initPeripheralInputFunction(IOMUX_PINCM slot, uint32_t function) {
    writeSlot(slot, functionField(function) | regs::iomux::kInputEnable);
}

void HW_GPIO_initPeripheralAnalogFunction(IOMUX_PINCM slot) { writeSlot(slot, regs::iomux::kAnalog); }

void HW_GPIO_initDigitalOutput(IOMUX_PINCM slot) { writeSlot(slot, functionField(regs::iomux::kFuncGpio)); }

void HW_GPIO_initDigitalInput(IOMUX_PINCM slot) {
    writeSlot(slot, functionField(regs::iomux::kFuncGpio) | regs::iomux::kInputEnable);
}

void HW_GPIO_initDigitalInputFeatures(IOMUX_PINCM slot, HW_GPIO_INVERSION inversion, HW_GPIO_RESISTOR resistor,
                                      HW_GPIO_HYSTERESIS hysteresis, HW_GPIO_WAKEUP wakeUp) {
    // This is the same word HW_GPIO_initDigitalInput writes; the options only add bits, so with
    // all of them off both calls give the same pin.
    uint32_t config = functionField(regs::iomux::kFuncGpio) | regs::iomux::kInputEnable;
    if (inversion == HW_GPIO_INVERSION_ENABLE) config |= regs::iomux::kInvert;
    if (resistor == HW_GPIO_RESISTOR_PULL_UP) config |= regs::iomux::kPullUp;
    if (resistor == HW_GPIO_RESISTOR_PULL_DOWN) config |= regs::iomux::kPullDown;
    if (hysteresis == HW_GPIO_HYSTERESIS_ENABLE) config |= regs::iomux::kHysteresis;
    if (wakeUp == HW_GPIO_WAKEUP_ENABLE) config |= regs::iomux::kWakeUp;
    writeSlot(slot, config);
}

void HW_GPIO_setPins(GPIO_Regs port, uint32_t pins) { writePort(port, regs::gpio::kDoutSet, pins); }

void HW_GPIO_clearPins(GPIO_Regs port, uint32_t pins) { writePort(port, regs::gpio::kDoutClr, pins); }

void HW_GPIO_enableOutput(GPIO_Regs port, uint32_t pins) { writePort(port, regs::gpio::kDoeSet, pins); }

void HW_GPIO_disableOutput(GPIO_Regs port, uint32_t pins) { writePort(port, regs::gpio::kDoeClr, pins); }

uint32_t HW_GPIO_readPins(GPIO_Regs port, uint32_t pins) {
    if (!port.valid()) return 0;
    return platform::readReg(port.reg(regs::gpio::kDin)) & pins;
}

uint32_t HW_GPIO_readOutputPins(GPIO_Regs port, uint32_t pins) {
    if (!port.valid()) return 0;
    return platform::readReg(port.reg(regs::gpio::kDout)) & pins;
}
