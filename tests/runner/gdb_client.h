// A small GDB remote-protocol client for the tests: raw bytes or framed packets over a loopback
// socket, every read bounded by a timeout.
#pragma once

#include "runner/gdb_packet.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace gdbtest {

using namespace std::chrono_literals;

class Client {
public:
    // Connects to 127.0.0.1:port, trying for up to `patience` while the server starts.
    explicit Client(int port, std::chrono::milliseconds patience = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
            ::close(fd_);
            fd_ = -1;
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cannot connect to the server");
            ::usleep(20000);
        }
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void sendRaw(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(n);
        }
    }
    void send(const std::string& payload) { sendRaw(runner::gdb::frame(payload)); }

    // Bytes that arrive within `wait` (all of them once the first came and the line fell quiet
    // for `quiet`).
    std::string receiveRaw(std::chrono::milliseconds wait = 2000ms, std::chrono::milliseconds quiet = 50ms) {
        std::string out;
        auto timeout = wait;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return out;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
            timeout = quiet;
        }
    }

    // The next packet's payload (acknowledgements before it skipped, `+` sent for it unless in
    // no-ack mode); nothing when none comes within `wait`.
    std::optional<std::string> packet(std::chrono::milliseconds wait = 3000ms) {
        return next(runner::gdb::Incoming::Kind::Packet, wait);
    }
    // The next notification's payload (`Stop:...`); notifications are not acknowledged.
    std::optional<std::string> notification(std::chrono::milliseconds wait = 3000ms) {
        return next(runner::gdb::Incoming::Kind::Notification, wait);
    }

    std::optional<std::string> next(runner::gdb::Incoming::Kind kind, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            while (auto in = reader_.next()) {
                if (in->kind == runner::gdb::Incoming::Kind::Packet && acks_) sendRaw("+");
                if (in->kind == kind) return in->payload;
                if (in->kind == runner::gdb::Incoming::Kind::Notification)
                    notifications_.push_back(in->payload);
                else if (in->kind == runner::gdb::Incoming::Kind::Packet)
                    packets_.push_back(in->payload);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                return std::nullopt;
            }
            reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }

    // Items of the other kind that arrived while one waited for a packet or a notification.
    const std::vector<std::string>& skippedNotifications() const { return notifications_; }
    const std::vector<std::string>& skippedPackets() const { return packets_; }

    // Sends a packet and returns the reply's payload ("<none>" when nothing came).
    std::string ask(const std::string& payload, std::chrono::milliseconds wait = 3000ms) {
        send(payload);
        return packet(wait).value_or("<none>");
    }

    void noAcks() { acks_ = false; }
    // True once the server closed the connection.
    // True once the server closed the connection (what it still sent is dropped).
    bool closed(std::chrono::milliseconds wait = 2000ms) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!closedByPeer_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) closedByPeer_ = true;
        }
        return closedByPeer_;
    }

private:
    int fd_ = -1;
    bool acks_ = true;
    bool closedByPeer_ = false;
    runner::gdb::PacketReader reader_;
    std::vector<std::string> notifications_;
    std::vector<std::string> packets_;
};

} // namespace gdbtest
