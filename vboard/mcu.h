// The virtual microcontroller: every peripheral model, attached to the board's bus at its base
// address (firmware/hal/regs/addresses.h) and wired to the pads through the pin multiplexer.
//
// Pads are nets: tests and the board wiring probe and drive them with pad('B', 6) or by slot
// with slotPad(23).
#pragma once

#include "vboard/board.h"
#include "vboard/gpio.h"
#include "vboard/iomux.h"
#include "vboard/mathacl.h"
#include "vboard/net.h"
#include "vboard/sysctl.h"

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

    Net& pad(char port /*'A' or 'B'*/, int pin) { return iomux_.pad(port, pin); }
    Net& slotPad(int pincm) { return iomux_.slotPad(pincm); }

private:
    Board& board_;
    Gpio gpioA_{'A'};
    Gpio gpioB_{'B'};
    Iomux iomux_;
    Sysctl sysctl_;
    MathAcl mathacl_;
};

} // namespace vboard
