/*
 * Turns a stream of SPI frames into trace lines, folding repetitions into one line as they arrive.
 * Each frame is counted in frame() first, then dropped, printed at once or passed to take(),
 * depending on the mode and the register filter. take() works in two states: without a run, frames
 * wait in held_ until startRuns() can tell whether they repeat; during a run, held_ is empty and
 * an unfinished repetition collects in run_.partial. endRun() leads from the second state back to
 * the first.
 */
#include "runner/spi_trace.h"

#include "runner/host_contract.h"
#include "runner/register_fields.h"
#include "runner/text.h"

#include <algorithm>
#include <cstdio>

namespace runner {

namespace {

using Frame = vboard::KorvanIc::Frame;

// Leaves out the end time, which differs between repetitions. A changed reply alone is enough to
// end a run, so a polled value that moves stays visible.
bool same(const Frame& a, const Frame& b) {
    return a.valid == b.valid && a.answered == b.answered && a.clocks == b.clocks && a.read == b.read &&
           a.address == b.address && a.data == b.data && a.reply == b.reply;
}

// The frame as one line, without its time stamp.
std::string frameText(const Frame& f) {
    if (!f.valid) {
        return "  spi   frame of " + std::to_string(f.clocks) + " clocks ignored" + (f.answered ? "" : " (IC asleep)");
    }
    char b[160];
    std::snprintf(b, sizeof b, "  spi   %-10s %-25s data 0x%04X  reply 0x%02X %04X", f.read ? "read" : "write",
                  registerLabel(f.address).c_str(), f.data, (f.reply >> 16) & 0xFFu, f.reply & 0xFFFFu);
    std::string line = b;
    // A read's value is in the low 16 bits of the reply, a write's in the data sent.
    const std::string fields = decodeFields(f.address, f.read ? static_cast<uint16_t>(f.reply & 0xFFFFu) : f.data);
    if (!fields.empty()) line += "  " + fields;
    return line;
}

// A read-modify-write: a read of a register, then a write of the same register.
bool readThenWrite(const std::vector<Frame>& p) {
    return p.size() == 2 && p[0].valid && p[1].valid && p[0].read && !p[1].read && p[0].address == p[1].address;
}

} // namespace

SpiTrace::SpiTrace(std::ostream& out, Mode mode, std::set<uint8_t> only)
    : out_(out), mode_(mode), only_(std::move(only)) {}

void SpiTrace::frame(const Frame& f) {
    ++frames_;
    if (!f.valid) {
        ++ignored_;
    } else {
        (f.read ? reads_ : writes_)++;
        // The mask keeps the index inside the 64 entries: address 0x41 would count under 0x01.
        Count& c = perRegister_[f.address & 0x3Fu];
        (f.read ? c.reads : c.writes)++;
    }
    if (mode_ == Mode::None) return;
    // Frames filtered out here never reach take(), so they do not interrupt a run of the registers
    // shown. With a filter set, invalid frames are counted but not printed.
    if (!only_.empty() && (!f.valid || only_.count(f.address) == 0)) return;
    if (mode_ == Mode::All) {
        print(f);
        return;
    }
    take(f);
}

void SpiTrace::take(const Frame& f) {
    if (running_) {
        // partial is shorter than the pattern here, because a full one is cleared below, so its
        // size is the position of the frame expected next.
        if (same(f, run_.pattern[run_.partial.size()])) {
            run_.partial.push_back(f);
            if (run_.partial.size() == run_.pattern.size()) {
                // A count of zero means that flush() has closed a segment and this repetition
                // opens the next.
                if (run_.count == 0) run_.first = run_.partial;
                ++run_.count;
                run_.last = run_.partial.front().end;
                run_.partial.clear();
            }
            return;
        }
        endRun();
    }
    held_.push_back(f);
    startRuns();
}

// Held frames start a run when the first repeats at once, or the first two repeat as a pair;
// a frame that can start neither prints on its own.
void SpiTrace::startRuns() {
    for (;;) {
        const std::size_t n = held_.size();
        if (n < 2) return;
        std::size_t patternSize = 0;
        if (same(held_[0], held_[1])) {
            patternSize = 1;
        } else {
            // Two different frames may still be the start of a pair, so the decision waits. A B A
            // needs a fourth frame; if that is C, A prints and the search starts again from B.
            if (n < 3) return;
            if (same(held_[0], held_[2])) {
                if (n < 4) return;
                if (same(held_[1], held_[3])) patternSize = 2;
            }
        }
        if (patternSize == 0) {
            print(held_.front());
            held_.erase(held_.begin());
            continue;
        }
        const auto size = static_cast<std::ptrdiff_t>(patternSize);
        run_ = Run{};
        run_.pattern.assign(held_.begin(), held_.begin() + size);
        run_.first.assign(held_.begin(), held_.begin() + size);
        run_.count = 2;
        // The first frame of the second repetition: held_[1] for a single frame, held_[2] for a
        // pair.
        run_.last = held_[patternSize].end;
        running_ = true;
        // Copied out before the clear, since take() may itself add to held_.
        const std::vector<Frame> rest(held_.begin() + 2 * size, held_.end());
        held_.clear();
        for (const Frame& r : rest) take(r);
        return;
    }
}

void SpiTrace::endRun() {
    printSegment();
    running_ = false;
    // Frames of an unfinished repetition go back to held_, where they may start another run; this
    // must come before run_ is reset.
    held_ = std::move(run_.partial);
    run_ = Run{};
}

void SpiTrace::flush(vboard::Cycles now, bool end) {
    if (running_) {
        if (end) {
            endRun();
        } else {
            printSegment();
            // The pattern and partial stay, so the next matching frame continues the run in a new
            // segment.
            run_.count = 0;
        }
    }
    for (const Frame& f : held_) print(f);
    held_.clear();
    floor_ = std::max(floor_, now);
}

void SpiTrace::print(const Frame& f) { out_ << stampText(f.end) << frameText(f) << "\n"; }

void SpiTrace::printSegment() {
    const Run& r = run_;
    if (r.count == 1) {
        for (const Frame& f : r.first) print(f);
    }
    if (r.count < 2) return;
    std::string line;
    if (readThenWrite(r.pattern)) {
        const Frame& w = r.pattern[1];
        char b[160];
        std::snprintf(b, sizeof b, "  spi   %-10s %-25s data 0x%04X  reply 0x%02X %04X", "read/write",
                      registerLabel(w.address).c_str(), w.data, (w.reply >> 16) & 0xFFu, w.reply & 0xFFFFu);
        line = b;
        const std::string fields = decodeFields(w.address, w.data);
        if (!fields.empty()) line += "  " + fields;
    } else {
        line = frameText(r.pattern[0]);
        // Drops the second frame's leading "  spi   ", which is 8 characters long.
        if (r.pattern.size() == 2) line += "  then " + frameText(r.pattern[1]).substr(8);
    }
    const vboard::Cycles start = r.first.front().end;
    // Five repetitions span four periods, hence count - 1; the return above for counts below 2
    // keeps the divisor from being zero.
    const vboard::Cycles period = (r.last - start) / (r.count - 1);
    line += "  ×" + grouped(r.count) + " every " + durationText(period) + ", " + millisecondsText(start) + "–" +
            millisecondsText(r.last) + " ms";
    out_ << stampText(std::max(start, floor_)) << line << "\n";
}

void SpiTrace::summary(std::ostream& out) const {
    out << "  SPI frames: " << counted(reads_, "read", "reads") << ", " << counted(writes_, "write", "writes") << ", "
        << grouped(ignored_) << " ignored\n";
    for (std::size_t a = 0; a < perRegister_.size(); ++a) {
        const Count& c = perRegister_[a];
        if (c.reads == 0 && c.writes == 0) continue;
        char b[160];
        std::snprintf(b, sizeof b, "    %-25s %14s %15s\n", registerLabel(static_cast<uint16_t>(a)).c_str(),
                      counted(c.reads, "read", "reads").c_str(), counted(c.writes, "write", "writes").c_str());
        out << b;
    }
}

} // namespace runner
