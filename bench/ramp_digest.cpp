// Fingerprint of the benchmark's run: the same PWM1 ramp on fw_gui_ramp as ramp_benchmark, with
// every bus operation of the firmware, every handler entry and return, every SPI frame at the IC
// and (with --pads) every level change of every pad folded into digests. A change of how the
// board schedules or skips must leave every digest as it was; only the wall time and the count
// of skipped polls may differ.
//
//   ramp_digest [--pads] [--no-skip] [--edges] [--firmware-waits] [image-folder]
//
// --no-skip runs every poll of every busy-wait (Board::setPollSkipping(false)), --edges clocks
// every SPI frame edge by edge (Spi::setWholeFrames(false)): the digests must be the same as
// without them. --pads listens to every pad, which alone turns whole frames off.
//
// A busy-wait is recorded as the run of reads it stands for, value by value (the board's wait is
// asked to end at every change of the register). --firmware-waits leaves the firmware's waits as
// they are (the bits it waits on) and records the value each ends on: the board then runs them as
// in the benchmark, jumping over everything the bits do not show.
//
// The firmware's bus operations are watched through a table of its own that forwards to the
// board, so the board's busy-wait skipping works as usual.
#include "bench/digest.h"
#include "vboard/evaluation_board.h"
#include "vboard/image.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kDeviceId = 4;
constexpr std::size_t kPwm1 = 26;
constexpr std::size_t kRampPwm1 = 56;
constexpr int kRampLine = 16;

using bench::Digest;

// Bus operations at one level: the main program (0) or a handler (1). A handler does not break
// the main program's run of reads: a busy-wait goes on around it.
struct Level {
    bool inRun = false;
    uint32_t runAddress = 0, runValue = 0;
};

struct Watch {
    vboard::Board* board = nullptr;
    const KorvanBusOps* inner = nullptr;
    Digest bus;
    uint64_t reads = 0; // every read, the skipped polls of busy-waits included
    bool firmwareWaits = false;
    Level levels[2];

    Level& level() { return levels[board->inHandler() ? 1 : 0]; }
    void op(uint64_t kind, uint64_t a, uint64_t b, vboard::Cycles t) {
        level().inRun = false;
        bus.record({kind, a, b, t});
    }
    void read(uint32_t address, uint32_t value) {
        Level& l = level();
        if (l.inRun && l.runAddress == address && l.runValue == value) return;
        l.inRun = true;
        l.runAddress = address;
        l.runValue = value;
        bus.record({1, address, value});
    }
};

Watch gWatch;

// A run of identical reads is recorded once, by address and value; the times of everything
// else, and the count of all reads, show whether the polls came at the same moments.
uint32_t watchedRead(void*, uint32_t address) {
    Watch& w = gWatch;
    const uint64_t skippedBefore = w.board->skippedPolls();
    const uint32_t v = w.inner->read32(w.inner->context, address);
    w.reads += 1 + (w.board->skippedPolls() - skippedBefore);
    w.read(address, v);
    return v;
}

// A busy-wait, recorded as the loop of reads it stands for: the board's wait is asked to end at
// every change of the value, so that each value the polls read is recorded as a run of reads
// would be.
uint32_t watchedWaitWhile(void*, uint32_t address, uint32_t mask, uint32_t expected) {
    if (gWatch.firmwareWaits) {
        Watch& w = gWatch;
        const uint64_t pollsBefore = w.board->waitPolls();
        const uint32_t v = w.inner->waitWhile(w.inner->context, address, mask, expected);
        w.reads += w.board->waitPolls() - pollsBefore;
        w.read(address, v);
        return v;
    }
    uint32_t v = watchedRead(nullptr, address);
    while ((v & mask) == expected) {
        Watch& w = gWatch;
        const uint64_t pollsBefore = w.board->waitPolls();
        v = w.inner->waitWhile(w.inner->context, address, 0xFFFFFFFFu, v);
        w.reads += w.board->waitPolls() - pollsBefore;
        w.read(address, v);
    }
    return v;
}

void watchedWrite(void*, uint32_t address, uint32_t value) {
    gWatch.op(2, address, value, gWatch.board->now());
    gWatch.inner->write32(gWatch.inner->context, address, value);
}

void watchedDelay(void*, uint32_t cycles) {
    gWatch.op(3, cycles, 0, gWatch.board->now());
    gWatch.inner->delayCycles(gWatch.inner->context, cycles);
}

uint32_t watchedGetPrimask(void*) { return gWatch.inner->getPrimask(gWatch.inner->context); }

void watchedSetPrimask(void*, uint32_t v) {
    gWatch.op(4, v, 0, gWatch.board->now());
    gWatch.inner->setPrimask(gWatch.inner->context, v);
}

void watchedAccessPoint(void*, uint32_t cycles) {
    gWatch.op(5, cycles, 0, gWatch.board->now());
    gWatch.inner->accessPoint(gWatch.inner->context, cycles);
}

void watchedMainLoopReached(void*) { gWatch.inner->mainLoopReached(gWatch.inner->context); }

const KorvanBusOps kWatchedOps{nullptr,           watchedRead,       watchedWrite,       watchedDelay,
                               watchedGetPrimask, watchedSetPrimask, watchedAccessPoint, watchedMainLoopReached,
                               watchedWaitWhile};

} // namespace

int main(int argc, char** argv) {
    bool pads = false;
    bool skip = true;
    bool wholeFrames = true;
    std::string dir = KORVAN_IMAGE_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pads") == 0) {
            pads = true;
        } else if (std::strcmp(argv[i], "--no-skip") == 0) {
            skip = false;
        } else if (std::strcmp(argv[i], "--edges") == 0) {
            wholeFrames = false;
        } else if (std::strcmp(argv[i], "--firmware-waits") == 0) {
            gWatch.firmwareWaits = true;
        } else {
            dir = argv[i];
        }
    }
    try {
        vboard::EvaluationBoard eb;
        vboard::Board& board = eb.board();
        board.setPollSkipping(skip);
        eb.mcu().spi1().setWholeFrames(wholeFrames);
        Digest irqs, frames, padEdges;
        board.setInterruptHook([&](int line, bool entering, vboard::Cycles t) {
            irqs.record({static_cast<uint64_t>(line), entering ? 1u : 0u, t});
        });
        if (pads) {
            for (int p = 0; p < 64; ++p) {
                eb.mcu().pad(p < 32 ? 'A' : 'B', p % 32).listen([&padEdges, p](vboard::Cycles t, vboard::Level l) {
                    padEdges.record({static_cast<uint64_t>(p), t, static_cast<uint64_t>(l)});
                });
            }
        }

        vboard::Image image(dir + "/fw_gui_ramp.so", board);
        auto attach = reinterpret_cast<void (*)(const KorvanBusOps*)>(image.symbol("korvan_platform_attach"));
        if (attach == nullptr) throw std::runtime_error("fw_gui_ramp has no platform attach");
        gWatch.board = &board;
        gWatch.inner = board.busOps();
        attach(&kWatchedOps);
        auto* obj = static_cast<volatile uint8_t*>(image.symbol("gBrushedObj"));
        if (obj == nullptr) throw std::runtime_error("fw_gui_ramp has no gBrushedObj");

        const auto wall0 = std::chrono::steady_clock::now();
        if (!image.runUntil([&] { return obj[kDeviceId] == 1; }, vboard::milliseconds(50))) {
            throw std::runtime_error("fw_gui_ramp did not finish its start-up");
        }
        image.runFor(vboard::milliseconds(5));
        const uint64_t ticksBefore = board.handlerEntries(kRampLine);
        obj[kRampPwm1] = 1;
        obj[kPwm1] = 100;
        // The condition reads only the ramp line's entries and enable: the board asks it only after
        // they changed.
        board.setStopConditionReads(vboard::Board::StopReads::EntriesAndEnables, 1u << kRampLine);
        const bool done = image.runUntil(
            [&] { return board.handlerEntries(kRampLine) > ticksBefore && !board.irqEnabled(kRampLine); },
            vboard::milliseconds(4000));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

        for (const auto& f : eb.ic().frames()) {
            frames.record({f.start, f.end, f.clocks, f.valid, f.answered, f.received, f.reply});
        }
        std::printf("ramp %s at %llu cycles, %llu accesses (%llu skipped), %llu SPI frames whole, wall %.3f s\n",
                    done ? "finished" : "NOT finished", static_cast<unsigned long long>(board.now()),
                    static_cast<unsigned long long>(board.accessCount()),
                    static_cast<unsigned long long>(board.skippedPolls()),
                    static_cast<unsigned long long>(eb.mcu().spi1().wholeFrames()), wall);
        gWatch.bus.print("bus");
        std::printf("%-10s %12llu\n", "reads", static_cast<unsigned long long>(gWatch.reads));
        irqs.print("interrupts");
        frames.print("frames");
        if (pads) padEdges.print("pads");
        for (int i = 0; i < vboard::KorvanIc::kInputs; ++i) {
            const auto v = eb.ic().input(static_cast<vboard::KorvanIc::Input>(i), board.now());
            std::printf("IC input %d: %llu edges, last at %llu, duty %.6f\n", i,
                        static_cast<unsigned long long>(v.edges), static_cast<unsigned long long>(v.lastEdge), v.duty);
        }
        return done ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ramp_digest: %s\n", e.what());
        return 2;
    }
}
