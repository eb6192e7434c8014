// GPIO port model (ports A and B): output data and output enable with set and clear registers,
// input data read from the pads.
//
// The port does not drive pads itself: the pin multiplexer (iomux.h) listens to the port's output
// changes and drives each pad whose slot selects plain GPIO, and it supplies the input data.
// Register layout: firmware/hal/regs/gpio_regs.h; reference: docs/registers/gpio.md.
#pragma once

#include "vboard/peripheral.h"
#include "vboard/registers.h"

#include <cstdint>

namespace vboard {

class Gpio : public Peripheral {
public:
    // `changed`: the lines whose output level or output enable changed.
    using OutputHook = void (*)(void* context, Cycles t, uint32_t changed);
    using InputSource = uint32_t (*)(void* context, Cycles now);

    explicit Gpio(char port) : port_(port) {}

    // The registers of a port (registers.h).
    static const RegisterSet& registers();
    bool answersAt(uint32_t offset) const override { return registers().find(offset) != nullptr; }

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;

    char port() const { return port_; }
    bool powered() const { return powered_; }
    uint32_t dout() const { return dout_; }
    uint32_t doe() const { return doe_; }
    // The lines driven high and driven low at this moment.
    uint32_t drivenHigh() const { return dout_ & doe_; }
    uint32_t drivenLow() const { return ~dout_ & doe_; }

    // The one that follows the outputs (the pin multiplexer), and what DIN reads.
    void connectOutputs(OutputHook hook, void* context) {
        outputs_ = hook;
        outputsContext_ = context;
    }
    void setInputSource(InputSource source, void* context) {
        input_ = source;
        inputContext_ = context;
    }

private:
    [[gnu::noinline]] void writeRegister(uint32_t offset, uint32_t value, Cycles now);
    void set(Cycles now, uint32_t dout, uint32_t doe);

    char port_;
    bool powered_ = false;
    uint32_t dout_ = 0;
    uint32_t doe_ = 0;
    OutputHook outputs_ = nullptr;
    void* outputsContext_ = nullptr;
    InputSource input_ = nullptr;
    void* inputContext_ = nullptr;
};

} // namespace vboard
