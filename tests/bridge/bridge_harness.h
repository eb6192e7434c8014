// Runs the firmware of the image under test on a fresh evaluation board, from the test thread,
// with main's own functions (app/main_steps.h): the image's start-up steps, then passes of its
// loop body until a host condition holds. The host program's part is played by
// writes to the host-visible variables, scheduled at chosen virtual times with Board::at or made
// between passes, exactly as the debug link makes them.
//
// Every ramp tick goes through the image's own TIMG0_IRQHandler; the harness only notes, after
// each tick, the duties the HAL stores and whether the ramp line is still enabled.
#pragma once

#include "app/interrupt_handlers.h"
#include "bridge/device_object.h"
#include "catalogue/image.h"
#include "driver/korvanq1.h"
#include "hal/hal.h"
#include "vboard/evaluation_board.h"
#include "vboard/korvan_ic.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bridge_test {

inline constexpr int kRampLine = 16;
inline constexpr int kAdcLine = 5;
// One period of the 8 kHz ramp tick, in CPU cycles.
inline constexpr vboard::Cycles kTickCycles = 4000;

// What a PWM pin is doing, as the pin multiplexer and its port set it.
enum class PinUse : uint8_t { Timer, OutputLow, OutputHigh, InputHighZ, Other };
const char* toString(PinUse use);

struct TickRecord {
    vboard::Cycles at;
    std::array<uint8_t, PWM_CHANNELS_MAX> duty; // HAL's stored duty after the tick
    bool lineEnabled;                           // line 16 still enabled after the tick
    std::array<uint16_t, 3> count;              // accCount1..3 after the tick
};

struct FrameRecord {
    vboard::KorvanIc::Frame frame;
    uint64_t pass; // loop pass in which the frame went out (0: start-up)
};

class Firmware {
public:
    // A fresh board with the firmware attached and its handlers installed; the firmware's RAM is
    // all zero, as after reset.
    Firmware();
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    vboard::EvaluationBoard& eval() { return *eval_; }
    vboard::Board& board() { return eval_->board(); }
    vboard::KorvanIc& ic() { return eval_->ic(); }
    vboard::Cycles now() { return board().now(); }

    // Every start-up step of the image, as main runs them. `beforeFirstRead` runs just before
    // the bulk read of the mirror (after every other step), with the IC awake (a test sets up
    // the IC's registers there).
    void startUp(const std::function<void()>& beforeFirstRead = {});

    // One pass of the image's loop body, as main makes it.
    void pass();
    uint64_t passes() const { return passes_; }
    // Passes until `hostCondition` holds (checked before every pass); false when `limit` cycles
    // of virtual time pass first.
    bool runUntil(const std::function<bool()>& hostCondition, vboard::Cycles limit);
    void runPasses(int n);
    // Passes until the board's time reaches `t`.
    void runUntilTime(vboard::Cycles t);

    // ---- what the firmware did ----
    const std::vector<FrameRecord>& frames() const { return frames_; }
    void clearFrames() { frames_.clear(); }
    // Called at the end of every frame, after it is recorded (the host may act there).
    void onFrame(std::function<void(const FrameRecord&)> hook) { frameHook_ = std::move(hook); }
    const std::vector<TickRecord>& ticks() const { return ticks_; }
    void clearTicks() { ticks_.clear(); }
    uint64_t tickCount() { return board().handlerEntries(kRampLine); }
    bool rampLineEnabled() { return board().irqEnabled(kRampLine); }
    // Called after every tick (on the board's time line), with the tick's record.
    void onTick(std::function<void(const TickRecord&)> hook) { tickHook_ = std::move(hook); }

    // ---- the board as a test probes it ----
    vboard::Level pad(vboard::EvaluationBoard::PadRef p) { return eval_->pad(p).level(); }
    PinUse pinUse(vboard::EvaluationBoard::PadRef p);

private:
    static void tracedTick();
    void recordTick();

    std::unique_ptr<vboard::EvaluationBoard> eval_;
    uint64_t passes_ = 0;
    std::vector<FrameRecord> frames_;
    std::vector<TickRecord> ticks_;
    std::function<void(const TickRecord&)> tickHook_;
    std::function<void(const FrameRecord&)> frameHook_;
};

// Zeroes every byte of a host-visible object, as the run-time start-up does.
template <class T>
void zeroRam(volatile T& object) {
    auto* bytes = reinterpret_cast<volatile unsigned char*>(&object);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = 0;
}

// The host program's view of an object: its bytes as they are now.
template <class T>
std::vector<uint8_t> hostBytes(const volatile T& object) {
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(&object);
    std::vector<uint8_t> out(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = bytes[i];
    return out;
}

// A host write of one raw byte at `offset` of an object (the host writes bytes, not C++ values).
template <class T>
void hostWriteByte(volatile T& object, std::size_t offset, uint8_t value) {
    reinterpret_cast<volatile unsigned char*>(&object)[offset] = value;
}

} // namespace bridge_test
