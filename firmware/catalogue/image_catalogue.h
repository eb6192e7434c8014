// The fifteen firmware images: one constexpr record per image with every build-time choice.
//
// A build selects one record (image.h); modules branch on it with `if constexpr`. Adding an
// image means adding a record here and its name to cmake/images.cmake, nothing else.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace catalogue {

enum class Family : uint8_t { HostDriven, RegisterBridge, StandaloneDemo, MinimalHBridge };

// Start-up steps of main, by number (bit n = step n). Steps 7 and 8 come in variants.
using StepSet = uint16_t;
constexpr StepSet steps(std::initializer_list<int> list) {
    StepSet s = 0;
    for (int n : list) s = static_cast<StepSet>(s | (1u << n));
    return s;
}

enum class PinSetup : uint8_t { None, A, B, C };      // step 7 variant
enum class RampPacing : uint8_t { None, Fixed, FromRates }; // step 8: none, 8a, 8b
enum class GateDriverBody : uint8_t { None, G1, G2 };
enum class LoopBody : uint8_t { L1, L2, L3, L4, L5, L6, L7, L8, L9 };

enum class DeviceControl : uint8_t { None, Continuous, OnChange };
// How the continuous device-control task chooses the PWM2 / current-sense pin set-up.
enum class Pwm2Setup : uint8_t {
    None,
    IpropiChangedWithSpi,         // `IPROPIChanged`, with SPI
    IpropiChangedOrMirrorWithSpi, // `IPROPIChanged` or the mirror bit, with SPI
    IpropiChangedOrMirrorPins,    // `IPROPIChanged` or the mirror bit, pins only
    MirrorBitPins,                // the mirror bit alone, pins only
};
enum class DeviceDefaults : uint8_t { None, CommandReset, ShortSet, FullSet };
enum class RegisterTask : uint8_t { None, Full, ConfigOnly };
enum class FrameLayer : uint8_t { Standard, FrameSelectLine, WriteOnly };
enum class HalTables : uint8_t {
    SevenOutputs,            // seven output lines, host-driven timers
    SevenOutputsFrameSelect, // seven output lines, line 6 is the frame select (PB6)
    SixOutputs,              // six output lines, host-driven timers (fw_gui_xadjust)
    SixOutputsTimA0,         // six output lines, every PWM channel on TIMA0 (register bridge)
    FiveOutputsOneAdc,       // five output lines, one ADC channel
};
enum class SpiRate : uint8_t { Rate2MHz, Rate1MHz, Rate100kHz };
enum class ClockVariant : uint8_t { Standard, CrystalStarted, NoReadyWait };
enum class AdcMode : uint8_t { Sequence, Single, None };
// Names of the register map's members: member 37 is SPARE_CNFG1, or HS_OCP_DG.
enum class RegisterNames : uint8_t { Standard, HsOcpDg };

struct ImageConfig {
    const char* name;
    Family family;
    StepSet startup;
    PinSetup pinSetup;
    RampPacing pacing;
    // Demonstration sequences of step 9, run in this order when present: gateDriver,
    // halfBridge, highSideDriver, ecMirror, csa.
    GateDriverBody gateDriver;
    uint8_t csaGain; // 0: no csa sequence
    bool halfBridge;
    bool highSideDriver;
    bool ecMirror;
    bool xAdjustInLoop;
    LoopBody loop;

    DeviceControl deviceControl;
    Pwm2Setup pwm2Setup;
    DeviceDefaults defaults;
    uint8_t ipropiChangedDefault;
    RegisterTask registerTask;
    FrameLayer frameLayer;
    HalTables halTables;
    SpiRate spiRate;
    ClockVariant clock;
    AdcMode adc;
    RegisterNames registerNames = RegisterNames::Standard;

    constexpr bool hasStep(int n) const { return (startup >> n) & 1u; }
    constexpr bool hostDriven() const { return family == Family::HostDriven; }
    constexpr bool hasDeviceObject() const { return family != Family::MinimalHBridge; }
    constexpr bool hasRegisterMirror() const {
        return family == Family::HostDriven || family == Family::RegisterBridge;
    }
    constexpr bool hasAdcHandler() const { return family != Family::MinimalHBridge; }
};

using enum Family;

// clang-format off
inline constexpr ImageConfig fw_gui_gatedrive{
    "fw_gui_gatedrive", HostDriven, steps({1, 2, 4, 5, 6, 7, 8, 9, 11, 12}), PinSetup::A, RampPacing::Fixed,
    GateDriverBody::G1, 20, false, false, false, false, LoopBody::L1,
    DeviceControl::Continuous, Pwm2Setup::IpropiChangedWithSpi, DeviceDefaults::ShortSet, 0, RegisterTask::Full,
    FrameLayer::Standard, HalTables::SevenOutputs, SpiRate::Rate2MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_gatedrive_direct{
    "fw_gui_gatedrive_direct", HostDriven, steps({1, 2, 4, 5, 6, 7, 8, 9, 11, 12}), PinSetup::A, RampPacing::Fixed,
    GateDriverBody::G1, 20, false, false, false, false, LoopBody::L1,
    DeviceControl::OnChange, Pwm2Setup::None, DeviceDefaults::ShortSet, 0, RegisterTask::Full,
    FrameLayer::Standard, HalTables::SevenOutputs, SpiRate::Rate2MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_xadjust{
    "fw_gui_xadjust", HostDriven, steps({1, 2, 4, 5, 8, 11, 12}), PinSetup::None, RampPacing::Fixed,
    GateDriverBody::None, 0, false, false, false, true, LoopBody::L2,
    DeviceControl::OnChange, Pwm2Setup::None, DeviceDefaults::ShortSet, 0, RegisterTask::Full,
    FrameLayer::Standard, HalTables::SixOutputs, SpiRate::Rate1MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_ramp{
    "fw_gui_ramp", HostDriven, steps({1, 2, 4, 5, 6, 8, 11, 12}), PinSetup::None, RampPacing::FromRates,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L1,
    DeviceControl::Continuous, Pwm2Setup::IpropiChangedOrMirrorWithSpi, DeviceDefaults::FullSet, 1, RegisterTask::Full,
    FrameLayer::FrameSelectLine, HalTables::SevenOutputsFrameSelect, SpiRate::Rate2MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_ramp_live{
    "fw_gui_ramp_live", HostDriven, steps({1, 2, 4, 5, 6, 11, 12}), PinSetup::None, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L3,
    DeviceControl::Continuous, Pwm2Setup::IpropiChangedWithSpi, DeviceDefaults::FullSet, 1, RegisterTask::Full,
    FrameLayer::Standard, HalTables::SevenOutputs, SpiRate::Rate2MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_basic{
    "fw_gui_basic", HostDriven, steps({1, 2, 4, 5, 6, 11, 12}), PinSetup::None, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L1,
    DeviceControl::Continuous, Pwm2Setup::IpropiChangedOrMirrorWithSpi, DeviceDefaults::FullSet, 1, RegisterTask::Full,
    FrameLayer::FrameSelectLine, HalTables::SevenOutputsFrameSelect, SpiRate::Rate2MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_ramp_ipropi_pins{
    "fw_gui_ramp_ipropi_pins", HostDriven, steps({1, 2, 4, 5, 6, 8, 11, 12}), PinSetup::None, RampPacing::FromRates,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L1,
    DeviceControl::Continuous, Pwm2Setup::IpropiChangedOrMirrorPins, DeviceDefaults::FullSet, 1, RegisterTask::Full,
    FrameLayer::FrameSelectLine, HalTables::SevenOutputsFrameSelect, SpiRate::Rate1MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_gui_ramp_ipropi_mirror{
    "fw_gui_ramp_ipropi_mirror", HostDriven, steps({1, 2, 4, 5, 6, 8, 11, 12}), PinSetup::None, RampPacing::FromRates,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L1,
    DeviceControl::Continuous, Pwm2Setup::MirrorBitPins, DeviceDefaults::FullSet, 0, RegisterTask::Full,
    FrameLayer::FrameSelectLine, HalTables::SevenOutputsFrameSelect, SpiRate::Rate1MHz, ClockVariant::Standard, AdcMode::Sequence,
    RegisterNames::HsOcpDg};

inline constexpr ImageConfig fw_bridge_10ms{
    "fw_bridge_10ms", RegisterBridge, steps({1, 2, 3, 7, 10, 12}), PinSetup::B, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L4,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::CommandReset, 0, RegisterTask::ConfigOnly,
    FrameLayer::Standard, HalTables::SixOutputsTimA0, SpiRate::Rate100kHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_bridge_100ms{
    "fw_bridge_100ms", RegisterBridge, steps({2, 3, 7, 10, 12}), PinSetup::B, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L5,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::CommandReset, 0, RegisterTask::ConfigOnly,
    FrameLayer::Standard, HalTables::SixOutputsTimA0, SpiRate::Rate1MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_bridge_nodelay_fullmirror{
    "fw_bridge_nodelay_fullmirror", RegisterBridge, steps({2, 3, 7, 10, 12}), PinSetup::C, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L6,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::CommandReset, 0, RegisterTask::Full,
    FrameLayer::Standard, HalTables::SixOutputsTimA0, SpiRate::Rate1MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_bridge_nodelay{
    "fw_bridge_nodelay", RegisterBridge, steps({2, 3, 7, 10, 12}), PinSetup::C, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L6,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::CommandReset, 0, RegisterTask::ConfigOnly,
    FrameLayer::Standard, HalTables::SixOutputsTimA0, SpiRate::Rate1MHz, ClockVariant::Standard, AdcMode::Sequence};

inline constexpr ImageConfig fw_bridge_snapshot_xtal{
    "fw_bridge_snapshot_xtal", RegisterBridge, steps({1, 2, 3, 7, 12}), PinSetup::B, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L7,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::None, 0, RegisterTask::None,
    FrameLayer::Standard, HalTables::SixOutputsTimA0, SpiRate::Rate100kHz, ClockVariant::CrystalStarted, AdcMode::Sequence};

inline constexpr ImageConfig fw_demo_standalone{
    "fw_demo_standalone", StandaloneDemo, steps({1, 2, 3, 9}), PinSetup::None, RampPacing::None,
    GateDriverBody::G2, 40, true, true, true, false, LoopBody::L8,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::None, 0, RegisterTask::None,
    FrameLayer::Standard, HalTables::FiveOutputsOneAdc, SpiRate::Rate100kHz, ClockVariant::NoReadyWait, AdcMode::Single};

inline constexpr ImageConfig fw_hbridge_forward{
    "fw_hbridge_forward", MinimalHBridge, steps({2, 3, 5}), PinSetup::None, RampPacing::None,
    GateDriverBody::None, 0, false, false, false, false, LoopBody::L9,
    DeviceControl::None, Pwm2Setup::None, DeviceDefaults::None, 0, RegisterTask::None,
    FrameLayer::WriteOnly, HalTables::FiveOutputsOneAdc, SpiRate::Rate100kHz, ClockVariant::NoReadyWait, AdcMode::None};
// clang-format on

inline constexpr const ImageConfig* kAllImages[] = {
    &fw_gui_gatedrive, &fw_gui_gatedrive_direct, &fw_gui_xadjust,          &fw_gui_ramp,
    &fw_gui_ramp_live, &fw_gui_basic,            &fw_gui_ramp_ipropi_pins, &fw_gui_ramp_ipropi_mirror,
    &fw_bridge_10ms,   &fw_bridge_100ms,         &fw_bridge_nodelay_fullmirror, &fw_bridge_nodelay,
    &fw_bridge_snapshot_xtal, &fw_demo_standalone, &fw_hbridge_forward,
};

} // namespace catalogue
