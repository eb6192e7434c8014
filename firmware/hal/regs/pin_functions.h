// The pin functions of the evaluation board: which pin-multiplexer slot, with which function
// number, carries which peripheral signal. The HAL tables, the board configuration and the
// virtual pin multiplexer all take them from here.
#pragma once

#include <array>
#include <cstdint>

namespace regs::pins {

// Peripheral signals that pads can carry.
enum class Signal : uint8_t {
    TimA0Cc0,
    TimA0Cc1,
    TimA0Cc2,
    TimA0Cc3,
    TimA1Cc0,
    TimG0Cc0,
    TimG8Cc0,
    Spi1Sclk,
    Spi1Pico,
    Spi1Poci, // input: the pad drives the peripheral
    Spi1Cs0,
    Spi1Cs1,
    Spi1Cs2,
    Spi1Cs3,
    Count
};

constexpr bool isInput(Signal s) { return s == Signal::Spi1Poci; }

struct PinFunction {
    uint8_t pincm;    // slot number, 1..64 (PINCM<n>)
    uint8_t function; // the slot's function number that selects the signal
    Signal signal;
};

inline constexpr PinFunction kTimA0Cc3OnPA28{3, 4, Signal::TimA0Cc3};
inline constexpr PinFunction kSpi1Cs0OnPA2{7, 5, Signal::Spi1Cs0}; // the alternative pad of chip select 0
inline constexpr PinFunction kTimG8Cc0OnPA3{8, 2, Signal::TimG8Cc0};
inline constexpr PinFunction kTimA0Cc1OnPA3{8, 8, Signal::TimA0Cc1};
inline constexpr PinFunction kTimA0Cc0OnPA8{19, 5, Signal::TimA0Cc0};
inline constexpr PinFunction kSpi1Cs0OnPB6{23, 3, Signal::Spi1Cs0};
inline constexpr PinFunction kSpi1PociOnPB7{24, 3, Signal::Spi1Poci};
inline constexpr PinFunction kSpi1PicoOnPB8{25, 3, Signal::Spi1Pico};
inline constexpr PinFunction kSpi1SclkOnPB9{26, 3, Signal::Spi1Sclk};
inline constexpr PinFunction kSpi1Cs1OnPA22{28, 3, Signal::Spi1Cs1};
inline constexpr PinFunction kSpi1Cs2OnPA23{29, 3, Signal::Spi1Cs2};
inline constexpr PinFunction kSpi1Cs3OnPA24{31, 3, Signal::Spi1Cs3};
inline constexpr PinFunction kTimG0Cc0OnPA12{34, 4, Signal::TimG0Cc0};
inline constexpr PinFunction kTimA1Cc0OnPA15{37, 5, Signal::TimA1Cc0};
inline constexpr PinFunction kTimA0Cc2OnPA15{37, 8, Signal::TimA0Cc2};

// Every pin function there is, by slot.
inline constexpr std::array<PinFunction, 15> kAll{{
    kTimA0Cc3OnPA28,
    kSpi1Cs0OnPA2,
    kTimG8Cc0OnPA3,
    kTimA0Cc1OnPA3,
    kTimA0Cc0OnPA8,
    kSpi1Cs0OnPB6,
    kSpi1PociOnPB7,
    kSpi1PicoOnPB8,
    kSpi1SclkOnPB9,
    kSpi1Cs1OnPA22,
    kSpi1Cs2OnPA23,
    kSpi1Cs3OnPA24,
    kTimG0Cc0OnPA12,
    kTimA1Cc0OnPA15,
    kTimA0Cc2OnPA15,
}};

} // namespace regs::pins
