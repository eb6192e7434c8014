// 12-bit ADC model (ADC1).
//
// Conversions start on a software trigger or on an event of the subscribed event channel
// (Board::publish), run one after the other over the configured result memories, and each
// takes its sample time plus one sample clock per result bit; the input is sampled at the end
// of the sample time from the board's analog source of the memory's input channel, against
// the 3.3 V reference. Each loaded result raises its interrupt; the interrupt line is requested
// while any enabled interrupt is pending, and reading the interrupt index clears the
// highest-priority one. Register layout: firmware/hal/regs/adc_regs.h; reference:
// docs/registers/adc.md.
#pragma once

#include "vboard/peripheral.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vboard {

class Board;

class Adc : public Peripheral {
public:
    static constexpr int kMemories = 12;
    static constexpr int kChannels = 32;
    using Source = std::function<double(Cycles)>;

    // `irqLine`: the interrupt-controller line the ADC requests, or -1 for none.
    Adc(Board& board, std::string name = "ADC1", int irqLine = 5);
    Adc(const Adc&) = delete;
    Adc& operator=(const Adc&) = delete;

    // The block's registers (registers.h).
    static const RegisterSet& registers();
    bool answersAt(uint32_t offset) const override { return registers().find(offset) != nullptr; }

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    Cycles nextEvent() const override { return next_; }
    // Reads clear flags and hand out results; conversions keep their times.
    bool readsKeepSchedule() const override { return true; }
    void advanceTo(Cycles now) override;
    // Every register but IIDX (whose read clears an interrupt) and the result memories (whose
    // read marks the result as read) changes only through writes, triggers and scheduled events.
    bool pollable(uint32_t offset) const override;

    // The voltage on input `channel` (0..31) as a function of virtual time; an input without a
    // source reads 0 V. A source is read only when its input is sampled, so it may be replaced
    // at any time.
    void setAnalogSource(int channel, Source volts);

    const std::string& name() const { return name_; }
    bool powered() const { return powered_; }
    bool converting() const { return state_ == State::Converting; }
    uint16_t result(int memory) const { return res_.at(static_cast<size_t>(memory)); }
    uint32_t pendingInterrupts() const { return ris_; }
    // Conversion time of `memory` in CPU cycles for the present settings.
    Cycles conversionCycles(int memory) const;
    // Conversions completed since the board started.
    uint64_t conversions() const { return conversions_; }

private:
    enum class State : uint8_t { Off, WaitTrigger, Converting };

    void resetRegisters();
    void trigger(uint8_t channel, Cycles t);
    void start(int memory, Cycles t);
    void finish(Cycles t);
    int nextMemory(int memory, bool& endOfRun) const;
    Cycles sampleClockCycles() const;      // CPU cycles per sample clock
    Cycles sampleClocks(int memory) const; // sample time of the memory, in sample clocks
    int resultBits() const;
    uint16_t convert(double volts) const;
    void raise(uint32_t bits);
    void updateLine();

    Board& board_;
    std::string name_;
    int irqLine_;

    // Registers.
    bool powered_ = false;
    uint32_t clkCfg_ = 0, ctl0_ = 0, ctl1_ = 0, ctl2_ = 0, fsub_ = 0, imask_ = 0, ris_ = 0;
    std::array<uint32_t, 2> scomp_{};
    std::array<uint32_t, kMemories> memCtl_{};
    std::array<uint16_t, kMemories> res_{};
    uint32_t loaded_ = 0; // memories holding a result
    uint32_t unread_ = 0; // memories whose result has not been read

    // Conversion.
    State state_ = State::Off;
    int memory_ = 0; // memory being converted, or the next one
    Cycles sampleAt_ = 0;
    Cycles next_ = kNever;
    uint64_t conversions_ = 0;

    uint32_t subscribed_ = 0; // event channels this model listens to (bit n: channel n)
    std::array<Source, kChannels> sources_;
};

} // namespace vboard
