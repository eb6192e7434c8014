// The cycle-delay loop: it advances virtual time by its loop's cycles, 2 + 4 per pass, and the
// time of interrupts taken while it waits adds to the delay.
#include "hal/hw_gpio.h"
#include "mcu_fixture.h"
#include "platform/platform.h"

namespace {

using vboard::Cycles;

// The handler is a plain function without access to the fixture, so the board and the time of
// entry are passed through these globals. The fixture sets them up for each test and clears the
// pointer at its end.
vboard::Board* gBoard = nullptr;
Cycles gHandlerAt = 0;
// The time is taken first, before the two reads, whose 4 cycles each give the handler a known
// length of 8.
void handler() {
    gHandlerAt = gBoard->now();
    HW_GPIO_readPins(GPIOA, 1u);
    HW_GPIO_readPins(GPIOA, 1u);
}

class DelayTest : public mcutest::McuTest {
protected:
    DelayTest() {
        gBoard = &board;
        gHandlerAt = 0;
        board.setHandler(TIMG0_INT_IRQn, handler);
    }
    ~DelayTest() override { gBoard = nullptr; }
    Cycles timeOf(uint32_t n) {
        const Cycles before = board.now();
        HW_Common_delayCycles(n);
        return board.now() - before;
    }
};

TEST_F(DelayTest, TakesTheCyclesOfItsLoop) {
    struct Case {
        uint32_t n;
        Cycles cycles; // 2 + 4 * floor((n - 2) / 4)
    };
    // For n = 9, floor(7 / 4) = 1 pass gives 2 + 4 = 6. The largest n checks that the count does
    // not wrap: 0x3FFFFFFF passes give 0xFFFFFFFC + 2.
    for (const Case& c :
         {Case{2, 2}, Case{3, 2}, Case{5, 2}, Case{6, 6}, Case{9, 6}, Case{16, 14}, Case{17, 14}, Case{18, 18},
          Case{32'000, 31'998}, Case{100'000, 99'998}, Case{8'704, 8'702}, Case{0xFFFFFFFFu, 0xFFFFFFFEu}}) {
        EXPECT_EQ(timeOf(c.n), c.cycles) << "n = " << c.n;
    }
}

TEST_F(DelayTest, AnInterruptDuringTheWaitAddsItsTime) {
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    const Cycles start = board.now();
    board.at(start + 1000, [&] { board.pendIrq(TIMG0_INT_IRQn); });
    HW_Common_delayCycles(32'000);
    // Entry 15 + two register reads of 4 + exit 10.
    EXPECT_EQ(board.now() - start, 31'998u + 15u + 8u + 10u);
    EXPECT_EQ(gHandlerAt, start + 1000 + 15) << "taken while waiting, not after";
}

TEST_F(DelayTest, AMaskedInterruptWaitsForTheEndOfTheMask) {
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    // The interrupt is enabled but masked, so pending it at cycle 100 leaves it waiting and the
    // delay keeps its plain length: 2 + 4 * 249 = 998.
    const uint32_t saved = platform::maskInterrupts();
    const Cycles start = board.now();
    board.at(start + 100, [&] { board.pendIrq(TIMG0_INT_IRQn); });
    HW_Common_delayCycles(1'000);
    EXPECT_EQ(board.now() - start, 998u);
    EXPECT_EQ(gHandlerAt, 0u);
    platform::restoreInterrupts(saved);
    // Taken as soon as the mask is lifted: the 998 cycles of the delay, then 15 for the entry.
    EXPECT_EQ(gHandlerAt, start + 998 + 15);
}

} // namespace
