#include "hal/hw_timer.h"

#include "hal/hw_common.h"
#include "hal/regs/timer_regs.h"
#include "platform/platform.h"

namespace t = regs::timer;

namespace {

void writeTimer(GPTIMER_Regs timer, uint32_t offset, uint32_t value) {
    if (timer.valid()) platform::writeReg(timer.reg(offset), value);
}

void updateTimer(GPTIMER_Regs timer, uint32_t offset, uint32_t value, uint32_t mask) {
    if (timer.valid()) HW_Common_updateReg(timer.reg(offset), value, mask);
}

// A compare-unit register of `ccIndex`; units the timers do not have are not written.
bool hasUnit(HW_TIMER_CC_INDEX ccIndex) { return ccIndex < t::kUnits; }

// Counter mode, load and the actions that make each used output high while the counter is above
// its compare value.
void initPwm(GPTIMER_Regs timer, uint32_t period, HW_TIMER_PWM_MODE pwmMode, HW_TIMER startTimer, int units) {
    uint32_t mode = t::kCtrModeDown;
    uint32_t load = period - 1u;
    uint32_t actions = (t::kActHigh << t::kActLoadShift) | (t::kActLow << t::kActCmpDownShift);
    if (pwmMode == HW_TIMER_PWM_MODE_CENTER_ALIGN) {
        mode = t::kCtrModeUpDown;
        load = period / 2u;
        actions = (t::kActHigh << t::kActCmpUpShift) | (t::kActLow << t::kActCmpDownShift);
    } else if (pwmMode == HW_TIMER_PWM_MODE_EDGE_ALIGN_UP) {
        mode = t::kCtrModeUp;
        actions = (t::kActLow << t::kActZeroShift) | (t::kActHigh << t::kActCmpUpShift);
    }
    if (period == 0u) load = 0u;
    writeTimer(timer, t::kCtrCtl, mode); // counter disabled while it is set up
    writeTimer(timer, t::kLoad, load);
    for (int n = 0; n < units; ++n) writeTimer(timer, t::ccAct(n), actions);
    if (startTimer == HW_TIMER_START) writeTimer(timer, t::kCtrCtl, mode | t::kCtrEnable);
}

} // namespace

void HW_Timer_reset(GPTIMER_Regs timer) {
    if (timer.valid()) HW_Common_resetBlock(timer.base);
}

void HW_Timer_enablePower(GPTIMER_Regs timer) {
    if (timer.valid()) HW_Common_enableBlockPower(timer.base);
}

void HW_Timer_setClockConfig(GPTIMER_Regs timer, const HW_Timer_ClockConfig* config) {
    writeTimer(timer, t::kClkSel, static_cast<uint32_t>(config->clockSel) & t::kClkSelMask);
    writeTimer(timer, t::kClkDiv, static_cast<uint32_t>(config->divideRatio) & t::kClkDivMask);
    writeTimer(timer, t::kCps, config->prescale);
}

void HW_Timer_initPWMMode(GPTIMER_Regs timer, const HW_Timer_PWMConfig* config) {
    initPwm(timer, config->period, config->pwmMode, config->startTimer, 2);
}

void HW_TimerA_initPWMMode(GPTIMER_Regs timer, const HW_TimerA_PWMConfig* config) {
    initPwm(timer, config->period, config->pwmMode, config->startTimer, config->isTimerWithFourCC ? 4 : 2);
}

void HW_Timer_setCaptureCompareOutCtl(GPTIMER_Regs timer, HW_TIMER_CC_OCTL_INIT_VAL initVal,
                                      HW_TIMER_CC_OCTL_INV_OUT invert, HW_TIMER_CC_OCTL_SRC source,
                                      HW_TIMER_CC_INDEX ccIndex) {
    uint32_t value = (static_cast<uint32_t>(source) << t::kOctlSrcShift) & t::kOctlSrcMask;
    if (initVal == HW_TIMER_CC_OCTL_INIT_VAL_HIGH) value |= t::kOctlInitHigh;
    if (invert == HW_TIMER_CC_OCTL_INV_OUT_ENABLED) value |= t::kOctlInvert;
    if (hasUnit(ccIndex)) writeTimer(timer, t::ccOctl(ccIndex), value);
}

void HW_Timer_setCaptCompUpdateMethod(GPTIMER_Regs timer, HW_TIMER_CC_UPDATE_METHOD method, HW_TIMER_CC_INDEX ccIndex) {
    if (hasUnit(ccIndex)) writeTimer(timer, t::ccCtl(ccIndex), method & t::kCcUpdateMask);
}

void HW_Timer_setLoadValue(GPTIMER_Regs timer, uint32_t value) { writeTimer(timer, t::kLoad, value); }

void HW_Timer_enableClock(GPTIMER_Regs timer) { writeTimer(timer, t::kClkEn, t::kClkEnable); }

void HW_Timer_disableClock(GPTIMER_Regs timer) { writeTimer(timer, t::kClkEn, 0u); }

void HW_Timer_setCCPDirection(GPTIMER_Regs timer, uint32_t ccMask) { writeTimer(timer, t::kCcpd, ccMask); }

void HW_Timer_enableEvent(GPTIMER_Regs timer, HW_TIMER_EVENT_ROUTE route, uint32_t eventMask) {
    const int r = route == HW_TIMER_EVENT_ROUTE_2 ? 1 : 0;
    updateTimer(timer, t::evMask(r), eventMask, eventMask & t::kEventMask);
}

void HW_Timer_setPublisherChanID(GPTIMER_Regs timer, HW_TIMER_PUBLISHER_INDEX index, uint8_t channel) {
    const int r = index == HW_TIMER_PUBLISHER_INDEX_1 ? 1 : 0;
    writeTimer(timer, t::pub(r), channel & t::kPubChanMask);
}

void HW_Timer_enableInterrupt(GPTIMER_Regs timer, uint32_t interruptMask) {
    updateTimer(timer, t::kImask, interruptMask, interruptMask & t::kEventMask);
}
