#include "runner/gdb_core_target.h"

#include <cstring>
#include <utility>

namespace runner::gdb {

namespace {

// The widest naturally aligned access that fits from `address` with `left` bytes to go.
unsigned accessSize(uint32_t address, std::size_t left) {
    if ((address & 3u) == 0 && left >= 4) return 4;
    if ((address & 1u) == 0 && left >= 2) return 2;
    return 1;
}

} // namespace

// The firmware's own access to a peripheral offset without a register is a bus fault that ends
// the run; the debugger's gets no answer, and the run goes on.
bool CoreTarget::debugRead(uint32_t address, unsigned bytes, uint32_t& value) {
    try {
        return core_.debugRead(address, bytes, value);
    } catch (const vboard::BusError&) {
        return false;
    }
}

bool CoreTarget::debugWrite(uint32_t address, unsigned bytes, uint32_t value) {
    try {
        return core_.debugWrite(address, bytes, value);
    } catch (const vboard::BusError&) {
        return false;
    }
}

std::size_t CoreTarget::readMemory(uint32_t address, uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const uint32_t a = address + static_cast<uint32_t>(done);
        const unsigned n = accessSize(a, length - done);
        uint32_t v = 0;
        if (debugRead(a, n, v)) {
            for (unsigned i = 0; i < n; ++i) out[done + i] = static_cast<uint8_t>(v >> (8 * i));
            done += n;
            continue;
        }
        // A wide access may fail where a narrower one answers (the end of a region).
        if (n > 1 && debugRead(a, 1, v)) {
            out[done++] = static_cast<uint8_t>(v);
            continue;
        }
        // The peripheral registers answer whole words only: the word that holds the bytes.
        const uint32_t word = a & ~3u;
        if (!debugRead(word, 4, v)) return done;
        for (uint32_t b = a - word; b < 4 && done < length; ++b) out[done++] = static_cast<uint8_t>(v >> (8 * b));
    }
    return done;
}

// Written whole or not at all: every access is checked before the first is made (a write that
// runs past the end of flash or RAM, or meets a peripheral offset without a register, writes
// nothing).
std::size_t CoreTarget::writeMemory(uint32_t address, const uint8_t* in, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const uint32_t a = address + static_cast<uint32_t>(done);
        const unsigned n = accessSize(a, length - done);
        if (!core_.debugWritable(a, n)) return 0;
        done += n;
    }
    if (flashChanged_ && changesFlash(address, in, length)) std::exchange(flashChanged_, {})();
    std::size_t done = 0;
    while (done < length) {
        const uint32_t a = address + static_cast<uint32_t>(done);
        const unsigned n = accessSize(a, length - done);
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint32_t>(in[done + i]) << (8 * i);
        if (!debugWrite(a, n, v)) return done;
        done += n;
    }
    return done;
}

// Read byte by byte: taking the flash pointer would make the core decode its code again.
bool CoreTarget::changesFlash(uint32_t address, const uint8_t* in, std::size_t length) const {
    using namespace vboard::core;
    if (address - kFlashBase >= kFlashSize) return false; // a write checked writable stays in its region
    for (std::size_t i = 0; i < length; ++i) {
        uint32_t v = 0;
        if (core_.debugRead(address + static_cast<uint32_t>(i), 1, v) && v != in[i]) return true;
    }
    return false;
}

bool CoreTarget::peek(uint32_t address, uint8_t* out, std::size_t length) {
    using namespace vboard::core;
    const uint8_t* base = nullptr;
    if (address - kFlashBase < kFlashSize && length <= kFlashSize - (address - kFlashBase)) {
        base = core_.flash() + (address - kFlashBase);
    } else if (address - kRamBase < kRamSize && length <= kRamSize - (address - kRamBase)) {
        base = core_.ram() + (address - kRamBase);
    }
    if (base == nullptr) return false;
    std::memcpy(out, base, length);
    return true;
}

void CoreTarget::setWatchpoints(const std::vector<WatchRange>& ranges) {
    std::vector<vboard::core::Watchpoint> w;
    w.reserve(ranges.size());
    for (const auto& r : ranges) {
        w.push_back({r.address, r.length, r.kind != WatchKind::Write, r.kind != WatchKind::Read});
    }
    core_.setWatchpoints(std::move(w));
}

Stop CoreTarget::step() {
    const auto reason = image_.step();
    return stopOf(reason).value_or(Stop{Stop::Kind::Step, 0});
}

std::optional<Stop> CoreTarget::stopOf(vboard::core::StopReason reason) const {
    using R = vboard::core::StopReason;
    switch (reason) {
    case R::Breakpoint: return Stop{Stop::Kind::Breakpoint, 0};
    case R::Watchpoint: return Stop{Stop::Kind::Watchpoint, core_.lastWatchAddress()};
    case R::Lockup: return Stop{Stop::Kind::Lockup, 0};
    case R::Step: return Stop{Stop::Kind::Step, 0};
    case R::None:
    case R::TimeLimit:
    case R::Requested:
    case R::Idle: return std::nullopt;
    }
    return std::nullopt;
}

// A system reset, as the firmware's own request makes it: the interrupt controller and the core.
void CoreTarget::reset() {
    image_.systemReset();
    core_.reset();
}

} // namespace runner::gdb
