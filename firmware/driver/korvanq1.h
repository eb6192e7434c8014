// KORVAN IC driver: the 24-bit SPI frame and the register operations built on it, the register
// map, the driver instance with its control lines, the bridge drive modes and PWM channel
// mapping, the current-sense amplifier settings and the register field setters.
//
// Every operation above the frame layer reaches the IC through KORVANQ1_spiCmd; pins and
// peripherals only through the HAL entries that the instance names. Nothing is validated and
// nothing is reported: results are raw SPI replies.
#pragma once

#include "catalogue/image.h"
#include "hal/fixed_point.h"
#include "hal/hal.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace korvanq1_detail {
inline constexpr bool kWriteOnlyFrames = kImage.frameLayer == catalogue::FrameLayer::WriteOnly;
inline constexpr bool kFrameSelectLine = kImage.frameLayer == catalogue::FrameLayer::FrameSelectLine;
inline constexpr bool kMinimalHBridge = kImage.family == catalogue::Family::MinimalHBridge;
} // namespace korvanq1_detail

// ---------------------------------------------------------------------------------------------
// SPI frame
//
//   bit 23      0
//   bit 22      read/write bit (1 = read)
//   bits 21..16 register address (the low 6 bits of the address asked for)
//   bits 15..0  data (0 in a read frame)
//
// Sent as three bytes, most significant first. The reply comes back in the same frame: its first
// byte in bits 23..16 of the result, then the register data in bits 15..0.
// ---------------------------------------------------------------------------------------------

enum KORVANQ1_SPI_W0_BIT : uint8_t {
    KORVANQ1_SPI_W0_WRITE = 0,
    KORVANQ1_SPI_W0_READ = 1,
};

inline constexpr uint8_t KORVANQ1_SPI_ADDR_MASK = 0x3Fu;

// ---------------------------------------------------------------------------------------------
// Register map: 50 registers of 16 bits, member i at SPI address i.
// ---------------------------------------------------------------------------------------------

// Address enumeration of the minimal H-bridge image's register operations.
enum KORVANQ1_SPI_ADDR : uint8_t {
    KORVANQ1_SPI_ADDR_IC_STAT_1 = 0,
    KORVANQ1_SPI_ADDR_IC_STAT_2 = 1,
    KORVANQ1_SPI_ADDR_GD_STAT = 2,
    KORVANQ1_SPI_ADDR_HB_STAT1 = 3,
    KORVANQ1_SPI_ADDR_HB_STAT2 = 4,
    KORVANQ1_SPI_ADDR_EC_HEAT_ITRIP_STAT = 5,
    KORVANQ1_SPI_HS_STAT = 6,
    KORVANQ1_SPI_ADDR_SPARE_STAT1 = 7,
    KORVANQ1_SPI_ADDR_SPARE_STAT2 = 8,
    KORVANQ1_SPI_ADDR_IC_CNFG1 = 9,
    KORVANQ1_SPI_ADDR_IC_CNFG2 = 10,
    KORVANQ1_SPI_ADDR_GD_CNFG = 11,
    KORVANQ1_SPI_ADDR_GD_IDRV_CNFG = 12,
    KORVANQ1_SPI_ADDR_GD_VGS_CNFG = 13,
    KORVANQ1_SPI_ADDR_GD_VDS_CNFG = 14,
    KORVANQ1_SPI_ADDR_GD_CSA_CNFG = 15,
    KORVANQ1_SPI_ADDR_GD_AGD_CNFG = 16,
    KORVANQ1_SPI_ADDR_GD_PDR_CNFG = 17,
    KORVANQ1_SPI_ADDR_GD_STC_CNFG = 18,
    KORVANQ1_SPI_ADDR_GD_SPARE_CNFG1 = 19,
    KORVANQ1_SPI_ADDR_HB_ITRIP_DG = 20,
    KORVANQ1_SPI_ADDR_HB_OUT_CNFG1 = 21,
    KORVANQ1_SPI_ADDR_HB_OUT_CNFG2 = 22,
    KORVANQ1_SPI_ADDR_HB_OCP_CNFG = 23,
    KORVANQ1_SPI_ADDR_HB_OL_CNFG1 = 24,
    KORVANQ1_SPI_ADDR_HB_OL_CNFG2 = 25,
    KORVANQ1_SPI_ADDR_HB_SR_CNFG = 26,
    KORVANQ1_SPI_ADDR_HB_ITRIP_CNFG = 27,
    KORVANQ1_SPI_ADDR_HB_ITRIP_FREQ = 28,
    KORVANQ1_SPI_ADDR_HS_HEAT_OUT_CNFG = 29,
    KORVANQ1_SPI_ADDR_HS_OC_CNFG = 30,
    KORVANQ1_SPI_ADDR_HS_OL_CNFG = 31,
    KORVANQ1_SPI_ADDR_HS_REG_CNFG1 = 32,
    KORVANQ1_SPI_ADDR_HS_REG_CNFG2 = 33,
    KORVANQ1_SPI_ADDR_HS_PWM_FREQ_CNFG = 34,
    KORVANQ1_SPI_ADDR_HEAT_CNFG = 35,
    KORVANQ1_SPI_ADDR_EC_CNFG = 36,
    KORVANQ1_SPI_ADDR_SPARE_CNFG1 = 37,
    KORVANQ1_SPI_ADDR_SPARE_CNFG2 = 38,
    KORVANQ1_SPI_ADDR_SPARE_CNFG3 = 39,
    KORVANQ1_SPI_ADDR_SPARE_CNFG4 = 40,
    KORVANQ1_SPI_ADDR_IC_CTRL = 41,
    KORVANQ1_SPI_ADDR_GD_HB_CTRL = 42,
    KORVANQ1_SPI_ADDR_HS_EC_HEAT_CTRL = 43,
    KORVANQ1_SPI_ADDR_OUT7_PWM_DC = 44,
    KORVANQ1_SPI_ADDR_OUT8_PWM_DC = 45,
    KORVANQ1_SPI_ADDR_OUT9_PWM_DC = 46,
    KORVANQ1_SPI_ADDR_OUT10_PWM_DC = 47,
    KORVANQ1_SPI_ADDR_OUT11_PWM_DC = 48,
    KORVANQ1_SPI_ADDR_OUT12_PWM_DC = 49,
};

// Register addresses as the register operations take them: the address enumeration in the
// minimal H-bridge image, plain numbers with the same values everywhere else.
using KORVANQ1_REG_ADDR = std::conditional_t<korvanq1_detail::kMinimalHBridge, KORVANQ1_SPI_ADDR, uint8_t>;

// The registers as a list, X(member name) per register in address order, so that the record and
// the host contract's description (tools/contract/) come from the one list. The member at
// address 37 is spare in every image but fw_gui_ramp_ipropi_mirror, which names it HS_OCP_DG:
// the list takes that member's name as REGISTER_37.
#define KORVANQ1_REGISTER_LIST(X, REGISTER_37)                                                                         \
    X(IC_STAT_1)                                                                                                       \
    X(IC_STAT_2)                                                                                                       \
    X(GD_STAT)                                                                                                         \
    X(HB_STAT1)                                                                                                        \
    X(HB_STAT2)                                                                                                        \
    X(EC_HEAT_ITRIP_STAT)                                                                                              \
    X(HS_STAT)                                                                                                         \
    X(SPARE_STAT1)                                                                                                     \
    X(SPARE_STAT2)                                                                                                     \
    X(IC_CNFG1)                                                                                                        \
    X(IC_CNFG2)                                                                                                        \
    X(GD_CNFG)                                                                                                         \
    X(GD_IDRV_CNFG)                                                                                                    \
    X(GD_VGS_CNFG)                                                                                                     \
    X(GD_VDS_CNFG)                                                                                                     \
    X(GD_CSA_CNFG)                                                                                                     \
    X(GD_AGD_CNFG)                                                                                                     \
    X(GD_PDR_CNFG)                                                                                                     \
    X(GD_STC_CNFG)                                                                                                     \
    X(GD_SPARE_CNFG1)                                                                                                  \
    X(HB_ITRIP_DG)                                                                                                     \
    X(HB_OUT_CNFG1)                                                                                                    \
    X(HB_OUT_CNFG2)                                                                                                    \
    X(HB_OCP_CNFG)                                                                                                     \
    X(HB_OL_CNFG1)                                                                                                     \
    X(HB_OL_CNFG2)                                                                                                     \
    X(HB_SR_CNFG)                                                                                                      \
    X(HB_ITRIP_CNFG)                                                                                                   \
    X(HB_ITRIP_FREQ)                                                                                                   \
    X(HS_HEAT_OUT_CNFG)                                                                                                \
    X(HS_OC_CNFG)                                                                                                      \
    X(HS_OL_CNFG)                                                                                                      \
    X(HS_REG_CNFG1)                                                                                                    \
    X(HS_REG_CNFG2)                                                                                                    \
    X(HS_PWM_FREQ_CNFG)                                                                                                \
    X(HEAT_CNFG)                                                                                                       \
    X(EC_CNFG)                                                                                                         \
    X(REGISTER_37)                                                                                                     \
    X(SPARE_CNFG2)                                                                                                     \
    X(SPARE_CNFG3)                                                                                                     \
    X(SPARE_CNFG4)                                                                                                     \
    X(IC_CTRL)                                                                                                         \
    X(GD_HB_CTRL)                                                                                                      \
    X(HS_EC_HEAT_CTRL)                                                                                                 \
    X(OUT7_PWM_DC)                                                                                                     \
    X(OUT8_PWM_DC)                                                                                                     \
    X(OUT9_PWM_DC)                                                                                                     \
    X(OUT10_PWM_DC)                                                                                                    \
    X(OUT11_PWM_DC)                                                                                                    \
    X(OUT12_PWM_DC)

// The names of member 37, by the catalogue's register names.
#define KORVANQ1_REGISTER_37_NAMES(X) X(Standard, SPARE_CNFG1) X(HsOcpDg, HS_OCP_DG)

#define KORVANQ1_DECLARE_REGISTER(name) uint16_t name;

template <catalogue::RegisterNames Names>
struct KORVAN_REG_NAMED;
#define KORVANQ1_REGISTER_RECORD(names, register37)                                                                    \
    template <>                                                                                                        \
    struct KORVAN_REG_NAMED<catalogue::RegisterNames::names> {                                                         \
        KORVANQ1_REGISTER_LIST(KORVANQ1_DECLARE_REGISTER, register37)                                                  \
    };
KORVANQ1_REGISTER_37_NAMES(KORVANQ1_REGISTER_RECORD)
#undef KORVANQ1_REGISTER_RECORD

using KORVAN_REG = KORVAN_REG_NAMED<kImage.registerNames>;
typedef KORVAN_REG KORVAN_Q1_REG_t;

inline constexpr uint8_t KORVANQ1_REGISTER_COUNT = 50;
static_assert(sizeof(KORVAN_REG) == 2 * KORVANQ1_REGISTER_COUNT);
static_assert(offsetof(KORVAN_REG, IC_STAT_1) == 0);
static_assert(offsetof(KORVAN_REG, GD_CNFG) == 22);
static_assert(offsetof(KORVAN_REG, HB_OCP_CNFG) == 46);
static_assert(offsetof(KORVAN_REG, HB_OL_CNFG1) == 48);
static_assert(offsetof(KORVAN_REG, SPARE_CNFG2) == 76);
static_assert(offsetof(KORVAN_REG, IC_CTRL) == 82);
static_assert(offsetof(KORVAN_REG, OUT12_PWM_DC) == 98);

// ---------------------------------------------------------------------------------------------
// Register fields the firmware relies on, and their codes. A caller shifts a code into position.
// ---------------------------------------------------------------------------------------------

// GD_CNFG bits 3..2: bridge mode.
enum KORVANQ1_BRG_MODE : uint8_t {
    KORVANQ1_BRG_MODE_HALF_BRIDGE_MODE = 0,
    KORVANQ1_BRG_MODE_PHASE_MODE = 1,
    KORVANQ1_BRG_MODE_H_BRIDGE_MODE = 2,
};
inline constexpr uint16_t KORVANQ1_GD_CNFG_EN_GD_MASK = 0x0001u;
inline constexpr uint16_t KORVANQ1_GD_CNFG_BRG_MODE_MASK = 0x000Cu;
inline constexpr unsigned KORVANQ1_GD_CNFG_BRG_MODE_SHIFT = 2;

// GD_CSA_CNFG bits 3..2 (gain) and bit 1 (reference divider).
inline constexpr uint16_t KORVANQ1_GD_CSA_CNFG_GAIN_MASK = 0x000Cu;
inline constexpr unsigned KORVANQ1_GD_CSA_CNFG_GAIN_SHIFT = 2;
inline constexpr uint16_t KORVANQ1_GD_CSA_CNFG_DIV_MASK = 0x0002u;
inline constexpr unsigned KORVANQ1_GD_CSA_CNFG_DIV_SHIFT = 1;

// Half-bridge output configuration, 3 bits per output (HB_OUT_CNFG1, HB_OUT_CNFG2).
enum KORVANQ1_OUTx_CNFG_CODE : uint8_t {
    KORVANQ1_OUTx_CNFG0 = 0,
    KORVANQ1_OUTx_CNFG1 = 1,
    KORVANQ1_OUTx_CNFG2 = 2,
    KORVANQ1_OUTx_CNFG3 = 3,
    KORVANQ1_OUTx_CNFG4 = 4,
    KORVANQ1_OUTx_CNFG5 = 5,
    KORVANQ1_OUTx_CNFG6 = 6,
    KORVANQ1_OUTx_CNFG7 = 7,
};

// Half-bridge output control, 2 bits per output (GD_HB_CTRL). The minimal H-bridge image's
// header has always named the two "on" codes the other way round; it uses neither.
enum KORVANQ1_OUTx_CTRL_CODE : uint8_t {
    KORVANQ1_OFF = 0,
    KORVANQ1_HS_ON = korvanq1_detail::kMinimalHBridge ? 2 : 1,
    KORVANQ1_LS_ON = korvanq1_detail::kMinimalHBridge ? 1 : 2,
};

// High-side output configuration, 2 bits (HS_HEAT_OUT_CNFG).
enum KORVANQ1_HS_OUTx_CNFG_CODE : uint8_t {
    KORVANQ1_HS_OUTx_CNFG_DISABLE = 0,
    KORVANQ1_HS_OUTx_SPI = 1,
    KORVANQ1_HS_OUTx_PWM1_EXTERNAL = 2,
    KORVANQ1_HS_OUTx_PWM_INTERNAL = 3,
};

// High-side PWM frequency, 2 bits (HS_PWM_FREQ_CNFG).
enum KORVANQ1_HS_PWM_FREQ_CODE : uint8_t {
    KORVANQ1_PWM_OUTx_108Hz = 0,
    KORVANQ1_PWM_OUTx_217Hz = 1,
    KORVANQ1_PWM_OUTx_289Hz = 2,
    KORVANQ1_PWM_OUTx_RESERVED = 3,
};

// High-side constant-current mode enable, 1 bit (HS_REG_CNFG2).
enum KORVANQ1_HS_CCM_CODE : uint8_t {
    KORVANQ1_CCM_DISABLE = 0,
    KORVANQ1_CCM_ENABLE = 1,
};

// Half-bridge ITRIP current levels, per pair of outputs.
enum KORVANQ1_ITRIP_OUT1_2 : uint8_t {
    KORVANQ1_ITRIP_0_675A = 0,
    KORVANQ1_ITRIP_0_875A = 1,
};
enum KORVANQ1_ITRIP_OUT3_4 : uint8_t {
    KORVANQ1_ITRIP_RESERVED_3_4 = 0,
    KORVANQ1_ITRIP_1_25A = 1,
    KORVANQ1_ITRIP_2_5A = 2,
    KORVANQ1_ITRIP_3_5A = 3,
};
enum KORVANQ1_ITRIP_OUT5_6 : uint8_t {
    KORVANQ1_ITRIP_RESERVED_5_6 = 0,
    KORVANQ1_ITRIP_2_75A = 1,
    KORVANQ1_ITRIP_6_5A = 2,
    KORVANQ1_ITRIP_7_5A = 3,
};

// Half-bridge ITRIP deglitch times.
enum KORVANQ1_ITRIP_DG : uint8_t {
    KORVANQ1_2_us = 0,
    KORVANQ1_5_us = 1,
    KORVANQ1_10_us = 2,
    KORVANQ1_20_us = 3,
};

// ---------------------------------------------------------------------------------------------
// Drive modes, drive states and the driver's PWM channels
// ---------------------------------------------------------------------------------------------

enum KORVANQ1_MODES : uint8_t {
    KORVANQ1_HALF_BRIDGE = 0,
    KORVANQ1_PH_EN = 1,
    KORVANQ1_H_BRIDGE = 2,
};

enum KORVANQ1_PWM_CHANNELS : uint8_t {
    KORVANQ1_PWM_CHANNEL_0 = 0, // GD_IN2
    KORVANQ1_PWM_CHANNEL_1 = 1, // PWM1
    KORVANQ1_PWM_CHANNEL_2 = 2, // PWM2
    KORVANQ1_PWM_CHANNEL_3 = 3, // GD_IN1
};

enum KORVANQ1_PHASE_DRIVES : uint8_t {
    KORVANQ1_PHASE_REVERSE = 0,
    KORVANQ1_PHASE_FORWARD = 1,
    KORVANQ1_PHASE_ACTIVE_FREEWHEEL = 2,
};

enum KORVANQ1_H_BRIDGE_DRIVES : uint8_t {
    KORVANQ1_H_BRIDGE_COAST = 0,
    KORVANQ1_H_BRIDGE_ACTIVE_FREEWHEEL = 1,
    KORVANQ1_H_BRIDGE_REVERSE = 2,
    KORVANQ1_H_BRIDGE_FORWARD = 3,
};

// ---------------------------------------------------------------------------------------------
// Current-sense amplifier
// ---------------------------------------------------------------------------------------------

enum KORVANQ1_CSA_GAINS : uint8_t {
    KORVANQ1_CSA_GAIN_10 = 10,
    KORVANQ1_CSA_GAIN_20 = 20,
    KORVANQ1_CSA_GAIN_40 = 40,
    KORVANQ1_CSA_GAIN_80 = 80,
};

enum KORVANQ1_CSA_DIV : uint8_t {
    KORVANQ1_CSA_DIV_2 = 2,
    KORVANQ1_CSA_DIV_8 = 8,
};

// ---------------------------------------------------------------------------------------------
// Driver instance: the HAL wiring of the IC's signals, the current-sense settings and the bridge
// drive mode. All zero at reset; KORVANQ1_init (or main's own stores) makes it usable.
// ---------------------------------------------------------------------------------------------

struct KORVANQ1_INSTANCE {
    ADC_CHANS adcChan;       // samples the current-sense output
    _fx20 csaSF;             // amperes per volt: 1 / (gain x shunt resistance)
    GPIO_OUTPUT_PINS nSleep; // low = sleep
    GPIO_OUTPUT_PINS DRVOFF; // high = drivers off
    GPIO_INPUT_PINS nFault;  // read by nothing
    PWM_CHANNELS GD_IN1;     // gate-driver input 1 (enable in phase/enable mode)
    PWM_CHANNELS GD_IN2;     // gate-driver input 2 (phase in phase/enable mode)
    PWM_CHANNELS PWM1;
    PWM_CHANNELS PWM2;
    SPI_CHANNELS spiChan;
    SPI_CS spiCS;
    KORVANQ1_CSA_GAINS csaGain; // last set: 10, 20, 40 or 80
    KORVANQ1_CSA_DIV csaDiv;    // last set: 2 or 8
    _fx20 shuntRes;             // ohms
    _fx20 aRef_V;               // volts
    KORVANQ1_MODES driveMode;   // last set by a mode switch
};

// The image's one instance. It starts all zero; main wires it before any driver operation.
extern KORVANQ1_INSTANCE KORVANQ1;

// ---------------------------------------------------------------------------------------------
// Frame layer. The flavour is the image's: standard; with the frame select line (output line 6
// low from before the first byte until the controller is idle); or write-only (no reply read,
// result 0, no read operation, the update writes its value alone).
// ---------------------------------------------------------------------------------------------

// One frame: queues the command byte and the two data bytes, waits until the controller is idle
// and collects the three reply bytes (first byte in bits 23..16). Only the low 6 bits of `addr`
// reach the frame.
uint32_t KORVANQ1_spiCmd(SPI_CHANNELS spiChan, SPI_CS spiCS, KORVANQ1_SPI_W0_BIT wo_bit, uint8_t addr, uint16_t data);

// Reads one register; bits 15..0 of the reply are its content. Not in the write-only flavour.
template <typename = void>
requires(!korvanq1_detail::kWriteOnlyFrames) inline uint32_t
    KORVANQ1_spiReadCmd(KORVANQ1_INSTANCE drv, KORVANQ1_REG_ADDR addr) {
    return KORVANQ1_spiCmd(drv.spiChan, drv.spiCS, KORVANQ1_SPI_W0_READ, addr, 0);
}

inline uint32_t KORVANQ1_spiWriteCmd(KORVANQ1_INSTANCE drv, KORVANQ1_REG_ADDR addr, uint16_t data) {
    return KORVANQ1_spiCmd(drv.spiChan, drv.spiCS, KORVANQ1_SPI_W0_WRITE, addr, data);
}

namespace korvanq1_detail {
// The read-modify-write on the instance's SPI channel and chip select.
uint32_t updateRegister(SPI_CHANNELS spiChan, SPI_CS cs, KORVANQ1_REG_ADDR addr, uint16_t mask, uint16_t value);
} // namespace korvanq1_detail

// Read-modify-write: clears the bits of `mask`, ORs in `value` (not limited to the mask) and
// writes the register back; returns the reply of the write frame. Inline: of its copy of the
// instance only the SPI channel and chip select reach the frame, where a call would copy all
// 32 bytes into a frame of the caller's and spill half of them again in its own.
inline uint32_t KORVANQ1_spiUpdateRegister(KORVANQ1_INSTANCE drv, KORVANQ1_REG_ADDR addr, uint16_t mask,
                                           uint16_t value) {
    return korvanq1_detail::updateRegister(drv.spiChan, drv.spiCS, addr, mask, value);
}

// ---------------------------------------------------------------------------------------------
// Instance and control lines
// ---------------------------------------------------------------------------------------------

// Fills the instance; sends no frame, drives no line. In the minimal H-bridge image the wiring
// is main's and only the current-sense defaults and the power-on assumptions are set here.
void KORVANQ1_init(KORVANQ1_INSTANCE* drv);
// What the driver assumes of the IC after power-on: gain 20, divider 2, half-bridge mode.
void KORVANQ1_powerOnResetVal(KORVANQ1_INSTANCE* drv);
// Sets GD_CNFG bit 0 by read-modify-write; returns the reply of the write frame.
uint32_t KORVANQ1_enableGateDriver(KORVANQ1_INSTANCE* drv);

// High switches the IC's drivers off, low releases them.
inline void KORVANQ1_setDrvOff(KORVANQ1_INSTANCE drv, bool value) {
    HAL_setGPIOOutput(drv.DRVOFF, value ? PIN_MODE_OUTPUT_HIGH : PIN_MODE_OUTPUT_LOW);
}

// ---------------------------------------------------------------------------------------------
// PWM channels and drive modes
// ---------------------------------------------------------------------------------------------

namespace korvanq1_detail {
// The board's wiring of the IC's inputs to the HAL's PWM channels. KORVANQ1_init and the
// start-up's wiring step put it in the instance; the ramp tick takes it as constants.
inline constexpr PWM_CHANNELS kGdIn1Channel = PWM_CHANNEL_3;
inline constexpr PWM_CHANNELS kGdIn2Channel = PWM_CHANNEL_0;
inline constexpr PWM_CHANNELS kPwm1Channel = PWM_CHANNEL_1;
inline constexpr PWM_CHANNELS kPwm2Channel = PWM_CHANNEL_2;

// Driver channel 0 is GD_IN2, 2 is PWM2, 3 is GD_IN1; every other number is PWM1.
inline PWM_CHANNELS halChannel(const KORVANQ1_INSTANCE& drv, KORVANQ1_PWM_CHANNELS drvChan) {
    switch (drvChan) {
    case KORVANQ1_PWM_CHANNEL_3: return drv.GD_IN1;
    case KORVANQ1_PWM_CHANNEL_2: return drv.PWM2;
    case KORVANQ1_PWM_CHANNEL_0: return drv.GD_IN2;
    default: return drv.PWM1;
    }
}
} // namespace korvanq1_detail

// Inline: a call would copy the whole 32-byte record to read the one field it maps the channel
// to.
inline void KORVANQ1_setDutyCycle(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvChan, uint8_t value) {
    HAL_setDutyCycle(korvanq1_detail::halChannel(drv, drvChan), value);
}
void KORVANQ1_setPWMFreq(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvChan, uint32_t value);
// By the drive mode: the mapped channel (half-bridge), GD_IN1 (phase/enable), GD_IN2 then
// GD_IN1 (H-bridge), nothing for any other mode.
void KORVANQ1_setDriveDutyCycle(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvPwmChan, uint8_t value);
void KORVANQ1_setDrivePWMFreq(KORVANQ1_INSTANCE drv, KORVANQ1_PWM_CHANNELS drvPwmChan, uint32_t value);

// Mode switches: set driveMode, write the bridge-mode field of GD_CNFG, then the pins of the
// drive state. They return the reply of the GD_CNFG write frame.
uint32_t KORVANQ1_switchToPhaseDrive(KORVANQ1_INSTANCE* drv, KORVANQ1_PHASE_DRIVES drive);
uint32_t KORVANQ1_switchToHBridgeDrive(KORVANQ1_INSTANCE* drv, KORVANQ1_H_BRIDGE_DRIVES drive);
// The pin set-ups of the two switches alone.
void KORVANQ1_changePhaseDrive(KORVANQ1_INSTANCE drv, KORVANQ1_PHASE_DRIVES drive);
void KORVANQ1_changeHBridgeDrive(KORVANQ1_INSTANCE drv, KORVANQ1_H_BRIDGE_DRIVES drive);

// ---------------------------------------------------------------------------------------------
// Current-sense amplifier
// ---------------------------------------------------------------------------------------------

uint32_t KORVANQ1_setCurrentSenseGain(KORVANQ1_INSTANCE* drv, KORVANQ1_CSA_GAINS gcsa);
uint32_t KORVANQ1_setAnalogReferenceDivider(KORVANQ1_INSTANCE* drv, KORVANQ1_CSA_DIV csaDiv);
void KORVANQ1_setCurrentShuntResistor(KORVANQ1_INSTANCE* drv, _fx20 rShunt);
void KORVANQ1_setAnalogReference(KORVANQ1_INSTANCE* drv, _fx20 aRef_V);
// csaSF = 1 / (gain x shuntRes).
void KORVANQ1_updateCSAScaleFactor(KORVANQ1_INSTANCE* drv);

// ---------------------------------------------------------------------------------------------
// Register field setters: read-modify-write of one register with the caller's mask and the new
// bits already in position; each returns the reply of its write frame.
// ---------------------------------------------------------------------------------------------

uint32_t KORVANQ1_OUTx_CNFG(KORVANQ1_INSTANCE* drv, uint8_t addr, uint16_t mask, uint16_t OUTx_CNFG); // HB_OUT_CNFG1/2
uint32_t KORVANQ1_OUTx_CTRL(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t OUTx_CTRL);               // GD_HB_CTRL
uint32_t KORVANQ1_OUTx_ITRIP_EN(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t value);               // HB_ITRIP_CNFG
uint32_t KORVANQ1_OUTx_SR(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t SR);                        // HB_SR_CNFG
uint32_t KORVANQ1_HS_OUTx_CNFG(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t HS_OUTx_CNFG);    // HS_HEAT_OUT_CNFG
uint32_t KORVANQ1_HS_PWM_FREQ_CNFG(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t HS_PWM_FREQ); // HS_PWM_FREQ_CNFG
uint32_t KORVANQ1_HS_OUTx_CCM_EN(KORVANQ1_INSTANCE* drv, uint16_t mask, uint16_t HS_CCM_EN);     // HS_REG_CNFG2
