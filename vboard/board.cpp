#include "vboard/board.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <string>

namespace vboard {

namespace {
constexpr uint32_t kNvicBase = 0xE000E100u;
// Enable, pending and (one priority level: read as zero, writes ignored) priority registers.
constexpr uint32_t kNvicSize = 0x400u;
constexpr uint32_t kNvicClearEnableOffset = 0x080u;
constexpr uint32_t kNvicClearPendingOffset = 0x180u;
// Cycles of exception entry (stacking, vector fetch) and exit (unstacking).
constexpr Cycles kExceptionEntryCycles = 15;
constexpr Cycles kExceptionExitCycles = 10;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}
} // namespace

Board::Board() {
    ops_.context = this;
    ops_.read32 = [](void* c, uint32_t a) { return static_cast<Board*>(c)->read32(a); };
    ops_.write32 = [](void* c, uint32_t a, uint32_t v) { static_cast<Board*>(c)->write32(a, v); };
    ops_.delayCycles = [](void* c, uint32_t n) { static_cast<Board*>(c)->delay(n); };
    ops_.getPrimask = [](void* c) { return static_cast<Board*>(c)->primask(); };
    ops_.setPrimask = [](void* c, uint32_t v) { static_cast<Board*>(c)->setPrimask(v); };
    ops_.accessPoint = [](void* c, uint32_t n) { static_cast<Board*>(c)->accessPoint(n); };
    ops_.mainLoopReached = [](void* c) { static_cast<Board*>(c)->markMainLoopReached(); };
    ops_.waitWhile = [](void* c, uint32_t a, uint32_t mask, uint32_t expected) {
        return static_cast<Board*>(c)->waitWhile(a, mask, expected);
    };
}

void Board::attach(uint32_t base, uint32_t size, Peripheral& block) {
    for (const auto& m : map_) {
        if (base < m.base + m.size && m.base < base + size) throw BusError("register blocks overlap at " + hex(base));
    }
    if (map_.size() == kMaxBlocks) throw BusError("no room on the bus for a block at " + hex(base));
    if (map_.size() == map_.capacity()) map_.reserve(kMaxBlocks); // the timed list points into it
    map_.push_back({base, size, &block, kNever, false, !block.readsKeepSchedule()});
    // The page table: the blocks that cover a whole page of the peripheral region.
    pages_.fill(nullptr);
    for (auto& m : map_) {
        for (size_t i = 0; i < kPages; ++i) {
            const uint64_t page = kPageBase + uint64_t{kPageSize} * i;
            if (m.base <= page && page + kPageSize <= uint64_t{m.base} + m.size) pages_[i] = &m;
        }
    }
    markDirty();
}

Board::Mapping* Board::searchBlock(uint32_t address) {
    for (auto& m : map_) {
        if (address - m.base < m.size) return &m;
    }
    return nullptr;
}

void Board::noBlock(uint32_t address) { throw BusError("bus fault: no register block at " + hex(address)); }

uint32_t Board::read32(uint32_t address) {
    step(kRegisterAccessCycles);
    uint32_t value;
    if (address - kNvicBase < kNvicSize) {
        value = nvicRead(address - kNvicBase);
    } else {
        Mapping& m = find(address);
        value = m.block->read(address - m.base, now_);
        readFrom(m);
    }
    takeInterrupts();
    return value;
}

// The firmware's busy-wait: the polls of `while ((read32(address) & mask) == expected) {}`, each
// an access point, at the same times. A poll that reads the value waited on may be followed by
// the board's jump over the polls that cannot read anything new (busyWait, counted as skipped).
// Most waits end at their first poll: it comes first, in line.
uint32_t Board::waitWhile(uint32_t address, uint32_t mask, uint32_t expected) {
    if (address - kNvicBase < kNvicSize) [[unlikely]]
        return pollUntilChanged(address, mask, expected);
    ++waitPolls_;
    step(kRegisterAccessCycles);
    Mapping& m = find(address);
    const uint32_t value = m.block->read(address - m.base, now_);
    readFrom(m);
    if ((value & mask) == expected) [[unlikely]]
        return keepWaiting(m, address, mask, expected, value);
    takeInterrupts();
    return value;
}

// The rest of a wait whose first poll read the value waited on.
uint32_t Board::keepWaiting(Mapping& m, uint32_t address, uint32_t mask, uint32_t expected, uint32_t value) {
    value = busyWait(m, address, value, mask, expected);
    takeInterrupts();
    if ((value & mask) != expected) return value;
    return pollUntilChanged(address, mask, expected);
}

uint32_t Board::pollUntilChanged(uint32_t address, uint32_t mask, uint32_t expected) {
    uint32_t value;
    do {
        ++waitPolls_;
        step(kRegisterAccessCycles);
        if (address - kNvicBase < kNvicSize) {
            value = nvicRead(address - kNvicBase);
        } else {
            Mapping& m = find(address);
            value = m.block->read(address - m.base, now_);
            readFrom(m);
            if ((value & mask) == expected) value = busyWait(m, address, value, mask, expected);
        }
        takeInterrupts();
    } while ((value & mask) == expected);
    return value;
}

bool Board::mayJumpPolls() const {
    if (!pollSkipping_ || accessHook_ || inHandler_) return false;
    return (pending_ & enabled_) == 0 || primask_ != 0;
}

// A busy-wait on a status register. The loop touches nothing but RAM between its polls, and the
// value can change only through an event: until the next peripheral event, host action or stop
// point, time jumps to the loop's last poll before it. When the block names a moment at which
// the bits waited on may change (Peripheral::pollableUntil), the board also makes the polls after
// events itself, access point and all (events, host actions, stop point, interrupts, whose handlers
// return into the loop): it reads the register again at the first poll after that moment or
// after something else reached the block, asks the block for its next such moment, and hands
// the value back when the loop no longer waits on it. With no such moment the firmware's next
// poll reaches the event. The wait also goes back to the firmware when the board may no longer
// jump (an access hook set at a stop point, a pending interrupt that cannot be taken). Polls
// made by the board count as skipped: the firmware did not make them.
uint32_t Board::busyWait(Mapping& m, uint32_t address, uint32_t value, uint32_t mask, uint32_t expected) {
    const uint32_t offset = address - m.base;
    if (!m.block->pollable(offset)) return value;
    Cycles until = m.block->pollableUntil(offset, mask);
    while (mayJumpPolls()) {
        Cycles horizon = std::min(nextEventTime(), std::min(stopAt_, hostNext_));
        if (horizon == kNever) break;
        if (horizon == m.next && until != kNever && runOwnEvents(m, horizon, until)) {
            horizon = std::min(nextEvent_, std::min(stopAt_, hostNext_));
        }
        if (horizon > now_ + kRegisterAccessCycles) {
            const Cycles polls = (horizon - 1 - now_) / kRegisterAccessCycles;
            now_ += polls * kRegisterAccessCycles;
            accesses_ += polls;
            skippedPolls_ += polls;
            waitPolls_ += polls;
        }
        if (until == kNever) break;
        // Once that moment has passed, the next poll reads the register again.
        const bool due = now_ >= until;
        const uint64_t accessesBefore = accesses_;
        const uint64_t fabricBefore = fabricChanges_;
        eventStep(kRegisterAccessCycles);
        ++skippedPolls_;
        ++waitPolls_;
        // Before `until` the block's own events leave the value as it is: unless something else
        // reached the block (an access by a handler or the host, the event fabric), there is
        // nothing to read (a poll still before `until` was not due before its step either).
        if (now_ < until && accesses_ == accessesBefore + 1 && fabricChanges_ == fabricBefore) continue;
        const uint32_t v = m.block->read(offset, now_);
        readFrom(m);
        // A value the loop no longer waits on ends the wait, as does an interrupt to be taken
        // after a change (its handler may reach the block before the next poll); a new value that
        // it still waits on goes on from this poll.
        if (v != value) {
            if ((v & mask) != expected || takeable_) return v;
            value = v;
            until = m.block->pollableUntil(offset, mask);
        } else if (due) {
            until = m.block->pollableUntil(offset, mask);
        }
        takeInterrupts();
    }
    return value;
}

// The polled block's next event is the wait's next. When its events before some later moment
// reach nothing outside it, and nothing else is due before that moment (another block's event,
// the host side) nor is the value waited on, they run here, each at its own time, in the order
// the event loop would run them: nothing else comes between. True when any ran.
bool Board::runOwnEvents(Mapping& m, Cycles horizon, Cycles until) {
    const Cycles own = std::min(m.block->keepsToItselfUntil(), until);
    if (own <= horizon) return false;
    Cycles others = kNever;
    for (size_t i = 0; i < timedCount_; ++i) {
        if (timed_[i] != &m) others = std::min(others, timed_[i]->next);
    }
    const Cycles end = std::min({own, others, limit_, stopAt_, hostNext_});
    if (end <= horizon) return false;
    m.block->advanceTo(end - 1);
    m.next = m.block->nextEvent();
    nextEvent_ = std::min(m.next, others);
#ifndef NDEBUG
    checkSchedule();
#endif
    return true;
}

void Board::write32(uint32_t address, uint32_t value) {
    step(kRegisterAccessCycles);
    if (address - kNvicBase < kNvicSize) {
        nvicWrite(address - kNvicBase, value);
    } else {
        Mapping& m = find(address);
        m.block->write(address - m.base, value, now_);
        accessed(m);
    }
    takeInterrupts();
}

// An access point at or past the deadline: events, host side, interrupts.
void Board::slowStep() {
    runEventsUpTo(now_);
    serviceAccessPoint();
    takeInterrupts();
}

void Board::accessPoint(Cycles cost) {
    step(cost);
    takeInterrupts();
}

void Board::delay(Cycles cycles) {
    // The wait is suspended while a handler runs, as a counting loop is.
    Cycles remaining = cycles;
    while (remaining > 0) {
        const Cycles next = std::min(nextEventTime(), hostNext_);
        Cycles chunk = remaining;
        if (next > now_ && next - now_ < chunk) chunk = next - now_;
        if (stopAt_ > now_ && stopAt_ - now_ < chunk) chunk = stopAt_ - now_;
        if (chunk == 0) chunk = 1;
        remaining -= chunk;
        now_ += chunk;
        runEventsUpTo(now_);
        serviceAccessPoint();
        takeInterrupts();
    }
}

void Board::advanceIdle(Cycles t) {
    while (now_ < t) {
        const Cycles next = std::min(nextEventTime(), hostNext_);
        now_ = std::min(t, std::max(next, now_ + 1));
        runEventsUpTo(now_);
        serviceAccessPoint();
        takeInterrupts();
    }
}

// An access changes the schedule of the block it reaches (accessed, in board.h); anything that
// may change another block's schedule (the event fabric, host actions, pins driven from outside)
// marks all schedules dirty instead, and the next look at the schedule asks every block again.
// The board keeps each block's next event and the earliest of them.
void Board::rescheduled(Mapping& m, Cycles next) {
    const Cycles old = m.next;
    m.next = next;
    if (!m.listed) listTimed(m);
    if (next < nextEvent_) {
        nextEvent_ = next;
        if (next < deadline_) deadline_ = next;
    } else if (old == nextEvent_) {
        earliestOfCached();
        refreshDeadline();
    }
}

// A block with an event ahead joins the list in its place in bus order.
void Board::listTimed(Mapping& m) {
    m.listed = true;
    size_t i = timedCount_++;
    for (; i > 0 && timed_[i - 1] > &m; --i) timed_[i] = timed_[i - 1];
    timed_[i] = &m;
}

void Board::earliestOfCached() {
    Cycles e = kNever;
    for (size_t i = 0; i < timedCount_; ++i) e = std::min(e, timed_[i]->next);
    nextEvent_ = e;
}

void Board::rescanSchedules() {
    schedulesDirty_ = false;
    timedCount_ = 0;
    for (auto& m : map_) {
        m.next = m.block->nextEvent();
        m.listed = m.next != kNever;
        if (m.listed) timed_[timedCount_++] = &m;
    }
    earliestOfCached();
}

// Every block whose next event is due at the earliest event time processes it, in bus order,
// and says when its next one is, unless one of them reached another block through the event
// fabric (or anything else marked the schedules dirty): then every block is asked.
inline void Board::runDueEvents(Cycles t) {
    for (;;) {
        if (schedulesDirty_) rescanSchedules();
        const Cycles e = nextEvent_;
        if (e > t) break;
        Cycles earliest = kNever;
        for (size_t i = 0; i < timedCount_; ++i) {
            Mapping& m = *timed_[i];
            if (m.next == e) {
                m.block->advanceTo(e);
                if (!schedulesDirty_) m.next = m.block->nextEvent();
            }
            earliest = std::min(earliest, m.next);
        }
        nextEvent_ = earliest;
    }
    // The deadline stays where it was: events only move the next one later, and a rescan follows
    // a change that set the deadline to now. The next access point that reaches it refreshes it.
#ifndef NDEBUG
    checkSchedule();
#endif
}

#ifndef NDEBUG
// The bookkeeping against a full scan: the earliest event, the timed list, and a deadline that
// is never later than what it stands for.
void Board::checkSchedule() const {
    if (schedulesDirty_) return;
    Cycles e = kNever;
    for (const auto& m : map_) {
        assert(m.listed || m.next == kNever);
        e = std::min(e, m.next);
    }
    assert(e == nextEvent_);
    assert(deadline_ <= std::min(nextEvent_, hostNext_));
    assert(!onStop_ || deadline_ <= stopAt_);
    assert(!accessHook_ || deadline_ == 0);
    assert(!takeable_ || deadline_ == 0);
    assert(limit_ <= hostLimit());
}
#endif

void Board::runHostActions() {
    while (!hostActions_.empty() && hostActions_.top().at <= now_) {
        auto action = hostActions_.top().action;
        hostActions_.pop();
        hostNext_ = hostActions_.empty() ? kNever : hostActions_.top().at;
        updateLimit();
        action();
        markDirty();
    }
}

void Board::syncTo(Cycles t) {
    if (t > now_) now_ = t;
    runEventsUpTo(now_);
    if (hostActionsDue()) runHostActions();
    if (onStop_ && (now_ >= stopAt_ || stopConditionHolds())) onStop_();
    refreshDeadline();
}

bool Board::coreRead(Cycles t, uint32_t address, unsigned bytes, uint32_t& value) {
    if (!coreAccessPoint(t, address, bytes)) return false;
    if (address - kNvicBase < kNvicSize) {
        value = nvicRead(address - kNvicBase);
        return true;
    }
    Mapping* m = findBlock(address);
    if (m == nullptr) return false;
    value = m->block->read(address - m->base, now_);
    readFrom(*m);
    return true;
}

bool Board::coreWrite(Cycles t, uint32_t address, unsigned bytes, uint32_t value) {
    if (!coreAccessPoint(t, address, bytes)) return false;
    if (address - kNvicBase < kNvicSize) {
        nvicWrite(address - kNvicBase, value);
        return true;
    }
    Mapping* m = findBlock(address);
    if (m == nullptr) return false;
    m->block->write(address - m->base, value, now_);
    accessed(*m);
    return true;
}

bool Board::coreWritable(uint32_t address, unsigned bytes) {
    if (bytes != 4 || (address & 3u) != 0) return false;
    if (address - kNvicBase < kNvicSize) return true;
    const Mapping* m = findBlock(address);
    return m != nullptr && m->block->answersAt(address - m->base);
}

bool Board::corePollable(uint32_t address) {
    if (!pollSkipping_ || accessHook_) return false;
    Mapping* m = findBlock(address);
    return m != nullptr && m->block->pollable(address - m->base);
}

void Board::coreAcknowledge(int line) {
    pending_ &= ~(1u << line);
    ++entries_[static_cast<size_t>(line)];
    interruptStateChanged(1u << line);
}

void Board::coreHandlerEvent(int line, bool entering, Cycles t) {
    const bool changed = inHandler_ != entering;
    inHandler_ = entering;
    if (changed) interruptStateChanged(0);
    if (irqHook_) irqHook_(line, entering, t);
}

void Board::takeDueInterrupts() {
    if (coreDriven_) return; // the core takes them
    while (!inHandler_ && primask_ == 0) {
        const uint32_t ready = pending_ & enabled_;
        if (ready == 0) return;
        const int line = std::countr_zero(ready);
        pending_ &= ~(1u << line);
        const Handler h = handlers_[static_cast<size_t>(line)];
        if (h == nullptr) throw BusError("interrupt line " + std::to_string(line) + " taken with no handler");
        ++entries_[static_cast<size_t>(line)];
        inHandler_ = true;
        interruptStateChanged(1u << line);
        now_ += kExceptionEntryCycles;
        if (irqHook_) irqHook_(line, true, now_);
        try {
            h();
        } catch (...) {
            inHandler_ = false;
            interruptStateChanged(0);
            throw;
        }
        if (irqHook_) irqHook_(line, false, now_);
        now_ += kExceptionExitCycles;
        inHandler_ = false;
        interruptStateChanged(0);
        runEventsUpTo(now_);
    }
}

void Board::setHandler(int line, Handler handler) { handlers_.at(static_cast<size_t>(line)) = handler; }

void Board::pendIrq(int line) {
    const uint32_t bit = 1u << line;
    if ((pending_ & bit) != 0) return;
    pending_ |= bit;
    interruptStateChanged(0);
}

void Board::clearPendingIrq(int line) {
    const uint32_t bit = 1u << line;
    if ((pending_ & bit) == 0) return;
    pending_ &= ~bit;
    interruptStateChanged(0);
}

void Board::setPrimask(uint32_t value) {
    value &= 1u;
    if (value == primask_) return;
    primask_ = value;
    interruptStateChanged(0);
    takeInterrupts();
}

uint32_t Board::nvicRead(uint32_t offset) const {
    switch (offset) {
    case 0x000:
    case 0x080: return enabled_;
    case 0x100:
    case 0x180: return pending_;
    default: return 0;
    }
}

void Board::nvicWrite(uint32_t offset, uint32_t value) {
    const uint32_t enabled = enabled_, pending = pending_;
    switch (offset) {
    case 0x000: enabled_ |= value; break;
    case kNvicClearEnableOffset: enabled_ &= ~value; break;
    case 0x100: pending_ |= value; break;
    case kNvicClearPendingOffset: pending_ &= ~value; break;
    default: return; // priority registers: one level, writes ignored
    }
    if (enabled_ != enabled) {
        interruptStateChanged(enabled_ ^ enabled);
    } else if (pending_ != pending) {
        interruptStateChanged(0);
    }
}

void Board::systemReset() {
    nvicWrite(kNvicClearEnableOffset, ~0u);
    nvicWrite(kNvicClearPendingOffset, ~0u);
    mainLoopReached_ = false;
}

void Board::subscribe(uint8_t channel, Subscriber subscriber) {
    subscribers_.emplace_back(channel, std::move(subscriber));
}

void Board::publish(uint8_t channel, Cycles t) {
    for (auto& [ch, s] : subscribers_) {
        if (ch == channel) s(t);
    }
    markDirty();
}

void Board::at(Cycles when, std::function<void()> action) {
    hostActions_.push({when, hostOrder_++, std::move(action)});
    hostNext_ = hostActions_.top().at;
    limit_ = std::min(limit_, hostNext_);
    deadline_ = std::min(deadline_, hostNext_);
}

void Board::setStopPoint(Cycles stopAt, std::function<bool()> stopWhen, std::function<void()> onStop) {
    stopAt_ = stopAt;
    stopWhen_ = std::move(stopWhen);
    onStop_ = std::move(onStop);
    askStop();
}

void Board::clearStopPoint() {
    stopAt_ = kNever;
    stopWhen_ = nullptr;
    onStop_ = nullptr;
    hostSideChanged();
}

} // namespace vboard
