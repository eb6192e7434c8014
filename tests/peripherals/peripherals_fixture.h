// The timers, the SPI controller and the ADC on a bare board at their bus addresses, with the
// firmware's platform attached so that tests call the HW_ operations directly; and recorders
// for the nets they drive.
#pragma once

#include "hal/regs/addresses.h"
#include "platform/vboard/bus_abi.h"
#include "vboard/adc.h"
#include "vboard/board.h"
#include "vboard/net.h"
#include "vboard/spi.h"
#include "vboard/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace periphtest {

using vboard::Cycles;
using vboard::Level;

// Every change of a net, in order.
struct NetLog {
    struct Edge {
        Cycles t;
        Level level;
    };
    std::vector<Edge> edges;

    void attach(vboard::Net& net) {
        net.listen([this](Cycles t, Level l) { edges.push_back({t, l}); });
    }
    // The level just before time t, given the level before the first recorded edge.
    Level levelBefore(Cycles t, Level initial = Level::Floating) const {
        Level l = initial;
        for (const auto& e : edges) {
            if (e.t >= t) break;
            l = e.level;
        }
        return l;
    }
    // Cycles spent high in [from, to).
    Cycles highTime(Cycles from, Cycles to, Level initial = Level::Floating) const {
        Level l = levelBefore(from, initial);
        Cycles t = from, high = 0;
        for (const auto& e : edges) {
            if (e.t < from) continue;
            if (e.t >= to) break;
            if (l == Level::High) high += e.t - t;
            t = e.t;
            l = e.level;
        }
        if (l == Level::High) high += to - t;
        return high;
    }
    size_t countIn(Cycles from, Cycles to) const {
        size_t n = 0;
        for (const auto& e : edges) n += (e.t >= from && e.t < to) ? 1 : 0;
        return n;
    }
};

class Peripherals : public ::testing::Test {
protected:
    Peripherals() {
        board.attach(regs::kTimA0Base, regs::kBlockSize, tima0);
        board.attach(regs::kTimA1Base, regs::kBlockSize, tima1);
        board.attach(regs::kTimG0Base, regs::kBlockSize, timg0);
        board.attach(regs::kTimG8Base, regs::kBlockSize, timg8);
        board.attach(regs::kSpi1Base, regs::kBlockSize, spi);
        board.attach(regs::kAdc1Base, regs::kBlockSize, adc);
        korvan_platform_attach(board.busOps());
    }
    ~Peripherals() override { korvan_platform_attach(nullptr); }

    // Lets virtual time pass without firmware, taking interrupts.
    void runFor(Cycles cycles) { board.advanceIdle(board.now() + cycles); }

    vboard::Board board;
    vboard::Timer tima0{board, "TIMA0", vboard::Timer::Kind::A};
    vboard::Timer tima1{board, "TIMA1", vboard::Timer::Kind::A};
    vboard::Timer timg0{board, "TIMG0", vboard::Timer::Kind::G, regs::kTimG0Irq};
    vboard::Timer timg8{board, "TIMG8", vboard::Timer::Kind::G};
    vboard::Spi spi{board};
    vboard::Adc adc{board, "ADC1", regs::kAdc1Irq};
};

} // namespace periphtest
