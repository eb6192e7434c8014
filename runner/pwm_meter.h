// Measures a PWM pin from its edges: frequency and duty of the last whole period.
#pragma once

#include "vboard/net.h"
#include "vboard/time.h"

#include <algorithm>
#include <optional>

namespace runner {

class PwmMeter {
public:
    enum class State { Steady, Measuring, Toggling };

    void attach(vboard::Net& net) {
        net.listen([this](vboard::Cycles t, vboard::Level l) { edge(t, l); });
    }

    void edge(vboard::Cycles t, vboard::Level l) {
        // After a steady stretch the old period says nothing about the new one.
        if (lastEdge_ && t - *lastEdge_ > steadyAfter()) {
            lastRise_.reset();
            lastFall_.reset();
            period_ = 0;
        }
        lastEdge_ = t;
        if (l == vboard::Level::High) {
            if (lastRise_ && lastFall_ && *lastFall_ > *lastRise_) {
                period_ = t - *lastRise_;
                high_ = *lastFall_ - *lastRise_;
            }
            lastRise_ = t;
        } else if (l == vboard::Level::Low) {
            lastFall_ = t;
        }
    }

    // Steady: no edge for four periods (20 ms before the first whole period); Measuring: edges,
    // but no whole period since the pin started toggling.
    State state(vboard::Cycles now) const {
        if (!lastEdge_ || now - *lastEdge_ > steadyAfter()) return State::Steady;
        return period_ > 0 ? State::Toggling : State::Measuring;
    }
    bool valid(vboard::Cycles now) const { return state(now) == State::Toggling; }
    double frequency() const { return period_ ? static_cast<double>(vboard::kCpuHz) / static_cast<double>(period_) : 0; }
    double duty() const { return period_ ? 100.0 * static_cast<double>(high_) / static_cast<double>(period_) : 0; }

private:
    vboard::Cycles steadyAfter() const { return period_ ? 4 * period_ : vboard::milliseconds(20); }

    std::optional<vboard::Cycles> lastEdge_;
    std::optional<vboard::Cycles> lastRise_;
    std::optional<vboard::Cycles> lastFall_;
    vboard::Cycles period_ = 0;
    vboard::Cycles high_ = 0;
};

} // namespace runner
