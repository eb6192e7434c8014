// Interrupt controller through the platform's functions: enable and disable, the access point at
// which a pending line is taken, the interrupt mask, and one priority level.
#include "hal/hw_gpio.h"
#include "hal/regs/gpio_regs.h"
#include "mcu_fixture.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

using vboard::Cycles;

std::vector<std::string> gTrace;
vboard::Board* gBoard = nullptr;
std::vector<Cycles> gEntryTimes;

void timerHandler() {
    gTrace.emplace_back("timer");
    gEntryTimes.push_back(gBoard->now());
}
void adcHandler() {
    gTrace.emplace_back("adc in");
    gBoard->pendIrq(TIMG0_INT_IRQn); // a handler is never interrupted: this waits for the return
    HW_GPIO_readPins(GPIOB, 1u);
    gTrace.emplace_back("adc out");
}

class NvicTest : public mcutest::McuTest {
protected:
    NvicTest() {
        gTrace.clear();
        gEntryTimes.clear();
        gBoard = &board;
        board.setHandler(TIMG0_INT_IRQn, timerHandler);
        board.setHandler(ADC1_INT_IRQn, adcHandler);
        HW_GPIO_enablePower(GPIOB);
    }
    ~NvicTest() override { gBoard = nullptr; }
    void someAccesses(int n) {
        for (int i = 0; i < n; ++i) HW_GPIO_readPins(GPIOB, 1u);
    }
};

TEST_F(NvicTest, ADisabledLinesHandlerNeverRuns) {
    board.pendIrq(TIMG0_INT_IRQn);
    someAccesses(20);
    board.advanceIdle(board.now() + vboard::milliseconds(1));
    someAccesses(5);
    EXPECT_TRUE(gTrace.empty());
    EXPECT_TRUE(board.irqPending(TIMG0_INT_IRQn)) << "it stays pending";
}

TEST_F(NvicTest, EnablingAPendingLineTakesItAtOnce) {
    board.pendIrq(TIMG0_INT_IRQn);
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    EXPECT_EQ(gTrace, std::vector<std::string>{"timer"}) << "taken at the enable's own access";
    EXPECT_FALSE(board.irqPending(TIMG0_INT_IRQn));
    someAccesses(3);
    EXPECT_EQ(gTrace.size(), 1u) << "once per pend";
}

TEST_F(NvicTest, AnEnabledLineRunsAtTheFirstAccessAfterItIsPended) {
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    const Cycles pendAt = board.now() + 10; // between two accesses of 4 cycles
    board.at(pendAt, [&] { board.pendIrq(TIMG0_INT_IRQn); });
    someAccesses(2);
    EXPECT_TRUE(gTrace.empty());
    someAccesses(1);
    ASSERT_EQ(gEntryTimes.size(), 1u);
    // The third access lands at +12, the first access point at or after the pend.
    EXPECT_EQ(gEntryTimes[0], pendAt + 2 + 15) << "access point, then exception entry";
}

TEST_F(NvicTest, EnableAndDisableRegistersShowTheEnabledLines) {
    platform::writeReg(nvic::kISER, 32); // what the start-up writes: line 5
    EXPECT_TRUE(board.irqEnabled(ADC1_INT_IRQn));
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    EXPECT_EQ(platform::readReg(nvic::kISER), (1u << 5) | (1u << 16));
    EXPECT_EQ(platform::readReg(nvic::kICER), (1u << 5) | (1u << 16));
    __NVIC_DisableIRQ(ADC1_INT_IRQn);
    EXPECT_EQ(platform::readReg(nvic::kISER), 1u << 16);
    platform::writeReg(nvic::kICER, 0xFFFFFFFFu);
    EXPECT_EQ(platform::readReg(nvic::kISER), 0u);
}

TEST_F(NvicTest, NoHandlerStartsAfterDisableReturns) {
    // A pend injected at each access point of the disable call: the handler may run before the
    // disabling write, never after the call has returned.
    for (uint64_t k = 0; k < 4; ++k) {
        gTrace.clear();
        __NVIC_EnableIRQ(TIMG0_INT_IRQn);
        const uint64_t start = board.accessCount();
        board.setAccessHook([&, start, k](uint64_t i) {
            if (i == start + 1 + k) board.pendIrq(TIMG0_INT_IRQn);
        });
        __NVIC_DisableIRQ(TIMG0_INT_IRQn);
        const size_t takenDuringDisable = gTrace.size();
        someAccesses(4);
        board.setAccessHook(nullptr);
        EXPECT_EQ(gTrace.size(), takenDuringDisable) << "pend at access point " << k;
        EXPECT_LE(takenDuringDisable, 1u);
        board.clearPendingIrq(TIMG0_INT_IRQn);
    }
}

TEST_F(NvicTest, ASystemResetDisablesEveryLineAndDropsEveryRequest) {
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    board.pendIrq(ADC1_INT_IRQn); // pending, its line off
    board.systemReset();
    EXPECT_EQ(platform::readReg(nvic::kISER), 0u);
    EXPECT_EQ(platform::readReg(nvic::kISPR), 0u);
    EXPECT_FALSE(board.irqPending(ADC1_INT_IRQn));
    // The line switched on after the reset finds no request from before it.
    __NVIC_EnableIRQ(ADC1_INT_IRQn);
    someAccesses(3);
    EXPECT_TRUE(gTrace.empty());
}

TEST_F(NvicTest, TheMaskDefersAndRestoringItTakesThePendingLine) {
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    {
        platform::CriticalSection outer;
        {
            platform::CriticalSection inner;
            board.pendIrq(TIMG0_INT_IRQn);
            someAccesses(5);
        }
        someAccesses(5);
        EXPECT_TRUE(gTrace.empty()) << "the inner section restores the mask it found: still masked";
    }
    EXPECT_EQ(gTrace, std::vector<std::string>{"timer"}) << "taken as the outer section ends";
    EXPECT_EQ(board.primask(), 0u);
}

TEST_F(NvicTest, AHandlerIsNeverInterrupted) {
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    __NVIC_EnableIRQ(ADC1_INT_IRQn);
    board.pendIrq(ADC1_INT_IRQn);
    someAccesses(1);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"adc in", "adc out", "timer"}));
}

TEST_F(NvicTest, LinesPendingUnderTheMaskAreTakenOneAfterTheOther) {
    const uint32_t saved = platform::maskInterrupts();
    __NVIC_EnableIRQ(TIMG0_INT_IRQn);
    __NVIC_EnableIRQ(ADC1_INT_IRQn);
    board.pendIrq(TIMG0_INT_IRQn);
    board.pendIrq(ADC1_INT_IRQn);
    someAccesses(3);
    EXPECT_TRUE(gTrace.empty());
    platform::restoreInterrupts(saved);
    // The ADC handler's pend of the timer line falls on a line already pending: one entry.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"adc in", "adc out", "timer"}));
}

} // namespace
