// One run of an image on the evaluation board, driven by a host script.
#pragma once

#include "runner/pwm_meter.h"
#include "runner/script.h"
#include "runner/vcd.h"
#include "vboard/evaluation_board.h"
#include "vboard/firmware.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace runner {

struct SessionOptions {
    bool traceSpi = true;
    bool tracePins = true;
    std::string vcdPath;
    vboard::Cycles commandLimit = vboard::kCpuHz; // how long a register command may take
};

// A failed expectation or a command the image did not complete: the run goes on no further.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Session {
public:
    Session(const std::string& imagePath, const std::string& imageName, const SessionOptions& options, std::ostream& out);
    ~Session();

    // Refuses commands the image cannot serve (no device object, a field it lacks) before
    // anything runs; throws ScriptError naming the line.
    void check(const Command& c, const std::string& where) const;
    // Says which image runs and what it shows the host.
    void announce();
    // Runs one command; throws RunFailure.
    void execute(const Command& c, const std::string& where);
    // Lets the image run on for `cycles` (also the plain run without a script).
    void runFor(vboard::Cycles cycles);
    void printSummary();

    // How the firmware runs one stretch (until the condition holds or the limit passes): by
    // default its own runUntil; a debugger or real-time pacing takes part through this.
    using Stretch = std::function<bool(const std::function<bool()>& condition, vboard::Cycles limit)>;
    void setStretch(Stretch stretch) { stretch_ = std::move(stretch); }
    vboard::Firmware& firmware() { return *image_; }
    vboard::Board& board() { return board_.board(); }
    // What the firmware ended in when it ran on the core and faulted (empty otherwise).
    std::string firmwareFault() const;

    vboard::Cycles now() const { return board_.board().now(); }

private:
    bool run(const std::function<bool()>& condition, vboard::Cycles limit);
    uint8_t* object(const std::string& where) const;
    uint16_t* mirror(const std::string& where) const;
    double readField(const FieldInfo& f) const;
    void writeField(const FieldInfo& f, double value);
    double operandValue(const Operand& op) const;
    bool holds(const Condition& c) const;
    std::string describe(const Operand& op) const;
    void handshake(const FieldInfo& flag, const std::string& what, const std::string& where);
    void printMirror();
    void printObject();
    std::string stamp() const;
    void onFrame(const vboard::KorvanIc::Frame& f);
    void printCoreSummary();

    std::ostream& out_;
    SessionOptions options_;
    std::string imageName_;
    mutable vboard::EvaluationBoard board_; // probing a pad or a meter changes nothing
    std::unique_ptr<vboard::Firmware> image_;
    Stretch stretch_;
    uint8_t* object_ = nullptr;
    std::size_t objectSize_ = 0;
    uint16_t* mirror_ = nullptr;
    uint32_t stackProofBytes_ = 0; // the image's static worst-case stack, beside its ELF

    struct WatchedPwm {
        const char* name;
        char port;
        int pin;
        PwmMeter meter;
        int shownDuty = -1;
        long shownFreq = -1;
    };
    std::array<WatchedPwm, 4> pwm_;
    std::unique_ptr<VcdWriter> vcd_;
    uint64_t reads_ = 0;
    uint64_t writes_ = 0;
    uint64_t badFrames_ = 0;
    uint64_t expectations_ = 0;
    std::chrono::steady_clock::time_point wallStart_;
};

} // namespace runner
