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
#include <tuple>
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

// Two instances alike in every member (padding bytes aside).
static_assert(sizeof(KORVANQ1_INSTANCE) == 32, "a new member of the instance belongs in sameInstance too");
inline bool sameInstance(const KORVANQ1_INSTANCE& a, const KORVANQ1_INSTANCE& b) {
    const auto members = [](const KORVANQ1_INSTANCE& i) {
        return std::tie(i.adcChan, i.csaSF, i.nSleep, i.DRVOFF, i.nFault, i.GD_IN1, i.GD_IN2, i.PWM1, i.PWM2, i.spiChan,
                        i.spiCS, i.csaGain, i.csaDiv, i.shuntRes, i.aRef_V, i.driveMode);
    };
    return members(a) == members(b);
}

// A frame as its 24 bits.
constexpr uint32_t readBits(uint8_t addr) { return 0x400000u | (uint32_t{addr} << 16); }
constexpr uint32_t writeBits(uint8_t addr, uint16_t data) { return (uint32_t{addr} << 16) | data; }

} // namespace driver_test
