// Stop conditions that read only the interrupt state, or only the handler entries and the enabled
// lines: the board asks them only after what they read changed, and they stop the firmware at the
// same access point as a condition asked at every one.
#include "platform/vboard/bus_abi.h"
#include "vboard/board.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vboard::Board;
using vboard::Cycles;

constexpr int kLine = 3;
constexpr int kOther = 7;
constexpr uint32_t kIser = 0xE000E100u;
constexpr uint32_t kIcer = 0xE000E180u;

struct Stopped {};

struct StopAt {
    Cycles now = 0;
    uint64_t accesses = 0;
    bool operator==(const StopAt&) const = default;
};

struct Case {
    const char* name;
    std::function<bool(const Board&)> condition;
};

Board* gBoard = nullptr;
// A handler with one access point of its own.
void handler() { gBoard->accessPoint(2); }

// The firmware's side: NVIC writes, primask changes and plain accesses, while host actions pend
// the lines; stops at the first access point at which `condition` holds.
StopAt run(const Case& c, Board::StopReads reads, uint32_t lines = ~0u) {
    Board board;
    gBoard = &board;
    board.setHandler(kLine, &handler);
    board.setHandler(kOther, &handler);
    for (Cycles t : {101u, 503u, 504u, 1'999u, 2'400u, 3'001u, 4'444u}) board.at(t, [&board] { board.pendIrq(kLine); });
    for (Cycles t : {700u, 2'401u, 3'900u}) board.at(t, [&board] { board.pendIrq(kOther); });
    board.setStopConditionReads(reads, lines);
    StopAt at;
    board.setStopPoint(
        vboard::kNever, [&] { return c.condition(board); },
        [&] {
            at = {board.now(), board.accessCount()};
            throw Stopped{};
        });
    const KorvanBusOps* bus = board.busOps();
    try {
        bus->write32(bus->context, kIser, 1u << kLine);
        for (int i = 0; i < 2'000; ++i) {
            // Masked for stretches of 20 passes out of 49, so that some lines are taken as they
            // become pending and some as the mask lifts.
            if (i % 49 == 0) {
                bus->setPrimask(bus->context, 1);
            } else if (i % 49 == 20) {
                bus->setPrimask(bus->context, 0);
            } else if (i % 35 == 4) {
                bus->write32(bus->context, (i % 2) != 0 ? kIcer : kIser, 1u << kOther);
            } else {
                bus->read32(bus->context, kIser);
            }
            bus->accessPoint(bus->context, 3);
        }
    } catch (const Stopped&) {
        return at;
    }
    ADD_FAILURE() << c.name << ": never stopped";
    return at;
}

TEST(StopConditionOnInterruptState, StopsAtTheSameAccessPointAsOneAskedEverywhere) {
    const std::vector<Case> cases{
        {"third entry of a handler", [](const Board& b) { return b.handlerEntries(kLine) >= 3; }},
        {"a line pending while masked", [](const Board& b) { return b.irqPending(kLine) && b.primask() != 0; }},
        {"the other line enabled after it was taken",
         [](const Board& b) { return b.handlerEntries(kOther) > 0 && b.irqEnabled(kOther); }},
        {"the other line disabled after it was taken",
         [](const Board& b) { return b.handlerEntries(kOther) > 0 && !b.irqEnabled(kOther); }},
        {"in the second handler of the line",
         [](const Board& b) { return b.inHandler() && b.handlerEntries(kLine) == 2; }},
        {"both lines taken, the other one disabled",
         [](const Board& b) {
             return b.handlerEntries(kLine) >= 5 && b.handlerEntries(kOther) >= 1 && !b.irqEnabled(kOther);
         }},
    };
    for (const auto& c : cases) {
        const StopAt everywhere = run(c, Board::StopReads::Anything);
        const StopAt onChange = run(c, Board::StopReads::InterruptState);
        EXPECT_GT(everywhere.accesses, 0u) << c.name;
        EXPECT_EQ(onChange, everywhere) << c.name;
    }
}

// Conditions on handler entries and enabled lines alone are asked only at their changes, and
// only at those of the lines they say they read: the masking, the pending lines and the other
// line in between (asked after under the wider declarations) leave them unasked, and still they
// stop where one asked at every access point does.
TEST(StopConditionOnEntriesAndEnables, StopsAtTheSameAccessPointAsOneAskedEverywhere) {
    constexpr uint32_t kBoth = (1u << kLine) | (1u << kOther);
    struct LinesCase {
        Case c;
        uint32_t lines;
    };
    const std::vector<LinesCase> cases{
        {{"third entry of a handler", [](const Board& b) { return b.handlerEntries(kLine) >= 3; }}, 1u << kLine},
        {{"the other line enabled after it was taken",
          [](const Board& b) { return b.handlerEntries(kOther) > 0 && b.irqEnabled(kOther); }},
         1u << kOther},
        {{"the other line disabled after it was taken",
          [](const Board& b) { return b.handlerEntries(kOther) > 0 && !b.irqEnabled(kOther); }},
         1u << kOther},
        {{"the line taken twice with the other one disabled",
          [](const Board& b) { return b.handlerEntries(kLine) >= 2 && !b.irqEnabled(kOther); }},
         kBoth},
        {{"both lines taken, the other one disabled",
          [](const Board& b) {
              return b.handlerEntries(kLine) >= 5 && b.handlerEntries(kOther) >= 1 && !b.irqEnabled(kOther);
          }},
         kBoth},
    };
    for (const auto& entry : cases) {
        const Case& c = entry.c;
        const uint32_t lines = entry.lines;
        int asked = 0;
        const Case counted{c.name, [&](const Board& b) {
                               ++asked;
                               return c.condition(b);
                           }};
        auto askedWith = [&](Board::StopReads reads, uint32_t readLines) {
            asked = 0;
            const StopAt at = run(counted, reads, readLines);
            EXPECT_EQ(at, run(c, Board::StopReads::Anything)) << c.name;
            return asked;
        };
        const int onItsLines = askedWith(Board::StopReads::EntriesAndEnables, lines);
        const int onAllLines = askedWith(Board::StopReads::EntriesAndEnables, ~0u);
        const int onInterruptState = askedWith(Board::StopReads::InterruptState, ~0u);
        EXPECT_LT(onAllLines, onInterruptState) << c.name;
        if (lines != kBoth) {
            EXPECT_LT(onItsLines, onAllLines) << c.name;
        }
    }
}

} // namespace
