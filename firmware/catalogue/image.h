// The image this build is for: the build defines KORVAN_IMAGE as the name of a catalogue record.
#pragma once

#include "catalogue/image_catalogue.h"

#ifndef KORVAN_IMAGE
#error "KORVAN_IMAGE names the catalogue record of the image being built"
#endif

inline constexpr const catalogue::ImageConfig& kImage = catalogue::KORVAN_IMAGE;
