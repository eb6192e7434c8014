// The PWM meter and its reporting rule, fed with edge sequences as a timer pin makes them.
#include "runner/pwm_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using runner::PwmMeter;
using runner::PwmReport;
using vboard::Cycles;
using vboard::Level;

// One period: rising edge, falling edge `high` cycles later, next rise `period` cycles later.
struct Period {
    Cycles period;
    Cycles high;
};
// `repeat` periods of one shape; a pause is `gap` cycles of low level before them.
struct Stretch {
    int repeat;
    Period shape;
    Cycles gap = 0;
};

std::string text(const PwmReport& r) {
    if (r.kind == PwmReport::Kind::OddPeriod) {
        return std::string("one ") + (r.longer ? "long" : "short") + " period of " + std::to_string(r.oddPeriod) +
               ", then " + std::to_string(r.frequencyHz) + " Hz " + std::to_string(r.duty) + " %";
    }
    return std::to_string(r.frequencyHz) + " Hz " + std::to_string(r.duty) + " %";
}

// The reports of the meter for a wave, ended by one last rising edge.
std::vector<std::string> reports(const std::vector<Stretch>& wave) {
    PwmMeter m;
    std::vector<std::string> out;
    Cycles t = 1000;
    auto feed = [&](Cycles at, Level l) {
        if (auto r = m.edge(at, l)) out.push_back(text(*r));
    };
    for (const Stretch& s : wave) {
        t += s.gap;
        for (int i = 0; i < s.repeat; ++i) {
            feed(t, Level::High);
            if (s.shape.high < s.shape.period) feed(t + s.shape.high, Level::Low);
            t += s.shape.period;
        }
    }
    feed(t, Level::High);
    return out;
}

struct MeterCase {
    const char* name;
    std::vector<Stretch> wave;
    std::vector<std::string> expected;
};

void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }

class PwmMeterReports : public ::testing::TestWithParam<MeterCase> {};

TEST_P(PwmMeterReports, AsThePinDoes) { EXPECT_EQ(reports(GetParam().wave), GetParam().expected); }

// 20 kHz is 1600 cycles of the 32 MHz clock.
INSTANTIATE_TEST_SUITE_P(
    Table, PwmMeterReports,
    ::testing::Values(
        MeterCase{"SteadyPwmOnce", {{10, {1600, 800}}}, {"20000 Hz 50 %"}},
        MeterCase{"DutyChange", {{5, {1600, 800}}, {5, {1600, 816}}}, {"20000 Hz 50 %", "20000 Hz 51 %"}},
        // Within one percent the frequency has not moved; a duty change keeps the one shown.
        MeterCase{"WobbleWithinOnePercent", {{5, {1600, 800}}, {1, {1610, 800}}, {5, {1600, 800}}}, {"20000 Hz 50 %"}},
        MeterCase{"DutyChangeInAWobblingPeriod",
                  {{5, {1600, 800}}, {1, {1590, 816}}, {5, {1600, 816}}},
                  {"20000 Hz 50 %", "20000 Hz 51 %"}},
        MeterCase{"FrequencyChangeAfterTwoPeriods",
                  {{5, {1600, 800}}, {5, {3200, 1600}}},
                  {"20000 Hz 50 %", "10000 Hz 50 %"}},
        // The compare value fell below the counter while the output was high: no fall in that
        // period, so one period twice as long, then the new duty at the old frequency.
        MeterCase{"OneLongPeriodAtADutyChange",
                  {{5, {1600, 800}}, {1, {3200, 2384}}, {5, {1600, 784}}},
                  {"20000 Hz 50 %", "one long period of 3200, then 20000 Hz 49 %"}},
        MeterCase{"OneShortPeriod",
                  {{5, {1600, 800}}, {1, {800, 400}}, {5, {1600, 816}}},
                  {"20000 Hz 50 %", "one short period of 800, then 20000 Hz 51 %"}},
        // After a steady stretch the old period says nothing; the same wave is not reported again.
        MeterCase{"AgainAfterASteadyStretch",
                  {{5, {1600, 800}}, {5, {1600, 400}, 20 * 1600}},
                  {"20000 Hz 50 %", "20000 Hz 25 %"}},
        // The last whole period before a steady stretch is away from the frequency shown: after
        // the stretch it is nothing to decide any more.
        MeterCase{"AnUndecidedPeriodIsForgottenInASteadyStretch",
                  {{5, {1600, 800}}, {1, {3200, 1600}}, {1, {1600, 800}}, {5, {1600, 816}, 20 * 1600}},
                  {"20000 Hz 50 %", "20000 Hz 51 %"}},
        MeterCase{"OneWholePeriod", {{1, {1600, 800}}}, {"20000 Hz 50 %"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PwmMeterState, MeasuringUntilAWholePeriodSteadyAfterFourPeriodsWithoutEdges) {
    PwmMeter m;
    EXPECT_EQ(m.state(0), PwmMeter::State::Steady);
    m.edge(1000, Level::High);
    EXPECT_EQ(m.state(1100), PwmMeter::State::Measuring);
    m.edge(1800, Level::Low);
    m.edge(2600, Level::High);
    EXPECT_EQ(m.state(2700), PwmMeter::State::Toggling);
    EXPECT_DOUBLE_EQ(m.frequency(), 20000.0);
    EXPECT_DOUBLE_EQ(m.duty(), 50.0);
    EXPECT_EQ(m.state(2600 + 4 * 1600), PwmMeter::State::Toggling);
    EXPECT_EQ(m.state(2600 + 4 * 1600 + 1), PwmMeter::State::Steady);
}

} // namespace
