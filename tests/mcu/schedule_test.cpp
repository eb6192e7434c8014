// The board's event schedule: every block's events happen at their own times, in time order and,
// at one time, in bus order, however accesses, the event fabric and busy-waits move them; and a
// busy-wait that the board runs itself ends exactly where polling it would.
#include "platform/vboard/bus_abi.h"
#include "vboard/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

using vboard::Cycles;
using vboard::kNever;

struct Fired {
    int block;
    Cycles at;  // the event's time
    Cycles now; // what the board passed to advanceTo
    bool operator==(const Fired&) const = default;
};

// A block whose events are times it was given. Registers: 0 (write) adds an event at the
// `value`-th point of a 32-cycle grid after now, 16 (write) one `value` cycles from now, 4
// (write) cancels every event, 8 (write) makes each of its events publish
// on channel 1; 12 (read, pollable) the number of pending events, which changes at its events;
// 20 (read) adds an event 36 cycles from now, as a read that starts something does.
// A block that subscribes to channel 1 adds an event 40 cycles after each publication.
class Scripted : public vboard::Peripheral {
public:
    Scripted(vboard::Board& board, int id, std::vector<Fired>& log) : board_(board), id_(id), log_(log) {}

    uint32_t read(uint32_t offset, Cycles now) override {
        if (offset == 20) events_.insert(now + 36);
        return offset == 12 ? static_cast<uint32_t>(events_.size()) : 0;
    }
    void write(uint32_t offset, uint32_t value, Cycles now) override {
        if (offset == 0) events_.insert((now / 32 + value) * 32);
        if (offset == 16) events_.insert(now + value);
        if (offset == 4) events_.clear();
        if (offset == 8) publishes_ = value != 0;
    }
    Cycles nextEvent() const override { return events_.empty() ? kNever : *events_.begin(); }
    void advanceTo(Cycles now) override {
        while (!events_.empty() && *events_.begin() <= now) {
            const Cycles at = *events_.begin();
            events_.erase(events_.begin());
            log_.push_back({id_, at, now});
            if (publishes_) board_.publish(1, at);
        }
    }
    bool pollable(uint32_t offset) const override { return offset == 12; }
    // The count's bits in `mask`: all of them may change at the next event; its highest bit alone
    // only once the count has fallen below it, at the event that takes it there.
    Cycles pollableUntil(uint32_t offset, uint32_t mask) const override {
        if (offset != 12) return kNever;
        const auto count = static_cast<uint32_t>(events_.size());
        if (count == 0 || mask != std::bit_floor(count)) return nextEvent();
        return *std::next(events_.begin(), static_cast<std::ptrdiff_t>(count - mask));
    }

    void subscribe() {
        board_.subscribe(1, [this](Cycles t) { events_.insert(t + 40); });
    }
    bool idle() const { return events_.empty(); }

private:
    vboard::Board& board_;
    int id_;
    std::vector<Fired>& log_;
    std::multiset<Cycles> events_;
    bool publishes_ = false;
};

constexpr int kBlocks = 6;
constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kSize = 0x2000u;

uint32_t address(int block, uint32_t offset) { return kBase + static_cast<uint32_t>(block) * kSize + offset; }

struct Outcome {
    std::vector<Fired> log;
    std::vector<Cycles> waitEnds;
    std::vector<uint32_t> waitValues;
    Cycles end = 0;
    uint64_t accesses = 0;
    uint64_t skipped = 0;
};

// A random program of accesses, delays, idle time and busy-waits against six scripted blocks,
// the same program for the same seed. Event times fall on a coarse grid so that blocks often
// share one.
// How the program's busy-waits run: as the firmware's own loop of reads, or as the board's wait
// operation polling every time or jumping over the polls that cannot read anything new.
enum class Wait { Loop, Polled, Jumped };

Outcome runProgram(unsigned seed, Wait wait) {
    Outcome r;
    vboard::Board board;
    std::vector<std::unique_ptr<Scripted>> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::make_unique<Scripted>(board, i, r.log));
        board.attach(address(i, 0), kSize, *blocks.back());
    }
    blocks[4]->subscribe();
    board.setPollSkipping(wait == Wait::Jumped);
    // A wait that never ends (an event the board never heard of) stops the program instead of
    // hanging it.
    struct RanPastItsTime {};
    board.setStopPoint(vboard::milliseconds(1000), nullptr, [] { throw RanPastItsTime{}; });
    const KorvanBusOps* bus = board.busOps();
    std::mt19937 rng(seed);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    try {
        for (int step = 0; step < 3000; ++step) {
            const int b = static_cast<int>(pick(kBlocks));
            switch (pick(9)) {
            case 0:
            case 1:
            case 2:
                if (pick(4) == 0) {
                    bus->write32(bus->context, address(b, 16), 1 + pick(200));
                } else {
                    bus->write32(bus->context, address(b, 0), 1 + pick(12));
                }
                break;
            case 3:
                if (pick(4) == 0) bus->write32(bus->context, address(b, 4), 0);
                break;
            case 4:
                if (b == 1 || b == 3) bus->write32(bus->context, address(b, 8), pick(2));
                break;
            case 5: bus->read32(bus->context, address(b, pick(3) == 0 ? 20 : 12)); break;
            case 6: bus->delayCycles(bus->context, 2 + 4 * pick(30)); break;
            case 7: board.advanceIdle(board.now() + pick(50)); break;
            case 8:
                // Busy-wait until the block's count of events changes, or falls below its highest
                // bit (a block with none is not waited on).
                if (const uint32_t count = bus->read32(bus->context, address(b, 12)); count != 0) {
                    const uint32_t mask = pick(2) == 0 ? 0xFFFFFFFFu : std::bit_floor(count);
                    const uint32_t expected = count & mask;
                    uint32_t last;
                    if (wait == Wait::Loop) {
                        do {
                            last = bus->read32(bus->context, address(b, 12));
                        } while ((last & mask) == expected);
                    } else {
                        last = bus->waitWhile(bus->context, address(b, 12), mask, expected);
                    }
                    r.waitEnds.push_back(board.now());
                    r.waitValues.push_back(last);
                }
                break;
            }
        }
        board.advanceIdle(board.now() + 1000);
    } catch (const RanPastItsTime&) {
        ADD_FAILURE() << "the program ran past its time limit at " << board.now();
    }
    board.clearStopPoint();
    r.end = board.now();
    r.accesses = board.accessCount();
    r.skipped = board.skippedPolls();
    return r;
}

class Schedule : public ::testing::TestWithParam<unsigned> {};

TEST_P(Schedule, EveryEventHappensAtItsTimeInTimeAndBusOrder) {
    const Outcome r = runProgram(GetParam(), Wait::Jumped);
    ASSERT_GT(r.log.size(), 1000u);
    size_t shared = 0;
    for (size_t i = 0; i < r.log.size(); ++i) {
        const Fired& f = r.log[i];
        ASSERT_EQ(f.now, f.at) << "event " << i << " of block " << f.block << " late or early";
        if (i == 0) continue;
        const Fired& p = r.log[i - 1];
        ASSERT_LE(p.at, f.at) << "event " << i << " out of time order";
        if (p.at == f.at) {
            if (p.block != f.block) ++shared;
            ASSERT_LE(p.block, f.block) << "events at " << f.at << " out of bus order";
        }
    }
    EXPECT_GT(shared, 50u) << "the program should make blocks share event times";
}

// The wait operation makes the loop's polls at the loop's times, whether the board makes each
// of them or jumps over those that cannot read anything new.
TEST_P(Schedule, TheWaitOperationPollsAsTheLoopOfReadsDoes) {
    const Outcome loop = runProgram(GetParam(), Wait::Loop);
    const Outcome polled = runProgram(GetParam(), Wait::Polled);
    const Outcome jumped = runProgram(GetParam(), Wait::Jumped);
    EXPECT_EQ(loop.skipped, 0u);
    EXPECT_EQ(polled.skipped, 0u);
    EXPECT_GT(jumped.skipped, 0u);
    ASSERT_FALSE(loop.waitEnds.empty());
    for (const Outcome* o : {&polled, &jumped}) {
        EXPECT_EQ(o->waitEnds, loop.waitEnds);
        EXPECT_EQ(o->waitValues, loop.waitValues);
        EXPECT_EQ(o->log, loop.log);
        EXPECT_EQ(o->end, loop.end);
        EXPECT_EQ(o->accesses, loop.accesses);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Schedule, ::testing::Values(1u, 2u, 3u, 17u, 2026u));

} // namespace
