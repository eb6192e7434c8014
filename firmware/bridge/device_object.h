// The device object: the record of command flags, requested settings and reported values that
// the host program reads and writes through the debug connection while the firmware runs.
//
// Its layout is a wire format: the host addresses fields by offset, little-endian, natural
// alignment. Every family carries the same fields up to `revID` (60 bytes); the host-driven
// images append the supply reading `VM_ADC` and two alignment bytes (64 bytes). Every offset and
// both sizes are fixed below.
//
// The trailing field is chosen per family by a base class, so that each field is declared once
// and the record keeps one name in every image: a debugger shows the shared fields under
// `KORVAN_Device_Obj_Fields` and, in the host-driven images, `VM_ADC` under
// `KORVAN_Device_Obj_Tail<HostDriven>`; `gBrushedObj.nSleep` and `gBrushedObj.VM_ADC` resolve
// as usual.
#pragma once

#include "catalogue/image.h"

#include <cstddef>
#include <cstdint>

// The fields as a list, X(type, name) per field in host-visible order, so that the record and
// the host contract's description (tools/contract/) come from the one list.
//
// Fields shared by every image that has a device object.
#define KORVAN_DEVICE_OBJ_SHARED_FIELDS(X)                                                                             \
    X(float, firmwareVersion)          /* never written: reads 0.0 */                                                  \
    X(volatile uint16_t, deviceID)     /* 1 once the firmware runs (the sign of life) */                               \
    X(volatile uint8_t, bridgeMode)    /* unused */                                                                    \
    X(volatile uint8_t, nSleep)        /* requested level of nSleep; register commands run only at 1 */                \
    X(volatile uint8_t, nFault)        /* unused */                                                                    \
    X(volatile uint8_t, drvoff)        /* non-zero: disable the gate driver through DRVOFF */                          \
    X(volatile uint8_t, clrFlt)        /* unused */                                                                    \
    X(volatile uint8_t, Loadhighlow)   /* unused */                                                                    \
    X(volatile uint16_t, ipropiAdc)    /* unused */                                                                    \
    X(volatile uint16_t, ipropiAdcmax) /* unused */                                                                    \
    X(uint16_t, accRate1)              /* ramp step interval of GD_IN1 / GD_IN2 */                                     \
    X(uint16_t, accRate2)              /* never read */                                                                \
    X(uint16_t, accRate3)              /* ramp step interval of PWM1 */                                                \
    X(uint16_t, accRate4)              /* ramp step interval of PWM2 */                                                \
    X(volatile uint8_t, en_gd_in1)     /* duty targets, whole percent */                                               \
    X(volatile uint8_t, ph_gd_in2)                                                                                     \
    X(volatile uint8_t, pwm1)                                                                                          \
    X(volatile uint8_t, pwm2)                                                                                          \
    X(volatile uint32_t, PWM1freq) /* frequencies, hertz */                                                            \
    X(volatile uint32_t, PWM2freq)                                                                                     \
    X(volatile uint32_t, GD_PWM_freq)                                                                                  \
    X(uint16_t, ManWriteAddr) /* single-register write: address and data */                                            \
    X(uint16_t, ManReadAddr)  /* single-register read: address and reply data */                                       \
    X(uint16_t, ManWriteData)                                                                                          \
    X(uint16_t, ManReadData)                                                                                           \
    X(bool, WriteCmd) /* one-shot commands: the host sets them, the firmware clears them */                            \
    X(bool, ManWriteCmd)                                                                                               \
    X(bool, ManReadCmd)                                                                                                \
    X(bool, ReadCmd)                                                                                                   \
    X(bool, drvModeChanged) /* level requests: never cleared by the firmware */                                        \
    X(bool, IPROPIChanged)                                                                                             \
    X(bool, rampin1)                                                                                                   \
    X(bool, rampin2)                                                                                                   \
    X(bool, rampPWM1)                                                                                                  \
    X(bool, rampPWM2)                                                                                                  \
    X(uint16_t, revID) /* unused */

// What the host-driven images append.
#define KORVAN_DEVICE_OBJ_HOST_DRIVEN_FIELDS(X)                                                                        \
    X(uint16_t, VM_ADC) /* raw result of ADC conversion memory 1, refreshed by the device-control task */

#define KORVAN_DEVICE_OBJ_DECLARE_FIELD(type, name) type name;

struct KORVAN_Device_Obj_Fields {
    KORVAN_DEVICE_OBJ_SHARED_FIELDS(KORVAN_DEVICE_OBJ_DECLARE_FIELD)
};

// What a family appends to the shared fields: nothing, except in the host-driven images.
template <catalogue::Family F>
struct KORVAN_Device_Obj_Tail {};

template <>
struct KORVAN_Device_Obj_Tail<catalogue::Family::HostDriven> {
    KORVAN_DEVICE_OBJ_HOST_DRIVEN_FIELDS(KORVAN_DEVICE_OBJ_DECLARE_FIELD)
};

struct KORVAN_Device_Obj : KORVAN_Device_Obj_Fields, KORVAN_Device_Obj_Tail<kImage.family> {};
typedef KORVAN_Device_Obj KORVAN_Q1_Device_Obj_t;

// The one device object of the image (absent from the minimal H-bridge image).
extern volatile KORVAN_Q1_Device_Obj_t gBrushedObj;

// ---- the host contract, fixed ----
static_assert(offsetof(KORVAN_Device_Obj_Fields, firmwareVersion) == 0);
static_assert(offsetof(KORVAN_Device_Obj_Fields, deviceID) == 4);
static_assert(offsetof(KORVAN_Device_Obj_Fields, bridgeMode) == 6);
static_assert(offsetof(KORVAN_Device_Obj_Fields, nSleep) == 7);
static_assert(offsetof(KORVAN_Device_Obj_Fields, nFault) == 8);
static_assert(offsetof(KORVAN_Device_Obj_Fields, drvoff) == 9);
static_assert(offsetof(KORVAN_Device_Obj_Fields, clrFlt) == 10);
static_assert(offsetof(KORVAN_Device_Obj_Fields, Loadhighlow) == 11);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ipropiAdc) == 12);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ipropiAdcmax) == 14);
static_assert(offsetof(KORVAN_Device_Obj_Fields, accRate1) == 16);
static_assert(offsetof(KORVAN_Device_Obj_Fields, accRate2) == 18);
static_assert(offsetof(KORVAN_Device_Obj_Fields, accRate3) == 20);
static_assert(offsetof(KORVAN_Device_Obj_Fields, accRate4) == 22);
static_assert(offsetof(KORVAN_Device_Obj_Fields, en_gd_in1) == 24);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ph_gd_in2) == 25);
static_assert(offsetof(KORVAN_Device_Obj_Fields, pwm1) == 26);
static_assert(offsetof(KORVAN_Device_Obj_Fields, pwm2) == 27);
static_assert(offsetof(KORVAN_Device_Obj_Fields, PWM1freq) == 28);
static_assert(offsetof(KORVAN_Device_Obj_Fields, PWM2freq) == 32);
static_assert(offsetof(KORVAN_Device_Obj_Fields, GD_PWM_freq) == 36);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ManWriteAddr) == 40);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ManReadAddr) == 42);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ManWriteData) == 44);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ManReadData) == 46);
static_assert(offsetof(KORVAN_Device_Obj_Fields, WriteCmd) == 48);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ManWriteCmd) == 49);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ManReadCmd) == 50);
static_assert(offsetof(KORVAN_Device_Obj_Fields, ReadCmd) == 51);
static_assert(offsetof(KORVAN_Device_Obj_Fields, drvModeChanged) == 52);
static_assert(offsetof(KORVAN_Device_Obj_Fields, IPROPIChanged) == 53);
static_assert(offsetof(KORVAN_Device_Obj_Fields, rampin1) == 54);
static_assert(offsetof(KORVAN_Device_Obj_Fields, rampin2) == 55);
static_assert(offsetof(KORVAN_Device_Obj_Fields, rampPWM1) == 56);
static_assert(offsetof(KORVAN_Device_Obj_Fields, rampPWM2) == 57);
static_assert(offsetof(KORVAN_Device_Obj_Fields, revID) == 58);
static_assert(sizeof(KORVAN_Device_Obj_Fields) == 60);
static_assert(sizeof(float) == 4 && sizeof(bool) == 1);

namespace bridge_detail {
// The record has base classes, so offsetof on it is only conditionally supported; it is exact
// here (no virtual bases), and the warning about it is silenced for this one check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <class Obj>
constexpr bool tailInPlace(bool withSupplyReading) {
    if constexpr (requires(Obj & o) { o.VM_ADC; }) {
        return withSupplyReading && offsetof(Obj, VM_ADC) == 60 && sizeof(Obj) == 64;
    } else {
        return !withSupplyReading && sizeof(Obj) == 60; // the byte at offset 60 lies outside
    }
}
#pragma GCC diagnostic pop
} // namespace bridge_detail

static_assert(bridge_detail::tailInPlace<KORVAN_Device_Obj>(kImage.family == catalogue::Family::HostDriven));
static_assert(alignof(KORVAN_Device_Obj) == 4);

// ---- flags as the host writes them ----
// The host writes raw bytes: a flag counts as set for any non-zero byte, so it is read as a byte
// and never as a bool (which the compiler may assume to hold only 0 or 1).
inline bool gui_flagSet(const volatile bool& flag) { return *reinterpret_cast<const volatile uint8_t*>(&flag) != 0; }
inline void gui_flagClear(volatile bool& flag) { *reinterpret_cast<volatile uint8_t*>(&flag) = 0; }
