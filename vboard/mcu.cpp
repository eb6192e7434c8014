#include "vboard/mcu.h"

#include "hal/regs/addresses.h"

namespace vboard {

Mcu::Mcu(Board& board) : board_(board) {
    board.attach(regs::kGpioABase, regs::kBlockSize, gpioA_);
    board.attach(regs::kGpioBBase, regs::kBlockSize, gpioB_);
    board.attach(regs::kIomuxBase, regs::kBlockSize, iomux_);
    board.attach(regs::kSysctlBase, regs::kBlockSize, sysctl_);
    board.attach(regs::kMathAclBase, regs::kBlockSize, mathacl_);

    iomux_.connectGpio(gpioA_);
    iomux_.connectGpio(gpioB_);
}

} // namespace vboard
