// Interrupt-controller functions, written once over the platform's register access.
#include "platform/platform.h"

void __NVIC_EnableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        platform::writeReg(nvic::kISER, 1u << (static_cast<uint32_t>(irq) & 31u));
    }
}

void __NVIC_DisableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        platform::writeReg(nvic::kICER, 1u << (static_cast<uint32_t>(irq) & 31u));
        __DSB();
        __ISB();
    }
}
