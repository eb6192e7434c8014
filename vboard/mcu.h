// The virtual microcontroller: every peripheral model, attached to the board's bus at its base
// address (firmware/hal/regs/addresses.h) and wired to the pads through the pin multiplexer.
//
// Pads are nets: tests and the board wiring probe and drive them with pad('B', 6) or by slot
// with slotPad(23).
#pragma once

#include "hal/regs/addresses.h"
#include "vboard/adc.h"
#include "vboard/board.h"
#include "vboard/gpio.h"
#include "vboard/iomux.h"
#include "vboard/mathacl.h"
#include "vboard/net.h"
#include "vboard/spi.h"
#include "vboard/sysctl.h"
#include "vboard/timer.h"

namespace vboard {

class Mcu {
public:
    explicit Mcu(Board& board);
    Mcu(const Mcu&) = delete;
    Mcu& operator=(const Mcu&) = delete;

    Board& board() { return board_; }
    Gpio& gpioA() { return gpioA_; }
    Gpio& gpioB() { return gpioB_; }
    Gpio& gpio(char port) { return port == 'B' ? gpioB_ : gpioA_; }
    Iomux& iomux() { return iomux_; }
    Sysctl& sysctl() { return sysctl_; }
    MathAcl& mathacl() { return mathacl_; }
    Timer& tima0() { return tima0_; }
    Timer& tima1() { return tima1_; }
    Timer& timg0() { return timg0_; }
    Timer& timg8() { return timg8_; }
    Spi& spi1() { return spi1_; }
    Adc& adc1() { return adc1_; }

    Net& pad(char port /*'A' or 'B'*/, int pin) { return iomux_.pad(port, pin); }
    Net& slotPad(int pincm) { return iomux_.slotPad(pincm); }
    // The peripheral net behind a pin-mux signal (a timer output, an SPI line).
    Net& signal(Signal s);

private:
    Board& board_;
    Gpio gpioA_{'A'};
    Gpio gpioB_{'B'};
    Iomux iomux_;
    Sysctl sysctl_;
    MathAcl mathacl_;
    Timer tima0_{board_, "TIMA0", Timer::Kind::A};
    Timer tima1_{board_, "TIMA1", Timer::Kind::A};
    Timer timg0_{board_, "TIMG0", Timer::Kind::G, regs::kTimG0Irq};
    Timer timg8_{board_, "TIMG8", Timer::Kind::G};
    Spi spi1_{board_, "SPI1"};
    Adc adc1_{board_, "ADC1", regs::kAdc1Irq};
};

} // namespace vboard
