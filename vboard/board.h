// The virtual board's core: the bus, virtual time, the interrupt controller, the event fabric
// and the access points at which interrupts and the host's scheduled actions happen.
//
// Peripheral models attach to the bus at their base address. The firmware reaches the board
// through `busOps()` (see firmware/platform/vboard/bus_abi.h); tests and the board runner call the
// board directly.
#pragma once

#include "platform/vboard/bus_abi.h"
#include "vboard/peripheral.h"
#include "vboard/time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <queue>
#include <stdexcept>
#include <vector>

namespace vboard {

// Cost model of virtual time (docs/virtual-time.md).
inline constexpr uint32_t kRegisterAccessCycles = 4;

// Thrown at an access point when the firmware must stop (end of its time budget, unload). It
// unwinds out of the firmware's endless loop back to whoever started it.
struct StopFirmware {};

class BusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Board {
public:
    using Handler = void (*)();
    static constexpr int kIrqLines = 32;

    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Cycles now() const { return now_; }

    // ---- bus ----
    void attach(uint32_t base, uint32_t size, Peripheral& block);
    uint32_t read32(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    // Polls `address` until (value & mask) != expected, as the firmware's loop of reads would
    // (the polls at the same times), and returns the last value read.
    uint32_t waitWhile(uint32_t address, uint32_t mask, uint32_t expected);
    // Busy-wait of `cycles` CPU cycles (the cycle-delay loop's cost), taking interrupts.
    void delay(Cycles cycles);
    // An access point without bus traffic (barriers, RAM-only loop passes).
    void accessPoint(Cycles cost);
    const KorvanBusOps* busOps() const { return &ops_; }
    // The firmware has finished its start-up and entered its main loop (it says so once, right
    // before the loop); the host's commands are served from then on.
    void markMainLoopReached() {
        if (!mainLoopReached_) mainLoopReachedAt_ = now_;
        mainLoopReached_ = true;
    }
    bool mainLoopReached() const { return mainLoopReached_; }
    Cycles mainLoopReachedAt() const { return mainLoopReachedAt_; }
    uint64_t accessCount() const { return accesses_; }
    // Polls of the firmware's busy-waits (waitWhile) that the board jumped over, or made itself
    // only because something may have reached the polled block.
    uint64_t skippedPolls() const { return skippedPolls_; }
    // Polls of the busy-waits, made or skipped.
    uint64_t waitPolls() const { return waitPolls_; }
    void setPollSkipping(bool on) { pollSkipping_ = on; }

    // ---- interrupts ----
    void setHandler(int line, Handler handler);
    void pendIrq(int line);
    void clearPendingIrq(int line);
    bool irqEnabled(int line) const { return (enabled_ >> line) & 1u; }
    // A system reset's part here: no line enabled or pending, and the firmware's start-up to be
    // finished again before the host's commands are served. The blocks keep their state.
    void systemReset();
    bool irqPending(int line) const { return (pending_ >> line) & 1u; }
    uint32_t primask() const { return primask_; }
    void setPrimask(uint32_t value);
    bool inHandler() const { return inHandler_; }
    uint64_t handlerEntries(int line) const { return entries_[static_cast<size_t>(line)]; }
    // Hears every handler entry (entering = true) and return, for tracing.
    void setInterruptHook(std::function<void(int line, bool entering, Cycles)> hook) { irqHook_ = std::move(hook); }

    // ---- event fabric: channels between peripherals (timer publishers, ADC subscriber) ----
    using Subscriber = std::function<void(Cycles)>;
    void subscribe(uint8_t channel, Subscriber subscriber);
    void publish(uint8_t channel, Cycles t);

    // ---- host side ----
    // Runs `action` at the first access point at or after time `at`.
    void at(Cycles at, std::function<void()> action);
    // Called at every access point before the access itself (tests inject interrupts with it).
    void setAccessHook(std::function<void(uint64_t accessIndex)> hook) {
        accessHook_ = std::move(hook);
        hostSideChanged();
    }
    // Called at every access point once `stopAt` is reached or `stopWhen` holds; it either
    // returns (and the firmware goes on) or throws StopFirmware. Setting a new stop point from
    // inside `onStop` is not allowed: the caller changes only what its callbacks read.
    void setStopPoint(Cycles stopAt, std::function<bool()> stopWhen, std::function<void()> onStop);
    void setStopTime(Cycles stopAt) {
        stopAt_ = stopAt;
        hostSideChanged();
    }
    // Replaces only the condition; allowed while the firmware waits at a stop point.
    void setStopCondition(std::function<bool()> stopWhen) {
        stopWhen_ = std::move(stopWhen);
        askStop(); // asked at the next access point whatever it reads
    }
    // What stop conditions read: anything (firmware RAM, pins: asked at every access point), or
    // only the interrupt state (handler entries, enabled, pending and masked lines, whether a
    // handler runs), or only the handler entries and the enabled state of the lines in `lines`
    // (a bit per line): then a condition is asked at the first access point after what it reads
    // changed, which is where it first holds, and nowhere else. A write that leaves a value as it
    // was changes nothing.
    enum class StopReads : uint8_t { Anything, InterruptState, EntriesAndEnables };
    void setStopConditionReads(StopReads reads, uint32_t lines = ~uint32_t{0}) {
        stopReads_ = reads;
        stopLines_ = lines;
        askStop();
    }
    void clearStopPoint();

    // Advances time to `t` without firmware running (peripherals and host actions only).
    void advanceIdle(Cycles t);

    // A peripheral's schedule changed outside a bus access (an external pin, a host setting).
    void reschedule() { markDirty(); }

    // ---- the firmware side as a processor core (an ELF running on the Cortex-M0+ core) ----
    // A core takes interrupts itself and owns PRIMASK; the board keeps the NVIC's enable and
    // pending state, and time moves when the core says so: the core runs up to `horizon()`,
    // brings the board to its own time with `syncTo`, and reaches the bus at that time with
    // `coreRead`/`coreWrite` (no access cost of the host build's model: the core's instructions
    // count their own cycles).
    void setCoreDriven(bool on) {
        coreDriven_ = on;
        interruptsUpdated();
    }
    bool coreDriven() const { return coreDriven_; }
    // The earliest moment at which something outside the core may happen: a peripheral event,
    // a host action or the stop time (once passed, the stop point was served: it is no horizon).
    Cycles horizon() {
        const Cycles h = std::min(nextEventTime(), hostNext_);
        return stopAt_ > now_ ? std::min(h, stopAt_) : h;
    }
    // Events, host actions and the stop point up to `t` (no access is counted).
    void syncTo(Cycles t);
    // An access of `bytes` at time `t`, in one pass: events up to `t`, then an access point
    // (host actions, access hook, stop point), then the access. The bus answers aligned words
    // only: any other access syncs to `t` and gets false, as does an address no block answers.
    bool coreRead(Cycles t, uint32_t address, unsigned bytes, uint32_t& value);
    bool coreWrite(Cycles t, uint32_t address, unsigned bytes, uint32_t value);
    // Whether coreWrite would take the write (nothing is written, no time passes).
    bool coreWritable(uint32_t address, unsigned bytes);
    // A register the core may skip polls of: reading it changes nothing and its value moves only
    // through events, and nothing watches every access.
    bool corePollable(uint32_t address);
    // Polls that the core jumped over, all before the horizon: they count as accesses.
    void countSkippedPolls(uint64_t polls) {
        accesses_ += polls;
        skippedPolls_ += polls;
    }
    uint32_t readyInterrupts() const { return pending_ & enabled_; }
    // The core takes interrupt line `line` (its pending bit clears), and enters or leaves its
    // handler (tracing, `inHandler`).
    void coreAcknowledge(int line);
    void coreHandlerEvent(int line, bool entering, Cycles t);

private:
    struct Mapping {
        uint32_t base;
        uint32_t size;
        Peripheral* block;
        Cycles next;            // the block's next event, as it said after its last access or event
        bool listed;            // in timed_
        bool readsMoveSchedule; // see Peripheral::readsKeepSchedule
    };
    static constexpr size_t kMaxBlocks = 64;
    struct HostAction {
        Cycles at;
        uint64_t order;
        std::function<void()> action;
        bool operator>(const HostAction& o) const { return at != o.at ? at > o.at : order > o.order; }
    };

    // The block at `address`: by page where a block covers a whole page, else by search.
    Mapping* findBlock(uint32_t address) {
        const uint32_t page = (address - kPageBase) / kPageSize;
        if (page < kPages && pages_[page] != nullptr) return pages_[page];
        return searchBlock(address);
    }
    Mapping* searchBlock(uint32_t address); // nullptr where no block answers
    Mapping& find(uint32_t address) {
        Mapping* m = findBlock(address);
        if (m == nullptr) noBlock(address);
        return *m;
    }
    [[noreturn]] static void noBlock(uint32_t address);
    bool mayJumpPolls() const;
    void markDirty() {
        schedulesDirty_ = true;
        ++fabricChanges_;
        deadline_ = 0;
    }
    [[gnu::noinline]] uint32_t keepWaiting(Mapping& m, uint32_t address, uint32_t mask, uint32_t expected,
                                           uint32_t value);
    [[gnu::noinline]] uint32_t pollUntilChanged(uint32_t address, uint32_t mask, uint32_t expected);
    [[gnu::noinline]] uint32_t busyWait(Mapping& m, uint32_t address, uint32_t value, uint32_t mask, uint32_t expected);
    bool runOwnEvents(Mapping& m, Cycles horizon, Cycles until);
    // An access point costing `cost`: the common one only counts itself; the others (an event,
    // a host action or the stop time reached, an access hook, a stop condition to ask, an
    // interrupt to take) take the slow path.
    [[gnu::always_inline]] void step(Cycles cost) {
        now_ += cost;
        if (now_ >= deadline_) [[unlikely]] {
            slowStep();
        } else {
            ++accesses_;
        }
    }
    [[gnu::noinline]] void slowStep();
    // The same with the slow path in line, for the busy-wait's polls after events, which nearly
    // all take it.
    [[gnu::always_inline]] void eventStep(Cycles cost) {
        now_ += cost;
        if (now_ >= deadline_) {
            runEventsUpTo(now_);
            serviceAccessPoint();
            takeInterrupts();
        } else {
            ++accesses_;
        }
    }
    void runEventsUpTo(Cycles t) {
        if (schedulesDirty_ || nextEvent_ <= t) runDueEvents(t);
    }
    // In line at each of its few callers (all in board.cpp): the busy-wait's polls after events
    // reach it about once an event.
    [[gnu::always_inline]] void runDueEvents(Cycles t);
    Cycles nextEventTime() {
        if (schedulesDirty_) rescanSchedules();
        return nextEvent_;
    }
    void rescanSchedules();
    void earliestOfCached();
    // An access changes the schedule of the block it reaches (see board.cpp).
    void accessed(Mapping& m) {
        if (schedulesDirty_) return;
        const Cycles next = m.block->nextEvent();
        if (next != m.next) [[unlikely]]
            rescheduled(m, next);
#ifndef NDEBUG
        checkSchedule();
#endif
    }
#ifndef NDEBUG
    void checkSchedule() const;
#endif
    void rescheduled(Mapping& m, Cycles next);
    void readFrom(Mapping& m) {
        if (m.readsMoveSchedule) accessed(m);
    }
    // The earliest moment at which an access point needs more than counting itself: 0 while
    // every access point does (an access hook, a stop condition to ask, schedules to rescan).
    void refreshDeadline() { deadline_ = schedulesDirty_ || takeable_ ? 0 : std::min(nextEvent_, limit_); }
    // The host side's part of it: the next host action, the stop time, or 0 while every access
    // point needs more (an access hook, a stop condition to ask). Set again at every change of
    // what it depends on.
    Cycles hostLimit() const {
        Cycles l = hostNext_;
        if (onStop_) {
            l = std::min(l, stopAt_);
            if (stopWhen_ && (stopReads_ == StopReads::Anything || stopToAsk_)) l = 0;
        }
        if (accessHook_) l = 0;
        return l;
    }
    void updateLimit() { limit_ = hostLimit(); }
    void hostSideChanged() {
        updateLimit();
        refreshDeadline();
    }
    // Host actions, the access hook and the stop point at an access point.
    // Below the host side's limit there is none of them to serve.
    void serviceAccessPoint() {
        ++accesses_;
        if (now_ >= limit_) serviceHostSide();
        refreshDeadline();
    }
    void serviceHostSide() {
        if (hostActionsDue()) runHostActions();
        if (accessHook_) accessHook_(accesses_);
        if (onStop_ && (now_ >= stopAt_ || stopConditionHolds())) onStop_();
    }
    // Events up to `t` and an access point, for an aligned word; false for anything else, which
    // only syncs to `t`.
    bool coreAccessPoint(Cycles t, uint32_t address, unsigned bytes) {
        if (t > now_) now_ = t;
        if (bytes != 4 || (address & 3u) != 0) [[unlikely]] {
            syncTo(now_);
            return false;
        }
        if (now_ >= deadline_) [[unlikely]] {
            runEventsUpTo(now_);
            serviceAccessPoint();
        } else {
            ++accesses_;
        }
        return true;
    }
    bool stopConditionHolds() {
        if (!stopWhen_) return false;
        if (stopReads_ != StopReads::Anything) {
            if (!stopToAsk_) return false;
            stopToAsk_ = false;
            updateLimit();
        }
        return stopWhen_();
    }
    void askStop() {
        stopToAsk_ = true;
        updateLimit();
        deadline_ = std::min(deadline_, limit_);
    }
    // The interrupt state changed: `lines` are those entered or enabled or disabled (none for a
    // change of the pending or masked lines or of the handler running).
    void interruptStateChanged(uint32_t lines) {
        interruptsUpdated();
        if (stopReads_ == StopReads::InterruptState ||
            (stopReads_ == StopReads::EntriesAndEnables && (lines & stopLines_) != 0)) {
            askStop();
        }
    }
    // Whether an interrupt is to be taken at the next chance, after any change of what says so.
    void interruptsUpdated() {
        takeable_ = !coreDriven_ && !inHandler_ && primask_ == 0 && (pending_ & enabled_) != 0;
        if (takeable_) deadline_ = 0;
    }
    bool hostActionsDue() const { return now_ >= hostNext_; }
    void runHostActions();
    void takeInterrupts() {
        if (takeable_) [[unlikely]] {
            takeDueInterrupts();
            refreshDeadline();
        }
    }
    void takeDueInterrupts();
    uint32_t nvicRead(uint32_t offset) const;
    void nvicWrite(uint32_t offset, uint32_t value);

    Cycles now_ = 0;
    Cycles deadline_ = 0;   // see refreshDeadline
    Cycles limit_ = kNever; // see updateLimit (nothing on the host side yet)
    uint64_t accesses_ = 0;
    bool takeable_ = false; // see interruptsUpdated
    std::vector<Mapping> map_;
    // Blocks by 8 KiB page of the peripheral region, for the ones that cover a whole page.
    static constexpr uint32_t kPageBase = 0x40000000u;
    static constexpr uint32_t kPageSize = 0x2000u;
    static constexpr size_t kPages = 64;
    std::array<Mapping*, kPages> pages_{};
    // The blocks that have had an event ahead since the last rescan, in bus order: the others'
    // next events are kNever, and the event loop looks only at these.
    std::array<Mapping*, kMaxBlocks> timed_{};
    size_t timedCount_ = 0;
    void listTimed(Mapping& m);
    Cycles nextEvent_ = kNever;  // earliest of the blocks' next events
    bool schedulesDirty_ = true; // some block's schedule may have changed: ask them all
    uint64_t fabricChanges_ = 0; // times that happened: blocks may have reached each other
    bool pollSkipping_ = true;
    uint64_t skippedPolls_ = 0;
    uint64_t waitPolls_ = 0;

    std::array<Handler, kIrqLines> handlers_{};
    std::array<uint64_t, kIrqLines> entries_{};
    uint32_t enabled_ = 0;
    uint32_t pending_ = 0;
    uint32_t primask_ = 0;
    bool inHandler_ = false;

    std::vector<std::pair<uint8_t, Subscriber>> subscribers_;

    std::priority_queue<HostAction, std::vector<HostAction>, std::greater<>> hostActions_;
    uint64_t hostOrder_ = 0;
    Cycles hostNext_ = kNever; // time of the first host action
    std::function<void(uint64_t)> accessHook_;
    std::function<void(int, bool, Cycles)> irqHook_;
    Cycles stopAt_ = kNever;
    std::function<bool()> stopWhen_;
    StopReads stopReads_ = StopReads::Anything;
    uint32_t stopLines_ = ~uint32_t{0}; // the lines whose entries and enables it reads
    bool stopToAsk_ = true;             // what the condition reads changed since it was last asked
    std::function<void()> onStop_;
    bool coreDriven_ = false;

    bool mainLoopReached_ = false;
    Cycles mainLoopReachedAt_ = 0;

    KorvanBusOps ops_{};
};

} // namespace vboard
