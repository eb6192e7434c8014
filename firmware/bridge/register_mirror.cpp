// The register mirror and the bulk read that fills it.
#include "bridge/register_mirror.h"

static_assert(kImage.has(catalogue::Feature::RegisterMirror), "compiled only into the images with this feature");

volatile KORVAN_Q1_REG_t gDeviceSpiReg;

void gui_regRead(KORVANQ1_INSTANCE drv) {
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        gui_mirrorSlot(a) = static_cast<uint16_t>(KORVANQ1_spiReadCmd(drv, a));
    }
}
