// Speed of the Cortex-M0+ core on real firmware: fw_gui_ramp.elf ramps PWM1 from 0 to 100 % (2.51 s
// of virtual time, ~46 M instructions of real work: the ADC handler at 20 kHz, SPI frames, a
// division per main-loop pass; busy-wait skipping cannot carry it). Prints virtual seconds per
// wall second and M instructions per wall second, the median of a few runs.
//
// --digest runs the ramp once through a bus that watches the core: every load and store that
// reaches the bus (time, address, size, value, answer), every sync, every exception entry and
// return, every acknowledged interrupt line and every jump over polls, and the core's state at
// the end (time, instruction count, registers, RAM). A change that makes the core faster must
// leave every digest as it was.
//
//   core_ramp_benchmark [--digest] [--runs N] [milliseconds] [arm-image-folder]
#include "bench/digest.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Device-object offsets of the host contract.
constexpr std::size_t kDeviceId = 4;
constexpr std::size_t kPwm1 = 26;
constexpr std::size_t kRampPwm1 = 56;
constexpr int kRampMilliseconds = 2510; // the whole ramp at the default pacing

using bench::Digest;

// The image with a watch on every call the core makes to its bus.
class WatchedImage : public vboard::ElfImage {
public:
    using ElfImage::ElfImage;
    Digest bus, syncs, exceptions, polls;

private:
    bool read(uint32_t address, unsigned bytes, vboard::Cycles now, uint32_t& value) override {
        const bool ok = ElfImage::read(address, bytes, now, value);
        bus.record({0, now, address, bytes, value, ok});
        return ok;
    }
    bool write(uint32_t address, unsigned bytes, uint32_t value, vboard::Cycles now) override {
        const bool ok = ElfImage::write(address, bytes, value, now);
        bus.record({1, now, address, bytes, value, ok});
        return ok;
    }
    void sync(vboard::Cycles now) override {
        syncs.record({now});
        ElfImage::sync(now);
    }
    void acknowledgeInterrupt(int line) override {
        exceptions.record({0, static_cast<uint64_t>(line)});
        ElfImage::acknowledgeInterrupt(line);
    }
    void exceptionEvent(int exception, bool entering, vboard::Cycles now) override {
        exceptions.record({1, static_cast<uint64_t>(exception), entering, now});
        ElfImage::exceptionEvent(exception, entering, now);
    }
    void skippedPolls(uint32_t address, uint64_t count) override {
        polls.record({address, count});
        ElfImage::skippedPolls(address, count);
    }
};

// Start-up, 5 ms of idle main loop, then the ramp for `ms` milliseconds.
template <class ImageType>
struct Ramp {
    vboard::EvaluationBoard eb;
    ImageType image;
    volatile uint8_t* obj;

    explicit Ramp(const std::string& elf) : image(elf, eb.board()) {
        obj = static_cast<volatile uint8_t*>(image.symbol("gBrushedObj"));
        if (obj == nullptr) throw std::runtime_error(elf + " has no gBrushedObj");
        if (!image.runUntil([&] { return obj[kDeviceId] == 1; }, vboard::milliseconds(50))) {
            throw std::runtime_error(elf + " did not finish its start-up");
        }
        image.runFor(vboard::milliseconds(5));
    }
    void ramp(int ms) {
        obj[kRampPwm1] = 1;
        obj[kPwm1] = 100;
        image.runFor(vboard::milliseconds(ms));
    }
};

int digest(const std::string& elf, int ms) {
    Ramp<WatchedImage> r(elf);
    r.ramp(ms);
    const vboard::core::Core& core = r.image.core();
    Digest state;
    state.record({core.cycles(), core.instructions(), r.eb.board().now()});
    for (int n = 0; n < vboard::core::Core::kRegisterCount; ++n) state.add(core.reg(n));
    auto& c = const_cast<vboard::core::Core&>(core);
    for (uint32_t i = 0; i < vboard::core::kRamSize; ++i) state.add(c.ram()[i]);
    std::printf("ramp of %d ms: %llu instructions, %llu cycles, %llu polls skipped\n", ms,
                static_cast<unsigned long long>(core.instructions()), static_cast<unsigned long long>(core.cycles()),
                static_cast<unsigned long long>(r.eb.board().skippedPolls()));
    r.image.bus.print("bus");
    r.image.syncs.print("syncs");
    r.image.exceptions.print("exceptions");
    r.image.polls.print("polls");
    state.print("state");
    return 0;
}

int speed(const std::string& elf, int ms, int runs) {
    std::vector<double> wall, rate;
    double instructions = 0;
    for (int i = 0; i < runs; ++i) {
        Ramp<vboard::ElfImage> r(elf);
        const uint64_t i0 = r.image.core().instructions();
        const auto t0 = std::chrono::steady_clock::now();
        r.ramp(ms);
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        instructions = static_cast<double>(r.image.core().instructions() - i0);
        wall.push_back(w);
        rate.push_back(instructions / w / 1e6);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(rate.begin(), rate.end());
    const double w = wall[wall.size() / 2];
    std::printf("ramp of %d ms on the core (%.1f M instructions), median of %d runs: wall %.3f s, "
                "%.1f virtual s per wall s, %.0f M instructions per wall s\n",
                ms, instructions / 1e6, runs, w, ms / 1000.0 / w, rate[rate.size() / 2]);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool digestMode = false;
    int runs = 5;
    int ms = kRampMilliseconds;
    std::string dir = KORVAN_ARM_IMAGE_DIR;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--digest")
            digestMode = true;
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            positional.push_back(a);
    }
    if (!positional.empty()) ms = std::atoi(positional[0].c_str());
    if (positional.size() > 1) dir = positional[1];
    if (ms <= 0 || positional.size() > 2) {
        std::fprintf(stderr, "usage: core_ramp_benchmark [--digest] [--runs N] [milliseconds] [arm-image-folder]\n");
        return 2;
    }
    try {
        const std::string elf = dir + "/fw_gui_ramp.elf";
        return digestMode ? digest(elf, ms) : speed(elf, ms, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "core_ramp_benchmark: %s\n", e.what());
        return 2;
    }
}
