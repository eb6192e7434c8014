// A register block of the virtual microcontroller.
#pragma once

#include "vboard/time.h"

#include <cstdint>

namespace vboard {

class Peripheral {
public:
    virtual ~Peripheral() = default;

    // Register access at `offset` bytes from the block's base; `now` is the time of the access.
    virtual uint32_t read(uint32_t offset, Cycles now) = 0;
    virtual void write(uint32_t offset, uint32_t value, Cycles now) = 0;
    // False where an access is a bus fault (no register at `offset`). A debugger asks before it
    // writes, so that a write across such an offset writes nothing.
    virtual bool answersAt(uint32_t offset) const {
        (void)offset;
        return true;
    }

    // The time of the next internal event strictly after the events already processed, or
    // kNever. The board jumps from event to event; it never steps cycle by cycle.
    virtual Cycles nextEvent() const { return kNever; }

    // Process every internal event up to and including `now`.
    virtual void advanceTo(Cycles now) { (void)now; }

    // True when no read of the block's registers moves its next event (reads change flags and
    // FIFOs, never the schedule). The board then asks nextEvent() after writes and events only,
    // not after every read. Asked once, when the block is attached.
    virtual bool readsKeepSchedule() const { return false; }

    // True when reading the register at `offset` changes nothing and its value can change only
    // through an internal event (a status register, not a running counter). The board then lets
    // a loop that polls it jump straight to its last poll before the next event, with the same
    // result.
    virtual bool pollable(uint32_t offset) const {
        (void)offset;
        return false;
    }

    // For a pollable register: the moment at which one of the block's own events may next change
    // the bits in `mask` of its value (a transfer ends, a clock becomes ready), or kNever when
    // none is ahead: until then its events leave those bits as they are (a moment too early costs
    // only a read). The board runs a busy-wait on the register by itself until then, events of
    // every block included, instead of handing it back to the firmware at each event, and reads
    // it again only after something else reached the block (an access, the event fabric, a host
    // action). Asked right after a read.
    virtual Cycles pollableUntil(uint32_t offset, uint32_t mask) const {
        (void)offset;
        (void)mask;
        return kNever;
    }

    // The moment before which the block's own events reach nothing outside it (no line another
    // block or a listener follows, no interrupt, no event fabric), or 0 for none: the board, while
    // it runs a busy-wait on the block and nothing else is due, may then run those events at the
    // wait's first poll at or after that moment instead of at the poll after each. Asked in a
    // busy-wait, when the block's event is the next one.
    virtual Cycles keepsToItselfUntil() const { return 0; }
};

} // namespace vboard
