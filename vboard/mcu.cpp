/*
 * Joins the peripheral models into one microcontroller. The constructor attaches each block to the
 * board at its base address, then wires the pin multiplexer to both GPIO ports and to the nets of
 * the timers and the SPI, which the signal lookup finds by enum value.
 */
#include "vboard/mcu.h"

#include "hal/regs/addresses.h"

#include <stdexcept>

namespace vboard {

Mcu::Mcu(Board& board) : board_(board) {
    board.attach(regs::kGpioABase, regs::kBlockSize, gpioA_);
    board.attach(regs::kGpioBBase, regs::kBlockSize, gpioB_);
    board.attach(regs::kIomuxBase, regs::kBlockSize, iomux_);
    board.attach(regs::kSysctlBase, regs::kBlockSize, sysctl_);
    board.attach(regs::kTimA0Base, regs::kBlockSize, tima0_);
    board.attach(regs::kTimA1Base, regs::kBlockSize, tima1_);
    board.attach(regs::kTimG0Base, regs::kBlockSize, timg0_);
    board.attach(regs::kTimG8Base, regs::kBlockSize, timg8_);
    board.attach(regs::kSpi1Base, regs::kBlockSize, spi1_);
    board.attach(regs::kAdc1Base, regs::kBlockSize, adc1_);
    board.attach(regs::kMathAclBase, regs::kBlockSize, mathacl_);

    // The multiplexer stores a plain function pointer, so the lambda captures nothing and gets the
    // SPI as its context; the cast must match the type of the object passed here.
    iomux_.beforePadAccess([](void* spi, Cycles now) { static_cast<Spi*>(spi)->catchUp(now); }, &spi1_);
    iomux_.connectGpio(gpioA_);
    iomux_.connectGpio(gpioB_);
    // Relies on Signal running from 0 to Count without gaps: a value that signal() has no case for
    // would throw out of the constructor.
    for (int i = 0; i < static_cast<int>(Signal::Count); ++i) {
        const auto s = static_cast<Signal>(i);
        iomux_.bind(s, signal(s));
    }
}

Net& Mcu::signal(Signal s) {
    switch (s) {
    case Signal::TimA0Cc0: return tima0_.ccOutput(0);
    case Signal::TimA0Cc1: return tima0_.ccOutput(1);
    case Signal::TimA0Cc2: return tima0_.ccOutput(2);
    case Signal::TimA0Cc3: return tima0_.ccOutput(3);
    case Signal::TimA1Cc0: return tima1_.ccOutput(0);
    case Signal::TimG0Cc0: return timg0_.ccOutput(0);
    case Signal::TimG8Cc0: return timg8_.ccOutput(0);
    case Signal::Spi1Sclk: return spi1_.sclk();
    case Signal::Spi1Pico: return spi1_.pico();
    case Signal::Spi1Poci: return spi1_.poci();
    case Signal::Spi1Cs0: return spi1_.cs(0);
    case Signal::Spi1Cs1: return spi1_.cs(1);
    case Signal::Spi1Cs2: return spi1_.cs(2);
    case Signal::Spi1Cs3: return spi1_.cs(3);
    case Signal::Count: break;
    }
    throw std::out_of_range("no such pin-mux signal");
}

} // namespace vboard
