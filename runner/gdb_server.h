// A GDB remote-protocol server on a loopback port, for one client at a time.
//
// The server lives on the run loop's thread and never runs the machine itself (but for single
// steps): the run loop runs the machine in slices, calls `poll` between them (memory requests
// are then answered while the firmware runs), asks `halted()` before each slice, and when it is
// halted calls `serveWhileHalted`, which blocks on the socket: virtual time stands still until
// the client resumes the machine.
//
// All-stop mode (the default): `c` gives no answer until the machine stops; the interrupt byte
// stops it; other packets that arrive while it runs wait for the stop. Non-stop mode
// (`QNonStop:1`): `c` is answered at once, every packet is served while the machine runs, and
// a stop is told in a `%Stop` notification.
//
// A client that leaves (detaches, or its connection breaks) takes its breakpoints and
// watchpoints with it, and the machine runs on; the next client may connect.
#pragma once

#include "runner/gdb_packet.h"
#include "runner/gdb_target.h"

#include <chrono>
#include <deque>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner::gdb {

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    int port = 3333;           // 0: any free port (see Server::port)
    bool startHalted = true;   // halted until a client resumes the machine
    bool exitOnDetach = false; // a detach (or a lost connection) ends the run
};

class Server {
public:
    // Listens on 127.0.0.1 (throws ServerError when the port cannot be had).
    Server(DebugTarget& target, const ServerOptions& options, std::ostream& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }

    // ---- the run loop's side ----
    bool halted() const { return !running_; }
    // The client killed the run, or left with exitOnDetach.
    bool ended() const { return ended_; }
    bool connected() const { return client_ >= 0; }
    // Handles what has arrived, waiting up to `timeout` for something (zero: no wait).
    void poll(std::chrono::milliseconds timeout);
    // Serves the client while the machine is halted; returns once it runs or the run ended.
    void serveWhileHalted();
    // Before each slice: a write of the host's (a script, a host action) to memory under a write
    // or access watchpoint stops the machine as the firmware's own writes do; the core sees only
    // its own accesses, so the server compares the watched bytes with what they were.
    void checkWatchedMemory();
    // The machine stopped on its own in a slice (breakpoint, watchpoint, lockup). Without a
    // client the machine is not held: the run loop decides.
    void stopped(const Stop& stop);
    // The run is over: the client hears that the program exited, and the connection closes.
    void finish();

private:
    struct Breakpoint {
        uint32_t address;
        bool hardware;
    };

    void acceptClient();
    void refuse(int fd);
    void readClient();
    void process();
    void defer(std::optional<std::string> payload);
    void handle(const std::string& payload);
    std::optional<std::string> dispatch(const std::string& payload);
    void send(const std::string& bytes);
    void reply(const std::string& payload);
    void notify(const std::string& payload);
    void drop(const char* why);
    void leave();

    std::optional<std::string> resume(char action, std::string_view address);
    std::optional<std::string> vCont(std::string_view actions);
    std::string halt(int signal);
    void reportStop();
    std::string stopReply(const Stop& stop) const;
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::optional<std::string> monitor(std::string_view hexCommand);
    std::string registers() const;
    void applyBreakpoints();
    void refreshShadows();

    DebugTarget& target_;
    ServerOptions options_;
    std::ostream& log_;
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;

    PacketReader reader_;
    std::string lastSent_;
    bool noAck_ = false;
    bool nonStop_ = false;
    bool swbreak_ = false;
    bool hwbreak_ = false;
    bool running_ = true;
    bool waitingStop_ = false; // all-stop: the client resumed the machine and awaits its stop
    bool ended_ = false;
    std::string lastStop_ = "T05thread:1;";
    // All-stop: packets that came while the machine ran, answered in their order after the stop
    // (none: a packet too long to keep, answered with its error in its turn).
    std::deque<std::optional<std::string>> deferred_;
    std::vector<Breakpoint> breakpoints_;
    std::vector<WatchRange> watchpoints_;
    std::vector<std::string> shadows_; // the watched bytes as last seen (empty: not plain memory)
};

} // namespace runner::gdb
