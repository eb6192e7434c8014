// Shared pieces of the HAL tests: the facts each image's board must show, the board fixture and
// a probe that records a pad's waveform.
//
// Every test executable is built for one image (KORVAN_IMAGE); the facts are written out per image
// name here, independently of the catalogue fields the firmware branches on.
#pragma once

#include "catalogue/image.h"
#include "hal/hal.h"
#include "platform/platform.h"
#include "platform/vboard/bus_abi.h"
#include "vboard/board.h"
#include "vboard/mcu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

// Test suites carry the image's name, so that the results of the fifteen executables stay apart:
// TEST_F(HAL_SUITE(Pwm), ...) runs as Pwm_fw_gui_gatedrive.* in the gui_gatedrive executable.
#define HALTEST_CAT2(a, b) a##_##b
#define HALTEST_CAT(a, b) HALTEST_CAT2(a, b)
#define HAL_SUITE(fixture) HALTEST_CAT(fixture, KORVAN_IMAGE)

namespace haltest {

using vboard::Cycles;
using vboard::Level;

enum class Config : uint8_t { Host, Bridge, Demo, HBridge };
enum class Line6 : uint8_t { None, PB10, FrameSelectPB6 };
enum class ClockWait : uint8_t { LowFrequency, LowAndHighFrequency, None };

struct ImageFacts {
    std::string_view name;
    Config config;
    Line6 line6;
    int outputLines;
    int input0Pin; // port B pin of GPIO_INPUT_PIN_0
    uint32_t spiBitRate;
    ClockWait wait;
};

// clang-format off
inline constexpr ImageFacts kFacts[] = {
    {"fw_gui_gatedrive",             Config::Host,    Line6::PB10,           7, 16, 2'000'000, ClockWait::LowFrequency},
    {"fw_gui_gatedrive_direct",      Config::Host,    Line6::PB10,           7, 16, 2'000'000, ClockWait::LowFrequency},
    {"fw_gui_xadjust",               Config::Host,    Line6::None,           6, 13, 1'000'000, ClockWait::LowFrequency},
    {"fw_gui_ramp",                  Config::Host,    Line6::FrameSelectPB6, 7, 16, 2'000'000, ClockWait::LowFrequency},
    {"fw_gui_ramp_live",             Config::Host,    Line6::PB10,           7, 16, 2'000'000, ClockWait::LowFrequency},
    {"fw_gui_basic",                 Config::Host,    Line6::FrameSelectPB6, 7, 16, 2'000'000, ClockWait::LowFrequency},
    {"fw_gui_ramp_ipropi_pins",      Config::Host,    Line6::FrameSelectPB6, 7, 16, 1'000'000, ClockWait::LowFrequency},
    {"fw_gui_ramp_ipropi_mirror",    Config::Host,    Line6::FrameSelectPB6, 7, 16, 1'000'000, ClockWait::LowFrequency},
    {"fw_bridge_10ms",               Config::Bridge,  Line6::None,           6, 13,   100'000, ClockWait::LowFrequency},
    {"fw_bridge_100ms",              Config::Bridge,  Line6::None,           6, 13, 1'000'000, ClockWait::LowFrequency},
    {"fw_bridge_nodelay_fullmirror", Config::Bridge,  Line6::None,           6, 13, 1'000'000, ClockWait::LowFrequency},
    {"fw_bridge_nodelay",            Config::Bridge,  Line6::None,           6, 13, 1'000'000, ClockWait::LowFrequency},
    {"fw_bridge_snapshot_xtal",      Config::Bridge,  Line6::None,           6, 13,   100'000, ClockWait::LowAndHighFrequency},
    {"fw_demo_standalone",           Config::Demo,    Line6::None,           5, 13,   100'000, ClockWait::None},
    {"fw_hbridge_forward",           Config::HBridge, Line6::None,           5, 13,   100'000, ClockWait::None},
};
// clang-format on

inline const ImageFacts& facts() {
    for (const auto& f : kFacts) {
        if (f.name == kImage.name) return f;
    }
    throw std::logic_error("no facts for this image");
}

inline bool hostDriven() { return facts().config == Config::Host; }
// Every PWM channel on TIMA0 (all images but the host-driven ones).
inline bool allChannelsOnTimA0() { return !hostDriven(); }

// Records every level change of a net. The record outlives the probe object, because a net keeps
// its listeners for its whole life.
class Probe {
public:
    struct Edge {
        Cycles t;
        Level level;
    };

    explicit Probe(vboard::Net& net) : net_(&net), edges_(std::make_shared<std::vector<Edge>>()) {
        auto edges = edges_;
        net.listen([edges](Cycles t, Level l) { edges->push_back({t, l}); });
    }

    const std::vector<Edge>& edges() const { return *edges_; }
    void clear() { edges_->clear(); }
    Level level() const { return net_->level(); }

    // Times of the changes to `level`, in order.
    std::vector<Cycles> times(Level level) const {
        std::vector<Cycles> out;
        for (const auto& e : *edges_) {
            if (e.level == level) out.push_back(e.t);
        }
        return out;
    }

private:
    vboard::Net* net_;
    std::shared_ptr<std::vector<Edge>> edges_;
};

struct Waveform {
    double dutyPercent; // high time of the last whole period
    Cycles period;      // 0: the level did not change
};

// Watches `net` for `window` cycles of idle board time and measures its last whole period.
inline Waveform measure(vboard::Board& board, vboard::Net& net, Cycles window) {
    Probe probe(net);
    board.advanceIdle(board.now() + window);
    const auto rises = probe.times(Level::High);
    const auto falls = probe.times(Level::Low);
    if (rises.size() < 2) return {net.level() == Level::High ? 100.0 : 0.0, 0};
    const Cycles r1 = rises[rises.size() - 2];
    const Cycles r2 = rises.back();
    std::optional<Cycles> fall;
    for (Cycles f : falls) {
        if (f > r1 && f < r2) fall = f;
    }
    if (!fall) throw std::logic_error("two rising edges without a falling edge between them");
    return {100.0 * static_cast<double>(*fall - r1) / static_cast<double>(r2 - r1), r2 - r1};
}

class HalBoard : public ::testing::Test {
protected:
    void SetUp() override { korvan_platform_attach(board.busOps()); }

    vboard::Board board;
    vboard::Mcu mcu{board};
};

// The timer model behind each PWM channel and the pad of its pin.
inline vboard::Timer& timerOf(vboard::Mcu& mcu, PWM_CHANNELS chan) {
    if (hostDriven() && chan == PWM_CHANNEL_1) return mcu.timg8();
    if (hostDriven() && chan == PWM_CHANNEL_2) return mcu.tima1();
    return mcu.tima0();
}

inline int ccUnitOf(PWM_CHANNELS chan) {
    if (hostDriven() && (chan == PWM_CHANNEL_1 || chan == PWM_CHANNEL_2)) return 0;
    return chan == PWM_CHANNEL_0 ? 0 : chan == PWM_CHANNEL_3 ? 3 : static_cast<int>(chan);
}

inline int pwmPinOf(PWM_CHANNELS chan) {
    constexpr int kPins[] = {8, 3, 15, 28};
    return kPins[chan];
}

inline uint32_t expectedCompare(uint32_t load, uint32_t duty) { return load * (100 - duty) / 100; }

} // namespace haltest
