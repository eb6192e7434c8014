// One firmware image loaded onto a fresh evaluation board, seen as the host program and a bench
// engineer see it: the host-visible variables by name and by their contract offsets, the frames
// on the IC's pins, the pins themselves, the ramp ticks.
#pragma once

#include "catalogue/image_catalogue.h"
#include "vboard/elf_image.h"
#include "vboard/evaluation_board.h"
#include "vboard/firmware.h"
#include "vboard/iomux.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace images {

// The suite runs either the host images (shared objects) or the ARM ELFs on the Cortex-M0+ core.
#ifdef KORVAN_IMAGES_ON_CORE
inline constexpr bool kOnCore = true;
inline constexpr const char* kImageSuffix = ".elf";
#else
inline constexpr bool kOnCore = false;
inline constexpr const char* kImageSuffix = ".so";
#endif

// Where the build put the images.
inline std::string imagePath(std::string_view name) {
    return std::string(KORVAN_IMAGE_DIR) + "/" + std::string(name) + kImageSuffix;
}

inline const catalogue::ImageConfig& config(std::string_view name) {
    for (const auto* c : catalogue::kAllImages) {
        if (name == c->name) return *c;
    }
    throw std::invalid_argument("no image " + std::string(name));
}

inline std::vector<std::string> allImages() {
    std::vector<std::string> names;
    for (const auto* c : catalogue::kAllImages) names.emplace_back(c->name);
    return names;
}

// Byte offsets of the device object's fields, as the host program addresses them.
namespace obj {
inline constexpr size_t firmwareVersion = 0, deviceID = 4, nSleep = 7, drvoff = 9, accRate1 = 16, accRate2 = 18,
                        accRate3 = 20, accRate4 = 22, en_gd_in1 = 24, ph_gd_in2 = 25, pwm1 = 26, pwm2 = 27,
                        PWM1freq = 28, PWM2freq = 32, GD_PWM_freq = 36, ManWriteAddr = 40, ManReadAddr = 42,
                        ManWriteData = 44, ManReadData = 46, WriteCmd = 48, ManWriteCmd = 49, ManReadCmd = 50,
                        ReadCmd = 51, drvModeChanged = 52, IPROPIChanged = 53, rampin1 = 54, rampin2 = 55,
                        rampPWM1 = 56, rampPWM2 = 57, VM_ADC = 60;
} // namespace obj

// The driver instance as a debugger shows it (one 32-byte record, natural alignment).
struct Instance {
    uint8_t adcChan;
    int32_t csaSF;
    uint8_t nSleep, DRVOFF, nFault, GD_IN1, GD_IN2, PWM1, PWM2, spiChan, spiCS, csaGain, csaDiv;
    int32_t shuntRes;
    int32_t aRef_V;
    uint8_t driveMode;
};
static_assert(sizeof(Instance) == 32);

using vboard::Cycles;
using vboard::KorvanIc;
using Frame = KorvanIc::Frame;

class Session {
public:
    explicit Session(std::string_view image)
        : name_(image), image_(vboard::loadFirmware(imagePath(image), eb_.board())) {
        eb_.board().setInterruptHook([this](int, bool entering, Cycles t) {
            if (entering)
                handlerEntered_ = t;
            else
                handlerCycles_ += t - handlerEntered_;
        });
    }
    // Cycles spent in interrupt handlers so far. The delay loop stands still while a handler
    // runs, so a loop's pass takes its delay plus this; on the core the handlers' instructions
    // count their real cycles (a 20 kHz ADC handler takes a fifth of the CPU in some images).
    Cycles handlerCycles() const { return handlerCycles_; }

    const std::string& name() const { return name_; }
    const catalogue::ImageConfig& cfg() const { return config(name_); }
    vboard::EvaluationBoard& eb() { return eb_; }
    vboard::Board& board() { return eb_.board(); }
    KorvanIc& ic() { return eb_.ic(); }
    vboard::Firmware& image() { return *image_; }
    // Word `i` of the image's vector table, and the entry address a vector holds for a function
    // (on the core: its ARM address with the Thumb bit; on the host: the function's address).
    uint64_t vectorWord(int i) {
        if constexpr (kOnCore) {
            const auto* words = static_cast<const unsigned char*>(image_->symbol("interruptVectors"));
            uint32_t w;
            std::memcpy(&w, words + 4 * i, 4);
            return w;
        } else {
            return static_cast<const uintptr_t*>(image_->symbol("interruptVectors"))[i];
        }
    }
    uint64_t entryOf(const char* function) {
        if constexpr (kOnCore) return static_cast<vboard::ElfImage&>(*image_).symbolAddress(function) | 1u;
        return reinterpret_cast<uintptr_t>(image_->symbol(function));
    }
    Cycles now() { return eb_.board().now(); }

    void runFor(Cycles c) { image_->runFor(c); }
    bool runUntil(const std::function<bool()>& cond, Cycles limit) { return image_->runUntil(cond, limit); }

    // ---- the host's view of the device object and the register mirror ----
    unsigned char* object() { return static_cast<unsigned char*>(image_->symbol("gBrushedObj")); }
    unsigned char* mirrorBytes() { return static_cast<unsigned char*>(image_->symbol("gDeviceSpiReg")); }
    template <class T>
    T get(size_t offset) {
        T v;
        std::memcpy(&v, object() + offset, sizeof v);
        return v;
    }
    template <class T>
    void set(size_t offset, T value) {
        std::memcpy(object() + offset, &value, sizeof value);
    }
    uint8_t flag(size_t offset) { return get<uint8_t>(offset); }
    uint16_t mirror(int slot) {
        uint16_t v;
        std::memcpy(&v, mirrorBytes() + 2 * slot, 2);
        return v;
    }
    void setMirror(int slot, uint16_t v) { std::memcpy(mirrorBytes() + 2 * slot, &v, 2); }

    // A one-shot command as the host issues it: the data fields are already written; set the
    // flag, then wait for the firmware to clear it. False if it is still set after `limit`.
    bool command(size_t flagOffset, Cycles limit = vboard::milliseconds(200)) {
        set<uint8_t>(flagOffset, 1);
        return runUntil([&] { return flag(flagOffset) == 0; }, limit);
    }

    Instance instance() {
        Instance v;
        std::memcpy(&v, image_->symbol("KORVANQ1"), sizeof v);
        return v;
    }

    // ---- the bench's view ----
    const std::vector<Frame>& frames() { return eb_.ic().frames(); }
    size_t frameCount() { return frames().size(); }
    // Ramp ticks taken so far (runs of the line 16 handler).
    uint64_t ticks() { return eb_.board().handlerEntries(16); }
    KorvanIc::InputView input(KorvanIc::Input which) { return ic().input(which, now()); }
    vboard::Level level(vboard::EvaluationBoard::PadRef pad) { return eb_.pad(pad).level(); }
    // The peripheral signal the pin multiplexer puts on a pad, if any (none for plain GPIO).
    std::optional<vboard::Signal> padSignal(vboard::EvaluationBoard::PadRef pad) {
        const int slot = vboard::Iomux::slotOf(pad.port, pad.pin);
        const uint32_t function = eb_.mcu().iomux().config(slot) & 0x3Fu;
        for (const auto& r : vboard::Iomux::routes()) {
            if (r.pincm == slot && r.function == function) return r.signal;
        }
        return std::nullopt;
    }

private:
    std::string name_;
    vboard::EvaluationBoard eb_; // outlives the image, which runs on it
    std::unique_ptr<vboard::Firmware> image_;
    Cycles handlerEntered_ = 0;
    Cycles handlerCycles_ = 0;
};

// ---- expected traffic ----

// One frame as a test expects it: read or write, address, and (for writes) the data.
struct Expected {
    bool read;
    uint8_t address;
    uint16_t data; // writes only
    bool operator==(const Expected&) const = default;
};

inline Expected seen(const Frame& f) { return {f.read, f.address, f.read ? uint16_t{0} : f.data}; }

inline std::vector<Expected> seen(const std::vector<Frame>& frames, size_t from, size_t count) {
    std::vector<Expected> out;
    for (size_t i = from; i < from + count && i < frames.size(); ++i) out.push_back(seen(frames[i]));
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const Expected& e) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %u 0x%04X", e.read ? "read" : "write", e.address, e.data);
    return os << buf;
}

// The traffic of a sequence of register operations on an IC whose registers start from the
// given values: an update is a read frame and a write frame of (old & ~mask) | value.
class Traffic {
public:
    explicit Traffic(std::array<uint16_t, vboard::korvan::kRegisterCount> regs) : regs_(regs) {}
    void write(uint8_t addr, uint16_t v) {
        frames_.push_back({false, addr, v});
        if (!vboard::korvan::isStatusRegister(addr)) regs_[addr] = v;
    }
    void read(uint8_t addr) { frames_.push_back({true, addr, 0}); }
    void update(uint8_t addr, uint16_t mask, uint16_t value) {
        read(addr);
        write(addr, static_cast<uint16_t>((regs_[addr] & ~mask) | value));
    }
    void readAll() {
        for (uint8_t a = 0; a < vboard::korvan::kRegisterCount; ++a) read(a);
    }
    const std::vector<Expected>& frames() const { return frames_; }
    uint16_t reg(uint8_t addr) const { return regs_[addr]; }

private:
    std::array<uint16_t, vboard::korvan::kRegisterCount> regs_;
    std::vector<Expected> frames_;
};

} // namespace images
