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
StopAt run(const Case& c, Board::StopReads reads) {
    Board board;
    gBoard = &board;
    board.setHandler(kLine, &handler);
    board.setHandler(kOther, &handler);
    for (Cycles t : {101u, 503u, 504u, 1'999u, 2'400u, 3'001u, 4'444u}) board.at(t, [&board] { board.pendIrq(kLine); });
    for (Cycles t : {700u, 2'401u, 3'900u}) board.at(t, [&board] { board.pendIrq(kOther); });
    board.setStopConditionReads(reads);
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

// Conditions on handler entries and enabled lines alone are asked only at their changes: the
// masking and the pending lines in between (asked after under the wider declaration) leave them
// unasked, and still they stop where one asked at every access point does.
TEST(StopConditionOnEntriesAndEnables, StopsAtTheSameAccessPointAsOneAskedEverywhere) {
    const std::vector<Case> cases{
        {"third entry of a handler", [](const Board& b) { return b.handlerEntries(kLine) >= 3; }},
        {"the other line enabled after it was taken",
         [](const Board& b) { return b.handlerEntries(kOther) > 0 && b.irqEnabled(kOther); }},
        {"the other line disabled after it was taken",
         [](const Board& b) { return b.handlerEntries(kOther) > 0 && !b.irqEnabled(kOther); }},
        {"the line taken twice with the other one disabled",
         [](const Board& b) { return b.handlerEntries(kLine) >= 2 && !b.irqEnabled(kOther); }},
        {"both lines taken, the other one disabled",
         [](const Board& b) {
             return b.handlerEntries(kLine) >= 5 && b.handlerEntries(kOther) >= 1 && !b.irqEnabled(kOther);
         }},
    };
    for (const auto& c : cases) {
        int asked = 0;
        const Case counted{c.name, [&](const Board& b) {
                               ++asked;
                               return c.condition(b);
                           }};
        const StopAt everywhere = run(c, Board::StopReads::Anything);
        const StopAt onChange = run(counted, Board::StopReads::EntriesAndEnables);
        EXPECT_GT(everywhere.accesses, 0u) << c.name;
        EXPECT_EQ(onChange, everywhere) << c.name;
        // Asked once at the start and once after each entry or change of the enabled lines.
        const int askedEntriesAndEnables = asked;
        asked = 0;
        run(counted, Board::StopReads::InterruptState);
        EXPECT_LT(askedEntriesAndEnables, asked) << c.name;
    }
}

} // namespace
