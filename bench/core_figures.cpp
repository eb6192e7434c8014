// Figures of the ARM images running on the Cortex-M0+ core:
// - the ramp tick (TIMG0_IRQHandler) and the ADC handler (ADC1_IRQHandler) in cycles per entry,
//   from the handler's first instruction to its exception return, worst and median, over the
//   full 0 -> 100 % PWM1 ramp of fw_gui_ramp;
// - a bulk read of the 50 registers (ReadCmd) against 50 frames of 24 bit times at the image's
//   SPI rate;
// - the same ramp in virtual seconds per wall second;
// - the deepest stack each image reached in a run of its own against its static proof.
//
//   core_figures [arm-image-folder]
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {
// Device-object offsets of the host contract.
constexpr std::size_t kDeviceId = 4;
constexpr std::size_t kPwm1 = 26;
constexpr std::size_t kReadCmd = 51;
constexpr std::size_t kRampPwm1 = 56;
constexpr int kRampLine = 16;
constexpr int kAdcLine = 5;

struct HandlerCycles {
    vboard::Cycles enteredAt = 0;
    std::vector<vboard::Cycles> spans;
    void print(const char* name) {
        if (spans.empty()) {
            std::printf("  %-17s not taken\n", name);
            return;
        }
        std::sort(spans.begin(), spans.end());
        std::printf("  %-17s %zu entries, median %llu cycles, worst %llu cycles\n", name, spans.size(),
                    static_cast<unsigned long long>(spans[spans.size() / 2]),
                    static_cast<unsigned long long>(spans.back()));
    }
};

unsigned stackProof(const std::string& elf) {
    std::ifstream in(elf.substr(0, elf.size() - 4) + ".stack.txt");
    unsigned bytes = 0;
    in >> bytes;
    return bytes;
}

int rampFigures(const std::string& dir) {
    vboard::EvaluationBoard eb;
    vboard::ElfImage image(dir + "/fw_gui_ramp.elf", eb.board());
    auto* obj = static_cast<volatile uint8_t*>(image.symbol("gBrushedObj"));
    if (obj == nullptr) throw std::runtime_error("fw_gui_ramp has no gBrushedObj");
    if (!image.runUntil([&] { return obj[kDeviceId] == 1; }, vboard::milliseconds(50))) {
        throw std::runtime_error("fw_gui_ramp did not finish its start-up");
    }
    image.runFor(vboard::milliseconds(5));

    // A bulk read of the whole mirror.
    const std::size_t framesBefore = eb.ic().frames().size();
    obj[kReadCmd] = 1;
    if (!image.runUntil([&] { return obj[kReadCmd] == 0; }, vboard::milliseconds(100))) {
        throw std::runtime_error("fw_gui_ramp did not serve ReadCmd");
    }
    const auto& frames = eb.ic().frames();
    std::vector<const vboard::KorvanIc::Frame*> bulk;
    for (std::size_t i = framesBefore; i < frames.size(); ++i) {
        if (frames[i].read) bulk.push_back(&frames[i]);
    }
    // The bulk read is the run of 50 consecutive reads of registers 0 to 49.
    for (std::size_t i = 0; i + 50 <= bulk.size(); ++i) {
        if (bulk[i]->address != 0 || bulk[i + 49]->address != 49) continue;
        const double span = vboard::toSeconds(bulk[i + 49]->end - bulk[i]->start) * 1e6;
        const double wire = 50 * 24 / 2e6 * 1e6; // fw_gui_ramp's SPI runs at 2 MHz
        std::printf("bulk read of the 50 registers: %.1f us, against 50 x 24 bit times at 2 MHz = %.1f us (%.2f x)\n",
                    span, wire, span / wire);
        break;
    }

    std::map<int, HandlerCycles> handlers;
    eb.board().setInterruptHook([&](int line, bool entering, vboard::Cycles t) {
        auto& h = handlers[line];
        if (entering)
            h.enteredAt = t;
        else
            h.spans.push_back(t - h.enteredAt);
    });
    const uint64_t ticksBefore = eb.board().handlerEntries(kRampLine);
    const vboard::Cycles t0 = eb.board().now();
    const uint64_t instructions0 = image.core().instructions();
    const auto wall0 = std::chrono::steady_clock::now();
    obj[kRampPwm1] = 1;
    obj[kPwm1] = 100;
    const bool done = image.runUntil(
        [&] { return eb.board().handlerEntries(kRampLine) > ticksBefore && !eb.board().irqEnabled(kRampLine); },
        vboard::milliseconds(4000));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double virt = vboard::toSeconds(eb.board().now() - t0);
    const double instructions = static_cast<double>(image.core().instructions() - instructions0);
    std::printf("ramp of PWM1 0 -> 100 %% on the core: %s, virtual %.4f s in wall %.3f s: %.1f virtual s per wall s "
                "(%.0f M instructions executed, %.0f M per wall s)\n",
                done ? "finished" : "NOT finished", virt, wall, virt / wall, instructions / 1e6,
                instructions / 1e6 / wall);
    // The run stops as soon as the last tick has switched its line off, which may be before that
    // tick returns: let it return, so that its span is counted too.
    image.runFor(vboard::microseconds(20));
    std::printf("handlers over the ramp, entry to return:\n");
    handlers[kRampLine].print("TIMG0_IRQHandler");
    handlers[kAdcLine].print("ADC1_IRQHandler");
    return done ? 0 : 1;
}

void stackFigures(const std::string& dir) {
    std::vector<std::string> elves;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".elf") elves.push_back(e.path().string());
    }
    std::sort(elves.begin(), elves.end());
    std::printf("deepest stack reached in 200 ms of virtual time (with a bulk read where the image serves one), "
                "against the static proof:\n");
    for (const auto& path : elves) {
        vboard::EvaluationBoard eb;
        vboard::ElfImage image(path, eb.board());
        image.runFor(vboard::milliseconds(100));
        if (auto* obj = static_cast<volatile uint8_t*>(image.symbol("gBrushedObj"));
            obj != nullptr && image.symbol("gDeviceSpiReg") != nullptr) {
            obj[kReadCmd] = 1;
        }
        image.runFor(vboard::milliseconds(100));
        const uint32_t top = image.symbolAddress("__stack_top");
        const uint32_t reached = top - image.core().lowestSp();
        std::printf("  %-28s %4u bytes of %4u\n", std::filesystem::path(path).stem().c_str(), reached,
                    stackProof(path));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : KORVAN_ARM_IMAGE_DIR;
    try {
        const int status = rampFigures(dir);
        stackFigures(dir);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "core_figures: %s\n", e.what());
        return 2;
    }
}
