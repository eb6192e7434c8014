#include "hal/fixed_point.h"

#include <gtest/gtest.h>

TEST(FixedPoint, QuickEdgeCases) {
    EXPECT_EQ(_FX20div(0x100000, 0x300000), 349525);
    EXPECT_EQ(_FX20div(0x100000, 0x100000), 1048575);
    EXPECT_EQ(_FX20mpy(-1, 1), -1);
    EXPECT_EQ(_FX20toF(0x100000), 1.0f);
}
