/*
 * Advances the firmware slice by slice and gives the debugger's server and the wall clock their
 * turn in between. runUntil holds the loop: serve handles the client and can block or throw, one
 * slice runs, its early stop is passed to the server, and pace waits if a pacer exists. Both the
 * constructor and serve restart the pacer, so it measures from the start or from the last halt.
 */
#include "runner/run_control.h"

#include <algorithm>
#include <thread>

namespace runner {

using namespace std::chrono_literals;

RunControl::RunControl(vboard::Firmware& firmware, vboard::Board& board, const Options& options, gdb::Server* server,
                       StopOfSlice stopOfSlice)
    : firmware_(firmware), board_(board), options_(options), server_(server), stopOfSlice_(std::move(stopOfSlice)) {
    if (options_.realtime) {
        pacer_.emplace(*options_.realtime);
        pacer_->restart(board_.now());
    }
}

void RunControl::serve() {
    if (server_ == nullptr) return;
    server_->checkWatchedMemory(); // first: what the host wrote since the last slice
    server_->poll(0ms);
    if (server_->halted()) {
        server_->serveWhileHalted();
        if (pacer_) pacer_->restart(board_.now()); // the halt took wall time, not virtual time
    }
    if (server_->ended()) throw RunEnded("the GDB client ended the run");
}

void RunControl::pace() {
    if (!pacer_) return;
    const auto due = pacer_->due(board_.now());
    for (auto now = Pacer::Clock::now(); now < due; now = Pacer::Clock::now()) {
        if (server_ == nullptr) {
            std::this_thread::sleep_until(due);
            return;
        }
        // Rounded up, since a remainder of 0.4 ms cut to 0 would ask for no wait and make this a
        // busy loop.
        server_->poll(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        if (server_->halted() || server_->ended()) return;
    }
}

bool RunControl::runUntil(const std::function<bool()>& condition, vboard::Cycles limit) {
    vboard::Cycles left = limit; // virtual time to go: a halt does not use it up
    for (;;) {
        serve();
        if (left == 0) return false;
        const vboard::Cycles start = board_.now();
        const bool met = firmware_.runUntil(condition, std::min(left, options_.slice));
        // A slice can overrun: with 100 cycles left and 120 run, min takes off 100 and left is
        // exactly 0, the value the loop ends on.
        left -= std::min(left, board_.now() - start);
        if (auto stop = stopOfSlice_ ? stopOfSlice_() : std::nullopt; stop && server_ != nullptr)
            server_->stopped(*stop);
        if (met) {
            if (server_ != nullptr) server_->poll(0ms);
            return true;
        }
        pace();
    }
}

} // namespace runner
