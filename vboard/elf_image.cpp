#include "vboard/elf_image.h"

#include "vboard/image.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {

constexpr int kFirstIrqException = 16;
constexpr int kHardFault = 3;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

core::ElfFile loadElf(const std::string& path) {
    try {
        return core::ElfFile::read(path);
    } catch (const core::ElfError& e) {
        throw ImageError(e.what());
    }
}

} // namespace

bool isElfPath(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".elf") == 0; }

std::unique_ptr<Firmware> loadFirmware(const std::string& path, Board& board) {
    if (isElfPath(path)) return std::make_unique<ElfImage>(path, board);
    return std::make_unique<Image>(path, board);
}

ElfImage::ElfImage(const std::string& path, Board& board)
    : board_(board), path_(path), elf_(loadElf(path)), core_(static_cast<core::CoreBus&>(*this)) {
    if (board_.now() != 0) throw ImageError("an ELF image starts on a fresh board (time 0): " + path);
    elf_.loadInto(core_);
    board_.setCoreDriven(true);
    board_.setStopPoint(kNever, nullptr, [this] {
        conditionMet_ = conditionMet_ || (condition_ != nullptr && (*condition_)());
        stopped_ = true;
        core_.requestStop();
    });
    core_.reset();
    // Start-up ends where main calls the platform's mainLoopReached: a breakpoint of the image's
    // own marks the moment on the board, then goes.
    mainLoopEntry_ = symbolAddress("_ZN8platform15mainLoopReachedEv");
    if (mainLoopEntry_ != 0) setBreakpoints({});
}

void ElfImage::setBreakpoints(std::vector<uint32_t> addresses) {
    debugBreakpoints_ = addresses;
    if (mainLoopEntry_ != 0 && !board_.mainLoopReached()) addresses.push_back(mainLoopEntry_);
    core_.setBreakpoints(std::move(addresses));
}

bool ElfImage::atMainLoopEntry() {
    if (mainLoopEntry_ == 0 || board_.mainLoopReached() || core_.reg(15) != mainLoopEntry_) return false;
    board_.markMainLoopReached();
    setBreakpoints(debugBreakpoints_);
    // A debugger's own breakpoint there stops the run as it would anywhere else.
    return std::none_of(debugBreakpoints_.begin(), debugBreakpoints_.end(),
                        [this](uint32_t a) { return (a & ~1u) == mainLoopEntry_; });
}

ElfImage::~ElfImage() {
    board_.clearStopPoint();
    board_.setCoreDriven(false);
}

void* ElfImage::symbol(const std::string& name) const {
    const auto* s = elf_.symbol(name);
    if (s == nullptr) return nullptr;
    // The host reads and writes the whole variable: an ELF that puts one across the end of RAM
    // or flash (or gives it a size larger than either) names no variable the host can reach.
    auto& c = const_cast<core::Core&>(core_);
    const uint64_t extent = std::max<uint64_t>(s->size, 1);
    if (s->address >= core::kRamBase && uint64_t{s->address} - core::kRamBase + extent <= core::kRamSize) {
        return c.ram() + (s->address - core::kRamBase);
    }
    if (uint64_t{s->address} + extent <= core::kFlashSize) return c.flash() + s->address;
    return nullptr;
}

std::size_t ElfImage::symbolSize(const std::string& name) const {
    const auto* s = elf_.symbol(name);
    return s == nullptr ? 0 : s->size;
}

uint32_t ElfImage::symbolAddress(const std::string& name) const {
    const auto* s = elf_.symbol(name);
    return s == nullptr ? 0 : s->address;
}

std::string ElfImage::functionAt(uint32_t pc) const {
    for (const auto& s : elf_.symbols()) {
        if (s.type == core::ElfSymbol::Type::Function && pc - s.address < s.size) return s.name;
    }
    return {};
}

bool ElfImage::runUntil(const std::function<bool()>& condition, Cycles limit) {
    condition_ = condition ? &condition : nullptr;
    conditionMet_ = false;
    stopped_ = false;
    debugStop_ = core::StopReason::None;
    const Cycles end = board_.now() + limit;
    board_.setStopCondition(condition);
    board_.setStopTime(end);
    while (!stopped_) {
        if (core_.lockedUp()) {
            // A locked-up core executes nothing; the board around it goes on, and the core's
            // clock with it (after a reset it would run the time again, the board's standing still).
            board_.advanceIdle(end);
            core_.idleUntil(board_.now());
            break;
        }
        const core::StopReason why = core_.run(kNever);
        if (why == core::StopReason::Breakpoint && atMainLoopEntry()) continue;
        if (why == core::StopReason::Breakpoint || why == core::StopReason::Watchpoint) {
            debugStop_ = why;
            break;
        }
    }
    board_.setStopTime(kNever);
    board_.setStopCondition(nullptr);
    condition_ = nullptr;
    if (core_.lockedUp() && failure_.empty()) failure_ = "the core locked up: " + faultReport();
    return conditionMet_;
}

// The peripheral blocks and the interrupt controller answer word accesses only.
bool ElfImage::read(uint32_t address, unsigned bytes, Cycles now, uint32_t& value) {
    return board_.coreRead(now, address, bytes, value);
}

bool ElfImage::write(uint32_t address, unsigned bytes, uint32_t value, Cycles now) {
    return board_.coreWrite(now, address, bytes, value);
}

// The firmware's system reset (AIRCR.SYSRESETREQ) clears the interrupt controller with the core;
// the peripherals keep their state, the firmware's start-up resets those it uses.
void ElfImage::resetRequested(Cycles now) {
    (void)now;
    systemReset();
}

// Start-up runs again: the image's breakpoint at its end comes back.
void ElfImage::systemReset() {
    board_.systemReset();
    setBreakpoints(debugBreakpoints_);
}

void ElfImage::skippedPolls(uint32_t address, uint64_t count) {
    (void)address;
    board_.countSkippedPolls(count);
}

void ElfImage::exceptionEvent(int exception, bool entering, Cycles now) {
    if (exception >= kFirstIrqException) board_.coreHandlerEvent(exception - kFirstIrqException, entering, now);
}

std::string ElfImage::faultReport() const {
    const core::FaultInfo& f = core_.fault();
    if (f.happened) {
        static const char* const names[] = {"R0", "R1", "R2", "R3", "R12", "LR", "PC", "xPSR"};
        std::string s =
            std::string(core_.lockedUp() ? "lockup after HardFault: " : "HardFault: ") + f.what + " at PC " + hex(f.pc);
        const std::string fn = functionAt(f.pc);
        if (!fn.empty()) s += " (" + fn + ")";
        s += "; stacked frame";
        for (size_t i = 0; i < f.frame.size(); ++i) s += std::string(" ") + names[i] + "=" + hex(f.frame[i]);
        return s;
    }
    if (core_.lockedUp()) return "lockup";
    const uint32_t pc = core_.reg(15);
    if (functionAt(pc) == "Default_Handler") {
        const uint32_t active = core_.reg(16) & 0x3Fu;
        return "Default_Handler: unexpected exception " + std::to_string(active) +
               (active >= kFirstIrqException ? " (interrupt line " + std::to_string(active - kFirstIrqException) + ")"
                                             : std::string(active == kHardFault ? " (HardFault)" : ""));
    }
    return {};
}

} // namespace vboard
