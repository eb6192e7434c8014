#include "vboard/evaluation_board.h"

namespace vboard {

namespace {
KorvanIc::Pins icPins(Mcu& mcu) {
    auto pad = [&mcu](EvaluationBoard::PadRef p) -> Net& { return mcu.pad(p.port, p.pin); };
    return KorvanIc::Pins{
        pad(EvaluationBoard::kNScs),   pad(EvaluationBoard::kSclk),   pad(EvaluationBoard::kSdi),
        pad(EvaluationBoard::kSdo),    pad(EvaluationBoard::kNSleep), pad(EvaluationBoard::kDrvOff),
        pad(EvaluationBoard::kNFault), pad(EvaluationBoard::kGdIn1),  pad(EvaluationBoard::kGdIn2),
        pad(EvaluationBoard::kPwm1),   pad(EvaluationBoard::kPwm2),
    };
}
} // namespace

EvaluationBoard::EvaluationBoard() : mcu_(board_), ic_(icPins(mcu_)) {
    mcu_.spi1().connectDevice(ic_);
    setSupplyVolts(kDefaultSupplyVolts);
    mcu_.adc1().setAnalogSource(kCurrentSenseInput, ic_.csaOutput());
    mcu_.adc1().setAnalogSource(kSupplyInput, [this](Cycles t) { return supplySenseVolts(t); });
}

void EvaluationBoard::setSupplyVolts(double volts) {
    supply_ = [volts](Cycles) { return volts; };
}

void EvaluationBoard::setSupplyVolts(std::function<double(Cycles)> volts) { supply_ = std::move(volts); }

void EvaluationBoard::setSupplyDivider(double topOhms, double bottomOhms) {
    topOhms_ = topOhms;
    bottomOhms_ = bottomOhms;
}

double EvaluationBoard::supplySenseVolts(Cycles t) const { return supply_ ? supply_(t) * supplyDividerRatio() : 0.0; }

} // namespace vboard
