// Paces virtual time to the wall clock (--realtime FACTOR): after each stretch of run, the
// board waits until the wall clock has caught up with virtual time divided by the factor (1:
// real time; 0.1: ten times slower). Time the board stood still (halted by a debugger) does not
// count: pacing restarts from there.
#pragma once

#include "vboard/time.h"

#include <algorithm>
#include <chrono>

namespace runner {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(double factor) : factor_(factor) {}

    // Virtual time `now` is where pacing starts (again).
    void restart(vboard::Cycles now) {
        startVirtual_ = now;
        startWall_ = Clock::now();
    }
    // The wall-clock moment at which virtual time `now` is due. A board that fell behind by more
    // than a tenth of a second (it cannot keep up, or the host stalled) starts afresh rather
    // than racing to catch up.
    Clock::time_point due(vboard::Cycles now) {
        // A factor so small that the moment lies past what the clock counts waits as long as a
        // run can last instead of overflowing it.
        const double seconds = std::min(vboard::toSeconds(now - startVirtual_) / factor_, kFarthestSeconds);
        const auto at =
            startWall_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        if (Clock::now() - at > std::chrono::milliseconds(100)) {
            restart(now);
            return startWall_;
        }
        return at;
    }
    double factor() const { return factor_; }

private:
    static constexpr double kFarthestSeconds = 1e9; // about 32 years

    double factor_;
    vboard::Cycles startVirtual_ = 0;
    Clock::time_point startWall_ = Clock::now();
};

} // namespace runner
