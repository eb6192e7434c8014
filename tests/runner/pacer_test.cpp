// The real-time pacer at the smallest factors --realtime takes.
#include "runner/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using runner::Pacer;

TEST(Pacer, AFactorTooSmallForTheClockWaitsRatherThanOverflowing) {
    using namespace std::chrono_literals;
    // One virtual second at these factors lies far past what the clock counts in nanoseconds.
    for (const double factor : {1e-9, 1e-20, 1e-300, 4.9e-324}) {
        SCOPED_TRACE(factor);
        Pacer p(factor);
        p.restart(0);
        EXPECT_GT(p.due(vboard::kCpuHz), Pacer::Clock::now() + 24h * 365);
    }
}

// A board that fell behind the wall clock (the host stalled) paces on from where it is, instead
// of running flat out until it has caught up.
TEST(Pacer, AStallIsNotMadeUpFor) {
    using namespace std::chrono_literals;
    Pacer p(1.0);
    p.restart(0);
    std::this_thread::sleep_for(300ms); // the host stalls; virtual time stands at 0
    const auto afterStall = Pacer::Clock::now();
    // 10 ms of virtual time later: due from now on, not 290 ms ago
    const auto due = p.due(vboard::milliseconds(10));
    EXPECT_GE(due, afterStall) << "due " << std::chrono::duration<double>(afterStall - due).count() << " s ago";
}

} // namespace
