// The driver on the evaluation board: main's step InitHal has configured the microcontroller, and the test
// calls driver operations on its own thread. Tests look at what reaches the IC: the frames on
// its pins, its registers and the levels and duty cycles on its inputs.
#pragma once

#include "app/main_steps.h"
#include "driver/korvanq1.h"
#include "hal/hal.h"
#include "platform/vboard/bus_abi.h"
#include "vboard/evaluation_board.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace driver_test {

namespace korvan = vboard::korvan;
using vboard::KorvanIc;

struct DriverBench {
    vboard::EvaluationBoard evb;
    KORVANQ1_INSTANCE drv{};
    std::size_t mark = 0;

    DriverBench() {
        korvan_platform_attach(evb.busOps());
        app::startUpSteps(drv, catalogue::Step::InitHal, catalogue::Step::InitHal);
        mark = ic().frames().size();
    }
    ~DriverBench() { korvan_platform_attach(nullptr); }

    KorvanIc& ic() { return evb.ic(); }
    vboard::Board& board() { return evb.board(); }

    // main's instance wiring (step WireInstance) on the bench's own instance.
    void wire() { app::wireInstance(drv); }

    // Frames the IC has seen since the last call; every one of them must be a whole frame.
    std::vector<KorvanIc::Frame> newFrames() {
        const auto& all = ic().frames();
        std::vector<KorvanIc::Frame> out(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        mark = all.size();
        for (const auto& f : out) {
            EXPECT_TRUE(f.valid) << "frame of " << f.clocks << " clocks";
        }
        return out;
    }

    // Lets the PWM timers run so that the IC measures its inputs.
    void run(vboard::Cycles cycles = vboard::milliseconds(1)) { board().advanceIdle(board().now() + cycles); }
    KorvanIc::InputView seen(KorvanIc::Input input) { return ic().input(input, board().now()); }
};

// A frame as its 24 bits.
constexpr uint32_t readBits(uint8_t addr) { return 0x400000u | (uint32_t{addr} << 16); }
constexpr uint32_t writeBits(uint8_t addr, uint16_t data) { return (uint32_t{addr} << 16) | data; }

} // namespace driver_test
