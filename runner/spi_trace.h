// The SPI part of the runner's trace: the frames the IC decoded, as people read them.
//
// By default a run of identical frames (same register, data and reply), or of the same pair of
// frames over and over (the read and write of a read-modify-write), prints once, with its count,
// period and time span, when the run ends; a frame that is not repeated prints as it is. Lines
// are held until then, so the owner calls flush() before it prints a line of its own: the trace
// stays in time order.
#pragma once

#include "vboard/korvan_ic.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

namespace runner {

class SpiTrace {
public:
    enum class Mode : uint8_t { Collapsed, All, None };

    // `only`: the registers to print (empty: all). Every frame is counted either way.
    SpiTrace(std::ostream& out, Mode mode, std::set<uint8_t> only = {});

    void frame(const vboard::KorvanIc::Frame& f);
    // Prints what is held: a run so far (it goes on if the frames that follow continue it), and
    // frames that may start one. `now`: the time of the line the owner prints next; a run's
    // next line is stamped no earlier. `end`: the trace ends, a repetition under way prints too.
    void flush(vboard::Cycles now, bool end = false);
    // Frames per register, and the totals.
    void summary(std::ostream& out) const;

    uint64_t frames() const { return frames_; }
    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }
    uint64_t ignored() const { return ignored_; }

private:
    using Frame = vboard::KorvanIc::Frame;
    // A run of repetitions of a pattern, printed in segments: a segment ends where the owner
    // prints a line of its own, and the run goes on in the next one.
    struct Run {
        std::vector<Frame> pattern; // one frame or a pair
        uint64_t count = 0;         // whole repetitions in this segment
        std::vector<Frame> first;   // the segment's first repetition
        vboard::Cycles last = 0;    // end of the first frame of the segment's last repetition
        std::vector<Frame> partial; // frames of a repetition under way
    };

    void take(const Frame& f);
    void startRuns();
    void endRun();
    void print(const Frame& f);
    void printSegment();

    std::ostream& out_;
    Mode mode_;
    std::set<uint8_t> only_;
    std::vector<Frame> held_;
    bool running_ = false;
    vboard::Cycles floor_ = 0; // no line is stamped earlier than the owner's last one
    Run run_;

    uint64_t frames_ = 0;
    uint64_t reads_ = 0;
    uint64_t writes_ = 0;
    uint64_t ignored_ = 0;
    struct Count {
        uint64_t reads = 0;
        uint64_t writes = 0;
    };
    std::array<Count, 64> perRegister_{};
};

} // namespace runner
