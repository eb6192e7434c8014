// The registers of one peripheral model, declared once: offset, name, access and reset value.
//
// The model's read and write decode the declared offsets (its behaviour: side effects, fields);
// an access to an offset the block does not declare is a bus fault, thrown as BusError like an
// access outside every block. docs/registers/ is checked against the same declarations
// (tests/mcu/register_docs_test.cpp), so the reference cannot drift from the models.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vboard {

enum class Access : uint8_t {
    ReadWrite,
    ReadOnly,    // writes are ignored
    ReadToClear, // read only; the read itself clears what it reports
    WriteOnly,   // reads 0
};

inline constexpr uint32_t kNoReset = 0xFFFFFFFFu; // a value computed on read, or none (write-only)

// One register, or an array of `count` registers `stride` bytes apart (MEMCTL0..11).
struct RegisterDecl {
    uint32_t offset;
    std::string_view name;
    Access access;
    uint32_t reset = kNoReset;
    uint32_t count = 1;
    uint32_t stride = 4;

    constexpr bool covers(uint32_t o) const {
        return o >= offset && o < offset + count * stride && (o - offset) % stride == 0;
    }
};

class RegisterSet {
public:
    constexpr RegisterSet(std::string_view block, std::span<const RegisterDecl> regs) : block_(block), regs_(regs) {}

    std::string_view block() const { return block_; }
    std::span<const RegisterDecl> all() const { return regs_; }
    constexpr const RegisterDecl* find(uint32_t offset) const {
        for (const RegisterDecl& r : regs_) {
            if (r.covers(offset)) return &r;
        }
        return nullptr;
    }
    // Throws BusError unless the block declares a register at `offset`.
    void require(uint32_t offset, bool write) const {
        if (find(offset) == nullptr) fault(offset, write);
    }

private:
    [[noreturn]] void fault(uint32_t offset, bool write) const;

    std::string_view block_;
    std::span<const RegisterDecl> regs_;
};

} // namespace vboard
