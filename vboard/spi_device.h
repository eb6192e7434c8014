// A device on the SPI controller's lines that can take a whole frame at once.
//
// While nothing but the models' own wiring follows the clock and data lines, the controller
// (vboard/spi.h) hands such a device each frame in one call at the frame's last clock edge
// instead of clocking it edge by edge: one event per frame instead of two per bit. The result
// is the same as the edge-by-edge run. Whatever may see or change a frame half way (a register
// write, a listener that starts, a change of the device's chip select or power) first brings the
// frame up to that moment edge by edge (`catchUp`).
#pragma once

#include "vboard/net.h"
#include "vboard/time.h"

#include <cstdint>

namespace vboard {

class SpiDevice {
public:
    // The device's pins on the controller's lines.
    virtual Net& clockPin() = 0;
    virtual Net& dataInPin() = 0;  // the controller's data out
    virtual Net& dataOutPin() = 0; // the controller's data in
    // Whether the device's clock pin is followed by the device itself and nothing else.
    virtual bool onlyDeviceFollowsClock() const = 0;

    // `count` clock cycles at once, with the clock idle low (the leading edge rises): bit
    // count - 1 of `in` first. After each cycle's reply is on the device's data out, `sampled`
    // (the controller's data in, which the pin multiplexer drives from the pad) is read, as the
    // controller reads it at its capture edge. Returns the bits read, the first one highest. `t`
    // is the frame's last edge. The controller calls it only while nothing follows the device's
    // data out but at most a feed to `sampled` (Net::feed), so Net::levelThrough tells what
    // `sampled` shows at either level.
    virtual uint32_t clockBits(Cycles t, uint32_t in, unsigned count, const Net& sampled) = 0;

    // Set by the controller: brings a frame that it hands over whole up to time `t`, edge by edge.
    void bindController(void (*bringUpToDate)(void* controller, Cycles t), void* controller) {
        catchUp_ = bringUpToDate;
        controller_ = controller;
    }

protected:
    ~SpiDevice() = default;
    void catchUp(Cycles t) {
        if (catchUp_ != nullptr) catchUp_(controller_, t);
    }

private:
    void (*catchUp_)(void*, Cycles) = nullptr;
    void* controller_ = nullptr;
};

} // namespace vboard
