// A waveform file in Value Change Dump format (opens in GTKWave and PulseView).
//
// The file is opened when the writer is made, so a path that cannot be written is refused before
// anything runs. Changes go to the file as the run goes: they are held only briefly, to put
// changes that reach the writer slightly out of order back in time order, so memory stays flat
// however long the run.
#pragma once

#include "vboard/net.h"
#include "vboard/time.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

class VcdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VcdWriter {
public:
    // Opens (truncates) `path`; throws VcdError naming the path and the reason. `date` goes into
    // the header; empty: the present date and time.
    explicit VcdWriter(std::string path, std::string date = {});
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // A one-bit signal with its level at time 0; returns its index for change(). Signals are
    // added before the first change.
    int addSignal(const std::string& name, vboard::Level initial = vboard::Level::Floating);
    // Follows a net: every change of its level becomes a change of the signal.
    void follow(vboard::Net& net, const std::string& name);
    void change(int signal, vboard::Cycles t, vboard::Level level);

    // Writes what is held and closes the file; throws VcdError naming the path when anything
    // could not be written. Idempotent.
    void close();
    const std::string& path() const { return path_; }

    // Changes are held until they are this much older than the latest one seen.
    static constexpr vboard::Cycles kReorderWindow = vboard::kCpuHz / 1000; // 1 ms

private:
    struct Change {
        vboard::Cycles t;
        int signal;
        vboard::Level level;
    };
    void writeHeader();
    void flushBefore(vboard::Cycles t);
    void put(const Change& c);

    std::string path_;
    std::string date_;
    std::FILE* file_ = nullptr;
    int error_ = 0; // errno of the first failed write
    bool headerWritten_ = false;
    std::vector<std::string> names_;
    std::vector<vboard::Level> initial_;
    std::vector<Change> held_;
    std::size_t flushAt_ = 4096; // held changes at which the next flush comes
    vboard::Cycles latest_ = 0;
    vboard::Cycles written_ = 0; // time of the last change written
};

} // namespace runner
