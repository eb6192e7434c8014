// Prints the image catalogue for the build (a host program, run when CMake configures): the
// image names in catalogue order and, per image, its tags: the features it contains
// (`RegisterUpdateTask`) and the flavours the tests are selected by (`Loop.HostTasks`,
// `Step.EnableAdcInterrupt`, ...). cmake/images.cmake includes the output.
//
//   catalogue_features <output.cmake>
#include "catalogue/image_catalogue.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace catalogue;

template <typename E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

constexpr Names<Feature, 14> kFeatures{{
    {Feature::DeviceObject, "DeviceObject"},
    {Feature::RegisterMirror, "RegisterMirror"},
    {Feature::RegisterUpdateTask, "RegisterUpdateTask"},
    {Feature::DeviceDefaults, "DeviceDefaults"},
    {Feature::DeviceControl, "DeviceControl"},
    {Feature::OnChangeState, "OnChangeState"},
    {Feature::AdcHandler, "AdcHandler"},
    {Feature::RampTick, "RampTick"},
    {Feature::DriverInit, "DriverInit"},
    {Feature::DriveModes, "DriveModes"},
    {Feature::CurrentSense, "CurrentSense"},
    {Feature::FieldSetters, "FieldSetters"},
    {Feature::DemoSequences, "DemoSequences"},
    {Feature::DemoReading, "DemoReading"},
}};
constexpr Names<Step, 12> kSteps{{
    {Step::EnableAdcInterrupt, "EnableAdcInterrupt"},
    {Step::InitHal, "InitHal"},
    {Step::WireInstance, "WireInstance"},
    {Step::SetDeviceDefaults, "SetDeviceDefaults"},
    {Step::InitDriver, "InitDriver"},
    {Step::Settle1ms, "Settle1ms"},
    {Step::SetUpCurrentSensePin, "SetUpCurrentSensePin"},
    {Step::SetRampPacing, "SetRampPacing"},
    {Step::RunDemonstrations, "RunDemonstrations"},
    {Step::ResetCommands, "ResetCommands"},
    {Step::AnnounceDevice, "AnnounceDevice"},
    {Step::ReadAllRegisters, "ReadAllRegisters"},
}};
constexpr Names<Family, 4> kFamilies{{
    {Family::HostDriven, "HostDriven"},
    {Family::RegisterBridge, "RegisterBridge"},
    {Family::StandaloneDemo, "StandaloneDemo"},
    {Family::MinimalHBridge, "MinimalHBridge"},
}};
constexpr Names<LoopBody, 9> kLoops{{
    {LoopBody::HostTasks, "HostTasks"},
    {LoopBody::XAdjustThenHostTasks, "XAdjustThenHostTasks"},
    {LoopBody::HostTasksWithLivePacing, "HostTasksWithLivePacing"},
    {LoopBody::Wait10msThenRegisterTask, "Wait10msThenRegisterTask"},
    {LoopBody::RegisterTaskThenWait100ms, "RegisterTaskThenWait100ms"},
    {LoopBody::RegisterTaskNoWait, "RegisterTaskNoWait"},
    {LoopBody::AnnounceEvery10ms, "AnnounceEvery10ms"},
    {LoopBody::DemoReadingEvery10ms, "DemoReadingEvery10ms"},
    {LoopBody::HBridgeForwardEverySecond, "HBridgeForwardEverySecond"},
}};
constexpr Names<DeviceControl, 3> kDeviceControls{{
    {DeviceControl::None, "None"},
    {DeviceControl::Continuous, "Continuous"},
    {DeviceControl::OnChange, "OnChange"},
}};
constexpr Names<RegisterTask, 3> kRegisterTasks{{
    {RegisterTask::None, "None"},
    {RegisterTask::Full, "Full"},
    {RegisterTask::ConfigOnly, "ConfigOnly"},
}};
constexpr Names<FrameLayer, 3> kFrameLayers{{
    {FrameLayer::Standard, "Standard"},
    {FrameLayer::FrameSelectLine, "FrameSelectLine"},
    {FrameLayer::WriteOnly, "WriteOnly"},
}};
constexpr Names<AdcMode, 3> kAdcModes{{
    {AdcMode::Sequence, "Sequence"},
    {AdcMode::Single, "Single"},
    {AdcMode::None, "None"},
}};
constexpr Names<RegisterNames, 2> kRegisterNames{{
    {RegisterNames::Standard, "Standard"},
    {RegisterNames::HsOcpDg, "HsOcpDg"},
}};

// Every enumerator has its name: a new one without a name fails here, not in the build's lists.
template <typename E, std::size_t N>
constexpr bool complete(const Names<E, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i].first != static_cast<E>(static_cast<std::size_t>(names[0].first) + i)) return false;
    }
    return true;
}
static_assert(complete(kFeatures) && complete(kSteps) && complete(kFamilies) && complete(kLoops) &&
              complete(kDeviceControls) && complete(kRegisterTasks) && complete(kFrameLayers) && complete(kAdcModes) &&
              complete(kRegisterNames));
static_assert(static_cast<std::size_t>(kFeatures.back().first) + 1 == kFeatures.size());
static_assert(kSteps.back().first == kLastStep);

template <typename E, std::size_t N>
std::string_view nameOf(const Names<E, N>& names, E value) {
    for (const auto& [e, name] : names) {
        if (e == value) return name;
    }
    return "?";
}

std::vector<std::string> tags(const ImageConfig& c) {
    std::vector<std::string> out;
    for (const auto& [feature, name] : kFeatures) {
        if (c.has(feature)) out.emplace_back(name);
    }
    for (const auto& [step, name] : kSteps) {
        if (c.hasStep(step)) out.push_back("Step." + std::string(name));
    }
    out.push_back("Family." + std::string(nameOf(kFamilies, c.family)));
    out.push_back("Loop." + std::string(nameOf(kLoops, c.loop)));
    out.push_back("DeviceControl." + std::string(nameOf(kDeviceControls, c.deviceControl)));
    out.push_back("RegisterTask." + std::string(nameOf(kRegisterTasks, c.registerTask)));
    out.push_back("FrameLayer." + std::string(nameOf(kFrameLayers, c.frameLayer)));
    out.push_back("Adc." + std::string(nameOf(kAdcModes, c.adc)));
    out.push_back("RegisterNames." + std::string(nameOf(kRegisterNames, c.registerNames)));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: catalogue_features <output.cmake>\n");
        return 2;
    }
    std::string text = "# Generated from firmware/catalogue/image_catalogue.h by catalogue_features.cpp.\n";
    text += "set(KORVAN_IMAGE_NAMES";
    for (const ImageConfig* c : kAllImages) text += std::string(" ") + c->name;
    text += ")\n";
    text += "set(KORVAN_FEATURES";
    for (const auto& [feature, name] : kFeatures) text += " " + std::string(name);
    text += ")\n";
    for (const ImageConfig* c : kAllImages) {
        text += std::string("set(KORVAN_IMAGE_TAGS_") + c->name;
        for (const std::string& t : tags(*c)) text += " " + t;
        text += ")\n";
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "catalogue_features: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
