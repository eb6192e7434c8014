// Whole SPI frames: while nothing but the models' wiring follows the SPI lines, the controller
// hands the IC each frame at its last clock edge instead of clocking it edge by edge. Every case
// runs twice on fresh boards, with whole frames and edge by edge, and what the IC, the firmware
// and the listeners see must be the same, whatever happens half way through a frame.
#include "driver_bench.h"

#include "hal/regs/addresses.h"
#include "hal/regs/gpio_regs.h"
#include "hal/regs/iomux_regs.h"
#include "hal/regs/spi_regs.h"

#include <functional>
#include <string>
#include <vector>

namespace driver_test {
namespace {

using vboard::Cycles;
using vboard::Level;
namespace sr = regs::spi;

constexpr uint32_t kSpi = regs::kSpi1Base;

struct Heard {
    Cycles t;
    Level level;
    bool operator==(const Heard&) const = default;
};

// What a run shows: the IC's frames, what the firmware reads back, the lines, and what a
// listener heard.
struct Outcome {
    std::vector<KorvanIc::Frame> frames;
    std::vector<uint32_t> reads;
    std::vector<Level> lines;
    std::vector<Heard> heard;
    Cycles end = 0;
    uint64_t wholeFrames = 0;
};

void expectSame(const Outcome& whole, const Outcome& edges, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(whole.frames.size(), edges.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i) {
        const auto& a = whole.frames[i];
        const auto& b = edges.frames[i];
        EXPECT_EQ(a.start, b.start) << "frame " << i;
        EXPECT_EQ(a.end, b.end) << "frame " << i;
        EXPECT_EQ(a.clocks, b.clocks) << "frame " << i;
        EXPECT_EQ(a.valid, b.valid) << "frame " << i;
        EXPECT_EQ(a.answered, b.answered) << "frame " << i;
        EXPECT_EQ(a.received, b.received) << "frame " << i;
        EXPECT_EQ(a.reply, b.reply) << "frame " << i;
    }
    EXPECT_EQ(whole.reads, edges.reads);
    EXPECT_EQ(whole.lines, edges.lines);
    EXPECT_EQ(whole.heard, edges.heard);
    EXPECT_EQ(whole.end, edges.end);
}

struct Bench : DriverBench {
    explicit Bench(bool whole) {
        wire();
        evb.mcu().spi1().setWholeFrames(whole);
        HAL_setGPIOOutput(GPIO_OUTPUT_PIN_0, PIN_MODE_OUTPUT_LOW);  // DRVOFF
        HAL_setGPIOOutput(GPIO_OUTPUT_PIN_1, PIN_MODE_OUTPUT_HIGH); // awake
        run(vboard::microseconds(10));
        mark = ic().frames().size();
    }

    // Queues a 3-byte frame: the controller sends it as one transfer of 24 clocks.
    void queue(uint32_t bits) {
        for (int shift : {16, 8, 0}) board().write32(kSpi + sr::kTxData, (bits >> shift) & 0xFFu);
    }
    void drain(Outcome& o) {
        // An unpowered controller reads 0 everywhere: at most a queue's worth.
        for (int i = 0; i < vboard::Spi::kFifoDepth && (board().read32(kSpi + sr::kStat) & sr::kStatRxEmpty) == 0;
             ++i) {
            o.reads.push_back(board().read32(kSpi + sr::kRxData));
        }
        o.reads.push_back(board().read32(kSpi + sr::kRis));
    }
    void finish(Outcome& o) {
        run(vboard::microseconds(20));
        drain(o);
        for (const auto& p : {vboard::EvaluationBoard::kNScs, vboard::EvaluationBoard::kSclk,
                              vboard::EvaluationBoard::kSdi, vboard::EvaluationBoard::kSdo}) {
            o.lines.push_back(evb.pad(p).level());
        }
        o.frames = newFramesAny();
        o.end = board().now();
        o.wholeFrames = evb.mcu().spi1().wholeFrames();
    }
    std::vector<KorvanIc::Frame> newFramesAny() {
        const auto& all = ic().frames();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
    }
};

// Something done half way through a transfer, `cut` cycles after its bytes were queued.
struct MidFrame {
    const char* name;
    std::function<void(Bench&, Outcome&)> action;
    bool resumes; // the controller can send another frame afterwards
    std::function<void(Bench&)> setup = nullptr;
};

// The IC's chip select (PB6, slot 23) from its GPIO line, low, instead of the controller.
void chipSelectFromGpio(Bench& b) {
    constexpr uint32_t kPb6 = 1u << 6;
    b.board().write32(regs::kGpioBBase + regs::gpio::kDoutClr, kPb6);
    b.board().write32(regs::kGpioBBase + regs::gpio::kDoeSet, kPb6);
    b.board().write32(regs::kIomuxBase + regs::iomux::pincm(22), regs::iomux::kFuncGpio);
}

const std::vector<MidFrame>& midFrameActions() {
    static const std::vector<MidFrame> actions{
        {"controller disabled and enabled again",
         [](Bench& b, Outcome&) {
             const uint32_t ctl1 = b.board().read32(kSpi + sr::kCtl1);
             b.board().write32(kSpi + sr::kCtl1, ctl1 & ~sr::kEnable);
             b.board().write32(kSpi + sr::kCtl1, ctl1);
         },
         true},
        {"controller powered off", [](Bench& b, Outcome&) { b.board().write32(kSpi + sr::kPwrEn, 0); }, false},
        {"controller reset", [](Bench& b, Outcome&) { b.board().write32(kSpi + sr::kRstCtl, regs::kRstCtlReset); },
         false},
        {"chip select format rewritten",
         [](Bench& b, Outcome&) { b.board().write32(kSpi + sr::kCtl0, b.board().read32(kSpi + sr::kCtl0)); }, true},
        {"IC put to sleep and woken",
         [](Bench&, Outcome&) {
             HAL_setGPIOOutput(GPIO_OUTPUT_PIN_1, PIN_MODE_OUTPUT_LOW);
             HAL_setGPIOOutput(GPIO_OUTPUT_PIN_1, PIN_MODE_OUTPUT_HIGH);
         },
         true},
        {"DRVOFF raised", [](Bench&, Outcome&) { HAL_setGPIOOutput(GPIO_OUTPUT_PIN_0, PIN_MODE_OUTPUT_HIGH); }, true},
        {"IC status set from outside", [](Bench& b, Outcome&) { b.ic().setReg(korvan::IC_STAT_1, 0x0005); }, true},
        {"IC fault raised", [](Bench& b, Outcome&) { b.ic().setFault(b.board().now(), true); }, true},
        {"chip select raised and lowered by its GPIO line",
         [](Bench& b, Outcome&) {
             b.board().write32(regs::kGpioBBase + regs::gpio::kDoutSet, 1u << 6);
             b.board().write32(regs::kGpioBBase + regs::gpio::kDoutClr, 1u << 6);
         },
         true, chipSelectFromGpio},
        {"controller data-in slot written again as it is",
         [](Bench& b, Outcome&) {
             const uint32_t slot = regs::kIomuxBase + regs::iomux::pincm(23); // PINCM24, PB7
             b.board().write32(slot, b.board().read32(slot));
         },
         true},
        {"controller data-in slot's input disabled and enabled again",
         [](Bench& b, Outcome&) {
             const uint32_t slot = regs::kIomuxBase + regs::iomux::pincm(23);
             const uint32_t cfg = b.board().read32(slot);
             b.board().write32(slot, cfg & ~regs::iomux::kInputEnable);
             b.board().write32(slot, cfg);
         },
         true},
        {"pads of port B read",
         [](Bench& b, Outcome& o) { o.reads.push_back(b.board().read32(regs::kGpioBBase + regs::gpio::kDin)); }, true},
        {"clock pad listened to",
         [](Bench& b, Outcome& o) {
             b.evb.pad(vboard::EvaluationBoard::kSclk).listen([&o](Cycles t, Level l) { o.heard.push_back({t, l}); });
         },
         true},
        {"IC data out listened to",
         [](Bench& b, Outcome& o) {
             b.evb.pad(vboard::EvaluationBoard::kSdo).listen([&o](Cycles t, Level l) { o.heard.push_back({t, l}); });
         },
         true},
    };
    return actions;
}

// Bytes, or 16-bit frames (two of them for the IC's 24 bits, so that the IC takes its command
// byte half way through a frame).
void queueFrame(Bench& b, uint32_t bits, bool wide) {
    if (!wide) {
        b.queue(bits);
        return;
    }
    b.board().write32(kSpi + sr::kTxData, bits >> 8);
    b.board().write32(kSpi + sr::kTxData, (bits & 0xFFu) << 8);
}

void runCut(bool whole, const MidFrame& m, Cycles cut, bool wide, Outcome& o) {
    Bench b(whole);
    if (m.setup) m.setup(b);
    if (wide) b.board().write32(kSpi + sr::kCtl0, (b.board().read32(kSpi + sr::kCtl0) & ~sr::kDssMask) | 15u);
    const Cycles t0 = b.board().now();
    queueFrame(b, readBits(korvan::IC_STAT_1), wide); // the register whose reply shows DRVOFF and the status flags
    b.board().advanceIdle(t0 + cut);
    m.action(b, o);
    b.run(vboard::microseconds(20));
    if (m.resumes) queueFrame(b, readBits(korvan::IC_STAT_1), wide);
    b.finish(o);
}

TEST(WholeFrames, TakenWholeWithTheSameResultWhenNothingListens) {
    Outcome whole, edges;
    for (auto [mode, o] : {std::pair{true, &whole}, std::pair{false, &edges}}) {
        Bench b(mode);
        b.ic().setReg(korvan::GD_CNFG, 0x5A3C);
        b.queue(readBits(korvan::GD_CNFG));
        b.run(vboard::microseconds(20));
        b.queue(writeBits(korvan::GD_IDRV_CNFG, 0xC3A5));
        b.finish(*o);
    }
    EXPECT_EQ(whole.wholeFrames, 6u); // every byte of both transfers
    EXPECT_EQ(edges.wholeFrames, 0u);
    ASSERT_EQ(whole.frames.size(), 2u);
    EXPECT_TRUE(whole.frames[0].valid);
    EXPECT_EQ(whole.frames[0].reply & 0xFFFFu, 0x5A3Cu);
    expectSame(whole, edges, "two frames");
}

// The controller's frame formats that the IC's clock mode allows: the bit order and the frame
// size change what reaches the IC and what the controller reads back, the same whole as edge by
// edge.
TEST(WholeFrames, EveryFrameSizeAndBitOrderGivesTheSameResult) {
    struct Format {
        const char* name;
        uint32_t bits; // per frame; 24 in all
        bool lsbFirst;
    };
    const Format formats[] = {
        {"bytes, least significant bit first", 8, true},
        {"12-bit frames", 12, false},
        {"12-bit frames, least significant bit first", 12, true},
        {"4-bit frames, least significant bit first", 4, true},
    };
    for (const auto& f : formats) {
        Outcome whole, edges;
        for (auto [mode, o] : {std::pair{true, &whole}, std::pair{false, &edges}}) {
            Bench b(mode);
            b.ic().setReg(korvan::GD_CNFG, 0x5A3C);
            b.board().write32(kSpi + sr::kCtl0, (b.board().read32(kSpi + sr::kCtl0) & ~sr::kDssMask) | (f.bits - 1));
            if (f.lsbFirst) b.board().write32(kSpi + sr::kCtl1, b.board().read32(kSpi + sr::kCtl1) & ~sr::kMsbFirst);
            const uint32_t frame = readBits(korvan::GD_CNFG);
            for (uint32_t shift = 24; shift > 0; shift -= f.bits) {
                b.board().waitWhile(kSpi + sr::kStat, sr::kStatTxNotFull, 0u); // room in the queue
                b.board().write32(kSpi + sr::kTxData, (frame >> (shift - f.bits)) & ((1u << f.bits) - 1u));
            }
            b.finish(*o);
        }
        EXPECT_GT(whole.wholeFrames, 0u) << f.name;
        expectSame(whole, edges, f.name);
    }
}

// A transfer on another chip select line: the IC is not selected and leaves its data out
// floating, and the controller reads the pull-up of its data-in pad, the same whole as edge by
// edge.
TEST(WholeFrames, AFrameTheIcDoesNotTakeReadsTheDataInPadAsItStands) {
    Outcome whole, edges;
    for (auto [mode, o] : {std::pair{true, &whole}, std::pair{false, &edges}}) {
        Bench b(mode);
        const uint32_t slot = regs::kIomuxBase + regs::iomux::pincm(23); // PINCM24, PB7: data in
        b.board().write32(slot, b.board().read32(slot) | regs::iomux::kPullUp);
        const uint32_t ctl0 = b.board().read32(kSpi + sr::kCtl0);
        b.board().write32(kSpi + sr::kCtl0, (ctl0 & ~sr::kCsSelMask) | (1u << sr::kCsSelShift));
        b.queue(readBits(korvan::GD_CNFG));
        b.finish(*o);
    }
    EXPECT_EQ(whole.wholeFrames, 3u);
    EXPECT_TRUE(whole.frames.empty());
    EXPECT_EQ(whole.reads, (std::vector<uint32_t>{0xFF, 0xFF, 0xFF, sr::kRisIdle}));
    expectSame(whole, edges, "chip select 1");
}

TEST(WholeFrames, AnythingHalfWayBringsTheFrameUpToThatMomentEdgeByEdge) {
    for (const bool wide : {false, true}) {
        for (const auto& m : midFrameActions()) {
            uint64_t taken = 0; // frames that did go whole: the case is not all edge by edge
            // From before the chip select falls to after the transfer (24 or 32 bits at 16 cycles).
            for (Cycles cut = 0; cut < 560; cut += 7) {
                Outcome whole, edges;
                runCut(true, m, cut, wide, whole);
                runCut(false, m, cut, wide, edges);
                expectSame(whole, edges,
                           std::string(m.name) + (wide ? ", 16-bit frames" : ", bytes") + " at cycle " +
                               std::to_string(cut));
                taken += whole.wholeFrames;
            }
            EXPECT_GT(taken, 0u) << m.name;
        }
    }
}

// A net of the SPI path, as a listener would find it.
struct Observed {
    const char* name;
    std::function<vboard::Net&(vboard::EvaluationBoard&)> net;
};

TEST(WholeFrames, OffWhileAnythingListensToTheLines) {
    const std::vector<Observed> nets{
        {"controller clock", [](vboard::EvaluationBoard& e) -> vboard::Net& { return e.mcu().spi1().sclk(); }},
        {"controller data out", [](vboard::EvaluationBoard& e) -> vboard::Net& { return e.mcu().spi1().pico(); }},
        {"controller data in", [](vboard::EvaluationBoard& e) -> vboard::Net& { return e.mcu().spi1().poci(); }},
        {"clock pad", [](vboard::EvaluationBoard& e) -> vboard::Net& { return e.pad(vboard::EvaluationBoard::kSclk); }},
        {"IC data in pad",
         [](vboard::EvaluationBoard& e) -> vboard::Net& { return e.pad(vboard::EvaluationBoard::kSdi); }},
        {"IC data out pad",
         [](vboard::EvaluationBoard& e) -> vboard::Net& { return e.pad(vboard::EvaluationBoard::kSdo); }},
    };
    for (const auto& n : nets) {
        Outcome whole, edges;
        for (const auto& [mode, outcome] : {std::pair{true, &whole}, std::pair{false, &edges}}) {
            Bench b(mode);
            Outcome* const o = outcome;
            n.net(b.evb).listen([o](Cycles t, Level l) { o->heard.push_back({t, l}); });
            b.queue(readBits(korvan::GD_CSA_CNFG));
            b.finish(*o);
        }
        EXPECT_EQ(whole.wholeFrames, 0u) << n.name;
        EXPECT_FALSE(whole.heard.empty()) << n.name;
        expectSame(whole, edges, n.name);
    }
}

// A block of another kind whose one event, at a set moment, raises an interrupt line.
struct Alarm : vboard::Peripheral {
    explicit Alarm(vboard::Board& b) : board(b) {}
    uint32_t read(uint32_t, Cycles) override { return 0; }
    void write(uint32_t, uint32_t, Cycles) override {}
    Cycles nextEvent() const override { return at; }
    void advanceTo(Cycles now) override {
        if (at > now) return;
        at = vboard::kNever;
        board.pendIrq(kLine);
    }
    static constexpr int kLine = 20;
    static constexpr uint32_t kBase = 0x40600000u;
    vboard::Board& board;
    Cycles at = vboard::kNever;
};

// What the alarm's handler finds: when it runs, and how far the transfer has come.
struct Seen {
    Cycles t;
    int rxQueued;
    uint64_t framesShifted;
    bool operator==(const Seen&) const = default;
};
vboard::EvaluationBoard* gAlarmBoard = nullptr;
std::vector<Seen>* gSeen = nullptr;
void alarmHandler() {
    vboard::Spi& spi = gAlarmBoard->mcu().spi1();
    gSeen->push_back({gAlarmBoard->board().now(), spi.rxQueued(), spi.framesShifted()});
}

// The firmware's wait on the busy bit: with whole frames the board runs the transfer's frames
// itself between the polls, and a handler that another block's event brings in half way sees the
// transfer exactly as far as when every poll is made and every edge clocked.
TEST(WholeFrames, ABusyWaitRunsTheFramesItselfUpToAnotherBlocksEvent) {
    struct Run {
        std::vector<Seen> seen;
        Cycles end = 0;
        uint64_t accesses = 0;
        std::vector<KorvanIc::Frame> frames;
        uint64_t wholeFrames = 0;
    };
    const auto run = [](bool whole, Cycles alarmAfter) {
        Run r;
        Bench b(whole);
        Alarm alarm(b.board());
        b.board().attach(Alarm::kBase, 0x1000, alarm);
        b.board().setHandler(Alarm::kLine, alarmHandler);
        b.board().write32(0xE000E100u, 1u << Alarm::kLine); // the NVIC's set-enable
        b.board().setPollSkipping(whole);
        gAlarmBoard = &b.evb;
        gSeen = &r.seen;
        const Cycles t0 = b.board().now();
        const uint64_t a0 = b.board().accessCount();
        b.queue(readBits(korvan::GD_CNFG));
        alarm.at = t0 + alarmAfter;
        b.board().reschedule();
        b.board().waitWhile(kSpi + sr::kStat, sr::kStatBusy, sr::kStatBusy);
        r.end = b.board().now() - t0;
        r.accesses = b.board().accessCount() - a0;
        for (Seen& s : r.seen) s.t -= t0;
        r.frames = b.newFramesAny();
        r.wholeFrames = b.evb.mcu().spi1().wholeFrames();
        gSeen = nullptr;
        gAlarmBoard = nullptr;
        return r;
    };
    for (Cycles after = 0; after < 397; after += 23) { // the transfer ends at 397
        SCOPED_TRACE("alarm " + std::to_string(after) + " cycles after the bytes were queued");
        const Run whole = run(true, after);
        const Run polled = run(false, after);
        EXPECT_EQ(whole.wholeFrames, 3u);
        ASSERT_EQ(polled.seen.size(), 1u);
        EXPECT_EQ(whole.seen, polled.seen);
        EXPECT_EQ(whole.end, polled.end);
        EXPECT_EQ(whole.accesses, polled.accesses);
        ASSERT_EQ(whole.frames.size(), 1u);
        ASSERT_EQ(polled.frames.size(), 1u);
        EXPECT_EQ(whole.frames[0].end, polled.frames[0].end);
        EXPECT_EQ(whole.frames[0].reply, polled.frames[0].reply);
    }
}

} // namespace
} // namespace driver_test
