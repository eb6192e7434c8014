// Power enable and reset of the GPIO ports and the math accelerator: an unpowered block reads 0
// and ignores writes, a reset returns it to its reset values.
#include "hal/hw_gpio.h"
#include "hal/hw_mathacl.h"
#include "hal/regs/gpio_regs.h"
#include "mcu_fixture.h"

namespace {

using vboard::Level;

// Takes each GPIO port through power-on, reset and power removal, and the math accelerator through
// reset and power-on. Set-up goes mostly through the HW_ calls, while results are read back from
// raw registers, the block models and the pads, so a register value and its effect outside the
// chip are checked together. The port tests run once for each port, with the parameter choosing
// registers and pads alike.
struct PortCase {
    const char* name;
    GPIO_Regs port;
    char letter;
};

class PortPower : public mcutest::McuTest, public ::testing::WithParamInterface<PortCase> {
protected:
    uint32_t reg(uint32_t offset) { return board.read32(GetParam().port.base + offset); }
    void setReg(uint32_t offset, uint32_t value) { board.write32(GetParam().port.base + offset, value); }
};

TEST_P(PortPower, AnUnpoweredPortReadsZeroAndIgnoresWrites) {
    const PortCase& c = GetParam();
    // slotOf counts one higher than the IOMUX_PINCM values, hence the subtraction. Input and pad
    // level are set up before the port has power, so the zero read further down comes from the
    // missing power and not from a low pin.
    HW_GPIO_initDigitalInput(static_cast<IOMUX_PINCM>(vboard::Iomux::slotOf(c.letter, 4) - 1));
    mcu.pad(c.letter, 4).driveExternal(board.now(), Level::High);

    EXPECT_EQ(reg(regs::gpio::kPwrEn), 0u) << "unpowered after power-on reset";
    HW_GPIO_setPins(c.port, 0xFFu);
    HW_GPIO_enableOutput(c.port, 0xFFu);
    setReg(regs::gpio::kDout, 0x1234u);
    EXPECT_EQ(reg(regs::gpio::kDout), 0u);
    EXPECT_EQ(reg(regs::gpio::kDoe), 0u);
    EXPECT_EQ(HW_GPIO_readPins(c.port, 0xFFFFFFFFu), 0u) << "input data reads 0 too";
    EXPECT_EQ(mcu.gpio(c.letter).doe(), 0u);

    HW_GPIO_enablePower(c.port);
    EXPECT_EQ(reg(regs::gpio::kPwrEn), regs::kPwrEnEnable);
    EXPECT_EQ(HW_GPIO_readPins(c.port, 0xFFFFFFFFu), 1u << 4);
    // Bits 0 and 7 alone must appear. Had the earlier write of 0x1234 been kept until power came,
    // the register would now read 0x12B5.
    HW_GPIO_setPins(c.port, 0x81u);
    EXPECT_EQ(reg(regs::gpio::kDout), 0x81u) << "writes take once powered";
}

TEST_P(PortPower, ResetReturnsEveryRegisterToItsResetValue) {
    const PortCase& c = GetParam();
    HW_GPIO_enablePower(c.port);
    HW_GPIO_initDigitalOutput(static_cast<IOMUX_PINCM>(vboard::Iomux::slotOf(c.letter, 30) - 1));
    // Data bits 31, 30, 1 and 0 are set but only outputs 30 and 0 are enabled, so the two
    // registers hold different values before the reset. Pad 30 is in both and therefore goes high.
    HW_GPIO_setPins(c.port, 0xC0000003u);
    HW_GPIO_enableOutput(c.port, 0x40000001u);
    ASSERT_EQ(mcu.pad(c.letter, 30).level(), Level::High);

    HW_GPIO_reset(c.port);
    EXPECT_EQ(reg(regs::gpio::kDout), 0u);
    EXPECT_EQ(reg(regs::gpio::kDoe), 0u);
    EXPECT_EQ(mcu.pad(c.letter, 30).level(), Level::Floating) << "the reset releases the pad";
    EXPECT_EQ(reg(regs::gpio::kPwrEn), regs::kPwrEnEnable) << "a reset leaves the power on";

    // The order of the start-up: reset, then power, then use.
    HW_GPIO_reset(c.port);
    HW_GPIO_enablePower(c.port);
    HW_GPIO_setPins(c.port, 1u << 30);
    HW_GPIO_enableOutput(c.port, 1u << 30);
    // The slot was set up once, before the resets. The pad can follow the port again only because
    // a port reset leaves the multiplexer's selection in place.
    EXPECT_EQ(mcu.pad(c.letter, 30).level(), Level::High);
}

TEST_P(PortPower, RemovingPowerLosesTheState) {
    const PortCase& c = GetParam();
    HW_GPIO_enablePower(c.port);
    HW_GPIO_initDigitalOutput(static_cast<IOMUX_PINCM>(vboard::Iomux::slotOf(c.letter, 0) - 1));
    HW_GPIO_setPins(c.port, 1u);
    HW_GPIO_enableOutput(c.port, 1u);
    setReg(regs::gpio::kPwrEn, 0);
    EXPECT_EQ(mcu.pad(c.letter, 0).level(), Level::Floating);
    HW_GPIO_enablePower(c.port);
    // Read after power has returned, because an unpowered port reads 0 in any case and would not
    // show whether the old values were lost.
    EXPECT_EQ(reg(regs::gpio::kDout), 0u);
    EXPECT_EQ(reg(regs::gpio::kDoe), 0u);
}

TEST_P(PortPower, OnePortsPowerAndResetLeaveTheOtherAlone) {
    const PortCase& c = GetParam();
    const GPIO_Regs other = c.letter == 'A' ? GPIOB : GPIOA;
    HW_GPIO_enablePower(other);
    HW_GPIO_setPins(other, 0x55u);
    HW_GPIO_enablePower(c.port);
    HW_GPIO_reset(c.port);
    // Reads by the other port's own base, since reg() reaches only the port under test.
    EXPECT_EQ(board.read32(other.base + regs::gpio::kDout), 0x55u);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortPower,
                         ::testing::Values(PortCase{"GPIOA", GPIOA, 'A'}, PortCase{"GPIOB", GPIOB, 'B'}),
                         [](const auto& p) { return std::string(p.param.name); });

using MathAclPower = mcutest::McuTest;

TEST_F(MathAclPower, PowerAndResetReachTheBlock) {
    EXPECT_FALSE(mcu.mathacl().powered());
    // A reset is accepted and counted while the block is off, and it does not switch the block on.
    HW_MathACL_reset(MATHACL);
    EXPECT_EQ(mcu.mathacl().resets(), 1u);
    EXPECT_FALSE(mcu.mathacl().powered());
    HW_MathACL_enablePower(MATHACL);
    EXPECT_TRUE(mcu.mathacl().powered());
    EXPECT_EQ(board.read32(MATHACL.base + regs::kPwrEnOffset), regs::kPwrEnEnable);
    // Even with power on, an offset without a register raises a bus error instead of reading 0.
    EXPECT_THROW(board.read32(MATHACL.base + 0x100), vboard::BusError) << "no register there";
}

} // namespace
