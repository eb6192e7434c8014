// What the runner knows of an image from the image catalogue: its family and what it serves to
// the host, for `list` and for the reasons the runner gives.
#pragma once

#include <string>
#include <string_view>

namespace runner {

struct ImageInfo {
    std::string family;        // "host-driven", "register bridge", ...
    std::string serves;        // what the host program finds in it
    bool registerTask = false; // serves the four register commands
};

// The image of that name in the catalogue; false when the catalogue has none.
bool imageInfo(std::string_view name, ImageInfo& out);

} // namespace runner
