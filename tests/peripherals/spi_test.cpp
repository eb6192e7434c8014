// The SPI controller through the peripheral operations, observed on its nets: a peer on the
// other end of the wires decodes what the controller clocks out and answers on the data-in net.
#include "peripherals_fixture.h"

#include "hal/hw_spi.h"
#include "hal/regs/spi_regs.h"
#include "platform/platform.h"

#include <memory>
#include <vector>

namespace periphtest {
namespace {

namespace sr = regs::spi;

// The far end of the bus: while its chip select is low it shifts `reply` out on the data-in net,
// most significant bit first, changing on the launch edge of the clock mode (and, in phase 0,
// when it is selected), and samples the data-out net on the capture edge.
class Peer {
public:
    Peer(vboard::Spi& spi, int csLine, bool cpol, bool cpha, std::vector<uint8_t> reply)
        : spi_(spi), cpol_(cpol), cpha_(cpha), reply_(std::move(reply)) {
        vboard::Net& cs = spi.cs(csLine);
        cs.listen([this](Cycles t, Level l) {
            csEdges.push_back({t, l});
            selected_ = l == Level::Low;
            if (selected_ && !cpha_) launch(t);
        });
        spi.sclk().listen([this](Cycles t, Level l) {
            sclkEdges.push_back({t, l});
            if (!selected_) {
                ++edgesWhileDeselected;
                return;
            }
            const bool leading = (l == Level::High) != cpol_;
            if (leading == cpha_) {
                launch(t);
            } else {
                sampled_.push_back(spi_.pico().level() == Level::High ? 1 : 0);
            }
        });
        spi.pico().listen([this](Cycles t, Level) { picoChanges.push_back(t); });
    }

    // The bytes it received, most significant bit first.
    std::vector<uint8_t> received() const {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 8 <= sampled_.size(); i += 8) {
            uint8_t b = 0;
            for (size_t j = 0; j < 8; ++j) b = static_cast<uint8_t>((b << 1) | sampled_[i + j]);
            bytes.push_back(b);
        }
        return bytes;
    }
    size_t bitsSampled() const { return sampled_.size(); }

    std::vector<NetLog::Edge> csEdges, sclkEdges;
    std::vector<Cycles> picoChanges;
    int edgesWhileDeselected = 0;

private:
    void launch(Cycles t) {
        const size_t byte = out_ / 8, bit = 7 - out_ % 8;
        const bool high = byte < reply_.size() && ((reply_[byte] >> bit) & 1u);
        spi_.poci().driveExternal(t, high ? Level::High : Level::Low);
        ++out_;
    }

    vboard::Spi& spi_;
    bool cpol_, cpha_;
    std::vector<uint8_t> reply_;
    size_t out_ = 0;
    bool selected_ = false;
    std::vector<int> sampled_;
};

class SpiTest : public Peripherals {
protected:
    // Powers SPI1 and programs it as the board configuration does.
    void setUp(uint32_t scr, HW_SPI_FRAME_FORMAT format = HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1,
               HW_SPI_CHIP_SELECT cs = HW_SPI_CHIP_SELECT_0, bool enable = true) {
        HW_SPI_reset(SPI1);
        HW_SPI_enablePower(SPI1);
        const HW_SPI_ClockConfig clock{HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1};
        HW_SPI_setClockConfig(SPI1, &clock);
        const HW_SPI_Config config{HW_SPI_MODE_CONTROLLER,     format, HW_SPI_PARITY_NONE, HW_SPI_DATA_SIZE_8,
                                   HW_SPI_BIT_ORDER_MSB_FIRST, cs};
        HW_SPI_init(SPI1, &config);
        HW_SPI_setBitRateSerialClockDivider(SPI1, scr);
        HW_SPI_setFIFOThreshold(SPI1, HW_SPI_RX_FIFO_LEVEL_1_2_FULL, HW_SPI_TX_FIFO_LEVEL_1_2_EMPTY);
        if (enable) HW_SPI_enable(SPI1);
    }

    // Queues a byte as the firmware's byte transfer does: wait for room, select, queue.
    void send(uint8_t byte, HW_SPI_CHIP_SELECT cs = HW_SPI_CHIP_SELECT_0) {
        HW_SPI_waitWhileTXFIFOFull(SPI1);
        HW_SPI_setChipSelect(SPI1, cs);
        HW_SPI_transmitData8(SPI1, byte);
    }

    // Polls the busy flag until it falls; returns the time of the first poll that saw it clear.
    Cycles waitIdle() {
        HW_SPI_waitWhileBusy(SPI1);
        return board.now();
    }

    std::vector<uint8_t> receiveAll() {
        std::vector<uint8_t> bytes;
        while (!HW_SPI_isRXFIFOEmpty(SPI1)) bytes.push_back(HW_SPI_receiveData8(SPI1));
        return bytes;
    }
};

// ---------------------------------------------------------------- a frame in mode 1

struct RateCase {
    const char* name;
    HW_SPI_CLOCK clock;
    HW_SPI_CLOCK_DIVIDE_RATIO divide;
    uint32_t scr;
    uint32_t bitRate;
    Cycles halfBit; // CPU cycles between clock edges
};

class SpiRateTest : public SpiTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SpiRateTest, ThreeQueuedBytesGoOutInOneChipSelectOf24Clocks) {
    const RateCase rate = GetParam();
    setUp(rate.scr);
    const HW_SPI_ClockConfig clock{rate.clock, rate.divide};
    HW_SPI_setClockConfig(SPI1, &clock);
    Peer peer(spi, 0, false, true, {0xC3, 0x5A, 0x01});
    const std::vector<uint8_t> sent{0x47, 0xA5, 0x80};

    const Cycles t0 = board.now();
    for (uint8_t b : sent) send(b);
    EXPECT_TRUE(HW_SPI_isBusy(SPI1));
    const Cycles idleSeen = waitIdle();

    // One assertion of chip select 0, nothing clocked outside it.
    ASSERT_EQ(peer.csEdges.size(), 2u);
    EXPECT_EQ(peer.csEdges[0].level, Level::Low);
    EXPECT_EQ(peer.csEdges[1].level, Level::High);
    EXPECT_GE(peer.csEdges[0].t, t0);
    EXPECT_EQ(peer.edgesWhileDeselected, 0);

    // 24 clocks: 48 edges, rising first (idle low), evenly spaced at the configured rate.
    ASSERT_EQ(peer.sclkEdges.size(), 48u);
    const Cycles half = rate.halfBit;
    EXPECT_EQ(vboard::kCpuHz / (2 * half), rate.bitRate);
    for (size_t i = 0; i < peer.sclkEdges.size(); ++i) {
        EXPECT_EQ(peer.sclkEdges[i].t, peer.csEdges[0].t + (i + 1) * half) << "edge " << i;
        EXPECT_EQ(peer.sclkEdges[i].level, i % 2 == 0 ? Level::High : Level::Low) << "edge " << i;
    }
    EXPECT_EQ(spi.sclk().level(), Level::Low);
    // Data out changes only on rising edges (or at the selection), never on a capture edge.
    for (Cycles t : peer.picoChanges) {
        bool onFalling = false;
        for (size_t i = 1; i < peer.sclkEdges.size(); i += 2) onFalling = onFalling || peer.sclkEdges[i].t == t;
        EXPECT_FALSE(onFalling) << "data out changed at a capture edge, t=" << t;
    }

    // Chip select rises half a bit after the last edge; the busy flag falls with it.
    EXPECT_EQ(peer.csEdges[1].t, peer.sclkEdges.back().t + half);
    EXPECT_GE(idleSeen, peer.csEdges[1].t);
    EXPECT_LT(idleSeen, peer.csEdges[1].t + vboard::kRegisterAccessCycles);

    // Both directions, MSB first; the received bytes wait until they are read, in order.
    EXPECT_EQ(peer.received(), sent);
    EXPECT_EQ(spi.rxQueued(), 3);
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0xC3, 0x5A, 0x01}));
    EXPECT_TRUE(HW_SPI_isRXFIFOEmpty(SPI1));
}

INSTANTIATE_TEST_SUITE_P(
    BitRates, SpiRateTest,
    ::testing::Values(RateCase{"Bus32MHzScr7", HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1, 7, 2'000'000, 8},
                      RateCase{"Bus32MHzScr15", HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1, 15, 1'000'000, 16},
                      RateCase{"Bus32MHzScr159", HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1, 159, 100'000, 160},
                      RateCase{"Bus32MHzDiv4Scr1", HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_4, 1, 2'000'000, 8},
                      RateCase{"Mf4MHzScr0", HW_SPI_CLOCK_MFCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1, 0, 2'000'000, 8}),
    [](const ::testing::TestParamInfo<RateCase>& param) { return std::string(param.param.name); });

// From the 32.768 kHz clock half a bit is 976.5625 CPU cycles: each edge comes at the first
// cycle at or after its exact moment, so the spacing alternates and never drifts.
TEST_F(SpiTest, EdgesOfTheLowFrequencyClockFallOnTheFirstCycleAtOrAfterTheirMoment) {
    setUp(0);
    const HW_SPI_ClockConfig clock{HW_SPI_CLOCK_LFCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1};
    HW_SPI_setClockConfig(SPI1, &clock);
    Peer peer(spi, 0, false, true, {0xA5});
    send(0x3C);
    waitIdle();
    ASSERT_EQ(peer.csEdges.size(), 2u);
    ASSERT_EQ(peer.sclkEdges.size(), 16u);
    const Cycles start = peer.csEdges[0].t;
    const auto edge = [start](uint64_t e) { return start + (e * 15625 + 15) / 16; };
    for (size_t i = 0; i < peer.sclkEdges.size(); ++i) EXPECT_EQ(peer.sclkEdges[i].t, edge(i + 1)) << "edge " << i;
    EXPECT_EQ(peer.csEdges[1].t, edge(17));
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{0x3C}));
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0xA5}));
}

// ---------------------------------------------------------------- clock modes

struct ModeCase {
    const char* name;
    HW_SPI_FRAME_FORMAT format;
    bool cpol, cpha;
};

class SpiModeTest : public SpiTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpiModeTest, BothEndsAgreeInEveryClockMode) {
    const ModeCase mode = GetParam();
    setUp(7, mode.format);
    EXPECT_EQ(spi.sclk().level(), mode.cpol ? Level::High : Level::Low);
    Peer peer(spi, 0, mode.cpol, mode.cpha, {0x96, 0x0F});
    send(0x3C);
    send(0xE1);
    waitIdle();
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{0x3C, 0xE1}));
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0x96, 0x0F}));
    EXPECT_EQ(peer.sclkEdges.size(), 32u);
    EXPECT_EQ(spi.sclk().level(), mode.cpol ? Level::High : Level::Low);
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiModeTest,
                         ::testing::Values(ModeCase{"Mode0", HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA0, false, false},
                                           ModeCase{"Mode1", HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, false, true},
                                           ModeCase{"Mode2", HW_SPI_FRAME_FORMAT_MOTO4_POL1_PHA0, true, false},
                                           ModeCase{"Mode3", HW_SPI_FRAME_FORMAT_MOTO4_POL1_PHA1, true, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- frame formats

TEST_F(SpiTest, FrameFormatSetsBitsOrderAndParity) {
    struct Case {
        const char* name;
        HW_SPI_DATA_SIZE size;
        HW_SPI_BIT_ORDER order;
        HW_SPI_PARITY parity;
        uint16_t sent;
        const char* wire; // bits on data out, in order
        Level in;         // data in, held for the whole frame
        uint16_t received;
        bool parityError;
    };
    const Case cases[] = {
        {"8 bits MSB first", HW_SPI_DATA_SIZE_8, HW_SPI_BIT_ORDER_MSB_FIRST, HW_SPI_PARITY_NONE, 0x0F, "00001111",
         Level::High, 0xFF, false},
        {"8 bits LSB first", HW_SPI_DATA_SIZE_8, HW_SPI_BIT_ORDER_LSB_FIRST, HW_SPI_PARITY_NONE, 0x0F, "11110000",
         Level::High, 0xFF, false},
        {"even parity, three ones", HW_SPI_DATA_SIZE_8, HW_SPI_BIT_ORDER_MSB_FIRST, HW_SPI_PARITY_EVEN, 0x07,
         "000001111", Level::High, 0xFF, true}, // nine ones received: odd
        {"odd parity, two ones", HW_SPI_DATA_SIZE_8, HW_SPI_BIT_ORDER_MSB_FIRST, HW_SPI_PARITY_ODD, 0x03, "000000111",
         Level::High, 0xFF, false},
        {"12 bits", HW_SPI_DATA_SIZE_12, HW_SPI_BIT_ORDER_MSB_FIRST, HW_SPI_PARITY_NONE, 0xABC, "101010111100",
         Level::Low, 0x000, false},
        {"4 bits, upper bits ignored", HW_SPI_DATA_SIZE_4, HW_SPI_BIT_ORDER_MSB_FIRST, HW_SPI_PARITY_NONE, 0xF5, "0101",
         Level::High, 0xF, false},
    };
    std::string wire;
    spi.sclk().listen([&](Cycles, Level l) {
        if (l == Level::Low) wire += spi.pico().level() == Level::High ? '1' : '0'; // mode 1 capture edge
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HW_SPI_reset(SPI1);
        HW_SPI_enablePower(SPI1);
        const HW_SPI_ClockConfig clock{HW_SPI_CLOCK_BUSCLK, HW_SPI_CLOCK_DIVIDE_RATIO_1};
        HW_SPI_setClockConfig(SPI1, &clock);
        const HW_SPI_Config config{
            HW_SPI_MODE_CONTROLLER, HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, c.parity, c.size, c.order,
            HW_SPI_CHIP_SELECT_0};
        HW_SPI_init(SPI1, &config);
        HW_SPI_setBitRateSerialClockDivider(SPI1, 7);
        HW_SPI_enable(SPI1);
        spi.poci().driveExternal(board.now(), c.in);
        wire.clear();
        platform::writeReg(regs::kSpi1Base + sr::kTxData, c.sent);
        waitIdle();
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(platform::readReg(regs::kSpi1Base + sr::kRxData), c.received);
        EXPECT_EQ((platform::readReg(regs::kSpi1Base + sr::kRis) & sr::kRisParityError) != 0, c.parityError);
    }
}

// The far end shifts most significant bit first: with the controller set to least significant
// bit first each byte arrives reversed, in both directions.
TEST_F(SpiTest, LeastSignificantBitFirstReversesEachByteInBothDirections) {
    setUp(7);
    const HW_SPI_Config config{HW_SPI_MODE_CONTROLLER, HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, HW_SPI_PARITY_NONE,
                               HW_SPI_DATA_SIZE_8,     HW_SPI_BIT_ORDER_LSB_FIRST,          HW_SPI_CHIP_SELECT_0};
    HW_SPI_init(SPI1, &config);
    HW_SPI_enable(SPI1);
    Peer peer(spi, 0, false, true, {0x96, 0x01});
    send(0x47);
    send(0x80);
    waitIdle();
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{0xE2, 0x01}));
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0x69, 0x80}));
}

// ---------------------------------------------------------------- queues

TEST_F(SpiTest, TransmitQueueIsFullAtFourBytes) {
    setUp(7, HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, HW_SPI_CHIP_SELECT_0, /*enable=*/false);
    Peer peer(spi, 0, false, true, {1, 2, 3, 4});
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(HW_SPI_isTXFIFOFull(SPI1)) << "before byte " << i;
        HW_SPI_transmitData8(SPI1, static_cast<uint8_t>(0x10 + i));
    }
    EXPECT_TRUE(HW_SPI_isTXFIFOFull(SPI1));
    EXPECT_TRUE(HW_SPI_isBusy(SPI1)); // queued counts as busy
    HW_SPI_transmitData8(SPI1, 0x99); // no room: dropped and flagged
    EXPECT_NE(platform::readReg(regs::kSpi1Base + sr::kRis) & sr::kRisTxOverflow, 0u);
    runFor(1000);
    EXPECT_TRUE(peer.sclkEdges.empty()); // a disabled controller sends nothing

    HW_SPI_enable(SPI1);
    EXPECT_FALSE(HW_SPI_isTXFIFOFull(SPI1)); // the first byte went to the shifter
    waitIdle();
    EXPECT_EQ(peer.csEdges.size(), 2u);
    EXPECT_EQ(peer.sclkEdges.size(), 64u);
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(SpiTest, ReceivedBytesWaitUntilReadAndAFullQueueKeepsTheOldest) {
    setUp(7);
    Peer peer(spi, 0, false, true, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
    for (uint8_t b : {1, 2, 3, 4, 5}) send(b);
    waitIdle();
    runFor(vboard::milliseconds(1));
    EXPECT_NE(platform::readReg(regs::kSpi1Base + sr::kRis) & sr::kRisRxOverflow, 0u);
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    // Reading an empty queue gives 0 and is flagged.
    EXPECT_EQ(HW_SPI_receiveData8(SPI1), 0u);
    EXPECT_NE(platform::readReg(regs::kSpi1Base + sr::kRis) & sr::kRisRxUnderflow, 0u);
}

// ---------------------------------------------------------------- chip selects

TEST_F(SpiTest, TheSelectedChipSelectLineFramesTheTransfer) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(spi.cs(i).level(), Level::Floating) << "unpowered, line " << i;
    setUp(7);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(spi.cs(i).level(), Level::High) << "idle, line " << i;
    std::vector<std::unique_ptr<NetLog>> logs;
    for (int i = 0; i < 4; ++i) {
        logs.push_back(std::make_unique<NetLog>());
        logs.back()->attach(spi.cs(i));
    }
    send(0x55, HW_SPI_CHIP_SELECT_2);
    send(0xAA, HW_SPI_CHIP_SELECT_2);
    waitIdle();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(logs[static_cast<size_t>(i)]->edges.size(), i == 2 ? 2u : 0u) << "line " << i;
    // Selecting a line changes no other control setting.
    EXPECT_EQ(platform::readReg(regs::kSpi1Base + sr::kCtl0),
              (uint32_t{HW_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1} | uint32_t{HW_SPI_DATA_SIZE_8} |
               uint32_t{HW_SPI_CHIP_SELECT_2}) &
                  sr::kCtl0Mask);
}

TEST_F(SpiTest, BusyWaitEndsAtTheSameMomentWhetherOrNotTheBoardSkipsPolls) {
    // The busy flag falls at the end of the transfer; room in the transmit queue and a received
    // frame come at the end of a frame, long before it.
    struct Case {
        const char* name;
        int bytes;
        void (*wait)(SPI_Regs);
    };
    const Case cases[] = {
        {"busy, three bytes", 3, HW_SPI_waitWhileBusy},
        {"transmit queue full, five bytes", 5, HW_SPI_waitWhileTXFIFOFull},
        {"receive queue empty, three bytes", 3, HW_SPI_waitWhileRXFIFOEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cycles ends[2] = {};
        for (int skipping = 0; skipping < 2; ++skipping) {
            board.setPollSkipping(skipping != 0);
            const uint64_t skipped = board.skippedPolls();
            setUp(159);
            const Cycles t0 = board.now();
            for (int i = 0; i < c.bytes; ++i) HW_SPI_transmitData8(SPI1, static_cast<uint8_t>(i + 1));
            c.wait(SPI1);
            ends[skipping] = board.now() - t0;
            EXPECT_EQ(board.skippedPolls() > skipped, skipping != 0);
            HW_SPI_waitWhileBusy(SPI1);
            receiveAll();
        }
        EXPECT_EQ(ends[0], ends[1]);
    }
}

TEST_F(SpiTest, ABytePastTheEndOfATransferStartsANewAssertion) {
    setUp(159); // 100 kHz: half a bit is 160 cycles
    Peer peer(spi, 0, false, true, {});
    send(0x01);
    waitIdle();
    send(0x02); // right after the busy flag fell
    waitIdle();
    ASSERT_EQ(peer.csEdges.size(), 4u);
    EXPECT_GE(peer.csEdges[2].t - peer.csEdges[1].t, 160u); // high for at least half a bit
    EXPECT_EQ(peer.sclkEdges.size(), 32u);
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{0x01, 0x02}));
}

// ---------------------------------------------------------------- without a chip select, and out of controller mode

TEST_F(SpiTest, ThreeWireFramesClockWithEveryChipSelectLineFloating) {
    setUp(7, HW_SPI_FRAME_FORMAT_MOTO3_POL0_PHA1);
    std::vector<std::unique_ptr<NetLog>> logs;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spi.cs(i).level(), Level::Floating) << "idle, line " << i;
        logs.push_back(std::make_unique<NetLog>());
        logs.back()->attach(spi.cs(i));
    }
    NetLog clock;
    clock.attach(spi.sclk());
    spi.poci().driveExternal(board.now(), Level::High);
    send(0x5A);
    waitIdle();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(logs[static_cast<size_t>(i)]->edges.empty()) << "line " << i;
    EXPECT_EQ(clock.edges.size(), 16u);
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0xFF}));
}

TEST_F(SpiTest, LeavingControllerModeStopsTheTransferAtOnceAndTheQueuedByteWaits) {
    setUp(159); // 100 kHz: a bit is 320 cycles
    NetLog clock, select;
    clock.attach(spi.sclk());
    select.attach(spi.cs(0));
    spi.poci().driveExternal(board.now(), Level::High);
    send(0x01);
    send(0x02);
    runFor(3 * 320); // in the first byte's third bit
    const uint32_t ctl1 = platform::readReg(regs::kSpi1Base + sr::kCtl1);
    platform::writeReg(regs::kSpi1Base + sr::kCtl1, ctl1 & ~sr::kController);
    EXPECT_EQ(spi.sclk().level(), Level::Floating);
    EXPECT_EQ(spi.pico().level(), Level::Floating);
    EXPECT_EQ(spi.cs(0).level(), Level::Floating);
    const size_t clockEdges = clock.edges.size();
    runFor(vboard::milliseconds(1));
    EXPECT_EQ(clock.edges.size(), clockEdges) << "no clock out of controller mode";
    EXPECT_EQ(spi.rxQueued(), 0) << "the cut byte is not received";
    EXPECT_EQ(spi.txQueued(), 1);

    // Back in controller mode the queued byte goes in a transfer of its own.
    platform::writeReg(regs::kSpi1Base + sr::kCtl1, ctl1);
    waitIdle();
    EXPECT_EQ(spi.rxQueued(), 1);
    EXPECT_EQ(clock.edges.size() - clockEdges, 17u); // the floating clock driven low again, then 16 edges
    EXPECT_EQ(select.edges.back().level, Level::High);
    EXPECT_EQ(receiveAll(), (std::vector<uint8_t>{0xFF}));
}

// ---------------------------------------------------------------- busy-waits the board runs itself

// What a run of three bytes and its busy-wait looked like, times counted from its start.
struct WaitRecord {
    std::vector<Cycles> cs, sclk, pico, handlers;
    Cycles idleSeen = 0;
    uint64_t accesses = 0;
    std::vector<uint8_t> sent, replies;
    uint64_t skipped = 0; // not compared: the board's own business
    bool operator==(const WaitRecord& o) const {
        return cs == o.cs && sclk == o.sclk && pico == o.pico && handlers == o.handlers && idleSeen == o.idleSeen &&
               accesses == o.accesses && sent == o.sent && replies == o.replies;
    }
};

std::vector<Cycles>* gHandlerTimes = nullptr;
vboard::Board* gWaitBoard = nullptr;

// A handler that takes time and touches the SPI, as the firmware's tick handler touches its
// peripherals.
void recordingHandler() {
    gHandlerTimes->push_back(gWaitBoard->now());
    (void)HW_SPI_isBusy(SPI1);
}

// Each run on a board of its own (a net keeps its listeners for as long as it lives).
struct SpiRig {
    SpiRig() {
        board.attach(regs::kSpi1Base, regs::kBlockSize, spi);
        korvan_platform_attach(board.busOps());
        gWaitBoard = &board;
        board.setHandler(kLine, recordingHandler);
        platform::writeReg(nvic::kISER, 1u << kLine);
    }
    ~SpiRig() { gWaitBoard = nullptr; }
    static constexpr int kLine = 9;
    vboard::Board board;
    vboard::Spi spi{board};
};

class SpiBusyWaitTest : public SpiTest {
protected:
    ~SpiBusyWaitTest() override { gHandlerTimes = nullptr; }

    // Three bytes at 100 kHz with a busy-wait on them; `interruptsAt` pend a line during the
    // wait (host actions).
    WaitRecord run(bool skipping, const std::vector<Cycles>& interruptsAt) {
        WaitRecord r;
        {
            SpiRig rig;
            gHandlerTimes = &r.handlers;
            rig.board.setPollSkipping(skipping);
            setUp(159);
            Peer peer(rig.spi, 0, false, true, {0x3C, 0x81, 0x7E});
            const Cycles t0 = rig.board.now();
            const uint64_t a0 = rig.board.accessCount();
            for (Cycles at : interruptsAt) rig.board.at(t0 + at, [&rig] { rig.board.pendIrq(SpiRig::kLine); });
            for (uint8_t b : {0x12, 0xE4, 0x5D}) send(b);
            HW_SPI_waitWhileBusy(SPI1);
            r.idleSeen = rig.board.now() - t0;
            r.accesses = rig.board.accessCount() - a0;
            r.skipped = rig.board.skippedPolls();
            r.replies = receiveAll();
            r.sent = peer.received();
            for (const auto& e : peer.csEdges) r.cs.push_back(e.t - t0);
            for (const auto& e : peer.sclkEdges) r.sclk.push_back(e.t - t0);
            for (Cycles t : peer.picoChanges) r.pico.push_back(t - t0);
            for (Cycles& t : r.handlers) t -= t0;
        }
        korvan_platform_attach(board.busOps());
        return r;
    }
};

TEST_F(SpiBusyWaitTest, InterruptsDuringTheWaitLeaveEveryEdgeAndTheEndWhereThePollingPutsThem) {
    // Interrupts between two clock edges, near and on edges, late in the last byte.
    const std::vector<Cycles> at{1'001, 2'079, 2'080, 4'321, 7'777};
    const WaitRecord polled = run(false, at);
    const WaitRecord jumped = run(true, at);
    EXPECT_EQ(polled.skipped, 0u);
    EXPECT_GT(jumped.skipped, 0u) << "the board ran the wait itself";
    ASSERT_EQ(polled.handlers.size(), at.size() - 1) << "two pend the line before it is taken";
    EXPECT_LT(polled.handlers.back(), polled.idleSeen);
    EXPECT_EQ(polled.sclk.size(), 48u);
    EXPECT_EQ(polled.replies, (std::vector<uint8_t>{0x3C, 0x81, 0x7E}));
    EXPECT_EQ(polled.sent, (std::vector<uint8_t>{0x12, 0xE4, 0x5D}));
    EXPECT_EQ(jumped.cs, polled.cs);
    EXPECT_EQ(jumped.sclk, polled.sclk);
    EXPECT_EQ(jumped.pico, polled.pico);
    EXPECT_EQ(jumped.handlers, polled.handlers);
    EXPECT_EQ(jumped.idleSeen, polled.idleSeen);
    EXPECT_EQ(jumped.accesses, polled.accesses);
    EXPECT_EQ(jumped, polled);
}

// A host condition that watches the wires is asked at every access point, the polls that the
// board makes itself included: it stops the wait at the same poll, in the middle of a byte.
TEST_F(SpiBusyWaitTest, AStopConditionOnTheClockStopsTheWaitAtTheSamePoll) {
    struct Stopped {};
    struct Stop {
        Cycles at = 0;
        uint64_t accesses = 0;
        size_t edges = 0;
        Cycles idleSeen = 0;
        bool operator==(const Stop&) const = default;
    };
    Stop stops[2];
    for (int skipping = 0; skipping < 2; ++skipping) {
        Stop& s = stops[skipping];
        {
            SpiRig rig;
            vboard::Board& b = rig.board;
            b.setPollSkipping(skipping != 0);
            setUp(159);
            Peer peer(rig.spi, 0, false, true, {});
            const Cycles t0 = b.now();
            const uint64_t a0 = b.accessCount();
            b.setStopPoint(
                vboard::kNever, [&] { return peer.sclkEdges.size() >= 13; },
                [&] {
                    s.at = b.now() - t0;
                    s.accesses = b.accessCount() - a0;
                    s.edges = peer.sclkEdges.size();
                    throw Stopped{};
                });
            for (uint8_t x : {0x01, 0x02}) send(x);
            EXPECT_THROW({ HW_SPI_waitWhileBusy(SPI1); }, Stopped);
            b.clearStopPoint();
            HW_SPI_waitWhileBusy(SPI1);
            s.idleSeen = b.now() - t0;
            EXPECT_EQ(b.skippedPolls() > 0, skipping != 0);
        }
        korvan_platform_attach(board.busOps());
    }
    EXPECT_EQ(stops[0].edges, 13u);
    EXPECT_LT(stops[0].at, stops[0].idleSeen);
    EXPECT_EQ(stops[1], stops[0]);
}

} // namespace
} // namespace periphtest
