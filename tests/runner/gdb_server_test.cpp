// The GDB server as a client sees it, over a real loopback socket: framing, bad packets,
// disconnects, all-stop and non-stop runs, and random bytes. The machine below it is a small one
// of the test's own (flash, RAM, a read-to-clear register, a program counter that walks on), run
// by a loop that does what the runner's run loop does: slices, polls between them, the socket
// alone while halted.
#include "gdb_client.h"
#include "hal/regs/addresses.h"
#include "hal/regs/gpio_regs.h"
#include "runner/gdb_core_target.h"
#include "runner/gdb_server.h"
#include "runner/run_control.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using gdbtest::Client;
using runner::gdb::frame;
namespace g = runner::gdb;

constexpr uint32_t kReset = 0x100;
constexpr uint32_t kCounter = 0x20000010; // the firmware writes it every instruction
constexpr uint32_t kReadToClear = 0x40000000;

class Machine : public g::DebugTarget {
public:
    Machine() { reset(); }

    uint32_t reg(int n) const override { return regs_[static_cast<size_t>(n)]; }
    void setReg(int n, uint32_t v) override { regs_[static_cast<size_t>(n)] = v; }
    size_t readMemory(uint32_t a, uint8_t* out, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            uint8_t* p = at(a + static_cast<uint32_t>(i));
            if (p == nullptr) {
                if (a + i != kReadToClear) return i;
                out[i] = latch_;
                latch_ = 0; // a read clears it, as a probe's read does
                continue;
            }
            out[i] = *p;
        }
        return len;
    }
    size_t writeMemory(uint32_t a, const uint8_t* in, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            uint8_t* p = at(a + static_cast<uint32_t>(i));
            if (p == nullptr) return i;
            *p = in[i];
        }
        return len;
    }
    bool peek(uint32_t a, uint8_t* out, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            const uint8_t* p = at(a + static_cast<uint32_t>(i));
            if (p == nullptr) return false;
            out[i] = *p;
        }
        return true;
    }
    void setBreakpoints(const std::vector<uint32_t>& a) override { breakpoints_ = a; }
    void setWatchpoints(const std::vector<g::WatchRange>& w) override { watchpoints_ = w; }
    g::Stop step() override {
        execute();
        return {g::Stop::Kind::Step, 0};
    }
    void reset() override {
        regs_.fill(0);
        regs_[g::kPc] = kReset;
        regs_[13] = 0x20001000;
        latch_ = 0xA5;
    }
    vboard::Cycles now() const override { return time_; }

    // The firmware's share of one slice: stops at a breakpoint or a watchpoint.
    std::optional<g::Stop> runSlice(int instructions) {
        for (int i = 0; i < instructions; ++i) {
            if (std::find(breakpoints_.begin(), breakpoints_.end(), regs_[g::kPc]) != breakpoints_.end() && i > 0) {
                return g::Stop{g::Stop::Kind::Breakpoint, 0};
            }
            execute();
            for (const auto& w : watchpoints_) {
                if (w.kind != g::WatchKind::Read && kCounter >= w.address && kCounter - w.address < w.length) {
                    return g::Stop{g::Stop::Kind::Watchpoint, kCounter};
                }
            }
        }
        return std::nullopt;
    }

    std::vector<uint32_t> breakpoints() const { return breakpoints_; }
    std::vector<g::WatchRange> watchpoints() const { return watchpoints_; }

private:
    uint8_t* at(uint32_t a) {
        if (a < flash_.size()) return &flash_[a];
        if (a >= 0x20000000u && a - 0x20000000u < ram_.size()) return &ram_[a - 0x20000000u];
        return nullptr;
    }
    void execute() {
        regs_[g::kPc] = regs_[g::kPc] + 2 >= 0x200 ? kReset : regs_[g::kPc] + 2;
        ++time_;
        uint32_t c;
        std::memcpy(&c, &ram_[kCounter - 0x20000000u], 4);
        ++c;
        std::memcpy(&ram_[kCounter - 0x20000000u], &c, 4);
    }

    std::array<uint32_t, g::kRegisterCount> regs_{};
    std::array<uint8_t, 0x1000> flash_{};
    std::array<uint8_t, 0x1000> ram_{};
    uint8_t latch_ = 0;
    vboard::Cycles time_ = 0;
    std::vector<uint32_t> breakpoints_;
    std::vector<g::WatchRange> watchpoints_;
};

// The machine and its server on a thread of their own, as in the runner.
class Board {
public:
    explicit Board(g::ServerOptions o = {}) {
        o.port = 0;
        server_ = std::make_unique<g::Server>(machine_, o, log_);
        loop_ = std::thread([this] {
            while (!quit_ && !server_->ended()) {
                if (server_->halted()) {
                    server_->poll(10ms);
                    continue;
                }
                {
                    std::lock_guard lock(mutex_);
                    for (const auto& [a, v] : hostWrites_) machine_.writeMemory(a, &v, 1);
                    hostWrites_.clear();
                }
                server_->checkWatchedMemory();
                if (server_->halted()) continue;
                if (auto stop = machine_.runSlice(50)) server_->stopped(*stop);
                server_->poll(0ms);
                std::this_thread::sleep_for(100us);
            }
            std::lock_guard lock(mutex_);
            snapshot_ = {server_->halted(), server_->ended(),
                         machine_.breakpoints().size() + machine_.watchpoints().size()};
        });
    }
    ~Board() { stop(); }
    int port() const { return server_->port(); }
    // A write of the host's, between two slices (as a script's `set` comes).
    void hostWrite(uint32_t address, uint8_t value) {
        std::lock_guard lock(mutex_);
        hostWrites_.emplace_back(address, value);
    }

    struct Snapshot {
        bool halted;
        bool ended;
        size_t breakAndWatch;
    };
    // Ends the loop (or waits for the client to end it) and tells the state it left.
    Snapshot stop() {
        quit_ = true;
        if (loop_.joinable()) loop_.join();
        std::lock_guard lock(mutex_);
        return snapshot_;
    }
    Snapshot waitEnd() {
        for (int i = 0; i < 300 && !server_->ended(); ++i) std::this_thread::sleep_for(10ms);
        return stop();
    }
    std::string log() {
        stop();
        return log_.str();
    }

private:
    Machine machine_;
    std::ostringstream log_;
    std::unique_ptr<g::Server> server_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    Snapshot snapshot_{};
    std::vector<std::pair<uint32_t, uint8_t>> hostWrites_;
    std::thread loop_;
};

std::string hex(const std::string& s) { return g::toHex(s); }

std::string testName(std::string n) {
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return n;
}

// ---- framing and bad packets: raw bytes in, raw bytes out ----

struct RawCase {
    const char* name;
    std::string sent;
    std::string expected; // the whole answer, acknowledgement included
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

// A packet as it stands, without the framing's escapes.
std::string unescaped(const std::string& payload) {
    uint8_t sum = 0;
    for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum);
    return "$" + payload + "#" + cs;
}

std::vector<RawCase> rawCases() {
    const std::string T05 = "+" + frame("T05thread:1;");
    return {
        {"bad checksum", "$?#00", "-"},
        {"checksum not hex", "$?#zz", "-"},
        {"checksum cut short by the next packet", "$?#3$?#3f", "-"},
        {"junk between packets", "hello\r\n$?#3f", T05},
        {"a packet restarted inside another", "$m20000000,4$?#3f", T05},
        {"a packet over PacketSize", unescaped("m" + std::string(g::kPacketSize + 100, '0') + ",4"),
         "+" + frame("E04")},
        // an unsupported packet, so that only its length decides between its answer and E04
        {"a packet of PacketSize bytes", unescaped("q" + std::string(g::kPacketSize - 1, 'x')), "+" + frame("")},
        {"a packet one byte over PacketSize", unescaped("q" + std::string(g::kPacketSize, 'x')), "+" + frame("E04")},
        // "0" sums to 0x30: a checksum whose second digit is no hex digit matches only in part
        {"checksum with a non-hex second digit", "$0#3z", "-"},
        {"binary write ending in an escape", unescaped("X20000000,1:}"), "+" + frame("E01")},
        {"acknowledgements alone", "+++", ""},
    };
}

class RawBytes : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawBytes, GetTheProtocolsAnswer) {
    Board board;
    Client c(board.port());
    c.sendRaw(GetParam().sent);
    EXPECT_EQ(c.receiveRaw(GetParam().expected.empty() ? 300ms : 2000ms), GetParam().expected);
    // and the server serves on
    EXPECT_EQ(c.ask("?"), "T05thread:1;");
}

INSTANTIATE_TEST_SUITE_P(Gdb, RawBytes, ::testing::ValuesIn(rawCases()),
                         [](const auto& p) { return testName(p.param.name); });

struct PacketCase {
    const char* name;
    std::string sent;
    std::string expected;
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class Packets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(Packets, GetTheirAnswer) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask(GetParam().sent), GetParam().expected);
    EXPECT_EQ(c.ask("?"), "T05thread:1;"); // nothing stopped the server
}

INSTANTIATE_TEST_SUITE_P(
    Gdb, Packets,
    ::testing::Values(
        // well-formed
        PacketCase{"stop reason", "?", "T05thread:1;"}, PacketCase{"pc at the reset handler", "pf", "00010000"},
        PacketCase{"write then read a register", "P3=78563412", "OK"},
        PacketCase{"read RAM", "m20000000,4", "00000000"},
        PacketCase{"read-to-clear register read once", "m40000000,1", "a5"},
        PacketCase{"a read that leaves the map part way", "m20000ffe,4", "0000"},
        PacketCase{"write RAM hex", "M20000020,2:abcd", "OK"}, PacketCase{"write RAM binary", "X20000020,2:ab", "OK"},
        PacketCase{"binary write probe", "X20000000,0:", "OK"}, PacketCase{"unsupported packet", "qFrobnicate", ""},
        PacketCase{"must reply empty", "vMustReplyEmpty", ""}, PacketCase{"threads", "qfThreadInfo", "m1"},
        PacketCase{"threads end", "qsThreadInfo", "l"}, PacketCase{"current thread", "qC", "QC1"},
        PacketCase{"attached", "qAttached", "1"}, PacketCase{"vCont actions", "vCont?", "vCont;c;C;s;S;t"},
        PacketCase{"offsets", "qOffsets", "Text=0;Data=0;Bss=0"}, PacketCase{"symbols", "qSymbol::", "OK"},
        PacketCase{"thread alive", "T1", "OK"}, PacketCase{"step in all-stop", "s", "T05thread:1;"},
        PacketCase{"step through vCont", "vCont;s:1", "T05thread:1;"},
        PacketCase{"remove a breakpoint never set", "z0,200,2", "OK"},
        PacketCase{"unknown breakpoint type", "Z7,200,2", ""},
        PacketCase{"target description, first part", "qXfer:features:read:target.xml:0,5", "m<?xml"},
        PacketCase{"target description past its end", "qXfer:features:read:target.xml:fffff,10", "l"},
        // malformed
        PacketCase{"non-hex address", "m2000zz00,4", "E01"}, PacketCase{"no length", "m20000000", "E01"},
        PacketCase{"range wraps", "mffffffff,2", "E02"}, PacketCase{"address beyond 32 bits", "m100000000,4", "E02"},
        PacketCase{"nothing there", "m30000000,4", "E02"},
        PacketCase{"write with wrong length", "M20000000,4:0102", "E01"},
        PacketCase{"write with non-hex data", "M20000000,2:zz00", "E01"},
        PacketCase{"write outside the map", "M30000000,2:0102", "E02"},
        PacketCase{"register out of range", "p99", "E01"}, PacketCase{"register value too short", "P3=1234", "E01"},
        PacketCase{"the last register", "p14", "00000000"}, PacketCase{"one past the last register", "p15", "E01"},
        PacketCase{"write one past the last register", "P15=00000000", "E01"},
        PacketCase{"watchpoint as long as a watchpoint may be", "Z2,20000000,1000", "OK"},
        PacketCase{"all registers, wrong length", "G0011", "E01"},
        PacketCase{"watchpoint of length zero", "Z2,20000010,0", "E02"},
        PacketCase{"watchpoint that wraps", "Z2,fffffffe,4", "E02"},
        PacketCase{"breakpoint without kind", "Z0,200", "E01"}, PacketCase{"continue to a bad address", "cxyz", "E01"},
        PacketCase{"vCont with an unknown action", "vCont;x", "E01"},
        PacketCase{"monitor command not hex", "qRcmd,zz", "E01"},
        PacketCase{"other annex", "qXfer:features:read:other.xml:0,10", "E00"}),
    [](const auto& p) { return testName(p.param.name); });

// The description read in parts, as a client reads it: the part that ends it says it is the last.
TEST(GdbServer, TheTargetDescriptionReadInPartsEndsWithItsLastPart) {
    Board board;
    Client c(board.port());
    std::string xml;
    for (int part = 0; part < 64; ++part) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%zx", xml.size());
        const std::string r = c.ask(std::string("qXfer:features:read:target.xml:") + offset + ",100");
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
        xml += r.substr(1);
        const bool whole = xml.ends_with("</target>\n");
        EXPECT_EQ(r[0] == 'l', whole) << "part " << part << " at " << offset << ": " << r;
        if (whole || r[0] == 'l') break;
    }
    EXPECT_TRUE(xml.starts_with("<?xml")) << xml;
    EXPECT_NE(xml.find("<reg name=\"control\""), std::string::npos) << xml;
}

// Memory stays flat whatever a client asks: 64 breakpoints and 64 watchpoints, no more; one
// already set may be set again, and a removal makes room.
TEST(GdbServer, AtMostSixtyFourBreakpointsAndSixtyFourWatchpoints) {
    Board board;
    Client c(board.port());
    const auto at = [](uint32_t a) {
        char b[16];
        std::snprintf(b, sizeof b, "%x", a);
        return std::string(b);
    };
    struct Kind {
        const char* name;
        std::string insert, remove; // the packets' heads
        uint32_t base, step;
        std::string length;
    };
    for (const Kind& k :
         {Kind{"breakpoints", "Z0,", "z0,", 0x100, 2, ",2"}, Kind{"watchpoints", "Z2,", "z2,", 0x20000400, 4, ",4"}}) {
        SCOPED_TRACE(k.name);
        const auto one = [&](uint32_t i) { return at(k.base + i * k.step) + k.length; };
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(c.ask(k.insert + one(i)), "OK") << i;
        EXPECT_EQ(c.ask(k.insert + one(64)), "E03");
        EXPECT_EQ(c.ask(k.insert + one(0)), "OK") << "set already";
        EXPECT_EQ(c.ask(k.remove + one(0)), "OK");
        EXPECT_EQ(c.ask(k.insert + one(64)), "OK") << "room again";
    }
}

// After the firmware's write stopped it at a watchpoint, the run goes on from there: the next stop
// is the next write, an instruction later, not the one already told.
TEST(GdbServer, AWatchpointStopIsToldOnce) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("Z2,20000010,4"), "OK");
    EXPECT_EQ(c.ask("c"), "T05thread:1;watch:20000010;");
    const std::string pc = c.ask("pf");
    EXPECT_EQ(c.ask("c"), "T05thread:1;watch:20000010;");
    EXPECT_NE(c.ask("pf"), pc) << "stopped again without running";
    // and after a step, which writes the watched word too
    EXPECT_EQ(c.ask("s"), "T05thread:1;");
    const std::string stepped = c.ask("pf");
    EXPECT_EQ(c.ask("c"), "T05thread:1;watch:20000010;");
    EXPECT_NE(c.ask("pf"), stepped) << "stopped again without running";
}

// What a client chose for its connection (no acknowledgements, non-stop mode, a packet it left
// unfinished) is not the next client's: that one starts with acknowledgements, in all-stop.
struct Leftover {
    const char* name;
    std::vector<std::string> before; // packets the first client sent (and had answered)
    std::string last;                // raw bytes it sent just before it left
};

void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class NextClient : public ::testing::TestWithParam<Leftover> {};

TEST_P(NextClient, StartsAfresh) {
    Board board;
    {
        Client first(board.port());
        for (const auto& p : GetParam().before) EXPECT_EQ(first.ask(p), "OK") << p;
        first.sendRaw(GetParam().last);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(50ms); // the server sees the first go before the next comes
    Client next(board.port());
    next.send("qC");
    EXPECT_EQ(next.receiveRaw(), "+" + frame("QC1")) << "acknowledged";
    next.sendRaw("+");
    // the machine runs since the first left: an all-stop client's `?` stops it
    EXPECT_EQ(next.ask("?"), "T05thread:1;");
    next.send("c");
    EXPECT_EQ(next.packet(100ms), std::nullopt) << "no answer to c while it runs";
    next.sendRaw("\x03");
    EXPECT_EQ(next.packet(), "T02thread:1;");
}

INSTANTIATE_TEST_SUITE_P(Gdb, NextClient,
                         ::testing::Values(Leftover{"no acknowledgements", {"QStartNoAckMode"}, ""},
                                           Leftover{"non-stop", {"QNonStop:1"}, ""},
                                           Leftover{"a checksum cut off", {}, "$?#3"}),
                         [](const auto& p) { return testName(p.param.name); });

TEST(GdbServer, RegistersAndMemoryRoundTrip) {
    Board board;
    Client c(board.port());
    std::string all = c.ask("g");
    ASSERT_EQ(all.size(), g::kRegisterCount * 8u);
    all.replace(3 * 8, 8, "efbeadde");
    EXPECT_EQ(c.ask("G" + all), "OK");
    EXPECT_EQ(c.ask("p3"), "efbeadde");
    // the framing escapes the bytes that mean something on the line; the server takes them back
    EXPECT_EQ(c.ask("X20000040,5:#$*}\x03"), "OK");
    EXPECT_EQ(c.ask("m20000040,5"), "23242a7d03");
    EXPECT_EQ(c.ask("M20000044,1:ff"), "OK");
    EXPECT_EQ(c.ask("m20000040,5"), "23242a7dff");
    // a read of a register with a read side effect has it
    EXPECT_EQ(c.ask("m40000000,1"), "a5");
    EXPECT_EQ(c.ask("m40000000,1"), "00");
}

} // namespace

namespace {

uint32_t counterValue(Client& c) {
    const auto v = g::parseHexWord(c.ask("m20000010,4"));
    return v.value_or(0xFFFFFFFFu);
}

TEST(GdbServer, MonitorCommandsAnswerInConsoleOutput) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("qRcmd," + hex("time")), "O" + hex("virtual time 0.000000 s, 0 cycles\n"));
    EXPECT_EQ(c.packet(), "OK");
    EXPECT_EQ(c.ask("s"), "T05thread:1;");
    EXPECT_EQ(c.ask("qRcmd," + hex("time")), "O" + hex("virtual time 0.000000 s, 1 cycles\n"));
    EXPECT_EQ(c.packet(), "OK");
    EXPECT_EQ(c.ask("P" + std::string("f") + "=00020000"), "OK");
    EXPECT_EQ(c.ask("qRcmd," + hex("reset halt")), "O" + hex("reset; the core is halted at the reset handler\n"));
    EXPECT_EQ(c.packet(), "OK");
    EXPECT_EQ(c.ask("pf"), "00010000");
    EXPECT_EQ(c.ask("qRcmd," + hex("frobnicate")).substr(0, 1), "O");
    EXPECT_EQ(c.packet(), "E01");
    // the longest command a packet holds: its answer names it in part, within PacketSize
    const std::string longest((g::kPacketSize - std::string("qRcmd,").size()) / 2, 'x');
    const std::string answer = c.ask("qRcmd," + hex(longest));
    EXPECT_LE(answer.size(), g::kPacketSize);
    EXPECT_EQ(answer.substr(0, 1 + hex("unknown monitor command 'xxxx").size()),
              "O" + hex("unknown monitor command 'xxxx"));
    EXPECT_EQ(c.packet(), "E01");
}

TEST(GdbServer, AllStopContinueAnswersOnlyAtTheStop) {
    Board board;
    Client c(board.port());
    c.send("c");
    EXPECT_EQ(c.packet(200ms), std::nullopt) << "no answer while the machine runs";
    c.send("m20000010,4"); // waits for the stop
    c.sendRaw(unescaped("m" + std::string(g::kPacketSize + 100, '0') + ",4"));
    c.send("qC");
    EXPECT_EQ(c.packet(200ms), std::nullopt) << "not even the overlong packet's error";
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
    const auto first = c.packet();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 8u) << "the deferred read, answered after the stop";
    EXPECT_EQ(c.packet(), "E04") << "the overlong packet, in its turn";
    EXPECT_EQ(c.packet(), "QC1");
    EXPECT_EQ(c.ask("m20000010,4"), *first) << "halted: the firmware does not move";
}

// More packets while the machine runs than the server keeps for the stop: the client loses the
// connection rather than an acknowledged packet's answer.
TEST(GdbServer, AllStopPacketsBeyondTheQueueEndTheConnection) {
    Board board;
    Client c(board.port());
    c.send("c");
    for (int i = 0; i < 65; ++i) c.send("qC");
    EXPECT_TRUE(c.closed());
    EXPECT_NE(board.log().find("more packets came while the machine ran"), std::string::npos);
}

TEST(GdbServer, BreakpointsAndWatchpointsStopTheRun) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("qSupported:multiprocess+;swbreak+;hwbreak+").find("PacketSize=4000"), 0u);
    EXPECT_EQ(c.ask("Z0,180,2"), "OK");
    EXPECT_EQ(c.ask("Z0,180,2"), "OK"); // idempotent
    EXPECT_EQ(c.ask("c"), "T05thread:1;swbreak:;");
    EXPECT_EQ(c.ask("pf"), "80010000");
    EXPECT_EQ(c.ask("z0,180,2"), "OK");
    EXPECT_EQ(c.ask("Z1,120,2"), "OK");
    EXPECT_EQ(c.ask("c"), "T05thread:1;hwbreak:;");
    EXPECT_EQ(c.ask("pf"), "20010000");
    EXPECT_EQ(c.ask("z1,120,2"), "OK");
    EXPECT_EQ(c.ask("Z2,2000000c,8"), "OK");
    EXPECT_EQ(c.ask("c"), "T05thread:1;watch:2000000c;");
    EXPECT_EQ(c.ask("z2,2000000c,8"), "OK");
    EXPECT_EQ(c.ask("Z4,20000010,4"), "OK");
    EXPECT_EQ(c.ask("c"), "T05thread:1;awatch:20000010;");
    EXPECT_EQ(c.ask("z4,20000010,4"), "OK");
    // the watchpoint just below the written word is not the one hit
    EXPECT_EQ(c.ask("Z3,2000000c,4"), "OK");
    EXPECT_EQ(c.ask("Z2,20000010,4"), "OK");
    EXPECT_EQ(c.ask("c"), "T05thread:1;watch:20000010;");
    EXPECT_EQ(c.ask("z2,20000010,4"), "OK");
    EXPECT_EQ(c.ask("z3,2000000c,4"), "OK");
    // an odd address (a Thumb function's, bit 0 set) is the breakpoint of its halfword, as the
    // core keeps it: told as the client's, and removed by the halfword's address
    EXPECT_EQ(c.ask("Z0,181,2"), "OK");
    EXPECT_EQ(c.ask("c"), "T05thread:1;swbreak:;");
    EXPECT_EQ(c.ask("pf"), "80010000");
    EXPECT_EQ(c.ask("z0,180,2"), "OK");
    c.send("c");
    EXPECT_EQ(c.packet(100ms), std::nullopt) << "no breakpoint left";
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
}

// A stop at a breakpoint names its kind only to a client that said it understands the word.
struct BreakKind {
    const char* name;
    std::string features; // what the client announced in qSupported
    char type;            // Z0 software, Z1 hardware
    std::string reply;
};

void PrintTo(const BreakKind& c, std::ostream* os) { *os << c.name; }

class BreakpointStop : public ::testing::TestWithParam<BreakKind> {};

TEST_P(BreakpointStop, NamesTheKindToAClientThatAsked) {
    const BreakKind& k = GetParam();
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("qSupported" + k.features).find("PacketSize=4000"), 0u);
    EXPECT_EQ(c.ask(std::string("Z") + k.type + ",180,2"), "OK");
    EXPECT_EQ(c.ask("c"), k.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Gdb, BreakpointStop,
    ::testing::Values(BreakKind{"software to a client of both", ":swbreak+;hwbreak+", '0', "T05thread:1;swbreak:;"},
                      BreakKind{"hardware to a client of both", ":swbreak+;hwbreak+", '1', "T05thread:1;hwbreak:;"},
                      BreakKind{"hardware to a client of software only", ":swbreak+", '1', "T05thread:1;"},
                      BreakKind{"software to a client of hardware only", ":hwbreak+", '0', "T05thread:1;"},
                      BreakKind{"software to a client of neither", "", '0', "T05thread:1;"}),
    [](const auto& p) { return testName(p.param.name); });

TEST(GdbServer, AWriteWatchpointSeesTheHostsWrites) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("Z2,20000101,2"), "OK");
    EXPECT_EQ(c.ask("Z3,20000200,1"), "OK"); // a read watchpoint: host writes are no reads
    c.send("c");
    EXPECT_EQ(c.packet(100ms), std::nullopt);
    board.hostWrite(0x20000200, 7);
    EXPECT_EQ(c.packet(100ms), std::nullopt);
    board.hostWrite(0x20000100, 7); // beside the range
    EXPECT_EQ(c.packet(100ms), std::nullopt);
    board.hostWrite(0x20000102, 9);
    EXPECT_EQ(c.packet(), "T05thread:1;watch:20000101;");
    // the client's own writes are not reported, in hex or in binary
    for (const char* write : {"M20000101,1:05", "X20000102,1:\x06"}) {
        EXPECT_EQ(c.ask(write), "OK") << write;
        c.send("c");
        EXPECT_EQ(c.packet(100ms), std::nullopt) << write;
        c.sendRaw("\x03");
        EXPECT_EQ(c.packet(), "T02thread:1;") << write;
    }
    c.send("c");
    EXPECT_EQ(c.packet(100ms), std::nullopt);
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
    EXPECT_EQ(c.ask("Z2,20000000,1001"), "E03") << "longer than a watchpoint may be";
}

TEST(GdbServer, NonStopServesMemoryWhileTheMachineRuns) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("QNonStop:1"), "OK");
    EXPECT_EQ(c.ask("?"), "T05thread:1;"); // halted at start
    EXPECT_EQ(c.ask("vCont;c:1"), "OK");
    EXPECT_EQ(c.ask("?"), "OK") << "no thread stopped";
    const uint32_t a = counterValue(c);
    std::this_thread::sleep_for(20ms);
    const uint32_t b = counterValue(c);
    EXPECT_GT(b, a) << "the firmware ran between the two reads";
    // a packet too long is refused at once too
    c.sendRaw(unescaped("m" + std::string(g::kPacketSize + 100, '0') + ",4"));
    EXPECT_EQ(c.packet(), "E04");
    // a stop is told in a notification, acknowledged with vStopped
    EXPECT_EQ(c.ask("vCont;t:1"), "OK");
    EXPECT_EQ(c.notification(), "Stop:T00thread:1;");
    EXPECT_EQ(c.ask("vStopped"), "OK");
    const uint32_t held = counterValue(c);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counterValue(c), held);
    // a step, told the same way
    EXPECT_EQ(c.ask("vCont;s:1"), "OK");
    EXPECT_EQ(c.notification(), "Stop:T05thread:1;");
    EXPECT_EQ(c.ask("vStopped"), "OK");
    EXPECT_EQ(counterValue(c), held + 1);
}

// Non-stop mode switched off again is all-stop: `c` is answered at the stop.
TEST(GdbServer, NonStopSwitchedOffIsAllStopAgain) {
    Board board;
    Client c(board.port());
    EXPECT_EQ(c.ask("QNonStop:1"), "OK");
    EXPECT_EQ(c.ask("QNonStop:0"), "OK");
    c.send("c");
    EXPECT_EQ(c.packet(200ms), std::nullopt) << "no answer while the machine runs";
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
    EXPECT_TRUE(c.skippedNotifications().empty());
}

TEST(GdbServer, NoAckModeAndRetransmission) {
    Board board;
    Client c(board.port());
    c.send("qC");
    EXPECT_EQ(c.receiveRaw(), "+" + frame("QC1"));
    c.sendRaw("-"); // the client did not get it: sent again
    EXPECT_EQ(c.receiveRaw(), frame("QC1"));
    c.send("QStartNoAckMode");
    EXPECT_EQ(c.receiveRaw(), "+" + frame("OK"));
    c.sendRaw("+");
    c.send("qC");
    EXPECT_EQ(c.receiveRaw(), frame("QC1")) << "no acknowledgement any more";
    c.sendRaw("$qC#00"); // a bad checksum is not answered in no-ack mode
    EXPECT_EQ(c.receiveRaw(300ms), "");
    c.sendRaw("-"); // nor is a `-` taken as a request to send again
    EXPECT_EQ(c.receiveRaw(300ms), "");
}

// ---- clients that leave, and the state they leave ----

struct Leaving {
    const char* name;
    std::vector<std::string> before; // packets sent (and answered) before leaving
    std::string last;                // raw bytes sent just before the connection closes
    const char* logged;
};

void PrintTo(const Leaving& c, std::ostream* os) { *os << c.name; }

class ClientLeaves : public ::testing::TestWithParam<Leaving> {};

// Whatever the moment, the breakpoints go and the machine runs on, and the next client is served.
TEST_P(ClientLeaves, TheMachineRunsOnWithoutItsBreakpoints) {
    const Leaving& l = GetParam();
    Board board;
    {
        Client c(board.port());
        EXPECT_EQ(c.ask("Z0,1f0,2"), "OK");
        EXPECT_EQ(c.ask("Z2,20000100,4"), "OK");
        for (const auto& p : l.before) c.send(p);
        std::this_thread::sleep_for(50ms);
        c.sendRaw(l.last);
        std::this_thread::sleep_for(20ms);
    }
    Client next(board.port());
    EXPECT_EQ(next.ask("QNonStop:1"), "OK");
    EXPECT_EQ(next.ask("?"), "OK") << "running";
    const uint32_t a = counterValue(next);
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(counterValue(next), a);
    next.close();
    const auto s = board.stop();
    EXPECT_FALSE(s.halted);
    EXPECT_FALSE(s.ended);
    EXPECT_EQ(s.breakAndWatch, 0u);
    EXPECT_NE(board.log().find(l.logged), std::string::npos) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Gdb, ClientLeaves,
                         ::testing::Values(Leaving{"while halted", {}, "", "connection closed"},
                                           Leaving{"mid packet", {}, "$m2000", "in the middle of a packet"},
                                           Leaving{"mid run", {"c"}, "", "connection closed"},
                                           Leaving{"detaching", {}, frame("D"), "client detached"},
                                           Leaving{
                                               "non-stop mid run", {"QNonStop:1", "vCont;c"}, "", "connection closed"}),
                         [](const auto& p) { return testName(p.param.name); });

TEST(GdbServer, DetachEndsTheRunWhenAskedTo) {
    Board board(g::ServerOptions{0, true, true});
    Client c(board.port());
    EXPECT_EQ(c.ask("D"), "OK");
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(board.waitEnd().ended);
}

TEST(GdbServer, KillEndsTheRun) {
    Board board;
    Client c(board.port());
    c.send("k");
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(board.waitEnd().ended);
}

TEST(GdbServer, ASecondClientIsRefusedWithAMessage) {
    Board board;
    Client first(board.port());
    EXPECT_EQ(first.ask("qC"), "QC1");
    Client second(board.port());
    EXPECT_EQ(second.packet(), "E.another GDB client is connected to this board; one at a time");
    EXPECT_TRUE(second.closed());
    EXPECT_EQ(first.ask("qC"), "QC1") << "the first client is still served";
}

TEST(GdbServer, APortInUseIsAClearError) {
    Board board;
    Machine m;
    std::ostringstream log;
    try {
        g::Server second(m, g::ServerOptions{board.port(), true, false}, log);
        FAIL() << "a second server on the same port";
    } catch (const g::ServerError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(board.port()) +
                                             ": Address already in use"),
                  std::string::npos)
            << e.what();
    }
}

// Megabytes of acknowledgements and junk: dropped as they come, in linear time.
TEST(GdbServer, AFloodOfJunkIsDropped) {
    Board board;
    Client c(board.port());
    std::thread flood([&] {
        for (int i = 0; i < 64; ++i) c.sendRaw(std::string(32768, '+') + std::string(32768, 'x'));
        c.send("qC");
    });
    const auto reply = c.packet(20s);
    flood.join();
    EXPECT_EQ(reply, "QC1");
}

// A client that sends without a pause does not hold the run loop: the firmware runs on between
// the server's reads.
TEST(GdbServer, AClientThatSendsWithoutPauseDoesNotHoldTheMachine) {
    Board board;
    Client c(board.port());
    ASSERT_EQ(c.ask("QNonStop:1"), "OK");
    ASSERT_EQ(c.ask("vCont;c"), "OK");
    const uint32_t before = counterValue(c);
    const std::string acks(65536, '+');
    for (const auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end;)
        c.sendRaw(acks);
    const uint32_t after = counterValue(c);
    EXPECT_GT(after - before, 1000u) << "instructions run while the client sent";
}

// Random bytes, and random packets with good checksums, for a bounded time: the server answers
// on, and a client afterwards finds it serving.
TEST(GdbServer, SurvivesRandomInput) {
    Board board;
    std::mt19937 rng(20261231);
    const char* heads[] = {"m", "M",     "X", "g", "G", "p", "P", "Z", "z", "c",
                           "s", "vCont", "q", "Q", "?", "H", "T", "C", "S"};
    const auto end = std::chrono::steady_clock::now() + 2s;
    int sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        Client c(board.port());
        for (int i = 0; i < 200; ++i, ++sent) {
            std::string junk(rng() % 64, '\0');
            for (auto& ch : junk)
                ch = static_cast<char>(rng() % 3 == 0 ? "0123456789abcdef,:;=$#}*-+\x03"[rng() % 28] : rng());
            if (rng() % 2 == 0)
                c.sendRaw(junk);
            else
                c.send(heads[rng() % std::size(heads)] + junk);
            if (i % 20 == 0) c.receiveRaw(1ms, 1ms);
        }
        if (rng() % 2 == 0) c.sendRaw("$m2000"); // and leave in the middle of a packet
    }
    Client after(board.port());
    after.sendRaw("\x03");
    after.receiveRaw(100ms);
    EXPECT_EQ(after.ask("qC"), "QC1") << "after " << sent << " random sends";
    EXPECT_FALSE(board.stop().ended);
}

} // namespace

// ---- the server over the Cortex-M0+ core running an ARM image on the board ----

namespace {

// An image on the core with the server, the runner's run loop on a thread of its own.
class CoreBoard {
public:
    CoreBoard() : elf_(elfPath(), board_.board()), target_(elf_) {
        server_ = std::make_unique<g::Server>(target_, g::ServerOptions{0, true, false}, log_);
        control_ =
            std::make_unique<runner::RunControl>(elf_, board_.board(), runner::RunControl::Options{}, server_.get(),
                                                 [this] { return target_.stopOf(elf_.debugStop()); });
        loop_ = std::thread([this] {
            try {
                while (!quit_) control_->runUntil({}, vboard::milliseconds(1));
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                failure_ = e.what();
            }
        });
    }
    ~CoreBoard() {
        quit_ = true;
        loop_.join();
    }
    int port() const { return server_->port(); }
    uint32_t symbol(const std::string& name) const { return elf_.symbolAddress(name); }
    // What ended the run loop (a bus fault, a client's kill), if anything did.
    std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    static std::string elfPath() {
        std::string path = std::string(KORVAN_ARM_IMAGE_DIR) + "/fw_gui_ramp.elf";
        if (!std::filesystem::exists(path)) throw std::runtime_error("build the arm preset first: " + path);
        return path;
    }

    vboard::EvaluationBoard board_;
    vboard::ElfImage elf_;
    g::CoreTarget target_;
    std::ostringstream log_;
    std::unique_ptr<g::Server> server_;
    std::unique_ptr<runner::RunControl> control_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::string failure_;
    std::thread loop_; // last: it starts once the rest is there
};

std::string hexWordOf(uint32_t value) { return g::hexWord(value); }

std::string address(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", a);
    return b;
}

// A write that starts in flash or RAM and runs past its end writes nothing: E02, and the bytes
// inside stay as they were.
TEST(GdbServerOnTheCore, AWritePastTheEndOfFlashOrRamWritesNothing) {
    CoreBoard board;
    Client c(board.port());
    for (const uint32_t end :
         {vboard::core::kFlashBase + vboard::core::kFlashSize, vboard::core::kRamBase + vboard::core::kRamSize}) {
        const std::string last = address(end - 2);
        const std::string before = c.ask("m" + last + ",2");
        ASSERT_EQ(before.size(), 4u) << last;
        const std::string changed = before == "a5a5" ? "5a5a" : "a5a5";
        EXPECT_EQ(c.ask("M" + last + ",4:" + changed + "0000"), "E02") << last;
        EXPECT_EQ(c.ask("m" + last + ",2"), before) << last;
        EXPECT_EQ(c.ask("M" + last + ",2:" + changed), "OK") << "the same bytes alone, " << last;
        EXPECT_EQ(c.ask("m" + last + ",2"), changed) << last;
    }
    EXPECT_EQ(board.failure(), "");
}

// A peripheral block answers only at its registers' offsets; the debugger's access anywhere else
// in it gets E02 (a read answers the part before), and the firmware runs on.
TEST(GdbServerOnTheCore, PeripheralOffsetsWithoutARegisterAnswerNothing) {
    CoreBoard board;
    Client c(board.port());
    const uint32_t gpio = regs::kGpioABase;
    const uint32_t hole = gpio + regs::gpio::kDoutClr + 4; // between DOUTCLR and DOE
    const struct {
        std::string sent, expected;
    } cases[] = {
        {"m" + address(hole) + ",4", "E02"},
        {"m" + address(hole + 2) + ",1", "E02"},
        {"M" + address(hole) + ",4:01000000", "E02"},
        {"m" + address(gpio) + ",10", std::string(24, '0')}, // DOUT, DOUTSET and DOUTCLR, then the hole
        {"m" + address(gpio + regs::gpio::kDoe) + ",4", "00000000"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.ask(k.sent), k.expected) << k.sent;
    EXPECT_EQ(board.failure(), "");
    c.send("c");
    EXPECT_EQ(c.packet(200ms), std::nullopt) << "the firmware runs";
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
    EXPECT_EQ(board.failure(), "");
}

// A read longer than a packet holds is answered in part: as many bytes as fit, from the start.
TEST(GdbServerOnTheCore, AReadLongerThanAPacketIsAnsweredInPart) {
    CoreBoard board;
    Client c(board.port());
    const std::string first = c.ask("m0,100");
    ASSERT_EQ(first.size(), 0x200u);
    for (const char* length : {"2000", "4000", "10000"}) {
        const std::string r = c.ask(std::string("m0,") + length);
        EXPECT_EQ(r.size(), g::kPacketSize) << length;
        EXPECT_EQ(r.substr(0, first.size()), first) << length;
    }
    EXPECT_EQ(board.failure(), "");
}

// The client runs the image to the end of its start-up (a breakpoint there, taken away again).
void runStartUp(CoreBoard& board, Client& c) {
    const uint32_t entry = board.symbol("_ZN8platform15mainLoopReachedEv");
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(c.ask("Z0," + address(entry) + ",2"), "OK");
    EXPECT_EQ(c.ask("c", 5000ms), "T05thread:1;");
    EXPECT_EQ(c.ask("z0," + address(entry) + ",2"), "OK");
}

// A debugger's write across registers and an offset without one writes nothing (not the
// registers before the gap); the same write without the gap is taken. Port B's output register,
// after start-up has powered the port and set its lines.
TEST(GdbServerOnTheCore, AWriteThatMeetsAGapWritesNothing) {
    CoreBoard board;
    Client c(board.port());
    ASSERT_NO_FATAL_FAILURE(runStartUp(board, c));
    const std::string dout = address(regs::kGpioBBase + regs::gpio::kDout);
    const std::string before = c.ask("m" + dout + ",4");
    ASSERT_EQ(before.size(), 8u);
    ASSERT_NE(before, "00000000") << "start-up drives some of port B's lines high";
    // DOUT, DOUTSET and DOUTCLR with nothing to set or clear, then the gap after them.
    const std::string threeRegisters = "00000000" + std::string(16, '0');
    EXPECT_EQ(c.ask("M" + dout + ",10:" + threeRegisters + "00000000"), "E02");
    EXPECT_EQ(c.ask("m" + dout + ",4"), before) << "DOUT untouched";
    EXPECT_EQ(c.ask("M" + dout + ",c:" + threeRegisters), "OK");
    EXPECT_EQ(c.ask("m" + dout + ",4"), "00000000") << "without the gap the write is taken";
    EXPECT_EQ(board.failure(), "");
}

// The image keeps a breakpoint of its own at the end of start-up until the core reaches it; a
// client's breakpoint at the same address stops the run there all the same.
TEST(GdbServerOnTheCore, ABreakpointAtTheEndOfStartUpStops) {
    CoreBoard board;
    const uint32_t entry = board.symbol("_ZN8platform15mainLoopReachedEv");
    ASSERT_NE(entry, 0u);
    Client c(board.port());
    EXPECT_EQ(c.ask("qSupported:swbreak+"), "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;QNonStop+;swbreak+;"
                                            "hwbreak+;vContSupported+");
    EXPECT_EQ(c.ask("Z0," + address(entry) + ",2"), "OK");
    EXPECT_EQ(c.ask("c", 5000ms), "T05thread:1;swbreak:;");
    EXPECT_EQ(c.ask("pf"), hexWordOf(entry));
    EXPECT_EQ(board.failure(), "");
}

// A reset the firmware asks for (AIRCR.SYSRESETREQ) is a system reset, as the debugger's is: the
// core starts again at its reset handler with no interrupt line enabled or pending.
TEST(GdbServerOnTheCore, AResetTheFirmwareAsksForClearsTheInterruptController) {
    CoreBoard board;
    Client c(board.port());
    ASSERT_NO_FATAL_FAILURE(runStartUp(board, c));
    const std::string enabledByStartUp = c.ask("me000e100,4");
    EXPECT_NE(enabledByStartUp, "00000000") << "start-up enables the ADC's line";
    EXPECT_EQ(c.ask("Me000ed0c,4:0400fa05"), "OK"); // VECTKEY 0x05FA, SYSRESETREQ
    EXPECT_EQ(c.ask("s", 5000ms), "T05thread:1;");
    EXPECT_EQ(c.ask("me000e100,4"), "00000000");
    EXPECT_EQ(c.ask("me000e200,4"), "00000000");
    EXPECT_EQ(board.failure(), "");
}

} // namespace

namespace {

// The core's clock as the debugger's `monitor time` tells it.
uint64_t monitorCycles(Client& c) {
    const std::string answer = c.ask("qRcmd," + g::toHex("time"));
    EXPECT_EQ(c.packet(), "OK");
    const auto text = g::fromHex(answer.substr(answer.empty() ? 0 : 1)).value_or("");
    const auto comma = text.find(", ");
    return comma == std::string::npos ? 0 : std::stoull(text.substr(comma + 2));
}

// A locked-up core executes nothing while the board runs on; its clock keeps pace with the
// board's, so that after a reset it goes on from the board's time (it ran the whole stretch again
// with the board's time standing still, and the debugger's `monitor time` stood still meanwhile).
TEST(GdbServerOnTheCore, ALockedUpCoreKeepsTheBoardsTime) {
    CoreBoard board;
    Client c(board.port());
    // Thumb bit clear: a HardFault, whose stacking below SP 0x10 is outside RAM: lockup.
    EXPECT_EQ(c.ask("Pd=10000000"), "OK");
    EXPECT_EQ(c.ask("P10=00000000"), "OK");
    EXPECT_EQ(c.ask("s"), "T0bthread:1;");
    const uint64_t lockedAt = monitorCycles(c);
    c.send("c");
    EXPECT_EQ(c.packet(100ms), std::nullopt) << "the board runs on";
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
    const uint64_t after = monitorCycles(c);
    EXPECT_GT(after, lockedAt + vboard::milliseconds(1)) << "the core's clock went on with the board's";
    // after a reset the core runs from there: a stretch of run is as long on the core as on the board
    EXPECT_EQ(c.ask("qRcmd," + g::toHex("reset")).substr(0, 1), "O");
    EXPECT_EQ(c.packet(), "OK");
    c.send("c");
    EXPECT_EQ(c.packet(50ms), std::nullopt);
    c.sendRaw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:1;");
    EXPECT_GT(monitorCycles(c), after) << "the firmware ran on";
    EXPECT_EQ(board.failure(), "");
}

} // namespace
