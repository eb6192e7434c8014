// A waveform file in Value Change Dump format (opens in GTKWave and PulseView).
//
// Changes are collected as the run goes and written, sorted by time, when the file is closed.
#pragma once

#include "vboard/net.h"
#include "vboard/time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

class VcdWriter {
public:
    explicit VcdWriter(std::string path) : path_(std::move(path)) {}

    // A one-bit signal; returns its index for change().
    int addSignal(const std::string& name);
    // Follows a net: every change of its level becomes a change of the signal.
    void follow(vboard::Net& net, const std::string& name, vboard::Cycles now);
    void change(int signal, vboard::Cycles t, vboard::Level level);

    // Writes the file; throws std::runtime_error naming the path when it cannot.
    void write() const;

private:
    struct Change {
        vboard::Cycles t;
        int signal;
        vboard::Level level;
    };
    std::string path_;
    std::vector<std::string> names_;
    std::vector<vboard::Level> initial_;
    std::vector<Change> changes_;
};

} // namespace runner
