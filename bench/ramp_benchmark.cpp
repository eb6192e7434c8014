// Speed of the virtual board: fw_gui_ramp ramps PWM1 from 0 to 100 % at the default pacing
// (one step every 201 ticks of the 8 kHz timer: 20 100 ticks, 2.51 s of virtual time), driven
// through the debug link as the host program does. Prints virtual seconds per wall second.
//
//   ramp_benchmark [image-folder]
#include "vboard/evaluation_board.h"
#include "vboard/image.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Device-object offsets of the host contract.
constexpr std::size_t kDeviceId = 4;
constexpr std::size_t kPwm1 = 26;
constexpr std::size_t kRampPwm1 = 56;
constexpr int kRampLine = 16;
} // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : KORVAN_IMAGE_DIR;
    try {
        vboard::EvaluationBoard eb;
        eb.ic().setFrameLog(false); // as a long run has it: the frames are counted, not kept
        vboard::Image image(dir + "/fw_gui_ramp.so", eb.board());
        auto* obj = static_cast<volatile uint8_t*>(image.symbol("gBrushedObj"));
        if (obj == nullptr) throw std::runtime_error("fw_gui_ramp has no gBrushedObj");

        const bool started = image.runUntil([&] { return obj[kDeviceId] == 1; }, vboard::milliseconds(50));
        if (!started) throw std::runtime_error("fw_gui_ramp did not finish its start-up");
        image.runFor(vboard::milliseconds(5));

        const uint64_t ticksBefore = eb.board().handlerEntries(kRampLine);
        const vboard::Cycles t0 = eb.board().now();
        const uint64_t accessesBefore = eb.board().accessCount();
        const uint64_t skippedBefore = eb.board().skippedPolls();
        const auto wall0 = std::chrono::steady_clock::now();

        obj[kRampPwm1] = 1;
        obj[kPwm1] = 100;
        // Done when the ramp interrupt has switched itself off again.
        // The condition reads only the ramp line's entries and enable: the board asks it only after
        // they changed.
        eb.board().setStopConditionReads(vboard::Board::StopReads::EntriesAndEnables, 1u << kRampLine);
        const bool done = image.runUntil(
            [&] { return eb.board().handlerEntries(kRampLine) > ticksBefore && !eb.board().irqEnabled(kRampLine); },
            vboard::milliseconds(4000));

        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double virt = vboard::toSeconds(eb.board().now() - t0);
        const uint64_t ticks = eb.board().handlerEntries(kRampLine) - ticksBefore;
        const auto duty = eb.ic().input(vboard::KorvanIc::Input::Pwm1, eb.board().now()).duty;
        std::printf("ramp of PWM1 0 -> 100 %%: %s after %llu ticks, PWM1 duty at the IC %.1f %%\n",
                    done ? "finished" : "NOT finished", static_cast<unsigned long long>(ticks), duty * 100);
        std::printf("virtual time %.4f s, wall time %.3f s: %.1f virtual seconds per wall second\n", virt, wall,
                    virt / wall);
        std::printf("register accesses %llu (of them polls of busy-waits jumped over %llu), SPI frames %llu\n",
                    static_cast<unsigned long long>(eb.board().accessCount() - accessesBefore),
                    static_cast<unsigned long long>(eb.board().skippedPolls() - skippedBefore),
                    static_cast<unsigned long long>(eb.ic().frameCount()));
        return done ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ramp_benchmark: %s\n", e.what());
        return 2;
    }
}
