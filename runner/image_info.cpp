/*
 * Turns an image's catalogue entry into the text shown for it. A lookup by exact name walks the
 * catalogue; on a match, one helper words the family and another builds the list of what is
 * served, clause by clause. Nothing is kept between calls.
 */
#include "runner/image_info.h"

#include "catalogue/image_catalogue.h"

namespace runner {

namespace {

std::string familyText(catalogue::Family f) {
    switch (f) {
    case catalogue::Family::HostDriven: return "host-driven";
    case catalogue::Family::RegisterBridge: return "register bridge";
    case catalogue::Family::StandaloneDemo: return "stand-alone demonstration";
    case catalogue::Family::MinimalHBridge: return "minimal H-bridge";
    }
    // Reached only by a value outside the enumerators listed above.
    return "?";
}

// Clauses are appended in a fixed order: object, mirror, commands, control. A host-driven image
// with a mirror, Full commands and OnChange control reads "device object (64 bytes), register
// mirror, register commands, device control (on change)".
std::string servesText(const catalogue::ImageConfig& c) {
    if (!c.hasDeviceObject()) return "nothing: no device object, no register mirror";
    std::string s = c.hostDriven() ? "device object (64 bytes)" : "device object (60 bytes)";
    if (c.hasRegisterMirror()) s += ", register mirror";
    switch (c.registerTask) {
    case catalogue::RegisterTask::Full: s += ", register commands"; break;
    case catalogue::RegisterTask::ConfigOnly:
        s += ", register commands (single reads update configuration slots only)";
        break;
    case catalogue::RegisterTask::None:
        s += c.hasRegisterMirror() ? ", no register commands (the mirror is read once at start-up)"
                                   : ", no register commands";
        break;
    }
    switch (c.deviceControl) {
    case catalogue::DeviceControl::Continuous: s += ", device control (every pass)"; break;
    case catalogue::DeviceControl::OnChange: s += ", device control (on change)"; break;
    case catalogue::DeviceControl::None: break;
    }
    return s;
}

} // namespace

// The first match wins; without one, `out` keeps its old contents.
bool imageInfo(std::string_view name, ImageInfo& out) {
    for (const catalogue::ImageConfig* c : catalogue::kAllImages) {
        if (name != c->name) continue;
        out.family = familyText(c->family);
        out.serves = servesText(*c);
        out.registerTask = c->registerTask != catalogue::RegisterTask::None;
        return true;
    }
    return false;
}

} // namespace runner
