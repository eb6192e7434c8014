// One run of an image on the evaluation board, driven by a host script.
#pragma once

#include "runner/image_info.h"
#include "runner/pwm_meter.h"
#include "runner/script.h"
#include "runner/spi_trace.h"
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
#include <set>
#include <string>
#include <vector>

namespace runner {

struct SessionOptions {
    SpiTrace::Mode spi = SpiTrace::Mode::Collapsed;
    std::set<uint8_t> spiRegisters; // print only these (empty: all)
    bool tracePins = true;
    std::string vcdPath;
    std::vector<std::string> vcdSignals;               // empty: all of vcdSignalNames()
    vboard::Cycles commandLimit = vboard::kCpuHz;      // how long a register command may take
    vboard::Cycles startUpLimit = 10 * vboard::kCpuHz; // how long the image's start-up may take
};

// The signals a waveform can hold, in the file's order.
const std::vector<std::string>& vcdSignalNames();

// A failed expectation or a command the image did not complete: the run goes on no further.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Session {
public:
    // Throws ScriptError when the image cannot be loaded.
    Session(const std::string& imagePath, const std::string& imageName, const SessionOptions& options,
            std::ostream& out);
    // Opens the waveform file (--vcd) and follows its signals: after the checks, so that a run
    // refused for bad input leaves no file behind, and before anything runs. Throws ScriptError
    // when the file cannot be written.
    void openWaveform();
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
    std::string conditionText(const Condition& c) const;
    // Lets the firmware run until its start-up is over (the host's commands would be lost in it).
    void awaitStartUp(const std::string& where);
    void handshake(const FieldInfo& flag, const std::string& what, const std::string& where);
    // Starts a line of the runner's own: what the SPI trace holds prints first.
    std::ostream& line();
    void printMirror();
    void printObject();
    std::string stamp() const;
    void onFrame(const vboard::KorvanIc::Frame& f);
    void printCoreSummary();
    void followVcd();

    std::ostream& out_;
    SessionOptions options_;
    std::string imageName_;
    ImageInfo info_;
    bool known_ = false;                    // the image is in the catalogue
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
    };
    std::array<WatchedPwm, 4> pwm_;
    std::unique_ptr<VcdWriter> vcd_;
    SpiTrace spi_;
    uint64_t framesSeen_ = 0;
    uint64_t expectations_ = 0;
    std::chrono::steady_clock::time_point wallStart_;
};

} // namespace runner
