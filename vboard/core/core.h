// An ARMv6-M processor with the Cortex-M0+ timing: the core that runs an image's ELF on the
// virtual board, instruction by instruction and cycle by cycle.
//
// The core owns the flash, the RAM and the system control space (SCB); every other address
// (the peripheral region, the NVIC's enable and pending registers) goes to the `CoreBus`, which is
// the board. Time is the core's cycle count since reset: the core runs freely up to the bus's
// horizon (the next moment at which something outside it may happen), then lets the bus catch up.
#pragma once

#include "vboard/time.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vboard::core {

inline constexpr uint32_t kFlashBase = 0x00000000u;
inline constexpr uint32_t kFlashSize = 128u * 1024u;
inline constexpr uint32_t kRamBase = 0x20000000u;
inline constexpr uint32_t kRamSize = 32u * 1024u;

// What lies around the core. Every call carries the core's time; the bus never moves it.
class CoreBus {
public:
    virtual ~CoreBus() = default;
    // A load or store outside flash, RAM and the system control space, of 1, 2 or 4 bytes, at
    // core time `now`. False: nothing answers there (the core takes HardFault).
    virtual bool read(uint32_t address, unsigned bytes, Cycles now, uint32_t& value) = 0;
    virtual bool write(uint32_t address, unsigned bytes, uint32_t value, Cycles now) = 0;
    // Whether `write` would take it; asked by a debugger's write before it writes anything.
    virtual bool writable(uint32_t address, unsigned bytes) {
        (void)address;
        (void)bytes;
        return true;
    }
    // The earliest time at which something outside the core may happen (a peripheral event, a
    // host action, a stop point). The core calls `sync` before it starts an instruction at or
    // after it. Asked again after every sync, and through `state` after every read and write.
    virtual Cycles horizon() = 0;
    // Brings the board to `now`: its events, host actions and stop point up to then.
    virtual void sync(Cycles now) = 0;
    // The interrupt lines that are pending and enabled (bit n: line n).
    virtual uint32_t readyInterrupts() = 0;
    // Both of the above in one call, as the core asks for them after every read and write.
    struct State {
        Cycles horizon;
        uint32_t readyInterrupts;
    };
    virtual State state() { return {horizon(), readyInterrupts()}; }
    // The core enters the handler of `line`: its pending bit clears.
    virtual void acknowledgeInterrupt(int line) = 0;
    // A register that a loop may poll: reading it changes nothing, and its value changes only
    // through the board's events. `skippedPolls` counts the reads of such a register that the
    // core left out by jumping over iterations of a polling loop, all before the horizon.
    virtual bool pollable(uint32_t address) = 0;
    virtual void skippedPolls(uint32_t address, uint64_t count) = 0;
    // Called by the core whenever an exception handler is entered or returns (for tracing).
    virtual void exceptionEvent(int exception, bool entering, Cycles now) {
        (void)exception;
        (void)entering;
        (void)now;
    }
    // The firmware asked for a system reset (AIRCR.SYSRESETREQ) at `now`; the core resets itself
    // right after this call. The board may reset its own blocks here.
    virtual void resetRequested(Cycles now) { (void)now; }
};

// Why `run` returned.
enum class StopReason : uint8_t {
    None,       // still running
    TimeLimit,  // the cycle limit of `run` was reached
    Requested,  // `requestStop` (from a bus callback or another thread)
    Breakpoint, // PC reached a breakpoint (BKPT instruction or a breakpoint address)
    Watchpoint, // a data access hit a watchpoint
    Step,       // `step` finished its instruction
    Lockup,     // the core locked up (a fault it cannot take)
    Idle,       // nothing left that could wake it (the horizon is kNever and so is the run's limit):
                // asleep (WFI/WFE), or in a polling loop whose register can no longer change
};

struct Watchpoint {
    uint32_t address;
    uint32_t length;
    bool onRead;
    bool onWrite;
};

// The fault the firmware ended in, for the runner's summary.
struct FaultInfo {
    bool happened = false;
    std::string what;                // "unaligned access at 0x20000001", "undefined instruction", ...
    uint32_t pc = 0;                 // of the faulting instruction
    std::array<uint32_t, 8> frame{}; // R0-R3, R12, LR, return address, xPSR as stacked
};

class Cpu;

class Core {
public:
    explicit Core(CoreBus& bus);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Memory as the loader and a debug probe see it; no bus traffic and no time. Writes through
    // the flash pointer count until the next run (call `flash()` again, or reset, after a run):
    // the core decodes flash once and forgets it on either.
    uint8_t* flash();
    uint8_t* ram();
    // Debug access of any address: flash, RAM and system space directly, the rest through the
    // bus (a read with a side effect has it). False where nothing answers.
    bool debugRead(uint32_t address, unsigned bytes, uint32_t& value);
    bool debugWrite(uint32_t address, unsigned bytes, uint32_t value);
    // Whether debugWrite would take the write; nothing is written.
    bool debugWritable(uint32_t address, unsigned bytes);

    // Reset: SP from word 0 of the vector table, PC from word 1 (Thumb bit required), registers,
    // PRIMASK, CONTROL and the system registers to their reset values. Time keeps counting.
    // Call it after loading an image (the constructor resets from an empty flash).
    void reset();

    // Runs until the core's time reaches `until`, or a stop reason arises.
    StopReason run(Cycles until);
    // One instruction (or one exception entry), then stops with StopReason::Step.
    StopReason step();
    void requestStop();

    // Registers: 0-12, 13 = SP (the current stack), 14 = LR, 15 = PC, 16 = xPSR,
    // 17 = MSP, 18 = PSP, 19 = PRIMASK, 20 = CONTROL.
    static constexpr int kRegisterCount = 21;
    uint32_t reg(int n) const;
    void setReg(int n, uint32_t value);

    void setBreakpoints(std::vector<uint32_t> addresses);
    void setWatchpoints(std::vector<Watchpoint> watchpoints);
    // The watchpoint that stopped the run and the data address it hit.
    uint32_t lastWatchAddress() const;

    Cycles cycles() const;
    // Time passes without an instruction: a locked-up core's clock runs on while the board around
    // it does. The core's time moves to `t` (never back).
    void passTimeTo(Cycles t);
    uint64_t instructions() const;
    uint32_t lowestSp() const;
    uint64_t exceptionsTaken(int exception) const; // 16 + line for interrupt lines
    bool lockedUp() const;
    const FaultInfo& fault() const;
    // Off: the core interprets every iteration of a polling loop (the same run, slower).
    void setPollSkipping(bool on);
    // On (a debugger is attached): BKPT stops the run with StopReason::Breakpoint at the BKPT.
    // Off (the default): BKPT takes HardFault, as without a debugger.
    void setDebugHalting(bool on);
    // Iterations of polling and delay loops jumped over (not interpreted) since construction.
    uint64_t skippedIterations() const;

private:
    std::unique_ptr<Cpu> cpu_;
};

} // namespace vboard::core
