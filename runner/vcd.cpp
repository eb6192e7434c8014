/*
 * Turns signal level changes into waveform text that goes out in batches during the run. Signals
 * are gathered first, because the header listing them is written with the first change, or by
 * close() if none came. change() collects into held_, flushBefore() sorts and releases what is old
 * enough, and put() converts cycles to picoseconds. The first write error is kept in error_ and
 * thrown by close(), so a failed write does not interrupt the run.
 */
#include "runner/vcd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace runner {

namespace {
// One CPU cycle at 32 MHz is 31 250 ps.
constexpr uint64_t kPicosecondsPerCycle = 1'000'000'000'000ull / vboard::kCpuHz;
constexpr std::size_t kFlushEvery = 4096; // changes between two flushes

// Base-94 digits, lowest first: 0 gives "!", 93 gives "~" and 94 gives "!" followed by a double
// quote. The highest digit of a longer identifier is not zero, so no two signals share one.
std::string identifier(int index) {
    // Printable identifiers '!' to '~', as many characters as needed.
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return id;
}

char levelChar(vboard::Level l) { return l == vboard::Level::High ? '1' : l == vboard::Level::Low ? '0' : 'z'; }

std::string presentDate() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char b[64];
    std::strftime(b, sizeof b, "%a %b %e %H:%M:%S %Y", &tm);
    return b;
}
} // namespace

VcdWriter::VcdWriter(std::string path, std::string date) : path_(std::move(path)), date_(std::move(date)) {
    if (date_.empty()) date_ = presentDate();
    file_ = std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) throw VcdError("cannot write waveform file " + path_ + ": " + std::strerror(errno));
}

// Drops whatever is still held and reports nothing; a complete file needs close() before this.
VcdWriter::~VcdWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

int VcdWriter::addSignal(const std::string& name, vboard::Level initial) {
    names_.push_back(name);
    initial_.push_back(initial);
    return static_cast<int>(names_.size()) - 1;
}

void VcdWriter::follow(vboard::Net& net, const std::string& name) {
    const int s = addSignal(name, net.level());
    // The listener keeps a pointer to this writer, which must therefore outlive the net's calls to
    // it.
    net.listen([this, s](vboard::Cycles t, vboard::Level l) { change(s, t, l); });
}

void VcdWriter::writeHeader() {
    headerWritten_ = true;
    std::string h =
        "$date " + date_ + " $end\n$version korvan-board $end\n$timescale 1ps $end\n$scope module board $end\n";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        h += "$var wire 1 " + identifier(static_cast<int>(i)) + ' ' + names_[i] + " $end\n";
    }
    h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        h += levelChar(initial_[i]);
        h += identifier(static_cast<int>(i)) + '\n';
    }
    h += "$end\n";
    written_ = 0; // the header ends at #0
    if (std::fputs(h.c_str(), file_) == EOF && error_ == 0) error_ = errno;
}

void VcdWriter::change(int signal, vboard::Cycles t, vboard::Level level) {
    if (file_ == nullptr) return;
    if (!headerWritten_) writeHeader();
    held_.push_back({t, signal, level});
    latest_ = std::max(latest_, t);
    // The second test keeps the subtraction from going below zero early in a run.
    if (held_.size() >= flushAt_ && latest_ > kReorderWindow) {
        flushBefore(latest_ - kReorderWindow);
        // With 1000 changes kept, the next flush waits for 5096.
        flushAt_ = held_.size() + kFlushEvery; // what the window keeps is sorted again only later
    }
}

void VcdWriter::flushBefore(vboard::Cycles t) {
    // Stable, so changes at the same time keep their order of arrival and a signal ends at its
    // last level.
    std::stable_sort(held_.begin(), held_.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
    const auto end = std::find_if(held_.begin(), held_.end(), [t](const Change& c) { return c.t >= t; });
    for (auto it = held_.begin(); it != end; ++it) put(*it);
    held_.erase(held_.begin(), end);
}

void VcdWriter::put(const Change& c) {
    // A change that comes later than the window allows is written at the last time written:
    // the file's times never go back.
    const vboard::Cycles t = std::max(c.t, written_);
    char b[48];
    int n = 0;
    // Changes at one time share a single time line; cycle 32 is written as #1000000.
    if (t != written_)
        n = std::snprintf(b, sizeof b, "#%llu\n", static_cast<unsigned long long>(t * kPicosecondsPerCycle));
    written_ = t;
    const std::string id = identifier(c.signal);
    n += std::snprintf(b + n, sizeof b - static_cast<std::size_t>(n), "%c%s\n", levelChar(c.level), id.c_str());
    if (std::fwrite(b, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n) && error_ == 0)
        error_ = errno;
}

void VcdWriter::close() {
    if (file_ == nullptr) return;
    if (!headerWritten_) writeHeader();
    flushBefore(vboard::kNever);
    if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
    if (std::fclose(file_) != 0 && error_ == 0) error_ = errno;
    // Cleared before the throw, so that neither a second close() nor the destructor closes the
    // file again.
    file_ = nullptr;
    if (error_ != 0) throw VcdError("cannot write waveform file " + path_ + ": " + std::strerror(error_));
}

} // namespace runner
