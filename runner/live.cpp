/*
 * Wires a session to its run loop and, when a port is given, to a GDB server on the ARM core. The
 * constructor builds target, server and run loop in that order, since each is handed to the next,
 * then makes the session run its stretches through the loop. The session and the log must outlive
 * the object, and the session must not run once it is gone, as the installed function holds a
 * plain pointer to the loop.
 */
#include "runner/live.h"

#include "vboard/elf_image.h"

namespace runner {

Live::Live(Session& session, const LiveOptions& options, std::ostream& log) {
    RunControl::StopOfSlice stopOfSlice;
    // An engaged port of 0 counts as given. Without a port, the loop gets a null server and an
    // empty stop function.
    if (options.gdbPort) {
        auto* elf = dynamic_cast<vboard::ElfImage*>(&session.firmware());
        if (elf == nullptr) {
            throw ScriptError(
                "--gdb: a GDB server needs an ARM image on the core (path/to/fw_<name>.elf); a host image "
                "is debugged with the host's gdb (gdb --args korvan-board run ...)");
        }
        target_ = std::make_unique<gdb::CoreTarget>(*elf, [&log, path = elf->path()] {
            log << "gdb: the client changed the flash; the board runner still knows the image of " << path
                << " (a script's variables, the end of start-up, the stack proof): start the runner with the "
                   "new file to have them"
                << std::endl;
        });
        server_ = std::make_unique<gdb::Server>(
            *target_, gdb::ServerOptions{*options.gdbPort, !options.gdbNoWait, options.exitOnDetach}, log);
        // A lockup is told once (the core then executes nothing; a reset brings it back).
        stopOfSlice = [elf, target = target_.get(), lockupTold = false]() mutable -> std::optional<gdb::Stop> {
            // Leaving lockup rearms the flag, so a second lockup after a reset is reported again.
            if (!elf->core().lockedUp()) {
                lockupTold = false;
            } else if (!lockupTold) {
                lockupTold = true;
                return gdb::Stop{gdb::Stop::Kind::Lockup, 0};
            }
            return target->stopOf(elf->debugStop());
        };
    }
    RunControl::Options o;
    o.realtime = options.realtime;
    control_ =
        std::make_unique<RunControl>(session.firmware(), session.board(), o, server_.get(), std::move(stopOfSlice));
    session.setStretch([c = control_.get()](const std::function<bool()>& condition, vboard::Cycles limit) {
        return c->runUntil(condition, limit);
    });
}

void Live::finish() {
    if (server_) server_->finish();
}

} // namespace runner
