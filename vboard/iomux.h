// Pin multiplexer model: 64 slots (PINCM1 .. PINCM64), one pad each.
//
// Each slot's register selects the pad's function: none, plain GPIO (function 1, driven by its
// port's output data and output enable) or a peripheral function from a fixed (slot, function)
// table; input enable, pull-up or pull-down, input inversion, and analog (which disconnects the
// pad from every digital function and pull). The multiplexer owns the pad nets, drives them from
// the selected source and drives the peripherals' input nets from the pads.
// Register layout: firmware/hal/regs/iomux_regs.h; reference and tables: docs/registers/iomux.md.
#pragma once

#include "hal/regs/pin_functions.h"
#include "vboard/net.h"
#include "vboard/peripheral.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vboard {

class Gpio;

// Peripheral signals that pads can carry, and the slot functions that select them.
using Signal = regs::pins::Signal;
using regs::pins::isInput;
using FunctionRoute = regs::pins::PinFunction;

struct PadId {
    char port; // 'A' or 'B'
    uint8_t pin;
    constexpr bool operator==(const PadId&) const = default;
};

class Iomux : public Peripheral {
public:
    static constexpr int kSlots = 64;

    Iomux();
    ~Iomux() override;

    // The block's registers (registers.h).
    static const RegisterSet& registers();
    bool answersAt(uint32_t offset) const override { return registers().find(offset) != nullptr; }

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;

    // The fixed tables.
    static PadId padOf(int pincm);         // pincm 1..64
    static int slotOf(char port, int pin); // 1..64
    static std::span<const FunctionRoute> routes();

    Net& pad(char port, int pin);
    Net& slotPad(int pincm) { return pad(padOf(pincm).port, padOf(pincm).pin); }
    uint32_t config(int pincm) const { return config_.at(static_cast<size_t>(pincm - 1)); }

    // Wiring, done once by the microcontroller aggregate (or a test).
    void connectGpio(Gpio& port);
    void bind(Signal signal, Net& net);

    // Called before the firmware reads pad levels or reconfigures a slot, with the time: a model
    // that leaves its lines behind for a while (the SPI's whole frames) brings them up to date.
    void beforePadAccess(void (*bringUpToDate)(void* context, Cycles now), void* context) {
        sync_ = bringUpToDate;
        syncContext_ = context;
    }

    // What the port's input data register shows: bit n is pad n's level for input-enabled,
    // non-analog slots (a floating pad reads low; inversion applies after).
    uint32_t inputData(char port) const;

private:
    struct Impl;
    static void onGpioChange(void* context, Cycles t, uint32_t changed);
    static uint32_t readInputs(void* context, Cycles now);
    void updateGpioPins(int index);
    void updateRouting(int index);
    void updatePad(int index, Cycles t);
    int inputSource(Signal signal) const;
    void updateFeeds(Signal signal);
    void updateInput(Signal signal, Cycles t);

    void sync(Cycles now) {
        if (sync_ != nullptr) sync_(syncContext_, now);
    }

    std::array<uint32_t, kSlots> config_{};
    std::unique_ptr<Impl> impl_;
    void (*sync_)(void*, Cycles) = nullptr;
    void* syncContext_ = nullptr;
};

} // namespace vboard
