#include "runner/vcd.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace runner {

namespace {
// One CPU cycle at 32 MHz is 31 250 ps.
constexpr uint64_t kPicosecondsPerCycle = 1'000'000'000'000ull / vboard::kCpuHz;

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
} // namespace

int VcdWriter::addSignal(const std::string& name) {
    names_.push_back(name);
    initial_.push_back(vboard::Level::Floating);
    return static_cast<int>(names_.size()) - 1;
}

void VcdWriter::follow(vboard::Net& net, const std::string& name, vboard::Cycles now) {
    const int s = addSignal(name);
    initial_[static_cast<size_t>(s)] = net.level();
    (void)now;
    net.listen([this, s](vboard::Cycles t, vboard::Level l) { change(s, t, l); });
}

void VcdWriter::change(int signal, vboard::Cycles t, vboard::Level level) { changes_.push_back({t, signal, level}); }

void VcdWriter::write() const {
    std::ofstream out(path_, std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write waveform file " + path_);
    out << "$date 2026 $end\n$version korvan-board $end\n$timescale 1ps $end\n$scope module board $end\n";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        out << "$var wire 1 " << identifier(static_cast<int>(i)) << ' ' << names_[i] << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t i = 0; i < names_.size(); ++i) out << levelChar(initial_[i]) << identifier(static_cast<int>(i)) << '\n';
    out << "$end\n";
    std::vector<Change> sorted = changes_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
    vboard::Cycles last = 0;
    bool first = true;
    for (const auto& c : sorted) {
        if (first || c.t != last) {
            out << '#' << c.t * kPicosecondsPerCycle << '\n';
            last = c.t;
            first = false;
        }
        out << levelChar(c.level) << identifier(c.signal) << '\n';
    }
    out.flush();
    if (!out) throw std::runtime_error("cannot write waveform file " + path_);
}

} // namespace runner
