/*
 * Models a counter with compare outputs without an event per count. While it runs, the count
 * follows from virtual time: thaw fixes a start time and tick length, tickAt gives the tick,
 * phaseOfTick its place in the period. freeze stores that place before the clock, mode or load
 * changes. buildPoints lists the phases at which something must happen, schedule puts the next in
 * next_, and advanceTo fires them: waiting compare values first, then output levels, the interrupt
 * and published events. The raw zero and load flags come from elapsed ticks, counted when they are
 * needed.
 */
#include "vboard/timer.h"

#include "hal/regs/timer_regs.h"
#include "vboard/board.h"
#include "vboard/clock.h"

#include <array>
#include <bit>
#include <utility>

namespace vboard {

namespace r = regs::timer;

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero: floorDiv(-3, 4) is -1,
// not 0. crossings needs this for ticks before the first match.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

uint32_t action(uint32_t act, uint32_t shift) { return (act >> shift) & r::kActFieldMask; }

} // namespace

Timer::Timer(Board& board, std::string name, Kind kind, int irqLine)
    : board_(board), name_(std::move(name)), kind_(kind), units_(kind == Kind::A ? r::kUnits : r::kUnitsG),
      irqLine_(irqLine), outputs_{Net(name_ + ".CC0"), Net(name_ + ".CC1"), Net(name_ + ".CC2"),
                                  Net(name_ + ".CC3"), Net(name_ + ".CC4"), Net(name_ + ".CC5")} {
    // Starting from floating, the first drive touches a net only when the unit has a real level to
    // show.
    driven_.fill(Level::Floating);
}

// ---------------------------------------------------------------- counting

bool Timer::canCount() const {
    // A load of zero keeps the counter stopped, so period_ is not zero when a running timer
    // divides by it.
    return powered_ && (ctrCtl_ & r::kCtrEnable) && (clkEn_ & r::kClkEnable) && (clkSel_ & r::kClkSelMask) &&
           effectiveLoad() > 0;
}

Timer::Mode Timer::mode() const {
    switch (ctrCtl_ & r::kCtrModeMask) {
    case r::kCtrModeUpDown: return Mode::UpDown;
    case r::kCtrModeUp: return Mode::Up;
    default: return Mode::Down; // the reserved code counts down too
    }
}

// Up-down mode visits each end once per period: a load of 3 counts 0 1 2 3 2 1, which is 6 ticks.
// The other modes run from one end to the other and jump back, which is 4 ticks.
uint32_t Timer::periodTicks() const {
    const uint32_t l = effectiveLoad();
    if (l == 0) return 0;
    return mode() == Mode::UpDown ? 2 * l : l + 1;
}

// Whole ticks since t0_, rounded down. The difference is unsigned, so t must not lie before t0_.
int64_t Timer::tickAt(Cycles t) const {
    if (num_ == 1) return static_cast<int64_t>(t - t0_); // den_ is 1 too
    return static_cast<int64_t>((t - t0_) * den_ / num_);
}

// Rounds up, so that tickAt gives k at the returned cycle. With num_ 3 and den_ 2, tick 3 is due
// at 4.5 cycles and placed at 5, where tickAt gives 10 / 3 = 3; at cycle 4 it still gives 2.
Cycles Timer::timeOfTick(int64_t k) const {
    if (den_ == 1) return t0_ + static_cast<uint64_t>(k) * num_;
    return t0_ + (static_cast<uint64_t>(k) * num_ + den_ - 1) / den_;
}

uint32_t Timer::phaseOfTick(int64_t k) const {
    const int64_t p = static_cast<int64_t>(period_);
    // position may already have moved kp_ to the next period, so the difference can be negative.
    // With a period of 4, kp_ 4 and k 3, the remainder is -1 and adding the period gives phase 3.
    return static_cast<uint32_t>(((k - kp_) % p + p) % p);
}

uint32_t Timer::phaseNow(Cycles now) const { return running_ ? phaseOfTick(tickAt(now)) : heldPhase_; }

// Phase 0 is the load value in down mode and 0 in the others. In up-down mode with a load of 10,
// phase 14 is value 6 on the way down.
uint32_t Timer::valueAtPhase(uint32_t p) const {
    const uint32_t l = effectiveLoad();
    switch (mode()) {
    case Mode::UpDown: return p <= l ? p : 2 * l - p;
    case Mode::Up: return p;
    case Mode::Down: return p <= l ? l - p : 0;
    }
    return 0;
}

bool Timer::downAtPhase(uint32_t p) const {
    switch (mode()) {
    // The top already counts as down. This agrees with phaseFor, which gives the load value the
    // same phase in either direction.
    case Mode::UpDown: return p >= effectiveLoad();
    case Mode::Up: return false;
    case Mode::Down: return true;
    }
    return false;
}

// The inverse of valueAtPhase for the present mode and load. In up-down mode with a load of 8,
// value 6 going down is phase 10; with a load of 4 the value is cut to 4, which is phase 4. Value
// 0 is phase 0 in either direction, because 2 * l lies outside the period.
uint32_t Timer::phaseFor(uint32_t value, bool down) const {
    const uint32_t l = effectiveLoad();
    if (l == 0) return 0;
    // A counter above a new, smaller load continues from the load value, counting down.
    if (value > l) {
        value = l;
        down = true;
    }
    switch (mode()) {
    case Mode::UpDown: return down ? (value == 0 ? 0 : 2 * l - value) : value;
    case Mode::Up: return value;
    case Mode::Down: return l - value;
    }
    return 0;
}

// A down period begins at the load value and reaches zero at its last phase, so the zero and load
// phases swap in that mode.
uint32_t Timer::zeroPhase() const { return mode() == Mode::Down ? effectiveLoad() : 0; }

uint32_t Timer::loadPhase() const { return mode() == Mode::Down ? 0 : effectiveLoad(); }

// Counts the ticks after `from`, up to and including `to`, that fall on the phase; leaving out
// `from` lets successive calls join without counting an event twice. With kp_ 0, a period of 4 and
// phase 3, going from tick 0 to 7 gives 1 - (-1) = 2, for ticks 3 and 7.
uint64_t Timer::crossings(int64_t from, int64_t to, uint32_t phase) const {
    const int64_t p = static_cast<int64_t>(period_);
    const int64_t base = kp_ + static_cast<int64_t>(phase);
    return static_cast<uint64_t>(floorDiv(to - base, p) - floorDiv(from - base, p));
}

// Catches up to tick k in one step, however many periods have passed. countedTick_ marks how far
// the counts and flags reach.
void Timer::countEvents(int64_t k) {
    if (!running_ || k <= countedTick_) return;
    const uint64_t zeros = crossings(countedTick_, k, zeroPhase());
    const uint64_t loads = crossings(countedTick_, k, loadPhase());
    zeroCount_ += zeros;
    loadCount_ += loads;
    if (zeros != 0) ris_ |= r::kEventZero;
    if (loads != 0) ris_ |= r::kEventLoad;
    countedTick_ = k;
}

// Adds the events since countedTick_ without storing them, so asking leaves ris_ and the stored
// count as they are.
uint64_t Timer::zeroEvents(Cycles now) const {
    if (!running_) return zeroCount_;
    const int64_t k = tickAt(now);
    return zeroCount_ + (k > countedTick_ ? crossings(countedTick_, k, zeroPhase()) : 0);
}

uint64_t Timer::loadEvents(Cycles now) const {
    if (!running_) return loadCount_;
    const int64_t k = tickAt(now);
    return loadCount_ + (k > countedTick_ ? crossings(countedTick_, k, loadPhase()) : 0);
}

uint32_t Timer::counter(Cycles now) const { return valueAtPhase(phaseNow(now)); }

void Timer::freeze(Cycles now) {
    if (!running_) return;
    const int64_t k = tickAt(now);
    // Must come before running_ is cleared, because countEvents does nothing for a stopped timer.
    // Only the whole tick is kept: thaw numbers ticks afresh, so a part of a tick already elapsed
    // is dropped.
    countEvents(k);
    heldPhase_ = phaseOfTick(k);
    running_ = false;
    next_ = kNever;
}

void Timer::thaw(Cycles now) {
    if (running_) return;
    if (!canCount()) {
        next_ = kNever;
        return;
    }
    // Cycles per counter tick: the source's period times the divider and the prescaler.
    const ClockPeriod clock = functionalClockPeriod(clkSel_, clkDiv_);
    num_ = clock.num * (cps_ + 1);
    den_ = clock.den;
    period_ = periodTicks();
    heldPhase_ %= period_;
    t0_ = now;
    // Tick 0 is the present moment and must have the held phase, so the period is taken to have
    // begun that many ticks earlier: a held phase of 5 gives kp_ -5. An event on tick 0 itself is
    // neither counted nor fired.
    kp_ = -static_cast<int64_t>(heldPhase_);
    countedTick_ = 0;
    running_ = true;
    buildPoints();
    // Needs the new points and period_, and running_ already set; otherwise schedule would leave
    // next_ at kNever.
    position(0);
}

// ---------------------------------------------------------------- scheduling

int Timer::constantLevel(int unit) const {
    // The result is 1 or 0 when the actions that can occur all give that one level, and -1 when
    // the output may keep changing. In up-down mode a compare equal to the load has no up match,
    // so high at zero with low on the up match stays high throughout.
    const uint32_t act = ccAct_[static_cast<size_t>(unit)];
    const uint32_t c = cc_[static_cast<size_t>(unit)];
    const uint32_t l = effectiveLoad();
    const Mode m = mode();
    // At the ends of an up-down period only one direction matches, 0 going up and the load value
    // going down, so a compare value does not act twice on one tick. A value above the load does
    // not match at all.
    const bool upMatch = (m == Mode::UpDown && c < l) || (m == Mode::Up && c <= l);
    const bool downMatch = (m == Mode::UpDown && c > 0 && c <= l) || (m == Mode::Down && c <= l);
    int level = -2; // no action seen yet
    auto see = [&level](uint32_t a) {
        if (a == r::kActNone) return true;
        if (a == r::kActToggle) return false;
        const int x = a == r::kActHigh ? 1 : 0;
        if (level == -2) level = x;
        return level == x;
    };
    if (!see(action(act, r::kActZeroShift)) || !see(action(act, r::kActLoadShift))) return -1;
    if (upMatch && !see(action(act, r::kActCmpUpShift))) return -1;
    if (downMatch && !see(action(act, r::kActCmpDownShift))) return -1;
    if (level == -2) return level_[static_cast<size_t>(unit)] ? 1 : 0; // nothing ever changes it
    return level;
}

void Timer::buildPoints() {
    // Room for the zero and load points and for one up and one down match per unit, the most that
    // can be added below.
    std::array<Point, 2 + 2 * kMaxUnits> raw{};
    int n = 0;
    const uint32_t l = effectiveLoad();
    const Mode m = mode();
    // Zero and load become points only if an interrupt, a published event, a waiting compare value
    // or an output action needs them. Otherwise they cost no event, and countEvents still finds
    // their flags.
    bool zero = (imask_ & r::kEventZero) != 0;
    bool load = (imask_ & r::kEventLoad) != 0;
    for (size_t rt = 0; rt < evMask_.size(); ++rt) {
        if (pub_[rt] == 0) continue;
        zero = zero || (evMask_[rt] & r::kEventZero);
        load = load || (evMask_[rt] & r::kEventLoad);
    }
    for (int u = 0; u < units_; ++u) {
        const size_t i = static_cast<size_t>(u);
        const uint8_t bit = static_cast<uint8_t>(1u << u);
        if (shadowPending_ & bit) {
            const uint32_t method = ccCtl_[i] & r::kCcUpdateMask;
            zero = zero || method == r::kCcUpdateZero;
            load = load || method == r::kCcUpdateLoad;
        }
        constant_[i] = static_cast<int8_t>(constantLevel(u));
        const uint32_t act = ccAct_[i];
        if (act == 0) continue;
        // An output that has not yet reached its constant level keeps its points until an action
        // brings it there; fire then asks for a rebuild, which drops them here.
        if (constant_[i] >= 0 && (constant_[i] == 1) == level_[i]) continue; // holds its level
        zero = zero || action(act, r::kActZeroShift) != r::kActNone;
        load = load || action(act, r::kActLoadShift) != r::kActNone;
        const uint32_t c = cc_[i];
        if (action(act, r::kActCmpUpShift) != r::kActNone) {
            if (m == Mode::UpDown && c < l) raw[static_cast<size_t>(n++)] = {c, 0, bit, 0};
            if (m == Mode::Up && c <= l) raw[static_cast<size_t>(n++)] = {c, 0, bit, 0};
        }
        if (action(act, r::kActCmpDownShift) != r::kActNone) {
            // With a load of 10, a compare of 4 is met going down at phase 16.
            if (m == Mode::UpDown && c > 0 && c <= l) raw[static_cast<size_t>(n++)] = {2 * l - c, 0, 0, bit};
            if (m == Mode::Down && c <= l) raw[static_cast<size_t>(n++)] = {l - c, 0, 0, bit};
        }
    }
    if (zero) raw[static_cast<size_t>(n++)] = {zeroPhase(), static_cast<uint8_t>(r::kEventZero), 0, 0};
    if (load) raw[static_cast<size_t>(n++)] = {loadPhase(), static_cast<uint8_t>(r::kEventLoad), 0, 0};

    // Sort by phase and merge the points that coincide.
    for (int a = 1; a < n; ++a) {
        const Point p = raw[static_cast<size_t>(a)];
        int b = a - 1;
        while (b >= 0 && raw[static_cast<size_t>(b)].phase > p.phase) {
            raw[static_cast<size_t>(b + 1)] = raw[static_cast<size_t>(b)];
            --b;
        }
        raw[static_cast<size_t>(b + 1)] = p;
    }
    nPoints_ = 0;
    for (int a = 0; a < n; ++a) {
        const Point& p = raw[static_cast<size_t>(a)];
        // Each phase must be a single point: after a rebuild, position passes over everything at
        // the phase just fired, so a second entry there would be lost.
        if (nPoints_ > 0 && points_[static_cast<size_t>(nPoints_ - 1)].phase == p.phase) {
            Point& q = points_[static_cast<size_t>(nPoints_ - 1)];
            q.events |= p.events;
            q.upMask |= p.upMask;
            q.downMask |= p.downMask;
        } else {
            points_[static_cast<size_t>(nPoints_++)] = p;
        }
    }
    // The units that act at each point, so that an event looks at those alone.
    for (int a = 0; a < nPoints_; ++a) {
        Point& q = points_[static_cast<size_t>(a)];
        q.acting = 0;
        for (int u = 0; u < units_; ++u) {
            const uint32_t act = ccAct_[static_cast<size_t>(u)];
            const uint8_t bit = static_cast<uint8_t>(1u << u);
            const bool acts = ((q.events & r::kEventZero) && action(act, r::kActZeroShift) != r::kActNone) ||
                              ((q.events & r::kEventLoad) && action(act, r::kActLoadShift) != r::kActNone) ||
                              ((q.upMask & bit) && action(act, r::kActCmpUpShift) != r::kActNone) ||
                              ((q.downMask & bit) && action(act, r::kActCmpDownShift) != r::kActNone);
            if (acts) q.acting |= bit;
        }
    }
}

// Picks the first point strictly after tick k. One at k counts as passed, so advanceTo can call
// this after firing without firing it again. With a period of 10 and points at 2 and 7, phase 7
// leads to point 2 with kp_ ten higher.
void Timer::position(int64_t k) {
    const uint32_t p = phaseOfTick(k);
    kp_ = k - static_cast<int64_t>(p);
    int i = 0;
    while (i < nPoints_ && points_[static_cast<size_t>(i)].phase <= p) ++i;
    if (i == nPoints_) {
        i = 0;
        kp_ += static_cast<int64_t>(period_);
    }
    nextPoint_ = i;
    schedule();
}

void Timer::schedule() {
    next_ = (running_ && nPoints_ > 0) ? timeOfTick(kp_ + points_[static_cast<size_t>(nextPoint_)].phase) : kNever;
}

// t0_ and the tick numbering stay, so the running count is not disturbed by the change.
void Timer::rebuild(Cycles now) {
    buildPoints();
    if (running_) {
        position(tickAt(now));
    } else {
        next_ = kNever;
    }
}

void Timer::advanceTo(Cycles now) {
    while (next_ <= now) {
        const Cycles t = next_;
        const Point p = points_[static_cast<size_t>(nextPoint_)];
        // Taken before the wrap below moves kp_, because position has to continue from the tick
        // just fired.
        const int64_t k = kp_ + static_cast<int64_t>(p.phase);
        if (++nextPoint_ == nPoints_) {
            nextPoint_ = 0;
            kp_ += static_cast<int64_t>(period_);
        }
        fire(p, t);
        // fire and applyShadow only set the flag, so one rebuild serves all units that changed at
        // this point.
        if (rebuildAfterFire_) {
            rebuildAfterFire_ = false;
            buildPoints();
            position(k);
        } else {
            schedule();
        }
    }
}

void Timer::applyShadow(uint32_t method) {
    for (int u = 0; u < units_; ++u) {
        const size_t i = static_cast<size_t>(u);
        const uint8_t bit = static_cast<uint8_t>(1u << u);
        if ((shadowPending_ & bit) && (ccCtl_[i] & r::kCcUpdateMask) == method) {
            // The point being fired keeps the matches found with the old value; the new one takes
            // part from the next tick on.
            cc_[i] = ccShadow_[i];
            shadowPending_ = static_cast<uint8_t>(shadowPending_ & ~bit);
            rebuildAfterFire_ = true;
        }
    }
}

void Timer::fire(const Point& point, Cycles t) {
    if (shadowPending_ != 0) {
        if (point.events & r::kEventZero) applyShadow(r::kCcUpdateZero);
        if (point.events & r::kEventLoad) applyShadow(r::kCcUpdateLoad);
    }
    // Only the units that act at the point (a write of an action rebuilds the points).
    for (uint32_t units = point.acting; units != 0; units &= units - 1) {
        // The lowest set bit names the unit and the loop step clears it: a mask of 0b101 handles
        // units 0 and 2.
        const int u = std::countr_zero(units);
        const size_t i = static_cast<size_t>(u);
        const uint8_t bit = static_cast<uint8_t>(1u << u);
        const uint32_t act = ccAct_[i];
        bool touched = false;
        auto apply = [&](uint32_t a) {
            if (a == r::kActNone) return;
            touched = true;
            bool high = level_[i];
            if (a == r::kActHigh) high = true;
            if (a == r::kActLow) high = false;
            if (a == r::kActToggle) high = !high;
            setLevel(u, high, t);
        };
        // Actions that share a tick run in this order and the last one stands: in up mode with a
        // compare of 0, high at zero and low on the match leave the output low.
        if (point.events & r::kEventZero) apply(action(act, r::kActZeroShift));
        if (point.events & r::kEventLoad) apply(action(act, r::kActLoadShift));
        if (point.upMask & bit) apply(action(act, r::kActCmpUpShift));
        if (point.downMask & bit) apply(action(act, r::kActCmpDownShift));
        if (touched && constant_[i] >= 0 && (constant_[i] == 1) == level_[i]) rebuildAfterFire_ = true;
    }
    // A negative irqLine_ raises no interrupt. ris_ is not set here, since countEvents derives the
    // same event from the ticks.
    if ((imask_ & point.events) && irqLine_ >= 0) board_.pendIrq(irqLine_);
    for (size_t rt = 0; rt < evMask_.size(); ++rt) {
        if (pub_[rt] != 0 && (evMask_[rt] & point.events)) board_.publish(static_cast<uint8_t>(pub_[rt]), t);
    }
}

// ---------------------------------------------------------------- outputs

void Timer::setLevel(int unit, bool high, Cycles t) {
    const size_t i = static_cast<size_t>(unit);
    if (level_[i] == high) return;
    level_[i] = high;
    drive(unit, t);
}

// level_ is what the actions produced. The forced source replaces it first and the inversion comes
// after, so forced low with inversion gives high. Without power, or with the unit's bit in ccpd_
// clear, the net floats. driven_ holds the last level sent, so that the net is driven only on a
// change.
void Timer::drive(int unit, Cycles t) {
    const size_t i = static_cast<size_t>(unit);
    Level l = Level::Floating;
    if (powered_ && unit < units_ && ((ccpd_ >> unit) & 1u)) {
        const uint32_t octl = ccOctl_[i];
        bool high = level_[i];
        if ((octl & r::kOctlSrcMask) == r::kOctlSrcLow) high = false;
        if ((octl & r::kOctlSrcMask) == r::kOctlSrcHigh) high = true;
        if (octl & r::kOctlInvert) high = !high;
        l = high ? Level::High : Level::Low;
    }
    if (l == driven_[i]) return;
    driven_[i] = l;
    outputs_[i].driveInternal(t, l);
}

// ---------------------------------------------------------------- registers

void Timer::resetRegisters(Cycles now) {
    // Comes first, while the old settings can still turn time into ticks. The totals zeroCount_
    // and loadCount_ survive a reset; ris_ does not.
    freeze(now);
    clkSel_ = clkDiv_ = cps_ = ctrCtl_ = clkEn_ = load_ = 0;
    cc_.fill(0);
    ccShadow_.fill(0);
    ccCtl_.fill(0);
    ccAct_.fill(0);
    ccOctl_.fill(0);
    shadowPending_ = 0;
    ccpd_ = imask_ = ris_ = 0;
    evMask_.fill(0);
    pub_.fill(0);
    heldPhase_ = 0;
    period_ = 0;
    level_.fill(false);
    nPoints_ = 0;
    nextPoint_ = 0;
    next_ = kNever;
    rebuildAfterFire_ = false;
    for (int u = 0; u < kMaxUnits; ++u) drive(u, now);
}

bool Timer::pollable(uint32_t offset) const {
    // These four are worked out from the time of the read, so they can change between scheduled
    // events. The others change only through writes or in advanceTo.
    return offset != r::kCtr && offset != r::kStat && offset != r::kRis && offset != r::kMis;
}

namespace {
// The registers of a timer. Both kinds declare six compare units: on a G timer units 2 to 5 read
// 0 and ignore writes (the firmware's generic set-up writes them).
constexpr std::array<RegisterDecl, 23> timerRegisters(uint32_t units) {
    return {{
        {r::kClkSel, "CLKSEL", Access::ReadWrite, 0},
        {r::kClkDiv, "CLKDIV", Access::ReadWrite, 0},
        {r::kCps, "CPS", Access::ReadWrite, 0},
        {r::kCtrCtl, "CTRCTL", Access::ReadWrite, 0},
        {r::kClkEn, "CLKEN", Access::ReadWrite, 0},
        {r::kLoad, "LOAD", Access::ReadWrite, 0},
        {r::kCtr, "CTR", Access::ReadOnly, 0},
        {r::kStat, "STAT", Access::ReadOnly, 0},
        {r::cc(0), "CC", Access::ReadWrite, 0, units},
        {r::ccCtl(0), "CCCTL", Access::ReadWrite, 0, units},
        {r::ccAct(0), "CCACT", Access::ReadWrite, 0, units},
        {r::ccOctl(0), "CCOCTL", Access::ReadWrite, 0, units},
        {r::kCcpd, "CCPD", Access::ReadWrite, 0},
        {r::evMask(0), "EVMASK1", Access::ReadWrite, 0},
        {r::evMask(1), "EVMASK2", Access::ReadWrite, 0},
        {r::pub(0), "PUB1", Access::ReadWrite, 0},
        {r::pub(1), "PUB2", Access::ReadWrite, 0},
        {r::kImask, "IMASK", Access::ReadWrite, 0},
        {r::kRis, "RIS", Access::ReadOnly, 0},
        {r::kMis, "MIS", Access::ReadOnly, 0},
        {r::kIclr, "ICLR", Access::WriteOnly},
        {r::kPwrEn, "PWREN", Access::ReadWrite, 0},
        {r::kRstCtl, "RSTCTL", Access::WriteOnly},
    }};
}
constexpr auto kTimerRegisters = timerRegisters(r::kUnits);
constexpr RegisterSet kRegisters{"timer", kTimerRegisters};
} // namespace

const RegisterSet& Timer::registers() { return kRegisters; }

uint32_t Timer::read(uint32_t offset, Cycles now) {
    if (offset == r::kPwrEn) return powered_ ? regs::kPwrEnEnable : 0u;
    if (!powered_) {
        kRegisters.require(offset, false);
        return 0;
    }
    if (offset >= r::cc(0) && offset < r::kCcpd) {
        // Compare registers lie in banks of 0x20 bytes, one word per unit: 0x8 into a bank is unit
        // 2. A bank has room for eight words, so the index is checked before it reaches an array.
        const int u = static_cast<int>((offset & 0x1Fu) / 4u);
        if (u >= units_) {
            kRegisters.require(offset, false);
            return 0;
        }
        const size_t i = static_cast<size_t>(u);
        switch (offset & ~0x1Fu) {
        // The value in use; one waiting in ccShadow_ does not show until it is taken over.
        case r::cc(0): return cc_[i];
        case r::ccCtl(0): return ccCtl_[i];
        case r::ccAct(0): return ccAct_[i];
        case r::ccOctl(0): return ccOctl_[i];
        default: return 0;
        }
    }
    switch (offset) {
    case r::kClkSel: return clkSel_;
    case r::kClkDiv: return clkDiv_;
    case r::kCps: return cps_;
    case r::kCtrCtl: return ctrCtl_;
    case r::kClkEn: return clkEn_;
    case r::kLoad: return load_;
    case r::kCtr: return counter(now);
    case r::kStat: {
        const uint32_t p = phaseNow(now);
        return (running_ ? r::kStatRunning : 0u) | (downAtPhase(p) ? r::kStatCountDown : 0u);
    }
    case r::kCcpd: return ccpd_;
    case r::evMask(0): return evMask_[0];
    case r::evMask(1): return evMask_[1];
    case r::pub(0): return pub_[0];
    case r::pub(1): return pub_[1];
    case r::kImask: return imask_;
    case r::kRis:
    case r::kMis:
        // A stopped timer needs no catching up, because freeze has already counted its events.
        if (running_) countEvents(tickAt(now));
        return offset == r::kRis ? ris_ : ris_ & imask_;
    default: kRegisters.require(offset, false); return 0; // ICLR and RSTCTL read 0
    }
}

void Timer::write(uint32_t offset, uint32_t value, Cycles now) {
    if (offset == r::kPwrEn) {
        const bool on = (value & regs::kPwrEnEnable) != 0;
        if (on == powered_) return;
        // A block without power loses its state: its registers return to their reset values.
        if (!on) resetRegisters(now);
        powered_ = on;
        for (int u = 0; u < kMaxUnits; ++u) drive(u, now);
        return;
    }
    if (offset == r::kRstCtl) {
        if (value & regs::kRstCtlReset) resetRegisters(now);
        return;
    }
    if (!powered_) {
        kRegisters.require(offset, true);
        return;
    }

    if (offset >= r::cc(0) && offset < r::kCcpd) {
        const int u = static_cast<int>((offset & 0x1Fu) / 4u);
        if (u >= units_ || (offset & 3u) != 0) {
            kRegisters.require(offset, true);
            return;
        }
        const size_t i = static_cast<size_t>(u);
        const uint8_t bit = static_cast<uint8_t>(1u << u);
        switch (offset & ~0x1Fu) {
        case r::cc(0):
            if ((ccCtl_[i] & r::kCcUpdateMask) == r::kCcUpdateImmediate) {
                cc_[i] = value & r::kCcMask;
                shadowPending_ = static_cast<uint8_t>(shadowPending_ & ~bit);
            } else {
                // Waits for the event chosen in the update field; a second write before then
                // replaces the waiting value.
                ccShadow_[i] = value & r::kCcMask;
                shadowPending_ |= bit;
            }
            break;
        case r::ccCtl(0):
            ccCtl_[i] = value & r::kCcCtlMask;
            // A waiting value is taken over at once, since applyShadow would no longer find a
            // matching method for it.
            if ((ccCtl_[i] & r::kCcUpdateMask) == r::kCcUpdateImmediate && (shadowPending_ & bit)) {
                cc_[i] = ccShadow_[i];
                shadowPending_ = static_cast<uint8_t>(shadowPending_ & ~bit);
            }
            break;
        case r::ccAct(0): ccAct_[i] = value & r::kCcActMask; break;
        case r::ccOctl(0):
            ccOctl_[i] = value & r::kCcOctlMask;
            // Each write sets the level anew from the initial-level bit, even while counting.
            // drive is called directly because the source or the inversion may have changed while
            // the level has not.
            level_[i] = (value & r::kOctlInitHigh) != 0;
            drive(u, now);
            break;
        default: return;
        }
        rebuild(now);
        return;
    }

    switch (offset) {
    case r::kClkSel:
        // Ticks so far are settled at the old rate; thaw then goes on from the same phase at the
        // new one.
        freeze(now);
        clkSel_ = value & r::kClkSelMask;
        thaw(now);
        break;
    case r::kClkDiv:
        freeze(now);
        clkDiv_ = value & r::kClkDivMask;
        thaw(now);
        break;
    case r::kCps:
        freeze(now);
        cps_ = value & r::kCpsMask;
        thaw(now);
        break;
    case r::kClkEn:
        freeze(now);
        clkEn_ = value & r::kClkEnable;
        thaw(now);
        break;
    case r::kCtrCtl:
    case r::kLoad: {
        // The counter keeps its value and direction across a change of mode or load.
        freeze(now);
        // Read under the old mode and load; phaseFor below turns them into a phase under the new
        // ones.
        const uint32_t v = valueAtPhase(heldPhase_);
        const bool down = downAtPhase(heldPhase_);
        if (offset == r::kCtrCtl) {
            ctrCtl_ = value & r::kCtrCtlMask;
        } else {
            load_ = value & r::kLoadMask;
        }
        heldPhase_ = phaseFor(v, down);
        // thaw builds the points only if the counter can run, so this keeps the list current for a
        // stopped one.
        buildPoints();
        thaw(now);
        break;
    }
    case r::kCcpd:
        ccpd_ = value & ((1u << units_) - 1u);
        for (int u = 0; u < kMaxUnits; ++u) drive(u, now);
        break;
    case r::evMask(0):
        evMask_[0] = value & r::kEventMask;
        rebuild(now);
        break;
    case r::evMask(1):
        evMask_[1] = value & r::kEventMask;
        rebuild(now);
        break;
    case r::pub(0):
        // Channel 0 publishes nothing: buildPoints and fire both skip it.
        pub_[0] = value & r::kPubChanMask;
        rebuild(now);
        break;
    case r::pub(1):
        pub_[1] = value & r::kPubChanMask;
        rebuild(now);
        break;
    case r::kImask:
        imask_ = value & r::kEventMask;
        rebuild(now);
        break;
    case r::kIclr:
        // Events up to now are counted before the clear; otherwise the next read of the flags
        // would find them and set the cleared bits again.
        if (running_) countEvents(tickAt(now));
        ris_ &= ~value;
        break;
    default: kRegisters.require(offset, true); break; // the read-only registers ignore writes
    }
}

} // namespace vboard
