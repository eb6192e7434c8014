// What the GDB server needs of the machine it debugs: registers, memory, breakpoints and
// watchpoints, one instruction at a time, reset and time. The run loop, not the server, runs
// the machine freely (it tells the server when the machine stopped on its own).
#pragma once

#include "vboard/time.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace runner::gdb {

// Registers in the server's numbering (that of the target description): 0-12, 13 = SP,
// 14 = LR, 15 = PC, 16 = xPSR, 17 = MSP, 18 = PSP, 19 = PRIMASK, 20 = CONTROL.
inline constexpr int kRegisterCount = 21;
inline constexpr int kPc = 15;

enum class WatchKind : uint8_t { Write, Read, Access };

struct WatchRange {
    uint32_t address;
    uint32_t length;
    WatchKind kind;
};

// Why the machine stopped.
struct Stop {
    enum class Kind : uint8_t {
        Halted,     // asked to (the client's interrupt, a halt request, a reset into halt)
        Breakpoint, // PC reached a breakpoint (one of the client's, or a BKPT instruction)
        Watchpoint, // a data access hit a watchpoint at `dataAddress`
        Step,       // one instruction done
        Lockup,     // the core locked up
    };
    Kind kind = Kind::Halted;
    uint32_t dataAddress = 0;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    virtual uint32_t reg(int n) const = 0;
    virtual void setReg(int n, uint32_t value) = 0;
    // `length` bytes from `address` on; returns how many were done before the first address at
    // which nothing answers. A read has the side effects of the registers it reads.
    virtual std::size_t readMemory(uint32_t address, uint8_t* out, std::size_t length) = 0;
    virtual std::size_t writeMemory(uint32_t address, const uint8_t* in, std::size_t length) = 0;
    // Reads plain memory (flash, RAM) without any effect; false for any other range.
    virtual bool peek(uint32_t address, uint8_t* out, std::size_t length) = 0;

    // The full sets, replacing the ones before.
    virtual void setBreakpoints(const std::vector<uint32_t>& addresses) = 0;
    virtual void setWatchpoints(const std::vector<WatchRange>& ranges) = 0;

    // Executes one instruction (or takes one exception), time advancing with it.
    virtual Stop step() = 0;
    // The reset the debugger asks for (the system reset: core and board). The core is then at
    // its reset handler.
    virtual void reset() = 0;

    virtual vboard::Cycles now() const = 0;
    // A client connected (true) or left (false): a BKPT instruction halts the core only while
    // one is there (without a debugger it is a fault, as on the chip).
    virtual void attach(bool attached) { (void)attached; }
};

} // namespace runner::gdb
