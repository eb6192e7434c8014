// Every image as a debugger loads it: its vector table, the host-visible symbols it exposes (and
// the ones it must not), fresh zeroed RAM on every load, and a run stopped from outside.
#include "image_session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace images {
namespace {

class EveryImage : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryImage, VectorTableHoldsTheImagesHandlersAndDefaultsElsewhere) {
    Session s(GetParam());
    const auto& c = s.cfg();
    ASSERT_NE(s.image().symbol("interruptVectors"), nullptr);
    const auto words = [&](int i) { return s.vectorWord(i); };
    const auto addressOf = [&](const char* name) { return s.entryOf(name); };
    const uint64_t fallback = addressOf("Default_Handler");
    ASSERT_NE(fallback, 0u);

    if constexpr (kOnCore) {
        EXPECT_EQ(words(0), 0x20008000u) << "the stack starts at the top of RAM";
        EXPECT_EQ(words(1), addressOf("Reset_Handler"));
        EXPECT_EQ(words(1) & 1u, 1u) << "a Thumb entry";
    } else {
        EXPECT_EQ(words(0), 0u) << "no stack top on the host";
    }
    const std::vector<int> reserved = {4, 5, 6, 7, 8, 9, 10, 12, 13};
    for (int i = 2; i < 16; ++i) {
        const bool isReserved = std::find(reserved.begin(), reserved.end(), i) != reserved.end();
        EXPECT_EQ(words(i), isReserved ? 0u : fallback) << "processor exception entry " << i;
    }
    for (int line = 0; line < 32; ++line) {
        uint64_t expected = fallback;
        if (line == 5 && c.family != catalogue::Family::MinimalHBridge) expected = addressOf("ADC1_IRQHandler");
        if (line == 16 && c.family == catalogue::Family::HostDriven) expected = addressOf("TIMG0_IRQHandler");
        ASSERT_NE(expected, 0u) << "line " << line;
        EXPECT_EQ(words(16 + line), expected) << "interrupt line " << line;
    }
}

TEST_P(EveryImage, ExposesExactlyTheHostVariablesOfItsFamily) {
    Session s(GetParam());
    const auto family = s.cfg().family;
    const bool hasObject = family != catalogue::Family::MinimalHBridge;
    const bool hasMirror = family == catalogue::Family::HostDriven || family == catalogue::Family::RegisterBridge;

    EXPECT_EQ(s.image().symbol("gBrushedObj") != nullptr, hasObject);
    EXPECT_EQ(s.image().symbol("gDeviceSpiReg") != nullptr, hasMirror);
    if (hasObject) {
        EXPECT_EQ(s.image().symbolSize("gBrushedObj"), family == catalogue::Family::HostDriven ? 64u : 60u);
    }
    if (hasMirror) {
        EXPECT_EQ(s.image().symbolSize("gDeviceSpiReg"), 100u);
    }
    // The ramp handler and its pacing exist only where the ramp does.
    EXPECT_EQ(s.image().symbol("TIMG0_IRQHandler") != nullptr, family == catalogue::Family::HostDriven);
    EXPECT_EQ(s.image().symbol("ADC1_IRQHandler") != nullptr, family != catalogue::Family::MinimalHBridge);
    // State of one loop body or one task flavour exists only in the images that run it: main's
    // current-sense reading in the stand-alone demonstration, IpropiMode where the device-control
    // task is the on-change flavour.
    EXPECT_EQ(s.image().symbol("adcVoltage") != nullptr, s.cfg().loop == catalogue::LoopBody::DemoReadingEvery10ms);
    EXPECT_EQ(s.image().symbol("IpropiMode") != nullptr, s.cfg().deviceControl == catalogue::DeviceControl::OnChange);
    EXPECT_EQ(s.image().symbol("drvMode") != nullptr, family == catalogue::Family::HostDriven);
}

TEST_P(EveryImage, EveryLoadStartsFromZeroedRam) {
    const auto allZero = [](const unsigned char* p, size_t n) {
        return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
    };
    {
        Session first(GetParam());
        first.runFor(vboard::milliseconds(20));
        // The run left its marks: the driver instance is wired, the host wrote into its variables.
        auto* instance = static_cast<unsigned char*>(first.image().symbol("KORVANQ1"));
        ASSERT_NE(instance, nullptr);
        EXPECT_FALSE(allZero(instance, sizeof(Instance)));
        if (first.object() != nullptr) std::fill_n(first.object(), 60, 0xA5);
        if (first.mirrorBytes() != nullptr) std::fill_n(first.mirrorBytes(), 100, 0x5A);

        // A second load while the first is still open gets RAM of its own, zeroed.
        Session second(GetParam());
        EXPECT_TRUE(allZero(static_cast<unsigned char*>(second.image().symbol("KORVANQ1")), sizeof(Instance)));
        if (second.object() != nullptr) {
            EXPECT_TRUE(allZero(second.object(), 60));
        }
    }
    Session again(GetParam());
    EXPECT_TRUE(allZero(static_cast<unsigned char*>(again.image().symbol("KORVANQ1")), sizeof(Instance)));
    if (again.object() != nullptr) {
        EXPECT_TRUE(allZero(again.object(), 60));
    }
    if (again.mirrorBytes() != nullptr) {
        EXPECT_TRUE(allZero(again.mirrorBytes(), 100));
    }
}

TEST_P(EveryImage, RunsForItsBudgetAndStopsFromOutside) {
    Session s(GetParam());
    s.runFor(vboard::milliseconds(5));
    EXPECT_GE(s.now(), vboard::milliseconds(5));
    EXPECT_LT(s.now(), vboard::milliseconds(5) + vboard::microseconds(100)) << "stops at the next access point";
    s.runFor(vboard::milliseconds(5));
    EXPECT_GE(s.now(), vboard::milliseconds(10));
    EXPECT_FALSE(s.image().finished()) << s.image().failure();
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImage, ::testing::ValuesIn(allImages()),
                         [](const auto& test) { return test.param; });

} // namespace
} // namespace images
