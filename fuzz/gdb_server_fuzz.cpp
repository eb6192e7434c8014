// Fuzz target for the GDB server over the Cortex-M0+ core: the bytes (after the first, which says
// how they go, see below) are what a client sends, over a loopback connection to a new server on
// a board running an ARM image (KORVAN_FUZZ_ELF, or the build's fw_gui_ramp.elf), reset to the
// image as loaded. This thread is the run loop (it serves the server, and runs the firmware in
// short slices while the client lets it run); a second one reads the replies as the client
// would. Once the bytes are served, a machine still running is interrupted (0x03, a bounded
// number of times), and the client leaves. Any crash, sanitizer report, hang, or reply that is
// not a well-formed packet is a finding. To look at one input:
//   KORVAN_FUZZ_SHOW=1 build/fuzz/fuzz/gdb_server_fuzz FILE   (prints what the server answered)
#include "fuzz/promise.h"
#include "runner/gdb_core_target.h"
#include "runner/gdb_packet.h"
#include "runner/gdb_server.h"
#include "runner/text.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef KORVAN_FUZZ_DEFAULT_ELF
#define KORVAN_FUZZ_DEFAULT_ELF ""
#endif

using namespace std::chrono_literals;
namespace g = runner::gdb;

namespace {

// How long the firmware runs between two polls of the server, and how often the loop goes round
// before the client leaves (a machine that runs on is interrupted every few rounds).
constexpr vboard::Cycles kSlice = vboard::microseconds(20);
constexpr int kRounds = 64;
constexpr int kRoundsBeforeInterrupt = 4;

// The board and its image on the core, as korvan-board's --gdb sets them up (loading the image
// takes long: it is loaded once, and each input starts from a copy of its memory after a reset).
struct Rig {
    explicit Rig(const std::string& elfPath) : elf(elfPath, board.board()), target(elf) {
        flash.assign(elf.core().flash(), elf.core().flash() + vboard::core::kFlashSize);
        ram.assign(elf.core().ram(), elf.core().ram() + vboard::core::kRamSize);
    }

    // The image as loaded, reset (a client's kill leaves its breakpoints behind), and a new server.
    g::Server& fresh() {
        server.reset();
        std::copy(flash.begin(), flash.end(), elf.core().flash());
        std::copy(ram.begin(), ram.end(), elf.core().ram());
        target.setBreakpoints({});
        target.setWatchpoints({});
        target.attach(false);
        target.reset();
        lockupTold = false;
        log.str("");
        server = std::make_unique<g::Server>(target, g::ServerOptions{0, true, false}, log);
        return *server;
    }

    // Why the last slice stopped, as the runner tells the server (a lockup once).
    std::optional<g::Stop> stopOfSlice() {
        if (!elf.core().lockedUp()) {
            lockupTold = false;
        } else if (!lockupTold) {
            lockupTold = true;
            return g::Stop{g::Stop::Kind::Lockup, 0};
        }
        return target.stopOf(elf.debugStop());
    }

    vboard::EvaluationBoard board;
    vboard::ElfImage elf;
    g::CoreTarget target;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> ram;
    std::ostringstream log;
    std::unique_ptr<g::Server> server;
    bool lockupTold = false;
};

std::string gElf;
bool gShowReplies = false; // KORVAN_FUZZ_SHOW=1: what the server answered, for looking at an input
std::unique_ptr<Rig> gRig;

// Makes the checksum after each packet's `#` the right one (where two bytes follow it).
void goodChecksums(std::string& s) {
    bool inPacket = false;
    uint8_t sum = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '$' || c == '%') {
            inPacket = true;
            sum = 0;
        } else if (c == '#' && inPacket) {
            inPacket = false;
            if (i + 2 >= s.size()) return;
            constexpr char kDigits[] = "0123456789abcdef";
            s[i + 1] = kDigits[sum >> 4];
            s[i + 2] = kDigits[sum & 15];
            i += 2;
        } else if (inPacket) {
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        }
    }
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(fd >= 0, "a client socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    if (error == EINTR) {
        // libFuzzer's timer interrupted it: the connection goes on being made
        pollfd p{fd, POLLOUT, 0};
        while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
        }
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    }
    if (error != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(error));
        require(false, "the client connects");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Closed with a reset: a connection an input ends leaves no TIME_WAIT behind, or the
    // loopback's ports would run out at hundreds of inputs a second.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return fd;
}

// Sends it all; while the socket is full the server takes its share (as the run loop would).
void sendAll(int fd, std::string_view bytes, g::Server& server) {
    std::size_t done = 0;
    while (done < bytes.size() && server.connected()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            server.poll(1ms);
        } else {
            return; // the server closed the connection (a kill or a detach in the bytes)
        }
    }
}

// What the server sent: acknowledgements, packets and notifications, each with a good checksum,
// its payload within PacketSize, and every escape whole; no byte outside them.
void checkReplies(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '+' || c == '-') {
            ++i;
            continue;
        }
        require(c == '$' || c == '%', "the server sends nothing between packets but acknowledgements");
        const auto end = s.find('#', i + 1);
        require(end != std::string_view::npos && end + 3 <= s.size(), "a reply is whole ($...#cc)");
        const std::string_view payload = s.substr(i + 1, end - i - 1);
        require(payload.size() <= g::kPacketSize, "a reply is at most PacketSize");
        require(payload.find_first_of("$*") == std::string_view::npos, "a reply escapes its framing bytes");
        const auto raw = g::unescapeBinary(payload);
        require(raw.has_value(), "a reply's escapes are whole");
        uint8_t sum = 0;
        for (const char b : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
        const int hi = g::hexDigit(s[end + 1]);
        const int lo = g::hexDigit(s[end + 2]);
        require(hi >= 0 && lo >= 0 && (hi << 4 | lo) == sum, "a reply's checksum matches");
        if (c == '%') require(raw->rfind("Stop:", 0) == 0, "a notification tells a stop");
        i = end + 3;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* env = std::getenv("KORVAN_FUZZ_ELF");
    gElf = env != nullptr && *env != '\0' ? env : KORVAN_FUZZ_DEFAULT_ELF;
    gShowReplies = std::getenv("KORVAN_FUZZ_SHOW") != nullptr;
    try {
        gRig = std::make_unique<Rig>(gElf);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gdb_server_fuzz: cannot set up the board with '%s' (KORVAN_FUZZ_ELF): %s\n", gElf.c_str(),
                     e.what());
        std::exit(2);
    }
    return 0;
}

// The first byte chooses how the rest goes: bit 0, every packet's checksum is made good on the way
// (so that mutations reach the packets' meaning), else the bytes go as they are; bit 1, a second
// client tries to connect first (and is refused); bit 2, the run ends with the client still there
// (it hears that the program exited), else the client leaves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) != 0) goodChecksums(stream);

    if (!gRig) gRig = std::make_unique<Rig>(gElf);
    Rig& rig = *gRig;
    g::Server& server = rig.fresh();
    const int client = connectTo(server.port());
    server.poll(100ms);
    require(server.connected(), "the server takes the client");

    // The client's side reads all the while (a server that sends much must not wait on it), and
    // once told to stop takes what is left in the socket: the server has sent it all by then.
    std::string replies;
    int wake[2];
    require(::pipe(wake) == 0, "a pipe to wake the reader");
    std::thread reader([client, &replies, wakeUp = wake[0]] {
        char buf[65536];
        for (bool last = false;;) {
            pollfd p[2] = {{client, POLLIN, 0}, {wakeUp, POLLIN, 0}};
            ::poll(p, last ? 1 : 2, last ? 0 : -1);
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                if (last) return;
                last = (p[1].revents & POLLIN) != 0;
                continue;
            }
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                replies.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                return;
        }
    });

    try {
        if ((data[0] & 2) != 0) {
            const int second = connectTo(server.port());
            server.poll(100ms);
            std::string refusal;
            char buf[512];
            for (ssize_t n; (n = ::recv(second, buf, sizeof buf, 0)) > 0;)
                refusal.append(buf, static_cast<std::size_t>(n));
            ::close(second);
            checkReplies(refusal);
            require(refusal.rfind("$E.", 0) == 0, "a second client hears why it is refused");
        }
        sendAll(client, stream, server);
        for (int round = 0; round < kRounds && server.connected() && !server.ended(); ++round) {
            server.checkWatchedMemory();
            server.poll(round == 0 && !stream.empty() ? 10ms : 0ms);
            if (!server.connected() || server.ended()) break;
            if (server.halted()) {
                if (round > 0) break; // everything is answered
                continue;
            }
            rig.elf.runUntil({}, kSlice);
            if (auto stop = rig.stopOfSlice()) server.stopped(*stop);
            if (round % kRoundsBeforeInterrupt == kRoundsBeforeInterrupt - 1) sendAll(client, "\x03", server);
        }
        if ((data[0] & 4) != 0) server.finish();
    } catch (const vboard::BusError&) {
        // The firmware's own bus fault (a step or a run where the client pointed it) ends the run,
        // as in korvan-board; the board is loaded afresh for the next input.
        rig.server.reset();
        gRig.reset();
    }
    require(::write(wake[1], "x", 1) == 1, "the reader is woken");
    reader.join();
    ::close(wake[0]);
    ::close(wake[1]);
    // The client leaves (its connection reset); the server sees it go.
    ::close(client);
    if (gRig) {
        for (int i = 0; i < 10 && gRig->server->connected(); ++i) gRig->server->poll(10ms);
        gRig->server.reset();
    }
    if (gShowReplies) std::fprintf(stderr, "replies: %s\n", runner::printable(replies, replies.size()).c_str());
    checkReplies(replies);
    return 0;
}
