// What --gdb, --gdb-no-wait, --exit-on-detach and --realtime make of a run: the GDB server on
// the core of an ELF image, and the run loop that serves it and paces virtual time.
#pragma once

#include "runner/gdb_core_target.h"
#include "runner/gdb_server.h"
#include "runner/run_control.h"
#include "runner/session.h"

#include <memory>
#include <optional>
#include <ostream>

namespace runner {

struct LiveOptions {
    std::optional<int> gdbPort;     // serve a GDB client on 127.0.0.1:PORT
    bool gdbNoWait = false;         // run at once instead of waiting halted for the client
    bool exitOnDetach = false;      // a detach (or a lost client) ends the run
    std::optional<double> realtime; // pace virtual time to the wall clock by this factor
    bool any() const { return gdbPort || realtime; }
};

class Live {
public:
    // Listens before anything runs (throws gdb::ServerError: the port in use, say) and takes
    // over the session's stretches of run. A GDB server needs an ELF image on the core (throws
    // ScriptError otherwise).
    Live(Session& session, const LiveOptions& options, std::ostream& log);

    bool debugging() const { return server_ != nullptr; }
    // The run is over: a connected client hears that the program exited.
    void finish();

private:
    std::unique_ptr<gdb::CoreTarget> target_;
    std::unique_ptr<gdb::Server> server_;
    std::unique_ptr<RunControl> control_;
};

} // namespace runner
