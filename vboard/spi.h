// SPI controller model (SPI1).
//
// Controller mode only. A frame queued in the transmit queue starts a transfer by itself: the
// selected chip-select line falls, the clock runs at functional clock / (2 x (SCR + 1)), and
// frames queued back to back follow each other under the same chip-select assertion; the line
// rises half a bit time after the last clock edge, when the controller stops being busy. The
// clock, data-out and chip-select nets change at their virtual times (two events per bit), and
// data in (`poci`, driven by the pin multiplexer from its pad) is sampled at the capture edge of
// the configured clock mode. Received frames wait in the receive queue until they are read.
//
// A device connected with `connectDevice` (the IC on the evaluation board) takes each frame whole
// while nothing but the models' wiring follows the lines (vboard/spi_device.h): the frame is one
// event at its last clock edge, with the same bus, interrupts, frames and line levels after it.
// Register layout: firmware/hal/regs/spi_regs.h; reference: docs/registers/spi.md.
#pragma once

#include "vboard/net.h"
#include "vboard/peripheral.h"
#include "vboard/spi_device.h"

#include <array>
#include <cstdint>
#include <string>

namespace vboard {

class Board;

class Spi : public Peripheral {
public:
    static constexpr int kFifoDepth = 4;
    static constexpr int kChipSelects = 4;

    explicit Spi(Board& board, std::string name = "SPI1");
    Spi(const Spi&) = delete;
    Spi& operator=(const Spi&) = delete;

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    Cycles nextEvent() const override { return next_; }
    // Reading the receive queue or the status never starts or stops a transfer.
    bool readsKeepSchedule() const override { return true; }
    void advanceTo(Cycles now) override;
    // Every register but RXDATA (whose read takes a frame) changes only through writes and
    // scheduled events: a loop polling STAT may jump to the next clock edge.
    bool pollable(uint32_t offset) const override;
    // STAT changes at the end of a frame, at the start and at the end of a transfer (and through
    // accesses); its busy bit alone only at the end of the transfer's last queued frame and
    // after it.
    Cycles pollableUntil(uint32_t offset, uint32_t mask) const override;
    // A frame handed to the device whole reaches the device alone (its data out feeds only the
    // controller's data in), and so do the queued frames after it while the wiring stays as it
    // is: the transfer keeps to itself until its chip select rises.
    Cycles keepsToItselfUntil() const override;

    // Outputs, driven while the block is powered, enabled and in controller mode; floating
    // otherwise. Chip-select lines are active low.
    Net& sclk() { return sclk_; }
    Net& pico() { return pico_; }
    Net& cs(int i) { return cs_.at(static_cast<size_t>(i)); }
    // Data in: an input that the pin multiplexer drives; the model only samples it.
    Net& poci() { return poci_; }

    const std::string& name() const { return name_; }
    bool powered() const { return powered_; }
    bool busy() const { return state_ != State::Idle || txCount_ > 0; }
    int txQueued() const { return txCount_; }
    int rxQueued() const { return rxCount_; }
    // Half a bit time in CPU cycles (rounded up), for the present settings.
    Cycles halfBitCycles() const;
    // Frames shifted since the board started.
    uint64_t framesShifted() const { return frames_; }

    // The device on the lines that may take whole frames; off: every frame goes edge by edge.
    void connectDevice(SpiDevice& device);
    void setWholeFrames(bool on);
    // Frames handed to the device whole (and not brought up to date edge by edge half way).
    uint64_t wholeFrames() const { return wholeFrames_; }
    // Brings a frame handed over whole up to time `t` (kNever: the board's present time) edge by
    // edge; from then on that frame goes edge by edge.
    void catchUp(Cycles t);

private:
    enum class State : uint8_t { Idle, Selecting, Shifting, Deselecting };

    [[gnu::noinline]] void writeRegister(uint32_t offset, uint32_t value, Cycles now);
    void resetRegisters(Cycles now);

    bool active() const; // powered and the controller
    bool fourWire() const;
    int frameBits() const; // data bits per frame
    bool cpol() const;
    bool cpha() const;
    void updateIdleLines(Cycles now);
    void tryStart(Cycles now);
    void begin(Cycles t);
    void loadFrame();
    bool wireBit(int index) const { return ((wire_ >> index) & 1u) != 0; }
    void sampleBit(int index) {
        const uint32_t bit = poci_.level() == Level::High ? 1u : 0u;
        if (index < dataBits_) {
            if (msbFirst_) {
                shiftIn_ = (shiftIn_ << 1) | bit;
            } else {
                shiftIn_ |= bit << index;
            }
            return;
        }
        sampleParity(bit);
    }
    void sampleParity(uint32_t bit);
    void finishFrame();
    void processEdge(Cycles t);
    void frameShifted(Cycles t);
    Cycles scheduleFrame();
    bool wholeFramePossible() const {
        if (!wholeAllowed_) return false;
        if (wiringSeen_ != Net::wiringChanges()) [[unlikely]]
            rereadWiring();
        return wiringQuiet_;
    }
    void rereadWiring() const;
    void refreshWholeAllowed();
    bool linesQuiet() const; // the wiring's part, kept until the wiring changes
    void exchangeFrame(Cycles t);
    static void catchUpHook(void* spi, Cycles t) { static_cast<Spi*>(spi)->catchUp(t); }
    static void listenerStarting(void* spi) { static_cast<Spi*>(spi)->catchUp(kNever); }
    void endTransfer(Cycles t);
    void abortTransfer(Cycles now);
    // Edges from the present one while shifting: to the frame's last (the trailing edge of its
    // last bit), and to the chip select's rise, when busy clears (the frames queued behind it
    // follow edge after edge under the same chip select; it rises half a bit after the last).
    uint32_t edgesToFrameEnd() const {
        return (edge_ & 1u) != 0 ? 1u + 2u * static_cast<uint32_t>(bits_ - bit_ - 1)
                                 : 2u * static_cast<uint32_t>(bits_ - bit_);
    }
    uint32_t edgesToBusyEnd() const { return edgesToFrameEnd() + 2u * static_cast<uint32_t>(bits_ * txCount_) + 1u; }
    Cycles edgeTime(uint32_t edge) const {
        if (halfDen_ == 1) return start_ + edge * halfNum_;
        return start_ + (edge * halfNum_ + halfDen_ - 1) / halfDen_;
    }
    static void setLine(Net& net, Level& cache, Level l, Cycles t) {
        if (cache == l) return;
        cache = l;
        net.driveInternal(t, l);
    }

    [[maybe_unused]] Board& board_;
    std::string name_;

    // Registers.
    bool powered_ = false;
    uint32_t clkSel_ = 0, clkDiv_ = 0, ctl0_ = 0, ctl1_ = 0, clkCtl_ = 0, ifls_ = 0, ris_ = 0;

    // Queues (rings).
    std::array<uint16_t, kFifoDepth> tx_{}, rx_{};
    int txHead_ = 0, txCount_ = 0, rxHead_ = 0, rxCount_ = 0;
    static constexpr int kTxStep = kFifoDepth + 1;
    uint8_t queues_ = 0; // txCount_ * kTxStep + rxCount_: where STAT's queue bits are looked up

    // Transfer: clock edges are numbered from the chip-select assertion at start_; edge e falls
    // at start_ + ceil(e * halfNum_ / halfDen_) (halfNum_ / halfDen_: cycles per half bit).
    State state_ = State::Idle;
    Cycles start_ = 0;
    Cycles idleSince_ = 0; // when the chip select last rose
    uint64_t halfNum_ = 1, halfDen_ = 1;
    uint32_t edge_ = 0;     // edges done
    uint16_t shiftOut_ = 0; // frame being sent
    uint32_t wire_ = 0;     // its bits in the order they go out (bit 0 first)
    uint32_t shiftIn_ = 0;  // bits received so far
    int bit_ = 0;           // wire bit of the frame at the clock
    int bits_ = 0;          // wire bits of a frame (data and parity)
    uint32_t dataMask_ = 0xFFu;
    // The format taken at the start of the transfer.
    int dataBits_ = 8;
    int activeCs_ = 0;
    bool fourWireActive_ = true, msbFirst_ = true, phase1_ = true, polarity_ = false, parity_ = false,
         parityEven_ = false;
    Cycles next_ = kNever;
    uint64_t frames_ = 0;

    SpiDevice* device_ = nullptr;
    bool wholeFramesOn_ = true;
    bool wholeAllowed_ = false;   // the transfer's format and settings let frames go whole
    bool idleLinesStale_ = false; // settings changed during the transfer: its end sets the lines
    bool wholeFrame_ = false;     // the frame in progress goes to the device whole at its last edge
    uint32_t deviceBits_ = 0;     // its bits as the device takes them (first bit highest)
    uint64_t wholeFrames_ = 0;
    mutable uint64_t wiringSeen_ = ~uint64_t{0};
    mutable bool wiringQuiet_ = false;

    Net sclk_, pico_, poci_;
    std::array<Net, kChipSelects> cs_;
    Level sclkLevel_ = Level::Floating, picoLevel_ = Level::Floating;
    std::array<Level, kChipSelects> csLevel_{Level::Floating, Level::Floating, Level::Floating, Level::Floating};
};

} // namespace vboard
