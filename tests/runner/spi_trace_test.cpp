// The SPI trace and the register fields it names, fed with frames as the IC decodes them.
#include "runner/register_fields.h"
#include "runner/spi_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Frame = vboard::KorvanIc::Frame;
using runner::SpiTrace;

// Cycles in a millisecond, which makes one cycle 31.25 ns. The expected time stamps, periods and
// spans below all follow from this.
constexpr vboard::Cycles kMs = 32'000;

// Builds a complete, answered 24-clock frame. It is placed by its end because the trace stamps a
// line with the frame's end: an end of kMs prints as 1.000000 ms.
Frame frame(vboard::Cycles end, bool read, uint8_t address, uint16_t data, uint16_t replyData) {
    Frame f;
    f.start = end - 400;
    f.end = end;
    f.clocks = 24;
    f.valid = true;
    f.answered = true;
    f.read = read;
    f.address = address;
    f.data = data;
    // The reply is 24 bits wide: the fixed top byte prints as "0x82" and the low 16 bits as the
    // four digits after it.
    f.reply = 0x820000u | replyData;
    return f;
}

// One pass of the continuous task's read-modify-write of IC_CTRL, at `t`.
void rmw(std::vector<Frame>& out, vboard::Cycles t) {
    out.push_back(frame(t, true, 41, 0, 0x2000));
    out.push_back(frame(t + 500, false, 41, 0x2000, 0x2000));
}

// Splits the output at its newlines. The newline that ends the last line adds no empty entry, so
// the size is the number of lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs the frames through a fresh SpiTrace and returns its lines. An empty `only` leaves all
// registers in. With flushAfter set to a frame's index, the trace is flushed after that frame and
// a foreign line is written to the same stream, as an owner sharing the output would do; -1
// matches no index.
std::vector<std::string> trace(const std::vector<Frame>& frames, SpiTrace::Mode mode = SpiTrace::Mode::Collapsed,
                               std::set<uint8_t> only = {}, int flushAfter = -1) {
    std::ostringstream out;
    SpiTrace t(out, mode, std::move(only));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        t.frame(frames[i]);
        if (static_cast<int>(i) == flushAfter) {
            // The flush has to come before the foreign line, or the repetitions held back so far
            // would appear below it.
            t.flush(frames[i].end + 100);
            out << "-- a line of the runner's own\n";
        }
    }
    // The trace holds frames back while they may still repeat, so the lines are complete only
    // after this last flush.
    t.flush(frames.empty() ? 0 : frames.back().end, true);
    return lines(out.str());
}

// These two lines fit only frames that end at kMs and 2 * kMs. They stop after the reply because
// registers 12 and 5 add no field text here.
const std::string kWrite12 = "    1.000000 ms  spi   write      GD_IDRV_CNFG (0x0C)       data 0x1234  reply 0x82 8888";
const std::string kRead0 = "    2.000000 ms  spi   read       EC_HEAT_ITRIP_STAT (0x05) data 0x0000  reply 0x82 0000";

TEST(SpiTrace, AFrameThatIsNotRepeatedPrintsAsItIs) {
    EXPECT_EQ(trace({frame(kMs, false, 12, 0x1234, 0x8888), frame(2 * kMs, true, 5, 0, 0)}),
              (std::vector<std::string>{kWrite12, kRead0}));
}

TEST(SpiTrace, IdenticalFramesPrintOnceWithCountPeriodAndSpan) {
    std::vector<Frame> f;
    for (int i = 0; i < 5; ++i) f.push_back(frame(kMs + i * 1000, false, 12, 0x1234, 0x8888));
    f.push_back(frame(2 * kMs, true, 5, 0, 0));
    // Frames 1,000 cycles apart are 31.25 µs apart, shown as 31. The fifth ends at 36,000 cycles,
    // or 1.125 ms, shown as 1.1. The first frame's own line carries the count.
    EXPECT_EQ(trace(f), (std::vector<std::string>{kWrite12 + "  ×5 every 31 µs, 1.0–1.1 ms", kRead0}));
}

TEST(SpiTrace, AReadModifyWritePairPrintsOnceAsReadWrite) {
    std::vector<Frame> f;
    for (int i = 0; i < 29'466; ++i) rmw(f, 90 + static_cast<vboard::Cycles>(i) * 1000);
    const auto l = trace(f);
    ASSERT_EQ(l.size(), 1u) << l[1];
    // The data shown is the write's 0x2000, not the read's 0. The stamp is the first read's end,
    // 90 cycles or 2.8125 µs; the last pass starts 29,465,000 cycles later, which puts the end of
    // the span at 920.8 ms.
    EXPECT_EQ(l[0], "    0.002812 ms  spi   read/write IC_CTRL (0x29)            data 0x2000  reply 0x82 2000  "
                    "CLR_FLT=0 IC_CTRL_12_8=0x0 IPROPI_MODE=enabled  ×29 466 every 31 µs, 0.0–920.8 ms");
}

TEST(SpiTrace, ARunGoesOnAcrossALineOfTheRunnersOwnAndEndsAtADifferentFrame) {
    std::vector<Frame> f;
    for (int i = 0; i < 6; ++i) rmw(f, kMs + static_cast<vboard::Cycles>(i) * 1000);
    f.push_back(frame(2 * kMs, true, 5, 0, 0));
    // The owner prints a line after the fourth pass's read: the run so far, then the rest of it.
    const auto l = trace(f, SpiTrace::Mode::Collapsed, {}, 6);
    // Index 6 is the fourth pass's read, half a pair at the time of the flush. It is not printed
    // then but counted with its write afterwards, so the six passes split into 3 and 3.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_NE(l[0].find("read/write IC_CTRL (0x29)"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("×3 every 31 µs, 1.0–1.1 ms"), std::string::npos) << l[0];
    EXPECT_EQ(l[1], "-- a line of the runner's own");
    EXPECT_NE(l[2].find("×3 every 31 µs, 1.1–1.2 ms"), std::string::npos) << l[2];
    // Stamped no earlier than the line before it, though the repetition began before that line.
    EXPECT_EQ(l[2].rfind("    1.096875 ms  spi   read/write", 0), 0u) << l[2];
    // The stamp above is the flush time: the read ended at 35,000 cycles (1.093750 ms), the flush
    // came 100 cycles later (1.096875 ms). Without that shift the times in the output would run
    // backwards.
    EXPECT_EQ(l[3], kRead0);
}

// A run that goes on for one more repetition after the owner's line, then ends: that repetition's
// frames print as themselves.
TEST(SpiTrace, OneRepetitionAfterALineOfTheRunnersOwnPrintsItsFrames) {
    std::vector<Frame> f;
    for (int i = 0; i < 4; ++i) rmw(f, kMs + static_cast<vboard::Cycles>(i) * 1000);
    f.push_back(frame(2 * kMs, true, 5, 0, 0));
    const auto l = trace(f, SpiTrace::Mode::Collapsed, {}, 5); // after the third pass
    // Three passes collapse into one line, then come the foreign line, the fourth pass as two
    // plain lines and the closing read. Both frames ended after the flush at 34,600 cycles, so
    // they keep their own stamps.
    ASSERT_EQ(l.size(), 5u) << l[0];
    EXPECT_NE(l[0].find("×3 every 31 µs"), std::string::npos) << l[0];
    EXPECT_EQ(l[1], "-- a line of the runner's own");
    EXPECT_EQ(l[2].rfind("    1.093750 ms  spi   read       IC_CTRL (0x29)", 0), 0u) << l[2];
    EXPECT_EQ(l[3].rfind("    1.109375 ms  spi   write      IC_CTRL (0x29)", 0), 0u) << l[3];
    EXPECT_EQ(l[4], kRead0);
}

// Two frames that come back once, but with something else after them, are no pair: every frame
// prints as itself.
TEST(SpiTrace, AFrameThatComesBackWithAnotherPartnerIsNoPair) {
    // When a2 arrives, a and b look like a pair starting its second round. Only c shows that they
    // are not, so a frame already taken as a repeat has to be printed after all.
    const Frame a = frame(kMs, false, 12, 0x1234, 0x8888);
    const Frame b = frame(kMs + 500, true, 41, 0, 0x2000);
    const Frame a2 = frame(kMs + 1000, false, 12, 0x1234, 0x8888);
    const Frame c = frame(2 * kMs, true, 5, 0, 0);
    const auto l = trace({a, b, a2, c});
    ASSERT_EQ(l.size(), 4u);
    for (const auto& line : l) EXPECT_EQ(line.find("×"), std::string::npos) << line;
    EXPECT_EQ(l[0], kWrite12);
    EXPECT_EQ(l[3], kRead0);
}

TEST(SpiTrace, AllPrintsEveryFrameNoneNothingAndAListOnlyItsRegisters) {
    std::vector<Frame> f;
    for (int i = 0; i < 3; ++i) rmw(f, kMs + static_cast<vboard::Cycles>(i) * 1000);
    f.push_back(frame(kMs, false, 12, 0x1234, 0x8888));
    // Three passes of two frames plus the single write make seven. The write ends at kMs, earlier
    // than frames before it in the list, so that it matches kWrite12.
    EXPECT_EQ(trace(f, SpiTrace::Mode::All).size(), 7u);
    EXPECT_TRUE(trace(f, SpiTrace::Mode::None).empty());
    EXPECT_EQ(trace(f, SpiTrace::Mode::Collapsed, {12}), (std::vector<std::string>{kWrite12}));
}

// Counting does not depend on printing: Mode::None writes no trace line, yet the summary has every
// frame. A count of exactly 1 takes the singular, and thousands are set apart by a space.
TEST(SpiTrace, SummaryCountsFramesPerRegisterInWords) {
    std::ostringstream out;
    SpiTrace t(out, SpiTrace::Mode::None);
    t.frame(frame(kMs, false, 12, 0x1234, 0));
    for (int i = 0; i < 1500; ++i) t.frame(frame(kMs, true, 41, 0, 0));
    // Only the clock count is set, so this frame is neither a read nor a write. It shows up as
    // ignored in the first line and under no register.
    Frame asleep;
    asleep.clocks = 24;
    t.frame(asleep);
    std::ostringstream s;
    t.summary(s);
    EXPECT_EQ(s.str(), "  SPI frames: 1 500 reads, 1 write, 1 ignored\n"
                       "    GD_IDRV_CNFG (0x0C)              0 reads         1 write\n"
                       "    IC_CTRL (0x29)               1 500 reads        0 writes\n");
}

struct FieldCase {
    uint8_t address;
    uint16_t value;
    const char* text;
};

class RegisterFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RegisterFields, NamedWithTheirValues) {
    EXPECT_EQ(runner::decodeFields(GetParam().address, GetParam().value), GetParam().text);
}

// Fields are listed from the lowest bit up: 0x000A is binary 1010 and reads 0, 1, 0, 1. In 0xFFF4
// the upper twelve bits are set and add nothing to the text. Register 12 gives an empty string,
// not a placeholder.
INSTANTIATE_TEST_SUITE_P(Table, RegisterFields,
                         ::testing::Values(FieldCase{11, 0x0009, "EN_GD=enabled BRG_MODE=H_BRIDGE_MODE"},
                                           FieldCase{11, 0xFFF4, "EN_GD=disabled BRG_MODE=PHASE_MODE"},
                                           FieldCase{15, 0x000E, "CSA_DIV=DIV_8 CSA_GAIN=GAIN_80"},
                                           FieldCase{0, 0x000A, "SPI_ERR=0 POR=1 FAULT=0 DRVOFF=1"},
                                           FieldCase{41, 0x2001, "CLR_FLT=1 IC_CTRL_12_8=0x0 IPROPI_MODE=enabled"},
                                           FieldCase{12, 0x8888, ""}));

} // namespace
