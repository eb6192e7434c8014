// The virtual KORVAN motor-driver IC: its SPI register file, its control lines, its gate-driver
// inputs and its current-sense output, as seen from its own pins.
//
// The IC sits on Nets (wires) that it does not own: on the evaluation board they are the
// microcontroller's pads (vboard/evaluation_board.h); a test may hand it Nets of its own and
// drive them directly. The IC reads its inputs from the resolved level of each net and drives
// its outputs (data out, nFault) from the board side (Net::driveExternal).
//
// Behaviour, register table and reply format: docs/korvan-ic.md.
#pragma once

#include "vboard/net.h"
#include "vboard/spi_device.h"
#include "vboard/time.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vboard {

namespace korvan {

inline constexpr int kRegisterCount = 50;

// Register addresses of the IC.
enum Register : uint8_t {
    IC_STAT_1 = 0,
    IC_STAT_2,
    GD_STAT,
    HB_STAT1,
    HB_STAT2,
    EC_HEAT_ITRIP_STAT,
    HS_STAT,
    SPARE_STAT1,
    SPARE_STAT2,
    IC_CNFG1,
    IC_CNFG2,
    GD_CNFG,
    GD_IDRV_CNFG,
    GD_VGS_CNFG,
    GD_VDS_CNFG,
    GD_CSA_CNFG,
    GD_AGD_CNFG,
    GD_PDR_CNFG,
    GD_STC_CNFG,
    GD_SPARE_CNFG1,
    HB_ITRIP_DG,
    HB_OUT_CNFG1,
    HB_OUT_CNFG2,
    HB_OCP_CNFG,
    HB_OL_CNFG1,
    HB_OL_CNFG2,
    HB_SR_CNFG,
    HB_ITRIP_CNFG,
    HB_ITRIP_FREQ,
    HS_HEAT_OUT_CNFG,
    HS_OC_CNFG,
    HS_OL_CNFG,
    HS_REG_CNFG1,
    HS_REG_CNFG2,
    HS_PWM_FREQ_CNFG,
    HEAT_CNFG,
    EC_CNFG,
    SPARE_CNFG1,
    SPARE_CNFG2,
    SPARE_CNFG3,
    SPARE_CNFG4,
    IC_CTRL,
    GD_HB_CTRL,
    HS_EC_HEAT_CTRL,
    OUT7_PWM_DC,
    OUT8_PWM_DC,
    OUT9_PWM_DC,
    OUT10_PWM_DC,
    OUT11_PWM_DC,
    OUT12_PWM_DC,
};

// Addresses 0 to 8 are status registers: read-only over SPI.
inline constexpr uint8_t kFirstWritable = IC_CNFG1;
constexpr bool isStatusRegister(uint8_t addr) { return addr < kFirstWritable; }

std::string_view registerName(uint8_t addr); // "" above 49
uint16_t powerOnValue(uint8_t addr);         // 0 above 49

// IC_STAT_1 bits.
inline constexpr uint16_t kStatSpiError = 1u << 0; // latched: a frame of the wrong length was seen
inline constexpr uint16_t kStatPowerOn = 1u << 1;  // latched: power-on or wake-up since last clear
inline constexpr uint16_t kStatFault = 1u << 2;    // latched: a fault occurred (nFault low)
inline constexpr uint16_t kStatDrvOff = 1u << 3;   // live: DRVOFF input high
inline constexpr uint16_t kStatLatched = kStatSpiError | kStatPowerOn | kStatFault;

// IC_CTRL bit 0: write 1 to clear the latched status bits; always reads 0.
inline constexpr uint16_t kCtrlClearFlags = 1u << 0;

// Status byte (first reply byte of every answered frame).
inline constexpr uint8_t kStatusMarker = 0x80;      // always set
inline constexpr uint8_t kStatusFault = 1u << 5;    // IC_STAT_1 FAULT
inline constexpr uint8_t kStatusDrvOff = 1u << 4;   // DRVOFF input high
inline constexpr uint8_t kStatusPowerOn = 1u << 1;  // IC_STAT_1 POR
inline constexpr uint8_t kStatusSpiError = 1u << 0; // IC_STAT_1 SPI_ERR

inline constexpr unsigned kFrameBits = 24;

} // namespace korvan

class KorvanIc final : public SpiDevice {
public:
    // The IC's pins. The IC keeps references: the nets must outlive it.
    struct Pins {
        Net& nScs;   // chip select, active low
        Net& sclk;   // SPI clock
        Net& sdi;    // data into the IC (the controller's data out)
        Net& sdo;    // data out of the IC (the controller's data in)
        Net& nSleep; // low = sleep
        Net& drvOff; // high = outputs off
        Net& nFault; // low = fault
        Net& gdIn1;  // gate-driver input 1
        Net& gdIn2;  // gate-driver input 2
        Net& pwm1;
        Net& pwm2;
    };

    // One frame: everything clocked while chip select was low.
    struct Frame {
        Cycles start = 0;      // chip select fell
        Cycles end = 0;        // chip select rose (or the IC fell asleep)
        unsigned clocks = 0;   // clock cycles (falling edges) seen
        bool valid = false;    // exactly 24 clocks and answered
        bool answered = false; // false: the IC was asleep
        bool read = false;     // read/write bit (bit 22) of the command byte
        uint8_t address = 0;   // bits 21..16
        uint16_t data = 0;     // bits 15..0 as received
        uint32_t received = 0; // every bit clocked in, the last 32 at most
        uint32_t reply = 0;    // the 24 bits the IC shifted out (status byte, then 16 data bits)
    };

    enum class Input : uint8_t { GdIn1, GdIn2, Pwm1, Pwm2, NSleep, DrvOff };
    static constexpr int kInputs = 6;

    // What the IC sees on one input. Duty and frequency are measured over the last complete
    // period (rising edge to rising edge). An input counts as static (duty 1 or 0 by its level,
    // frequency 0) until two successive periods agree within a factor of two, and again once it
    // has had no edge for two periods.
    struct InputView {
        bool level = false;
        double duty = 0.0;
        double frequencyHz = 0.0;
        uint64_t edges = 0;
        Cycles lastEdge = 0;
    };

    // State of one half-bridge output of the gate driver.
    enum class Drive : uint8_t { HiZ, High, Low };

    explicit KorvanIc(const Pins& pins);
    KorvanIc(const KorvanIc&) = delete;
    KorvanIc& operator=(const KorvanIc&) = delete;

    // ---- whole frames from the SPI controller (vboard/spi_device.h) ----
    Net& clockPin() override { return pins_.sclk; }
    Net& dataInPin() override { return pins_.sdi; }
    Net& dataOutPin() override { return pins_.sdo; }
    bool onlyDeviceFollowsClock() const override;
    uint32_t clockBits(Cycles t, uint32_t in, unsigned count, const Net& sampled) override;

    // ---- registers (host side; no frame, no log) ----
    uint16_t reg(uint8_t addr) const;          // as a read frame would answer it; 0 above 49
    void setReg(uint8_t addr, uint16_t value); // any register, status ones included
    const std::array<uint16_t, korvan::kRegisterCount>& registers() const { return regs_; }

    // ---- frames ----
    // The log of every frame since the start (or the last clear). A long run that takes each
    // frame through onFrame turns the log off, so that memory stays flat.
    const std::vector<Frame>& frames() const { return frames_; }
    void clearFrames() { frames_.clear(); }
    void setFrameLog(bool keep) {
        keepLog_ = keep;
        if (!keep) std::vector<Frame>().swap(frames_);
    }
    void onFrame(std::function<void(const Frame&)> listener) { frameListener_ = std::move(listener); }
    uint64_t frameCount() const { return frameCount_; } // every frame since the start, logged or not
    uint8_t statusByte() const;
    bool selected() const { return inFrame_; }

    // ---- control lines ----
    bool awake() const { return awake_; }
    bool drvOff() const { return drvOffLevel_; }
    bool outputsEnabled() const { return awake_ && !drvOffLevel_; }
    uint64_t wakeUps() const { return wakeUps_; }
    InputView input(Input which, Cycles now) const;

    // Gate-driver half-bridge outputs (1 and 2) from the bridge mode and enable of GD_CNFG and
    // the present levels of GD_IN1 and GD_IN2; both HiZ while asleep, with DRVOFF high or the
    // gate driver disabled.
    std::array<Drive, 2> gateDriverOutputs() const;

    // A fault condition (for example an overcurrent) present or gone. While present, nFault is
    // low and IC_STAT_1 FAULT is set; the flag stays latched until cleared after the fault ends.
    void setFault(Cycles t, bool present);
    bool faultPresent() const { return faultPresent_; }

    // ---- current-sense output ----
    // Sensed current (amperes) as a function of time; the load is outside the IC. Default 0 A.
    void setLoadCurrent(std::function<double(Cycles)> amps) { loadCurrent_ = std::move(amps); }
    void setShuntOhms(double ohms) { shuntOhms_ = ohms; }
    void setReferenceVolts(double volts) { referenceVolts_ = volts; }
    double shuntOhms() const { return shuntOhms_; }
    double referenceVolts() const { return referenceVolts_; }
    // Vref / divider + gain x shunt x current, limited to 0..Vref; 0 V while asleep.
    double csaOutputVolts(Cycles t) const;
    std::function<double(Cycles)> csaOutput() const {
        return [this](Cycles t) { return csaOutputVolts(t); };
    }

private:
    struct Monitor {
        bool level = false;
        uint64_t edges = 0;
        Cycles lastEdge = 0;
        Cycles lastRise = 0;
        Cycles lastFall = 0;
        uint64_t rises = 0;
        Cycles period = 0;     // last complete period, rising edge to rising edge
        Cycles prevPeriod = 0; // the one before it
        Cycles high = 0;
    };

    struct InputContext {
        KorvanIc* ic;
        int index;
    };
    static void chipSelectChanged(void* ic, Cycles t, Level l);
    static void clockChanged(void* ic, Cycles t, Level l);
    static void sleepChanged(void* ic, Cycles t, Level l);
    static void drvOffChanged(void* ic, Cycles t, Level l);
    static void inputChanged(void* input, Cycles t, Level l);
    void onChipSelect(Cycles t, bool low);
    void onClock(Cycles t, bool high);
    void onSleep(Cycles t, bool high);
    void onDrvOff(Cycles t, bool high);
    void onInput(int index, Cycles t, bool high);
    void receiveBit(uint32_t bit);
    void endFrame(Cycles t);
    void applyWrite(uint8_t addr, uint16_t value);
    void resetRegisters();
    void driveFault(Cycles t);
    void driveSdo(Cycles t);
    uint32_t replyBit(unsigned index) const; // index 0 = first bit out (bit 23)

    Pins pins_;
    std::array<uint16_t, korvan::kRegisterCount> regs_{};
    std::vector<Frame> frames_;
    bool keepLog_ = true;
    uint64_t frameCount_ = 0;
    std::function<void(const Frame&)> frameListener_;

    bool awake_ = false;
    bool drvOffLevel_ = true;
    bool faultPresent_ = false;
    uint64_t wakeUps_ = 0;
    std::array<Monitor, kInputs> monitors_{};
    std::array<InputContext, 4> inputContexts_{};

    // frame in progress
    bool csLow_ = false;
    bool clkHigh_ = false;
    bool inFrame_ = false;
    Frame frame_;
    uint32_t shiftOut_ = 0; // 24-bit reply, built as the frame goes on

    std::function<double(Cycles)> loadCurrent_;
    double shuntOhms_ = 0.005;
    double referenceVolts_ = 3.0;
};

} // namespace vboard
