// The ramp tick's timer in the images that have it: HAL_Init leaves it running at 8 kHz on PA12
// with its interrupt line off.
#include "hal_fixture.h"

namespace haltest {
namespace {

using HAL_SUITE(RampTick) = HalBoard;

TEST_F(HAL_SUITE(RampTick), RampTickRunsAt8kHzWithItsLineOff) {
    HAL_Init();
    const Waveform w = measure(board, mcu.pad('A', 12), vboard::microseconds(500));
    EXPECT_EQ(w.period, vboard::microseconds(125));
    EXPECT_DOUBLE_EQ(w.dutyPercent, 50.0);
    EXPECT_FALSE(board.irqEnabled(16));
    EXPECT_TRUE(board.irqPending(16)) << "the zero event requests the line";
    EXPECT_EQ(board.handlerEntries(16), 0u);
}

} // namespace
} // namespace haltest
