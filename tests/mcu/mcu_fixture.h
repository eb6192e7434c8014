// A board with the virtual microcontroller, and the firmware's platform attached to it, so that
// tests call the HW_ operations directly on the test thread.
#pragma once

#include "platform/vboard/bus_abi.h"
#include "vboard/board.h"
#include "vboard/mcu.h"

#include <gtest/gtest.h>

namespace mcutest {

class McuTest : public ::testing::Test {
protected:
    McuTest() { korvan_platform_attach(board.busOps()); }
    ~McuTest() override { korvan_platform_attach(nullptr); }

    vboard::Board board;
    vboard::Mcu mcu{board};
};

} // namespace mcutest
