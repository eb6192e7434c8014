// The stretches of firmware run of a session when a debugger or real-time pacing takes part.
//
// The firmware runs in slices of virtual time. Between slices the GDB server handles what its
// client sent (memory is read and written while the firmware runs) and compares the watched
// bytes for the host's writes; while the client holds the machine halted, the loop blocks on
// the socket and virtual time stands still. With pacing, each slice ends with a wait until the
// wall clock has caught up (the server is served during the wait).
#pragma once

#include "runner/gdb_server.h"
#include "runner/pacer.h"
#include "vboard/firmware.h"

#include <functional>
#include <optional>
#include <stdexcept>

namespace runner {

// The client ended the run (kill, or a detach with --exit-on-detach).
class RunEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RunControl {
public:
    struct Options {
        std::optional<double> realtime;                   // the pacing factor; nothing: as fast as it goes
        vboard::Cycles slice = vboard::microseconds(250); // how often the server is served
    };
    // Why the firmware's last slice stopped early, if for a debugger's reason (a breakpoint, a
    // watchpoint, a lockup).
    using StopOfSlice = std::function<std::optional<gdb::Stop>()>;

    RunControl(vboard::Firmware& firmware, vboard::Board& board, const Options& options, gdb::Server* server,
               StopOfSlice stopOfSlice);

    // As Firmware::runUntil; throws RunEnded.
    bool runUntil(const std::function<bool()>& condition, vboard::Cycles limit);

private:
    void serve();
    void pace();

    vboard::Firmware& firmware_;
    vboard::Board& board_;
    Options options_;
    gdb::Server* server_;
    StopOfSlice stopOfSlice_;
    std::optional<Pacer> pacer_;
};

} // namespace runner
