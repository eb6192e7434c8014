// Math accelerator model: power enable and reset control only; every other register reads 0.
// Register layout: firmware/hal/regs/mathacl_regs.h; reference: docs/registers/mathacl.md.
#pragma once

#include "vboard/peripheral.h"
#include "vboard/registers.h"

#include <cstdint>

namespace vboard {

class MathAcl : public Peripheral {
public:
    // The block's registers (registers.h).
    static const RegisterSet& registers();
    bool answersAt(uint32_t offset) const override { return registers().find(offset) != nullptr; }

    uint32_t read(uint32_t offset, Cycles now) override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;

    bool powered() const { return powered_; }
    uint64_t resets() const { return resets_; }

private:
    bool powered_ = false;
    uint64_t resets_ = 0;
};

} // namespace vboard
