// The real-time pacer at the smallest factors --realtime takes.
#include "runner/pacer.h"

#include <gtest/gtest.h>

#include <chrono>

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

} // namespace
