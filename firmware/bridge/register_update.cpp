// The bulk write and the register update task: the host's register commands, served once per
// pass of the main loop.
//
// Protocol: the host writes a command's operands, then sets its flag; the task runs the command
// while nSleep is 1 and clears the flag only after the command's transfers and stores are done,
// so the flag's return to 0 tells the host that the result is in place.
//
// Choices of our own: a command also waits until the nSleep line is driven high, so that its
// frames reach an awake IC (the device-control task drives the line after this task in the same
// pass, so right after the host wakes the IC the field is 1 while the line is still low); and a
// single-register command takes its address as the frame carries it (the low 6 bits), so the
// frame, the mirror slot and the range test all name the same register.
#include "bridge/device_object.h"
#include "bridge/register_mirror.h"
#include "catalogue/image.h"
#include "hal/hal.h"

static_assert(kImage.has(catalogue::Feature::RegisterUpdateTask), "compiled only into the images with this feature");

namespace {

// The register a host address names: the bits of it that reach the frame.
constexpr uint8_t frameAddress(uint16_t hostAddress) {
    return static_cast<uint8_t>(hostAddress & KORVANQ1_SPI_ADDR_MASK);
}

constexpr bool isConfigRegister(uint8_t address) { return address >= kFirstConfigRegister && address < kMirrorSlots; }

// Whether a single-register read of `address` also updates the mirror: any register in the full
// flavour, the configuration registers only in the configuration-only flavour.
constexpr bool readUpdatesMirror(uint8_t address) {
    if constexpr (kImage.registerTask == catalogue::RegisterTask::ConfigOnly) {
        return isConfigRegister(address);
    } else {
        return address < kMirrorSlots;
    }
}

} // namespace

void bridge_detail::regWrite(SPI_CHANNELS spiChan, SPI_CS cs) {
    for (uint8_t a = kFirstConfigRegister; a < kMirrorSlots; ++a) {
        volatile uint16_t& slot = gui_mirrorSlot(a);
        const uint16_t value = slot; // as the host left it just before this frame
        slot = static_cast<uint16_t>(KORVANQ1_spiCmd(spiChan, cs, KORVANQ1_SPI_W0_WRITE, a, value));
    }
}

void bridge_detail::regUpdateTask(SPI_CHANNELS spiChan, SPI_CS cs, GPIO_OUTPUT_PINS nSleep) {
    if (gBrushedObj.nSleep != 1) return; // every set flag waits for a later pass
    if (!gui_flagSet(gBrushedObj.WriteCmd) && !gui_flagSet(gBrushedObj.ManWriteCmd) &&
        !gui_flagSet(gBrushedObj.ReadCmd) && !gui_flagSet(gBrushedObj.ManReadCmd))
        return; // nothing to serve
    if (HAL_readGPIOOutput(nSleep) == 0)
        return; // the line is still low: the IC would ignore the frames, so the flags wait

    if (gui_flagSet(gBrushedObj.WriteCmd)) {
        regWrite(spiChan, cs);
        gui_flagClear(gBrushedObj.WriteCmd);
    }

    if (gui_flagSet(gBrushedObj.ManWriteCmd)) {
        const uint8_t drvRegAddr = frameAddress(gBrushedObj.ManWriteAddr);
        const uint16_t drvDataNew = gBrushedObj.ManWriteData;
        KORVANQ1_spiCmd(spiChan, cs, KORVANQ1_SPI_W0_WRITE, drvRegAddr, drvDataNew); // KORVANQ1_spiWriteCmd
        // The value sent, not the reply: status registers and unknown addresses stay as they are.
        if (isConfigRegister(drvRegAddr)) gui_mirrorSlot(drvRegAddr) = drvDataNew;
        gui_flagClear(gBrushedObj.ManWriteCmd);
    }

    if (gui_flagSet(gBrushedObj.ReadCmd)) {
        regRead(spiChan, cs);
        gui_flagClear(gBrushedObj.ReadCmd);
    }

    if (gui_flagSet(gBrushedObj.ManReadCmd)) {
        const uint8_t drvRegAddr = frameAddress(gBrushedObj.ManReadAddr);
        const uint16_t data = static_cast<uint16_t>(
            KORVANQ1_spiCmd(spiChan, cs, KORVANQ1_SPI_W0_READ, drvRegAddr, 0)); // KORVANQ1_spiReadCmd
        gBrushedObj.ManReadData = data;
        if (readUpdatesMirror(drvRegAddr)) gui_mirrorSlot(drvRegAddr) = data;
        gui_flagClear(gBrushedObj.ManReadCmd);
    }
}
