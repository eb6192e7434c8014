// The fifteen firmware images: the one table of what makes one image differ from another.
//
// A record names every build-time choice of its image; a field left out keeps the default that
// the structure gives. The firmware branches on the record of the image being built with
// `if constexpr` (image.h); the build takes the image list and each image's features from this
// same table (catalogue_features.cpp prints them for CMake), and selects sources and tests by
// feature. Adding an image means adding a record here and its address to kAllImages, nothing
// else.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace catalogue {

enum class Family : uint8_t { HostDriven, RegisterBridge, StandaloneDemo, MinimalHBridge };

// main's start-up steps, in the one order they ever run in (an image runs a subset).
enum class Step : uint8_t {
    EnableAdcInterrupt = 1, // the ADC line, before the board configuration starts the converter
    InitHal,                // HAL tables, then the board configuration
    WireInstance,           // main writes the driver instance's signal wiring itself
    SetDeviceDefaults,      // the device object's defaults (gui_var_init)
    InitDriver,             // the driver instance's defaults (KORVANQ1_init)
    Settle1ms,              // a 1 ms wait
    SetUpCurrentSensePin,   // the PWM2 / current-sense line, as `currentSensePin` says
    SetRampPacing,          // the ramp tick's pacing, as `pacing` says
    RunDemonstrations,      // the record's demonstration sequences
    ResetCommands,          // the register bridge's command flags cleared, nSleep set
    AnnounceDevice,         // deviceID = 1, once
    ReadAllRegisters,       // every IC register into the mirror, so the host finds it filled
};
inline constexpr Step kFirstStep = Step::EnableAdcInterrupt;
inline constexpr Step kLastStep = Step::ReadAllRegisters;

// A set of steps (bit n: the step numbered n).
using StepSet = uint16_t;
constexpr StepSet stepBit(Step s) { return static_cast<StepSet>(1u << static_cast<unsigned>(s)); }
constexpr StepSet steps(std::initializer_list<Step> list) {
    StepSet set = 0;
    for (Step s : list) set = static_cast<StepSet>(set | stepBit(s));
    return set;
}

// Step SetUpCurrentSensePin: what happens to the PWM2 / current-sense line.
enum class CurrentSensePin : uint8_t {
    Untouched,
    Pwm2TimerOutput,     // the instance's PWM2 pin becomes a timer output
    Pwm2AndLine5HighZ,   // output line 5, then the instance's PWM2 pin: high-impedance inputs
    Channel2TimerOutput, // PWM channel 2, named directly, becomes a timer output
};
// Step SetRampPacing: none (every tick steps), 200 for every counter, or from the host's rates.
enum class RampPacing : uint8_t { None, Fixed200, FromRates };

// The gate-driver demonstration sequence.
enum class GateDriverSequence : uint8_t {
    None,
    Enable,                 // GD_IN2 at 20 kHz, full gate current, gate driver on, DRVOFF released
    PhaseReverseThenEnable, // first phase/enable drive in reverse with GD_IN1 at 80 %, then Enable
};
// Step RunDemonstrations: the sequences, run in the order of these fields.
struct Demonstrations {
    GateDriverSequence gateDriver = GateDriverSequence::None;
    bool halfBridge = false;
    bool highSideDriver = false;
    bool ecMirror = false;
    uint8_t csaGain = 0; // the current-sense sequence's gain, 20 or 40; 0: no such sequence

    constexpr bool any() const {
        return gateDriver != GateDriverSequence::None || halfBridge || highSideDriver || ecMirror || csaGain != 0;
    }
};

// What main repeats after start-up.
enum class LoopBody : uint8_t {
    HostTasks,                 // register update task, then device-control task, no pause
    XAdjustThenHostTasks,      // the x-adjust sequence, then HostTasks
    HostTasksWithLivePacing,   // HostTasks, then the ramp pacing from the host's rates again
    Wait10msThenRegisterTask,  // 10 ms wait, register update task, deviceID = 1
    RegisterTaskThenWait100ms, // register update task, 100 ms wait; never writes deviceID
    RegisterTaskNoWait,        // register update task, deviceID = 1
    AnnounceEvery10ms,         // deviceID = 1, 10 ms wait: the registers are read once only
    DemoReadingEvery10ms,      // a register read, deviceID = 1, 10 ms wait, the current-sense reading
    HBridgeForwardEverySecond, // H-bridge forward, 1 s wait
};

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

// The components an image may contain. Each source file that implements one names it (it
// static_asserts that its image has it); the build compiles a component's sources only into the
// images that have it (firmware/*/sources.cmake), and registers a test only for the images that
// have what it tests.
enum class Feature : uint8_t {
    DeviceObject,       // gBrushedObj
    RegisterMirror,     // gDeviceSpiReg and the bulk read
    RegisterUpdateTask, // the bulk write and the register update task
    DeviceDefaults,     // gui_var_init
    DeviceControl,      // the device-control task
    OnChangeState,      // the on-change device-control task's remembered state
    AdcHandler,         // ADC1_IRQHandler on line 5
    RampTick,           // TIMG0_IRQHandler on line 16 and its tick timer
    DriverInit,         // KORVANQ1_init
    DriveModes,         // the driver's bridge drive modes and PWM mapping
    CurrentSense,       // the driver's current-sense settings
    FieldSetters,       // the driver's register field setters
    DemoSequences,      // the demonstration sequences
    DemoReading,        // the stand-alone demonstration's current-sense reading (adcVoltage)
};

struct ImageConfig {
    const char* name;
    Family family;
    StepSet startup;
    CurrentSensePin currentSensePin = CurrentSensePin::Untouched;
    RampPacing pacing = RampPacing::None;
    Demonstrations demos = {};
    LoopBody loop;

    DeviceControl deviceControl = DeviceControl::None;
    Pwm2Setup pwm2Setup = Pwm2Setup::None;
    DeviceDefaults defaults = DeviceDefaults::None;
    uint8_t ipropiChangedDefault = 0;
    RegisterTask registerTask = RegisterTask::None;
    FrameLayer frameLayer = FrameLayer::Standard;
    HalTables halTables;
    SpiRate spiRate;
    ClockVariant clock = ClockVariant::Standard;
    AdcMode adc = AdcMode::Sequence;
    RegisterNames registerNames = RegisterNames::Standard;

    constexpr bool hasStep(Step s) const { return (startup & stepBit(s)) != 0; }
    constexpr bool hostDriven() const { return family == Family::HostDriven; }
    constexpr bool hasDeviceObject() const { return has(Feature::DeviceObject); }
    constexpr bool hasRegisterMirror() const { return has(Feature::RegisterMirror); }
    constexpr bool hasAdcHandler() const { return has(Feature::AdcHandler); }
    // The math accelerator is powered in every image that has a device object.
    constexpr bool powersMathAccelerator() const { return family != Family::MinimalHBridge; }

    constexpr bool has(Feature f) const {
        switch (f) {
        case Feature::DeviceObject: return family != Family::MinimalHBridge;
        case Feature::RegisterMirror: return family == Family::HostDriven || family == Family::RegisterBridge;
        case Feature::RegisterUpdateTask: return registerTask != RegisterTask::None;
        case Feature::DeviceDefaults: return hasStep(Step::SetDeviceDefaults);
        case Feature::DeviceControl: return deviceControl != DeviceControl::None;
        case Feature::OnChangeState: return deviceControl == DeviceControl::OnChange;
        case Feature::AdcHandler: return family != Family::MinimalHBridge;
        case Feature::RampTick: return family == Family::HostDriven;
        case Feature::DriverInit: return hasStep(Step::InitDriver);
        case Feature::DriveModes:
            return has(Feature::RampTick) || has(Feature::DemoSequences) || loop == LoopBody::HBridgeForwardEverySecond;
        case Feature::CurrentSense: // the demonstration sequences are their only users
        case Feature::FieldSetters:
        case Feature::DemoSequences: return demos.any() || loop == LoopBody::XAdjustThenHostTasks;
        case Feature::DemoReading: return loop == LoopBody::DemoReadingEvery10ms;
        }
        return false;
    }

    // The record agrees with itself: a step with a variant has one, and the reverse.
    constexpr bool consistent() const {
        return hasStep(Step::SetUpCurrentSensePin) == (currentSensePin != CurrentSensePin::Untouched) &&
               hasStep(Step::SetRampPacing) == (pacing != RampPacing::None) &&
               hasStep(Step::RunDemonstrations) == demos.any() &&
               (demos.csaGain == 0 || demos.csaGain == 20 || demos.csaGain == 40) &&
               (deviceControl != DeviceControl::Continuous || pwm2Setup != Pwm2Setup::None) &&
               hasStep(Step::SetDeviceDefaults) ==
                   (defaults == DeviceDefaults::ShortSet || defaults == DeviceDefaults::FullSet) &&
               hasStep(Step::ResetCommands) == (defaults == DeviceDefaults::CommandReset);
    }
};

using enum Family;
using enum Step;

inline constexpr ImageConfig fw_gui_gatedrive{
    .name = "fw_gui_gatedrive",
    .family = HostDriven,
    .startup = steps({EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, SetUpCurrentSensePin,
                      SetRampPacing, RunDemonstrations, AnnounceDevice, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Pwm2TimerOutput,
    .pacing = RampPacing::Fixed200,
    .demos = {.gateDriver = GateDriverSequence::Enable, .csaGain = 20},
    .loop = LoopBody::HostTasks,
    .deviceControl = DeviceControl::Continuous,
    .pwm2Setup = Pwm2Setup::IpropiChangedWithSpi,
    .defaults = DeviceDefaults::ShortSet,
    .registerTask = RegisterTask::Full,
    .halTables = HalTables::SevenOutputs,
    .spiRate = SpiRate::Rate2MHz,
};

inline constexpr ImageConfig fw_gui_gatedrive_direct{
    .name = "fw_gui_gatedrive_direct",
    .family = HostDriven,
    .startup = steps({EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, SetUpCurrentSensePin,
                      SetRampPacing, RunDemonstrations, AnnounceDevice, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Pwm2TimerOutput,
    .pacing = RampPacing::Fixed200,
    .demos = {.gateDriver = GateDriverSequence::Enable, .csaGain = 20},
    .loop = LoopBody::HostTasks,
    .deviceControl = DeviceControl::OnChange,
    .defaults = DeviceDefaults::ShortSet,
    .registerTask = RegisterTask::Full,
    .halTables = HalTables::SevenOutputs,
    .spiRate = SpiRate::Rate2MHz,
};

inline constexpr ImageConfig fw_gui_xadjust{
    .name = "fw_gui_xadjust",
    .family = HostDriven,
    .startup = steps(
        {EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, SetRampPacing, AnnounceDevice, ReadAllRegisters}),
    .pacing = RampPacing::Fixed200,
    .loop = LoopBody::XAdjustThenHostTasks,
    .deviceControl = DeviceControl::OnChange,
    .defaults = DeviceDefaults::ShortSet,
    .registerTask = RegisterTask::Full,
    .halTables = HalTables::SixOutputs,
    .spiRate = SpiRate::Rate1MHz,
};

inline constexpr ImageConfig fw_gui_ramp{
    .name = "fw_gui_ramp",
    .family = HostDriven,
    .startup = steps({EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, SetRampPacing,
                      AnnounceDevice, ReadAllRegisters}),
    .pacing = RampPacing::FromRates,
    .loop = LoopBody::HostTasks,
    .deviceControl = DeviceControl::Continuous,
    .pwm2Setup = Pwm2Setup::IpropiChangedOrMirrorWithSpi,
    .defaults = DeviceDefaults::FullSet,
    .ipropiChangedDefault = 1,
    .registerTask = RegisterTask::Full,
    .frameLayer = FrameLayer::FrameSelectLine,
    .halTables = HalTables::SevenOutputsFrameSelect,
    .spiRate = SpiRate::Rate2MHz,
};

inline constexpr ImageConfig fw_gui_ramp_live{
    .name = "fw_gui_ramp_live",
    .family = HostDriven,
    .startup = steps(
        {EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, AnnounceDevice, ReadAllRegisters}),
    .loop = LoopBody::HostTasksWithLivePacing,
    .deviceControl = DeviceControl::Continuous,
    .pwm2Setup = Pwm2Setup::IpropiChangedWithSpi,
    .defaults = DeviceDefaults::FullSet,
    .ipropiChangedDefault = 1,
    .registerTask = RegisterTask::Full,
    .halTables = HalTables::SevenOutputs,
    .spiRate = SpiRate::Rate2MHz,
};

inline constexpr ImageConfig fw_gui_basic{
    .name = "fw_gui_basic",
    .family = HostDriven,
    .startup = steps(
        {EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, AnnounceDevice, ReadAllRegisters}),
    .loop = LoopBody::HostTasks,
    .deviceControl = DeviceControl::Continuous,
    .pwm2Setup = Pwm2Setup::IpropiChangedOrMirrorWithSpi,
    .defaults = DeviceDefaults::FullSet,
    .ipropiChangedDefault = 1,
    .registerTask = RegisterTask::Full,
    .frameLayer = FrameLayer::FrameSelectLine,
    .halTables = HalTables::SevenOutputsFrameSelect,
    .spiRate = SpiRate::Rate2MHz,
};

inline constexpr ImageConfig fw_gui_ramp_ipropi_pins{
    .name = "fw_gui_ramp_ipropi_pins",
    .family = HostDriven,
    .startup = steps({EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, SetRampPacing,
                      AnnounceDevice, ReadAllRegisters}),
    .pacing = RampPacing::FromRates,
    .loop = LoopBody::HostTasks,
    .deviceControl = DeviceControl::Continuous,
    .pwm2Setup = Pwm2Setup::IpropiChangedOrMirrorPins,
    .defaults = DeviceDefaults::FullSet,
    .ipropiChangedDefault = 1,
    .registerTask = RegisterTask::Full,
    .frameLayer = FrameLayer::FrameSelectLine,
    .halTables = HalTables::SevenOutputsFrameSelect,
    .spiRate = SpiRate::Rate1MHz,
};

inline constexpr ImageConfig fw_gui_ramp_ipropi_mirror{
    .name = "fw_gui_ramp_ipropi_mirror",
    .family = HostDriven,
    .startup = steps({EnableAdcInterrupt, InitHal, SetDeviceDefaults, InitDriver, Settle1ms, SetRampPacing,
                      AnnounceDevice, ReadAllRegisters}),
    .pacing = RampPacing::FromRates,
    .loop = LoopBody::HostTasks,
    .deviceControl = DeviceControl::Continuous,
    .pwm2Setup = Pwm2Setup::MirrorBitPins,
    .defaults = DeviceDefaults::FullSet,
    .ipropiChangedDefault = 0,
    .registerTask = RegisterTask::Full,
    .frameLayer = FrameLayer::FrameSelectLine,
    .halTables = HalTables::SevenOutputsFrameSelect,
    .spiRate = SpiRate::Rate1MHz,
    .registerNames = RegisterNames::HsOcpDg,
};

inline constexpr ImageConfig fw_bridge_10ms{
    .name = "fw_bridge_10ms",
    .family = RegisterBridge,
    .startup =
        steps({EnableAdcInterrupt, InitHal, WireInstance, SetUpCurrentSensePin, ResetCommands, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Pwm2AndLine5HighZ,
    .loop = LoopBody::Wait10msThenRegisterTask,
    .defaults = DeviceDefaults::CommandReset,
    .registerTask = RegisterTask::ConfigOnly,
    .halTables = HalTables::SixOutputsTimA0,
    .spiRate = SpiRate::Rate100kHz,
};

inline constexpr ImageConfig fw_bridge_100ms{
    .name = "fw_bridge_100ms",
    .family = RegisterBridge,
    .startup = steps({InitHal, WireInstance, SetUpCurrentSensePin, ResetCommands, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Pwm2AndLine5HighZ,
    .loop = LoopBody::RegisterTaskThenWait100ms,
    .defaults = DeviceDefaults::CommandReset,
    .registerTask = RegisterTask::ConfigOnly,
    .halTables = HalTables::SixOutputsTimA0,
    .spiRate = SpiRate::Rate1MHz,
};

inline constexpr ImageConfig fw_bridge_nodelay_fullmirror{
    .name = "fw_bridge_nodelay_fullmirror",
    .family = RegisterBridge,
    .startup = steps({InitHal, WireInstance, SetUpCurrentSensePin, ResetCommands, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Channel2TimerOutput,
    .loop = LoopBody::RegisterTaskNoWait,
    .defaults = DeviceDefaults::CommandReset,
    .registerTask = RegisterTask::Full,
    .halTables = HalTables::SixOutputsTimA0,
    .spiRate = SpiRate::Rate1MHz,
};

inline constexpr ImageConfig fw_bridge_nodelay{
    .name = "fw_bridge_nodelay",
    .family = RegisterBridge,
    .startup = steps({InitHal, WireInstance, SetUpCurrentSensePin, ResetCommands, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Channel2TimerOutput,
    .loop = LoopBody::RegisterTaskNoWait,
    .defaults = DeviceDefaults::CommandReset,
    .registerTask = RegisterTask::ConfigOnly,
    .halTables = HalTables::SixOutputsTimA0,
    .spiRate = SpiRate::Rate1MHz,
};

inline constexpr ImageConfig fw_bridge_snapshot_xtal{
    .name = "fw_bridge_snapshot_xtal",
    .family = RegisterBridge,
    .startup = steps({EnableAdcInterrupt, InitHal, WireInstance, SetUpCurrentSensePin, ReadAllRegisters}),
    .currentSensePin = CurrentSensePin::Pwm2AndLine5HighZ,
    .loop = LoopBody::AnnounceEvery10ms,
    .halTables = HalTables::SixOutputsTimA0,
    .spiRate = SpiRate::Rate100kHz,
    .clock = ClockVariant::CrystalStarted,
};

inline constexpr ImageConfig fw_demo_standalone{
    .name = "fw_demo_standalone",
    .family = StandaloneDemo,
    .startup = steps({EnableAdcInterrupt, InitHal, WireInstance, RunDemonstrations}),
    .demos = {.gateDriver = GateDriverSequence::PhaseReverseThenEnable,
              .halfBridge = true,
              .highSideDriver = true,
              .ecMirror = true,
              .csaGain = 40},
    .loop = LoopBody::DemoReadingEvery10ms,
    .halTables = HalTables::FiveOutputsOneAdc,
    .spiRate = SpiRate::Rate100kHz,
    .clock = ClockVariant::NoReadyWait,
    .adc = AdcMode::Single,
};

inline constexpr ImageConfig fw_hbridge_forward{
    .name = "fw_hbridge_forward",
    .family = MinimalHBridge,
    .startup = steps({InitHal, WireInstance, InitDriver}),
    .loop = LoopBody::HBridgeForwardEverySecond,
    .frameLayer = FrameLayer::WriteOnly,
    .halTables = HalTables::FiveOutputsOneAdc,
    .spiRate = SpiRate::Rate100kHz,
    .clock = ClockVariant::NoReadyWait,
    .adc = AdcMode::None,
};

inline constexpr const ImageConfig* kAllImages[] = {
    &fw_gui_gatedrive,
    &fw_gui_gatedrive_direct,
    &fw_gui_xadjust,
    &fw_gui_ramp,
    &fw_gui_ramp_live,
    &fw_gui_basic,
    &fw_gui_ramp_ipropi_pins,
    &fw_gui_ramp_ipropi_mirror,
    &fw_bridge_10ms,
    &fw_bridge_100ms,
    &fw_bridge_nodelay_fullmirror,
    &fw_bridge_nodelay,
    &fw_bridge_snapshot_xtal,
    &fw_demo_standalone,
    &fw_hbridge_forward,
};

constexpr bool allConsistent() {
    for (const ImageConfig* c : kAllImages) {
        if (!c->consistent()) return false;
    }
    return true;
}
static_assert(allConsistent(), "a catalogue record contradicts itself");

} // namespace catalogue
