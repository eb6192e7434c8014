// Measures a PWM pin from its edges: frequency and duty of the last whole period.
#pragma once

#include "vboard/net.h"
#include "vboard/time.h"

#include <optional>

namespace runner {

class PwmMeter {
public:
    void attach(vboard::Net& net) {
        net.listen([this](vboard::Cycles t, vboard::Level l) { edge(t, l); });
    }
    void edge(vboard::Cycles t, vboard::Level l) {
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
    // Nothing until one whole period has been seen, or when the pin stopped toggling for more
    // than `stale` cycles (a steady level: duty 0 or 100, no frequency).
    bool valid(vboard::Cycles now) const {
        return period_ > 0 && lastRise_ && now - std::max(*lastRise_, lastFall_.value_or(0)) <= 4 * period_;
    }
    double frequency() const { return period_ ? static_cast<double>(vboard::kCpuHz) / static_cast<double>(period_) : 0; }
    double duty() const { return period_ ? 100.0 * static_cast<double>(high_) / static_cast<double>(period_) : 0; }

private:
    std::optional<vboard::Cycles> lastRise_;
    std::optional<vboard::Cycles> lastFall_;
    vboard::Cycles period_ = 0;
    vboard::Cycles high_ = 0;
};

} // namespace runner
