// General-purpose timer model (TIMA0, TIMA1, TIMG0, TIMG8).
//
// Event driven: the counter value is computed from time when it is read, and the model schedules
// only the points of a period at which something happens (an output changes, an event is
// published or requests the interrupt line). Compare outputs are nets whose edges fall at the
// exact virtual times the counter implies; the pin multiplexer routes them to pads.
// Register layout: firmware/hal/regs/timer_regs.h; reference: docs/registers/timer.md.
#pragma once

#include "vboard/net.h"
#include "vboard/peripheral.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>
#include <string>

namespace vboard {

class Board;

class Timer : public Peripheral {
public:
    enum class Kind : uint8_t { A, G }; // A: six compare units, G: two
    static constexpr int kMaxUnits = 6;

    // `irqLine`: the interrupt-controller line the timer requests, or -1 for none.
    Timer(Board& board, std::string name, Kind kind, int irqLine = -1);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // The registers of a timer (registers.h).
    static const RegisterSet& registers();
    bool answersAt(uint32_t offset) const override { return registers().find(offset) != nullptr; }

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    Cycles nextEvent() const override { return next_; }
    // Reads of the counter and the interrupt index leave the event points as they are.
    bool readsKeepSchedule() const override { return true; }
    void advanceTo(Cycles now) override;
    // Every register but those that follow the counter from moment to moment (CTR, STAT, RIS,
    // MIS) changes only through writes and scheduled events.
    bool pollable(uint32_t offset) const override;

    // Output of compare unit i (0..5): driven while the unit's pin direction bit is set, floating
    // otherwise (and for units the timer does not have).
    Net& ccOutput(int i) { return outputs_.at(static_cast<size_t>(i)); }

    const std::string& name() const { return name_; }
    Kind kind() const { return kind_; }
    int units() const { return units_; }
    int irqLine() const { return irqLine_; }
    bool powered() const { return powered_; }
    bool counting() const { return running_; }
    uint32_t counter(Cycles now) const;
    uint32_t load() const { return load_; }
    uint32_t compare(int i) const { return cc_.at(static_cast<size_t>(i)); }
    // Zero and load events since power-on (whether or not anything listens to them).
    uint64_t zeroEvents(Cycles now) const;
    uint64_t loadEvents(Cycles now) const;

private:
    // A point of the period with everything that happens there.
    struct Point {
        uint32_t phase;
        uint8_t events;     // kEventZero / kEventLoad bits
        uint8_t upMask;     // units whose compare value is reached counting up
        uint8_t downMask;   // units whose compare value is reached counting down
        uint8_t acting = 0; // units with an action at the point (of the above)
    };
    enum class Mode : uint8_t { Down, UpDown, Up };

    void resetRegisters(Cycles now);
    void setPower(bool on, Cycles now);

    // Counting.
    bool canCount() const;
    Mode mode() const;
    uint32_t effectiveLoad() const { return load_ & 0xFFFFu; }
    uint32_t periodTicks() const;
    int64_t tickAt(Cycles t) const;     // running only
    Cycles timeOfTick(int64_t k) const; // running only
    uint32_t phaseOfTick(int64_t k) const;
    uint32_t phaseNow(Cycles now) const;
    uint32_t valueAtPhase(uint32_t p) const;
    bool downAtPhase(uint32_t p) const;
    uint32_t phaseFor(uint32_t value, bool down) const; // for the present load and mode
    uint32_t zeroPhase() const;
    uint32_t loadPhase() const;
    void freeze(Cycles now);
    void thaw(Cycles now);
    // Zero and load events in ticks (from, to] of the present counting.
    uint64_t crossings(int64_t from, int64_t to, uint32_t phase) const;
    void countEvents(int64_t k);

    // Scheduling.
    void buildPoints();
    void position(int64_t k); // the next point after tick k
    void schedule();
    void rebuild(Cycles now);
    void fire(const Point& point, Cycles t);
    int constantLevel(int unit) const; // -1: the unit's output changes within a period
    void applyShadow(uint32_t method);

    // Outputs.
    void setLevel(int unit, bool high, Cycles t);
    void drive(int unit, Cycles t);

    Board& board_;
    std::string name_;
    Kind kind_;
    int units_;
    int irqLine_;

    // Registers.
    bool powered_ = false;
    uint32_t clkSel_ = 0, clkDiv_ = 0, cps_ = 0, ctrCtl_ = 0, clkEn_ = 0, load_ = 0;
    std::array<uint32_t, kMaxUnits> cc_{}, ccShadow_{}, ccCtl_{}, ccAct_{}, ccOctl_{};
    uint8_t shadowPending_ = 0; // units with a compare value waiting for its update event
    uint32_t ccpd_ = 0, imask_ = 0, ris_ = 0;
    std::array<uint32_t, 2> evMask_{}, pub_{};

    // Counter: while running, tick k (k >= 0) falls at t0_ + ceil(k * num_ / den_) and has phase
    // (k - kp_) mod period; while stopped the counter holds at heldPhase_.
    bool running_ = false;
    Cycles t0_ = 0;
    uint64_t num_ = 1, den_ = 1;
    int64_t kp_ = 0;
    uint32_t period_ = 0;
    uint32_t heldPhase_ = 0;
    // Zero and load events counted up to tick countedTick_ (running) or up to the stop.
    int64_t countedTick_ = 0;
    uint64_t zeroCount_ = 0, loadCount_ = 0;

    // The points of one period in phase order, and the next one to fire.
    std::array<Point, 2 + 2 * kMaxUnits> points_{};
    int nPoints_ = 0;
    int nextPoint_ = 0;
    Cycles next_ = kNever;
    bool rebuildAfterFire_ = false; // a fired point changed what the period needs

    // Outputs.
    std::array<bool, kMaxUnits> level_{};
    std::array<int8_t, kMaxUnits> constant_{}; // constantLevel() of each unit
    std::array<Level, kMaxUnits> driven_{};
    std::array<Net, kMaxUnits> outputs_;
};

} // namespace vboard
