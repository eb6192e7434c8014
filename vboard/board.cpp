#include "vboard/board.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

namespace vboard {

namespace {
constexpr uint32_t kNvicBase = 0xE000E100u;
constexpr uint32_t kNvicSize = 0x200u;
// Identical reads in a row after which a read counts as a busy-wait.
constexpr unsigned kPollsBeforeSkip = 8;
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
}

void Board::attach(uint32_t base, uint32_t size, Peripheral& block) {
    for (const auto& m : map_) {
        if (base < m.base + m.size && m.base < base + size) throw BusError("register blocks overlap at " + hex(base));
    }
    map_.push_back({base, size, &block, kNever});
    last_ = nullptr;
    schedulesDirty_ = true;
}

Board::Mapping& Board::find(uint32_t address) {
    if (last_ != nullptr && address - last_->base < last_->size) return *last_;
    for (auto& m : map_) {
        if (address - m.base < m.size) {
            last_ = &m;
            return m;
        }
    }
    throw BusError("bus fault: no register block at " + hex(address));
}

uint32_t Board::read32(uint32_t address) {
    step(kRegisterAccessCycles);
    uint32_t value;
    if (address - kNvicBase < kNvicSize) {
        value = nvicRead(address - kNvicBase);
    } else {
        Mapping& m = find(address);
        value = m.block->read(address - m.base, now_);
        accessed(m);
        skipRepeatedPolls(m, address, value);
    }
    takeInterrupts();
    return value;
}

// A read that repeats the previous access exactly (same status register, same value), for the
// kPollsBeforeSkip-th time in a row, is a busy-wait: straight-line code does not read one
// register that often with nothing in between. Nothing can change the value before the next
// peripheral event, host action or stop point, and the loop touches nothing but RAM meanwhile, so
// time jumps to the loop's last poll before that moment: the run is the same, only faster.
void Board::skipRepeatedPolls(const Mapping& m, uint32_t address, uint32_t value) {
    const bool repeated = lastReadAccess_ + 1 == accesses_ && lastReadAddress_ == address && lastReadValue_ == value;
    pollRepeats_ = repeated ? pollRepeats_ + 1 : 0;
    lastReadAccess_ = accesses_;
    lastReadAddress_ = address;
    lastReadValue_ = value;
    if (pollRepeats_ + 1 < kPollsBeforeSkip || !pollSkipping_ || accessHook_ || inHandler_ ||
        !m.block->pollable(address - m.base)) {
        return;
    }
    if ((pending_ & enabled_) != 0 && primask_ == 0) return;
    Cycles horizon = std::min(nextEventTime(), stopAt_);
    if (!hostActions_.empty()) horizon = std::min(horizon, hostActions_.top().at);
    if (horizon == kNever || horizon <= now_ + kRegisterAccessCycles) return;
    const Cycles polls = (horizon - 1 - now_) / kRegisterAccessCycles;
    now_ += polls * kRegisterAccessCycles;
    accesses_ += polls;
    lastReadAccess_ = accesses_;
    skippedPolls_ += polls;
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

void Board::accessPoint(Cycles cost) {
    step(cost);
    takeInterrupts();
}

void Board::delay(Cycles cycles) {
    // The wait is suspended while a handler runs, as a counting loop is.
    Cycles remaining = cycles;
    while (remaining > 0) {
        const Cycles next = std::min(nextEventTime(), hostActions_.empty() ? kNever : hostActions_.top().at);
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

void Board::step(Cycles cost) {
    now_ += cost;
    runEventsUpTo(now_);
    serviceAccessPoint();
    takeInterrupts();
}

void Board::advanceIdle(Cycles t) {
    while (now_ < t) {
        const Cycles next = std::min(nextEventTime(), hostActions_.empty() ? kNever : hostActions_.top().at);
        now_ = std::min(t, std::max(next, now_ + 1));
        runEventsUpTo(now_);
        serviceAccessPoint();
        takeInterrupts();
    }
}

// An access changes the schedule of the block it reaches; anything that may change another
// block's schedule (events, the event fabric, host actions, pins driven from outside) marks all
// schedules dirty instead.
void Board::accessed(Mapping& m) {
    if (schedulesDirty_) return;
    const Cycles before = m.next;
    m.next = m.block->nextEvent();
    if (m.next < nextEvent_) {
        nextEvent_ = m.next;
    } else if (before == nextEvent_ && m.next != before) {
        nextEvent_ = kNever;
        for (const auto& x : map_) nextEvent_ = std::min(nextEvent_, x.next);
    }
}

Cycles Board::nextEventTime() {
    if (schedulesDirty_) {
        nextEvent_ = kNever;
        for (auto& m : map_) {
            m.next = m.block->nextEvent();
            nextEvent_ = std::min(nextEvent_, m.next);
        }
        schedulesDirty_ = false;
    }
    return nextEvent_;
}

void Board::runEventsUpTo(Cycles t) {
    while (nextEventTime() <= t) {
        const Cycles e = nextEvent_;
        for (auto& m : map_) {
            if (m.next <= e) m.block->advanceTo(e);
        }
        schedulesDirty_ = true;
    }
}

void Board::serviceAccessPoint() {
    ++accesses_;
    while (!hostActions_.empty() && hostActions_.top().at <= now_) {
        auto action = hostActions_.top().action;
        hostActions_.pop();
        action();
        schedulesDirty_ = true;
    }
    if (accessHook_) accessHook_(accesses_);
    if (onStop_ && (now_ >= stopAt_ || (stopWhen_ && stopWhen_()))) onStop_();
}

void Board::takeInterrupts() {
    while (!inHandler_ && primask_ == 0) {
        const uint32_t ready = pending_ & enabled_;
        if (ready == 0) return;
        const int line = std::countr_zero(ready);
        pending_ &= ~(1u << line);
        const Handler h = handlers_[static_cast<size_t>(line)];
        if (h == nullptr) throw BusError("interrupt line " + std::to_string(line) + " taken with no handler");
        ++entries_[static_cast<size_t>(line)];
        inHandler_ = true;
        now_ += kExceptionEntryCycles;
        if (irqHook_) irqHook_(line, true, now_);
        try {
            h();
        } catch (...) {
            inHandler_ = false;
            throw;
        }
        if (irqHook_) irqHook_(line, false, now_);
        now_ += kExceptionExitCycles;
        inHandler_ = false;
        runEventsUpTo(now_);
    }
}

void Board::setHandler(int line, Handler handler) { handlers_.at(static_cast<size_t>(line)) = handler; }

void Board::pendIrq(int line) { pending_ |= 1u << line; }

void Board::clearPendingIrq(int line) { pending_ &= ~(1u << line); }

void Board::setPrimask(uint32_t value) {
    primask_ = value & 1u;
    if (primask_ == 0) takeInterrupts();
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
    switch (offset) {
    case 0x000: enabled_ |= value; break;
    case 0x080: enabled_ &= ~value; break;
    case 0x100: pending_ |= value; break;
    case 0x180: pending_ &= ~value; break;
    default: break; // priority registers: one level, writes ignored
    }
}

void Board::subscribe(uint8_t channel, Subscriber subscriber) { subscribers_.emplace_back(channel, std::move(subscriber)); }

void Board::publish(uint8_t channel, Cycles t) {
    for (auto& [ch, s] : subscribers_) {
        if (ch == channel) s(t);
    }
    schedulesDirty_ = true;
}

void Board::at(Cycles when, std::function<void()> action) { hostActions_.push({when, hostOrder_++, std::move(action)}); }

void Board::setStopPoint(Cycles stopAt, std::function<bool()> stopWhen, std::function<void()> onStop) {
    stopAt_ = stopAt;
    stopWhen_ = std::move(stopWhen);
    onStop_ = std::move(onStop);
}

void Board::clearStopPoint() {
    stopAt_ = kNever;
    stopWhen_ = nullptr;
    onStop_ = nullptr;
}

} // namespace vboard
