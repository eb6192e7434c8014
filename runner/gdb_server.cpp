#include "runner/gdb_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace runner::gdb {

namespace {

// The registers in the order of the server's numbering (see gdb_target.h).
constexpr const char* kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" group="system"/>
    <reg name="control" bitsize="32" group="system"/>
  </feature>
</target>
)";

// Error replies.
constexpr const char* kMalformed = "E01"; // the packet's arguments do not parse
constexpr const char* kNoMemory = "E02";  // nothing answers there, or the range wraps
constexpr const char* kNoRoom = "E03";    // too many breakpoints or watchpoints
constexpr const char* kTooLong = "E04";   // a packet longer than PacketSize

// Enough for any debugging session, and memory stays flat whatever a client asks.
constexpr std::size_t kMaxBreakpoints = 64;
constexpr std::size_t kMaxWatchpoints = 64;
constexpr std::size_t kMaxDeferred = 64;
constexpr uint64_t kMaxWatchLength = 0x1000;
// The longest a reply may take to leave before the client counts as gone.
constexpr int kSendTimeoutMs = 5000;
// The most taken from the client in one call: one that sends without a pause cannot hold the
// run loop (the rest waits in the socket for the next call).
constexpr std::size_t kReadPerCall = 0x10000;

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "ADDR,LEN" (then `rest` is what follows LEN).
bool parseRange(std::string_view args, uint64_t& address, uint64_t& length, std::string_view* rest = nullptr) {
    const auto comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view lenText = args.substr(comma + 1);
    if (rest != nullptr) {
        const auto colon = lenText.find(':');
        if (colon == std::string_view::npos) return false;
        *rest = lenText.substr(colon + 1);
        lenText = lenText.substr(0, colon);
    }
    const auto a = parseHex(args.substr(0, comma));
    const auto l = parseHex(lenText);
    if (!a || !l) return false;
    address = *a;
    length = *l;
    return true;
}

// Inside the 32-bit address space without wrapping.
bool fits(uint64_t address, uint64_t length) { return address <= 0xFFFFFFFFull && length <= 0x100000000ull - address; }

std::string signalReply(int signal) {
    char b[8];
    std::snprintf(b, sizeof b, "T%02x", signal);
    return std::string(b) + "thread:1;";
}

} // namespace

Server::Server(DebugTarget& target, const ServerOptions& options, std::ostream& log)
    : target_(target), options_(options), log_(log), running_(!options.startHalted) {
    const std::string where = "127.0.0.1:" + std::to_string(options.port);
    if (options.port < 0 || options.port > 65535)
        throw ServerError("--gdb: no TCP port " + std::to_string(options.port));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) throw ServerError(std::string("cannot open a socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
        const int e = errno;
        ::close(listener_);
        listener_ = -1;
        throw ServerError("cannot listen on " + where + ": " + std::strerror(e));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    log_ << "gdb: listening on 127.0.0.1:" << port_
         << (options.startHalted ? " (halted at the reset handler until a client resumes it)" : "") << std::endl;
}

Server::~Server() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

// ---- sockets ----

void Server::poll(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
    const nfds_t n = client_ >= 0 ? 2 : 1;
    const int ready = ::poll(fds, n, static_cast<int>(timeout.count()));
    if (ready <= 0) return;
    // The client first: a client that left just before the next one came is gone by then.
    if (n == 2 && client_ >= 0 && fds[1].revents != 0) readClient();
    if ((fds[0].revents & POLLIN) != 0) acceptClient();
}

void Server::serveWhileHalted() {
    while (!running_ && !ended_) poll(std::chrono::milliseconds(-1));
}

void Server::acceptClient() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (client_ >= 0) readClient(); // still there? (its end may have come with this connection)
    if (client_ >= 0) {
        refuse(fd);
        return;
    }
    client_ = fd;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reader_ = PacketReader{};
    noAck_ = nonStop_ = swbreak_ = hwbreak_ = false;
    lastSent_.clear();
    target_.attach(true);
    log_ << "gdb: client connected" << std::endl;
}

void Server::refuse(int fd) {
    const std::string message = frame("E.another GDB client is connected to this board; one at a time");
    [[maybe_unused]] const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::close(fd);
    log_ << "gdb: refused a second client (one is connected)" << std::endl;
}

void Server::readClient() {
    char buf[4096];
    for (std::size_t taken = 0; taken < kReadPerCall;) {
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            process();
            if (client_ < 0) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        drop(reader_.midPacket() ? "connection lost in the middle of a packet" : "connection closed");
        return;
    }
}

void Server::send(const std::string& bytes) {
    std::size_t done = 0;
    while (client_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{client_, POLLOUT, 0};
            if (::poll(&p, 1, kSendTimeoutMs) > 0) continue;
            drop("the client reads nothing");
            return;
        }
        drop("connection lost");
        return;
    }
}

void Server::reply(const std::string& payload) {
    lastSent_ = frame(payload);
    send(lastSent_);
}

void Server::notify(const std::string& payload) { send(notification(payload)); }

void Server::drop(const char* why) {
    if (client_ < 0) return;
    ::close(client_);
    client_ = -1;
    log_ << "gdb: " << why << "; the firmware runs on" << std::endl;
    leave();
}

// The client is gone: its breakpoints and watchpoints go with it, the machine runs.
void Server::leave() {
    target_.attach(false);
    breakpoints_.clear();
    watchpoints_.clear();
    applyBreakpoints();
    deferred_.clear();
    waitingStop_ = false;
    running_ = true;
    if (options_.exitOnDetach) ended_ = true;
}

// ---- packets ----

void Server::process() {
    using Kind = Incoming::Kind;
    while (client_ >= 0) {
        auto in = reader_.next();
        if (!in) return;
        switch (in->kind) {
        case Kind::Packet:
            if (!noAck_) send("+");
            if (running_ && waitingStop_) {
                defer(std::move(in->payload));
            } else {
                handle(in->payload);
            }
            break;
        case Kind::BadChecksum:
            if (!noAck_) send("-");
            break;
        case Kind::Overlong:
            if (!noAck_) send("+");
            if (running_ && waitingStop_) {
                defer(std::nullopt); // its error would read as the stop's answer
            } else {
                reply(kTooLong);
            }
            break;
        case Kind::Interrupt:
            if (running_) {
                const std::string stop = halt(kSigInt);
                if (nonStop_)
                    notify("Stop:" + stop);
                else if (waitingStop_)
                    reportStop();
            }
            break;
        case Kind::Ack:
        case Kind::Notification: break; // clients send none
        case Kind::Nak:
            if (!noAck_ && !lastSent_.empty()) send(lastSent_);
            break;
        }
    }
}

// Every packet that was acknowledged gets its answer: a client that sends more than the queue
// holds while it waits for a stop loses the connection, not an answer.
void Server::defer(std::optional<std::string> payload) {
    if (deferred_.size() == kMaxDeferred) {
        drop("more packets came while the machine ran than are kept until its stop");
        return;
    }
    deferred_.push_back(std::move(payload));
}

void Server::handle(const std::string& payload) {
    if (auto r = dispatch(payload)) reply(*r);
    // The client's own writes are no host writes.
    const bool wroteMemory = !payload.empty() && (payload[0] == 'M' || payload[0] == 'X');
    if (wroteMemory && !watchpoints_.empty()) refreshShadows();
}

std::optional<std::string> Server::dispatch(const std::string& payload) {
    const std::string_view p = payload;
    if (p.empty()) return "";
    const std::string_view args = p.substr(1);
    switch (p[0]) {
    case '?':
        if (!running_) return lastStop_;
        if (nonStop_) return "OK";
        return halt(kSigTrap); // an all-stop client that connects to a running machine stops it
    case 'g': return registers();
    case 'G': {
        if (args.size() != kRegisterCount * 8u) return kMalformed;
        std::vector<uint32_t> values;
        for (int i = 0; i < kRegisterCount; ++i) {
            const auto v = parseHexWord(args.substr(static_cast<std::size_t>(i) * 8, 8));
            if (!v) return kMalformed;
            values.push_back(*v);
        }
        for (int i = 0; i < kRegisterCount; ++i) target_.setReg(i, values[static_cast<std::size_t>(i)]);
        return "OK";
    }
    case 'p': {
        const auto n = parseHex(args);
        if (!n || *n >= kRegisterCount) return kMalformed;
        return hexWord(target_.reg(static_cast<int>(*n)));
    }
    case 'P': {
        const auto eq = args.find('=');
        if (eq == std::string_view::npos) return kMalformed;
        const auto n = parseHex(args.substr(0, eq));
        const auto v = parseHexWord(args.substr(eq + 1));
        if (!n || *n >= kRegisterCount || !v) return kMalformed;
        target_.setReg(static_cast<int>(*n), *v);
        return "OK";
    }
    case 'm': return readMemory(args);
    case 'M': return writeMemory(args, false);
    case 'X': return writeMemory(args, true);
    case 'c':
    case 's': return resume(p[0], args);
    case 'C':
    case 'S': {
        // The signal is not delivered (the machine has none); an address may follow it.
        const auto semi = args.find(';');
        if (!parseHex(args.substr(0, semi))) return kMalformed;
        return resume(static_cast<char>(p[0] - 'A' + 'a'), semi == std::string_view::npos ? "" : args.substr(semi + 1));
    }
    case 'Z':
    case 'z': return breakpoint(args, p[0] == 'Z');
    case 'H': return "OK"; // one thread
    case 'T': return args == "1" || args == "-1" ? "OK" : kMalformed;
    case 'D':
        if (!args.empty() && args[0] != ';') return "";
        reply("OK");
        log_ << "gdb: client detached; the firmware runs on" << std::endl;
        ::close(client_);
        client_ = -1;
        leave();
        return std::nullopt;
    case 'k':
        if (!args.empty()) return "";
        log_ << "gdb: the client ended the run (kill)" << std::endl;
        ended_ = true;
        ::close(client_);
        client_ = -1;
        return std::nullopt;
    default: break;
    }

    if (p == "qSupported" || startsWith(p, "qSupported:")) {
        const std::string_view features = p.size() > 11 ? p.substr(11) : std::string_view{};
        swbreak_ = features.find("swbreak+") != std::string_view::npos;
        hwbreak_ = features.find("hwbreak+") != std::string_view::npos;
        char b[160];
        std::snprintf(b, sizeof b,
                      "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;QNonStop+;swbreak+;hwbreak+;"
                      "vContSupported+",
                      kPacketSize);
        return b;
    }
    if (p == "QStartNoAckMode") {
        reply("OK"); // acknowledged still; the client's `+` to it is the last
        noAck_ = true;
        return std::nullopt;
    }
    if (p == "QNonStop:1" || p == "QNonStop:0") {
        nonStop_ = p.back() == '1';
        return "OK";
    }
    if (constexpr std::string_view kXfer = "qXfer:features:read:"; startsWith(p, kXfer)) {
        std::string_view rest = p.substr(kXfer.size());
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return kMalformed;
        if (rest.substr(0, colon) != "target.xml") return "E00";
        uint64_t offset = 0;
        uint64_t length = 0;
        if (!parseRange(rest.substr(colon + 1), offset, length)) return kMalformed;
        const std::string_view xml = kTargetXml;
        if (offset >= xml.size()) return "l";
        const std::size_t n = std::min<uint64_t>({length, xml.size() - offset, kPacketSize / 2});
        return (offset + n < xml.size() ? "m" : "l") + std::string(xml.substr(offset, n));
    }
    if (startsWith(p, "vCont")) return vCont(p.substr(5));
    if (p == "vStopped") return "OK"; // one stop at a time: none is queued behind the one told
    if (startsWith(p, "vKill")) {
        reply("OK");
        log_ << "gdb: the client ended the run (kill)" << std::endl;
        ended_ = true;
        ::close(client_);
        client_ = -1;
        return std::nullopt;
    }
    if (startsWith(p, "qRcmd,")) return monitor(p.substr(6));
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (p == "qC") return "QC1";
    if (startsWith(p, "qAttached")) return "1"; // the board was there before the client
    if (p == "qOffsets") return "Text=0;Data=0;Bss=0";
    if (startsWith(p, "qSymbol")) return "OK";
    return ""; // unsupported (vMustReplyEmpty among them)
}

// ---- running and stopping ----

std::optional<std::string> Server::resume(char action, std::string_view address) {
    if (!address.empty()) {
        const auto a = parseHex(address);
        if (!a || *a > 0xFFFFFFFFull) return kMalformed;
        target_.setReg(kPc, static_cast<uint32_t>(*a));
    }
    if (action == 's') {
        const Stop stop = target_.step();
        refreshShadows(); // what the instruction wrote is the firmware's
        running_ = false;
        lastStop_ = stopReply(stop);
        if (!nonStop_) return lastStop_;
        reply("OK");
        notify("Stop:" + lastStop_);
        return std::nullopt;
    }
    running_ = true;
    if (nonStop_) return "OK";
    waitingStop_ = true;
    return std::nullopt;
}

std::optional<std::string> Server::vCont(std::string_view actions) {
    if (actions == "?") return "vCont;c;C;s;S;t";
    if (actions.empty() || actions[0] != ';') return "";
    // The first action that applies to thread 1 (no thread, -1, 1, or p1.1 and the like).
    std::string_view rest = actions.substr(1);
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view item = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        const auto colon = item.find(':');
        const std::string_view action = item.substr(0, colon);
        if (colon != std::string_view::npos) {
            const std::string_view thread = item.substr(colon + 1);
            if (thread != "1" && thread != "-1" && thread != "p1.1" && thread != "p1.-1" && thread != "p-1.-1")
                continue;
        }
        if (action.empty()) return kMalformed;
        switch (action[0]) {
        case 'c':
        case 's':
            if (action.size() != 1) return kMalformed;
            return resume(action[0], "");
        case 'C':
        case 'S':
            if (!parseHex(action.substr(1))) return kMalformed;
            return resume(static_cast<char>(action[0] - 'A' + 'a'), "");
        case 't':
            if (!nonStop_) return "OK";
            reply("OK");
            if (running_) notify("Stop:" + halt(0));
            return std::nullopt;
        default: return kMalformed;
        }
    }
    return "OK"; // nothing for thread 1
}

std::string Server::halt(int signal) {
    running_ = false;
    lastStop_ = signalReply(signal);
    return lastStop_;
}

void Server::reportStop() {
    waitingStop_ = false;
    reply(lastStop_);
    // Packets that came while the machine ran, in their order.
    while (!deferred_.empty() && client_ >= 0 && !running_) {
        const std::optional<std::string> next = std::move(deferred_.front());
        deferred_.pop_front();
        if (next) {
            handle(*next);
        } else {
            reply(kTooLong);
        }
    }
}

void Server::checkWatchedMemory() {
    if (client_ < 0 || !running_) return;
    for (std::size_t i = 0; i < watchpoints_.size(); ++i) {
        const WatchRange& w = watchpoints_[i];
        const std::string& before = shadows_[i];
        if (w.kind == WatchKind::Read || before.empty()) continue;
        std::string now(before.size(), '\0');
        if (!target_.peek(w.address, reinterpret_cast<uint8_t*>(now.data()), now.size()) || now == before) continue;
        const auto at = std::mismatch(before.begin(), before.end(), now.begin()).first - before.begin();
        stopped(Stop{Stop::Kind::Watchpoint, w.address + static_cast<uint32_t>(at)});
        return;
    }
}

void Server::refreshShadows() {
    shadows_.resize(watchpoints_.size());
    for (std::size_t i = 0; i < watchpoints_.size(); ++i) {
        std::string& s = shadows_[i];
        s.assign(watchpoints_[i].length, '\0');
        if (!target_.peek(watchpoints_[i].address, reinterpret_cast<uint8_t*>(s.data()), s.size())) s.clear();
    }
}

void Server::stopped(const Stop& stop) {
    if (client_ < 0) return;
    if (stop.kind == Stop::Kind::Watchpoint) refreshShadows();
    running_ = false;
    lastStop_ = stopReply(stop);
    if (nonStop_)
        notify("Stop:" + lastStop_);
    else if (waitingStop_)
        reportStop();
}

void Server::finish() {
    if (client_ < 0) return;
    if (nonStop_)
        notify("Stop:W00");
    else if (waitingStop_ || running_)
        reply("W00");
    log_ << "gdb: the run is over; the client is told the program exited" << std::endl;
    ::close(client_);
    client_ = -1;
}

std::string Server::stopReply(const Stop& stop) const {
    using Kind = Stop::Kind;
    switch (stop.kind) {
    case Kind::Halted:
    case Kind::Step: return signalReply(kSigTrap);
    case Kind::Lockup: return signalReply(kSigSegv);
    case Kind::Breakpoint: {
        const uint32_t pc = target_.reg(kPc);
        const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                     [pc](const Breakpoint& b) { return b.address == pc; });
        std::string r = signalReply(kSigTrap);
        if (it != breakpoints_.end() && it->hardware && hwbreak_)
            r += "hwbreak:;";
        else if (it != breakpoints_.end() && !it->hardware && swbreak_)
            r += "swbreak:;";
        return r;
    }
    case Kind::Watchpoint: {
        // The access that hit starts at `a` and may begin before the watched range (a word
        // store over a watched byte): the range it overlaps, the one it starts in first.
        const uint32_t a = stop.dataAddress;
        const WatchRange* hit = nullptr;
        for (const auto& w : watchpoints_) {
            if (a >= w.address && a - w.address < w.length) {
                hit = &w;
                break;
            }
            if (hit == nullptr && a < w.address && w.address - a < 4) hit = &w;
        }
        const char* kind = "awatch";
        uint32_t at = a;
        if (hit != nullptr) {
            kind = hit->kind == WatchKind::Write ? "watch" : hit->kind == WatchKind::Read ? "rwatch" : "awatch";
            at = hit->address;
        }
        char b[48];
        std::snprintf(b, sizeof b, "%s:%" PRIx32 ";", kind, at);
        return signalReply(kSigTrap) + b;
    }
    }
    return signalReply(kSigTrap);
}

// ---- memory, registers, breakpoints, monitor ----

std::string Server::registers() const {
    std::string out;
    out.reserve(kRegisterCount * 8);
    for (int i = 0; i < kRegisterCount; ++i) out += hexWord(target_.reg(i));
    return out;
}

std::string Server::readMemory(std::string_view args) {
    uint64_t address = 0;
    uint64_t length = 0;
    if (!parseRange(args, address, length)) return kMalformed;
    if (!fits(address, length)) return kNoMemory;
    length = std::min<uint64_t>(length, kPacketSize / 2); // a shorter answer is allowed
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const std::size_t n =
        target_.readMemory(static_cast<uint32_t>(address), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    if (n == 0 && length > 0) return kNoMemory;
    bytes.resize(n);
    return toHex(bytes);
}

std::string Server::writeMemory(std::string_view args, bool binary) {
    uint64_t address = 0;
    uint64_t length = 0;
    std::string_view data;
    if (!parseRange(args, address, length, &data)) return kMalformed;
    const auto bytes = binary ? unescapeBinary(data) : fromHex(data);
    if (!bytes || bytes->size() != length) return kMalformed;
    if (!fits(address, length)) return kNoMemory;
    if (length == 0) return "OK";
    const std::size_t n = target_.writeMemory(static_cast<uint32_t>(address),
                                              reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    return n == length ? "OK" : kNoMemory;
}

std::string Server::breakpoint(std::string_view args, bool insert) {
    // TYPE,ADDR,KIND (conditions and commands after `;` are not offered in qSupported)
    if (args.size() < 2 || args[1] != ',') return kMalformed;
    const char type = args[0];
    if (type < '0' || type > '4') return "";
    uint64_t address = 0;
    uint64_t kind = 0;
    if (!parseRange(args.substr(2), address, kind)) return kMalformed;
    if (type == '0' || type == '1') {
        if (address > 0xFFFFFFFFull) return kNoMemory;
        // Thumb instructions start at even addresses, and the core stops at the halfword
        // whatever the low bit (a Thumb function's address has it set): the list keeps what the
        // core keeps, so that a removal and the stop reply find the breakpoint.
        const uint32_t at = static_cast<uint32_t>(address) & ~1u;
        const bool hardware = type == '1';
        const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                     [&](const Breakpoint& b) { return b.address == at && b.hardware == hardware; });
        if (insert && it == breakpoints_.end()) {
            if (breakpoints_.size() >= kMaxBreakpoints) return kNoRoom;
            breakpoints_.push_back({at, hardware});
        } else if (!insert && it != breakpoints_.end()) {
            breakpoints_.erase(it);
        }
    } else {
        if (kind == 0 || !fits(address, kind)) return kNoMemory;
        if (kind > kMaxWatchLength) return kNoRoom;
        const WatchKind wk = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
        const WatchRange w{static_cast<uint32_t>(address), static_cast<uint32_t>(kind), wk};
        const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const WatchRange& x) {
            return x.address == w.address && x.length == w.length && x.kind == w.kind;
        });
        if (insert && it == watchpoints_.end()) {
            if (watchpoints_.size() >= kMaxWatchpoints) return kNoRoom;
            watchpoints_.push_back(w);
        } else if (!insert && it != watchpoints_.end()) {
            watchpoints_.erase(it);
        }
    }
    applyBreakpoints();
    return "OK";
}

void Server::applyBreakpoints() {
    std::vector<uint32_t> addresses;
    for (const auto& b : breakpoints_) addresses.push_back(b.address);
    target_.setBreakpoints(addresses);
    target_.setWatchpoints(watchpoints_);
    refreshShadows();
}

std::optional<std::string> Server::monitor(std::string_view hexCommand) {
    const auto decoded = fromHex(hexCommand);
    if (!decoded) return kMalformed;
    // Words separated by blanks.
    std::vector<std::string> words;
    std::string word;
    for (const char c : *decoded + " ") {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    auto say = [&](const std::string& text) { reply("O" + toHex(text)); };
    const std::string command = [&] {
        std::string s;
        for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
        return s;
    }();
    if (command == "reset" || command == "reset halt") {
        target_.reset();
        say(command == "reset" ? "reset; the core goes on as before\n"
                               : "reset; the core is halted at the reset handler\n");
        if (command == "reset halt" && running_) {
            const std::string stop = halt(kSigTrap);
            if (nonStop_) {
                reply("OK");
                notify("Stop:" + stop);
                return std::nullopt;
            }
        }
        return "OK";
    }
    if (command == "time") {
        const vboard::Cycles c = target_.now();
        char b[96];
        std::snprintf(b, sizeof b, "virtual time %.6f s, %" PRIu64 " cycles\n", vboard::toSeconds(c), c);
        say(b);
        return "OK";
    }
    if (command == "help" || command.empty()) {
        say("monitor reset        reset the board; the core goes on as before (halted or running)\n"
            "monitor reset halt   reset the board and halt the core at the reset handler\n"
            "monitor time         virtual time and cycles since the board started\n");
        return "OK";
    }
    // Named in part: the answer stays within PacketSize however long the command.
    constexpr std::size_t kNamed = 64;
    const std::string named = command.size() > kNamed ? command.substr(0, kNamed) + "..." : command;
    say("unknown monitor command '" + named + "' (monitor help lists them)\n");
    return "E01";
}

} // namespace runner::gdb
