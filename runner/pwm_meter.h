// Measures a PWM pin from its edges: frequency and duty of the last whole period, and what of it
// is worth reporting.
//
// Reporting rule: a new frequency and duty are reported when the duty (whole percent) changes or
// the frequency moves by more than one percent. The timers take a new compare value at once, so
// the period in which a duty changes can come out longer or shorter than its neighbours; a
// single period like that, with the frequency back where it was in the next one, is reported as
// what it is (one long or short period at the duty change), not as a change of frequency.
#pragma once

#include "vboard/net.h"
#include "vboard/time.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace runner {

struct PwmReport {
    enum class Kind {
        Settled,   // frequency and duty as given
        OddPeriod, // one period of `oddPeriod` cycles at a duty change; frequency as before
    };
    Kind kind = Kind::Settled;
    long frequencyHz = 0;
    int duty = 0;
    vboard::Cycles oddPeriod = 0;
    bool longer = false; // OddPeriod: longer than its neighbours
};

class PwmMeter {
public:
    enum class State { Steady, Measuring, Toggling };

    // Takes an edge of the pin; returns what to report after it, if anything.
    std::optional<PwmReport> edge(vboard::Cycles t, vboard::Level l) {
        // After a steady stretch the old period says nothing about the new one.
        if (lastEdge_ && t - *lastEdge_ > steadyAfter()) {
            lastRise_.reset();
            lastFall_.reset();
            period_ = 0;
            pending_.reset();
        }
        lastEdge_ = t;
        if (l == vboard::Level::Low) {
            lastFall_ = t;
            return std::nullopt;
        }
        if (l != vboard::Level::High) return std::nullopt;
        bool whole = false;
        if (lastRise_ && lastFall_ && *lastFall_ > *lastRise_) {
            period_ = t - *lastRise_;
            high_ = *lastFall_ - *lastRise_;
            whole = true;
        }
        lastRise_ = t;
        return whole ? report() : std::nullopt;
    }

    // Steady: no edge for four periods (20 ms before the first whole period); Measuring: edges,
    // but no whole period since the pin started toggling.
    State state(vboard::Cycles now) const {
        if (!lastEdge_ || now - *lastEdge_ > steadyAfter()) return State::Steady;
        return period_ > 0 ? State::Toggling : State::Measuring;
    }
    bool valid(vboard::Cycles now) const { return state(now) == State::Toggling; }
    double frequency() const {
        return period_ ? static_cast<double>(vboard::kCpuHz) / static_cast<double>(period_) : 0;
    }
    double duty() const { return period_ ? 100.0 * static_cast<double>(high_) / static_cast<double>(period_) : 0; }

private:
    static bool near(long a, long b) { return std::labs(a - b) <= b / 100; }

    std::optional<PwmReport> report() {
        PwmReport r;
        r.frequencyHz = std::lround(frequency());
        r.duty = static_cast<int>(std::lround(duty()));
        if (!shown_) return show(r);
        if (pending_) {
            const PwmReport odd = *pending_;
            pending_.reset();
            if (near(r.frequencyHz, shown_->frequencyHz)) {
                // Back at the frequency shown: that one period was the duty change's.
                r.frequencyHz = shown_->frequencyHz;
                PwmReport o = r;
                o.kind = PwmReport::Kind::OddPeriod;
                o.oddPeriod = odd.oddPeriod;
                o.longer = odd.longer;
                shown_ = r;
                return o;
            }
            return show(r); // two periods at the new frequency: it moved
        }
        if (!near(r.frequencyHz, shown_->frequencyHz)) {
            PwmReport odd = r;
            odd.oddPeriod = period_;
            odd.longer = r.frequencyHz < shown_->frequencyHz;
            pending_ = odd; // decided by the next period
            return std::nullopt;
        }
        if (r.duty == shown_->duty) return std::nullopt;
        r.frequencyHz = shown_->frequencyHz; // within the rule: the frequency has not moved
        return show(r);
    }
    std::optional<PwmReport> show(const PwmReport& r) {
        shown_ = r;
        return r;
    }
    vboard::Cycles steadyAfter() const { return period_ ? 4 * period_ : vboard::milliseconds(20); }

    std::optional<vboard::Cycles> lastEdge_;
    std::optional<vboard::Cycles> lastRise_;
    std::optional<vboard::Cycles> lastFall_;
    vboard::Cycles period_ = 0;
    vboard::Cycles high_ = 0;
    std::optional<PwmReport> shown_;   // the last frequency and duty reported
    std::optional<PwmReport> pending_; // a period away from the shown frequency, not yet decided
};

} // namespace runner
