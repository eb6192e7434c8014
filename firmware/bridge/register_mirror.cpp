// The register mirror and the bulk read that fills it.
#include "bridge/register_mirror.h"

static_assert(kImage.has(catalogue::Feature::RegisterMirror), "compiled only into the images with this feature");

volatile KORVAN_Q1_REG_t gDeviceSpiReg;

void bridge_detail::regRead(SPI_CHANNELS spiChan, SPI_CS cs) {
    for (uint8_t a = 0; a < kMirrorSlots; ++a) {
        // The frame of KORVANQ1_spiReadCmd.
        gui_mirrorSlot(a) = static_cast<uint16_t>(KORVANQ1_spiCmd(spiChan, cs, KORVANQ1_SPI_W0_READ, a, 0));
    }
}
