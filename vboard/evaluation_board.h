// The evaluation board: the virtual microcontroller and the KORVAN IC on one board, wired as on
// the real board, with the analog sources of the ADC inputs.
//
// The IC's pins are the microcontroller's pads (a net is a wire): whatever the pin multiplexer
// puts on a pad is what the IC sees, so chip select on PB6 comes from the SPI controller's
// hardware chip select or from the plain GPIO line, exactly as the image's pin set-up chooses.
// Netlist and analog values: docs/board-wiring.md.
#pragma once

#include "vboard/board.h"
#include "vboard/korvan_ic.h"
#include "vboard/mcu.h"
#include "vboard/net.h"

#include <functional>

namespace vboard {

class EvaluationBoard {
public:
    struct PadRef {
        char port;
        int pin;
    };
    // The netlist: the microcontroller pad of each IC pin.
    static constexpr PadRef kNScs{'B', 6};
    static constexpr PadRef kSclk{'B', 9};
    static constexpr PadRef kSdi{'B', 8}; // controller data out
    static constexpr PadRef kSdo{'B', 7}; // controller data in
    static constexpr PadRef kNSleep{'B', 19};
    static constexpr PadRef kDrvOff{'B', 1};
    static constexpr PadRef kNFault{'B', 16};
    static constexpr PadRef kGdIn1{'A', 28};
    static constexpr PadRef kGdIn2{'A', 8};
    static constexpr PadRef kPwm1{'A', 3};
    static constexpr PadRef kPwm2{'A', 15};
    // ADC inputs.
    static constexpr int kCurrentSenseInput = 1;
    static constexpr int kSupplyInput = 2;

    // Supply-voltage divider defaults: 13.5 V through 100 kOhm over 10 kOhm.
    static constexpr double kDefaultSupplyVolts = 13.5;
    static constexpr double kDefaultDividerTopOhms = 100e3;
    static constexpr double kDefaultDividerBottomOhms = 10e3;

    EvaluationBoard();
    EvaluationBoard(const EvaluationBoard&) = delete;
    EvaluationBoard& operator=(const EvaluationBoard&) = delete;

    Board& board() { return board_; }
    Mcu& mcu() { return mcu_; }
    KorvanIc& ic() { return ic_; }
    const KorvanBusOps* busOps() const { return board_.busOps(); }
    Net& pad(PadRef p) { return mcu_.pad(p.port, p.pin); }

    // The motor supply, as a constant or as a function of time, and its divider to ADC input 2.
    void setSupplyVolts(double volts);
    void setSupplyVolts(std::function<double(Cycles)> volts);
    void setSupplyDivider(double topOhms, double bottomOhms);
    double supplyDividerRatio() const { return bottomOhms_ / (topOhms_ + bottomOhms_); }
    // The voltage at ADC input 2.
    double supplySenseVolts(Cycles t) const;

private:
    Board board_;
    Mcu mcu_;
    KorvanIc ic_;
    std::function<double(Cycles)> supply_;
    double topOhms_ = kDefaultDividerTopOhms;
    double bottomOhms_ = kDefaultDividerBottomOhms;
};

} // namespace vboard
