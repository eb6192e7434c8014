// The interrupt vector table of the image and the default handler.
//
// 48 words: the initial stack pointer, the 15 processor exception entries, then interrupt lines 0
// to 31. Line 5 takes the ADC handler in every image that has one, line 16 the ramp tick in the
// host-driven images; every other entry the processor can take runs Default_Handler, and the
// entries the Cortex-M0+ reserves are zero.
#include "app/vector_table.h"

#include "app/interrupt_handlers.h"
#include "catalogue/image.h"
#include "platform/platform.h"

// Defined by the target's start-up code and linker script. The host build has neither: the
// virtual board starts main itself, so both words read 0 there.
extern "C" char __stack_top[] __attribute__((weak));
extern "C" void Reset_Handler() __attribute__((weak));

extern "C" void Default_Handler() {
    for (;;) {
        platform::loopPass();
    }
}

namespace {

constexpr VectorEntry handler(Handler h) { return VectorEntry{.handler = h}; }
constexpr VectorEntry reserved() { return VectorEntry{.handler = nullptr}; }

constexpr VectorEntry interruptLine(int line) {
    if (line == ADC1_INT_IRQn) {
        if constexpr (kImage.hasAdcHandler()) return handler(&ADC1_IRQHandler);
    }
    if (line == TIMG0_INT_IRQn) {
        if constexpr (kImage.hostDriven()) return handler(&TIMG0_IRQHandler);
    }
    return handler(&Default_Handler);
}

} // namespace

// clang-format off
extern "C" constinit const VectorEntry interruptVectors[kVectorWords] = {
    VectorEntry{.address = __stack_top},
    handler(&Reset_Handler),
    handler(&Default_Handler), // non-maskable interrupt
    handler(&Default_Handler), // hard fault
    reserved(), reserved(), reserved(), reserved(), reserved(), reserved(), reserved(),
    handler(&Default_Handler), // supervisor call
    reserved(), reserved(),
    handler(&Default_Handler), // pendable service
    handler(&Default_Handler), // system tick
    interruptLine(0),  interruptLine(1),  interruptLine(2),  interruptLine(3),
    interruptLine(4),  interruptLine(5),  interruptLine(6),  interruptLine(7),
    interruptLine(8),  interruptLine(9),  interruptLine(10), interruptLine(11),
    interruptLine(12), interruptLine(13), interruptLine(14), interruptLine(15),
    interruptLine(16), interruptLine(17), interruptLine(18), interruptLine(19),
    interruptLine(20), interruptLine(21), interruptLine(22), interruptLine(23),
    interruptLine(24), interruptLine(25), interruptLine(26), interruptLine(27),
    interruptLine(28), interruptLine(29), interruptLine(30), interruptLine(31),
};
// clang-format on
