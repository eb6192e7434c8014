// The public face of the core: forwards to the interpreter (cpu.h) and resets it.
#include "vboard/core/core.h"

#include "vboard/core/cpu.h"

#include <algorithm>

namespace vboard::core {

// Puts the processor into its reset state and forwards the public interface to the Cpu that a Core
// owns. The image has to be in flash first: reset takes SP and PC from the first eight bytes
// there, so an image loaded later needs another reset. The cycle and instruction counts are not
// touched, so time runs on across a reset.
void Cpu::reset() {
    std::fill(std::begin(r_), std::end(r_), 0u);
    r_[14] = 0xFFFFFFFFu;
    n_ = 0;
    // The flags are kept as results, not as bits: Z is set when z_ is 0, so the 1 here means Z
    // clear.
    z_ = 1;
    c_ = v_ = 0;
    ipsr_ = 0;
    pspActive_ = false;
    otherSp_ = 0;
    primask_ = 0;
    control_ = 0;
    vtor_ = 0;
    scr_ = 0;
    shpr2_ = shpr3_ = 0;
    ipr_.fill(0);
    nmiPending_ = pendSvPending_ = sysTickPending_ = false;
    active_ = 0;
    eventRegister_ = false;
    sleeping_ = false;
    resetRequested_ = false;
    idleLoop_ = false;
    lockedUp_ = false;
    breakpointHit_ = watchHit_ = false;
    fault_ = FaultInfo{};
    for (LoopEntry& e : loops_) e = LoopEntry{};
    forgetPredecoded(); // a new image may have been loaded
    uint32_t sp, pc;
    std::memcpy(&sp, flash_.data(), 4);
    std::memcpy(&pc, flash_.data() + 4, 4);
    r_[13] = sp & ~3u;
    lowestSp_ = r_[13];
    // A vector with bit 0 clear is not refused here: the next look at the boundary finds thumb_
    // false and raises HardFault.
    thumb_ = pc & 1u;
    pc_ = pc & ~1u;
    ++taken_[kExcReset];
    needAttention();
}

Core::Core(CoreBus& bus) : cpu_(std::make_unique<Cpu>(bus)) {
    cpu_->reset();
    cpu_->taken_[kExcReset] = 0; // exceptionsTaken(1) counts the resets after loading
}
Core::~Core() = default;

uint8_t* Core::flash() { return cpu_->flash(); }
uint8_t* Core::ram() { return cpu_->ram(); }
bool Core::debugRead(uint32_t address, unsigned bytes, uint32_t& value) {
    return cpu_->debugRead(address, bytes, value);
}
bool Core::debugWrite(uint32_t address, unsigned bytes, uint32_t value) {
    return cpu_->debugWrite(address, bytes, value);
}
bool Core::debugWritable(uint32_t address, unsigned bytes) { return cpu_->debugWritable(address, bytes); }
void Core::reset() { cpu_->reset(); }
StopReason Core::run(Cycles until) { return cpu_->run(until); }
StopReason Core::step() { return cpu_->step(); }
void Core::requestStop() { cpu_->requestStop(); }
uint32_t Core::reg(int n) const { return cpu_->reg(n); }
void Core::setReg(int n, uint32_t value) { cpu_->setReg(n, value); }
void Core::setBreakpoints(std::vector<uint32_t> addresses) { cpu_->setBreakpoints(std::move(addresses)); }
void Core::setWatchpoints(std::vector<Watchpoint> watchpoints) { cpu_->setWatchpoints(std::move(watchpoints)); }
uint32_t Core::lastWatchAddress() const { return cpu_->lastWatchAddress_; }
Cycles Core::cycles() const { return cpu_->cycles_; }
// A moment already past changes nothing: with the core at 500, passTimeTo(300) leaves 500 and
// passTimeTo(800) gives 800.
void Core::passTimeTo(Cycles t) { cpu_->cycles_ = std::max(cpu_->cycles_, t); }
uint64_t Core::instructions() const { return cpu_->instructions_; }
uint32_t Core::lowestSp() const { return cpu_->lowestSp_; }
uint64_t Core::exceptionsTaken(int exception) const {
    // A number outside the table reads as 0; the lower bound also keeps a negative one from
    // becoming a huge index.
    return exception >= 0 && exception < kExceptionCount ? cpu_->taken_[static_cast<size_t>(exception)] : 0;
}
bool Core::lockedUp() const { return cpu_->lockedUp_; }
const FaultInfo& Core::fault() const { return cpu_->fault_; }
void Core::setPollSkipping(bool on) { cpu_->pollSkipping_ = on; }
void Core::setDebugHalting(bool on) { cpu_->debugHalting_ = on; }
uint64_t Core::skippedIterations() const { return cpu_->skippedIterations_; }

} // namespace vboard::core
