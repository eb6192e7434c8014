// The register reference (docs/registers/) and the models' declarations of their registers are
// the same list: every row of a block's table is a declared register with the same offset, name,
// access and reset value, and every declared register has its row. An access to an offset the
// block does not declare is a bus fault on the board.
#include "mcu_fixture.h"

#include "hal/regs/addresses.h"
#include "hal/regs/gpio_regs.h"
#include "vboard/adc.h"
#include "vboard/gpio.h"
#include "vboard/iomux.h"
#include "vboard/mathacl.h"
#include "vboard/sysctl.h"
#include "vboard/timer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using vboard::Access;
using vboard::RegisterSet;

// offset (with " + <stride>n" for an array), name (with "*n*" for an array), access, reset
using Row = std::tuple<std::string, std::string, std::string, std::string>;

std::string offsetText(uint32_t offset, uint32_t count, uint32_t stride) {
    std::string text = std::to_string(offset);
    if (count > 1) text += " + " + std::to_string(stride) + "n";
    return text;
}

std::string accessText(Access a) {
    switch (a) {
    case Access::ReadWrite: return "RW";
    case Access::ReadOnly: return "R";
    case Access::ReadToClear: return "R, clears";
    case Access::WriteOnly: return "W (reads 0)";
    }
    return "?";
}

std::set<Row> declared(const RegisterSet& set) {
    std::set<Row> rows;
    for (const auto& r : set.all()) {
        std::string reset;
        if (r.reset != vboard::kNoReset) reset = std::to_string(r.reset);
        rows.emplace(offsetText(r.offset, r.count, r.stride), std::string(r.name) + (r.count > 1 ? "*n*" : ""),
                     accessText(r.access), reset);
    }
    return rows;
}

// The rows of a page's register table: | `0x000` | NAME | ACCESS | `0x0` or – or text | bits |,
// an array as | `0x100` + 4n | MEMCTL*n* | ..., or numbered from 1 as
// | `0x000 + 4 × (n − 1)` | PINCM*n* (n = 1..64) | ...
std::set<Row> documented(const std::string& page) {
    std::ifstream in(std::string(KORVAN_SOURCE_DIR) + "/docs/registers/" + page);
    EXPECT_TRUE(in) << page;
    static const std::regex row(R"(^\| `0x([0-9A-Fa-f]+)`( \+ (\d+)n)? \| (\w+(\*n\*)?) \| ([^|]+?) \| ([^|]+?) \|)");
    static const std::regex hex(R"(^`0x([0-9A-Fa-f]+)`$)");
    std::set<Row> rows;
    static const std::regex fromOne(
        R"(^\| `0x([0-9A-Fa-f]+) \+ (\d+) × \(n − 1\)` \| (\w+\*n\*) \(n = 1\.\.\d+\) \| ([^|]+?) \| ([^|]+?) \|)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, fromOne)) {
            std::smatch v;
            const std::string resetText = m[5];
            std::string reset;
            if (std::regex_match(resetText, v, hex)) reset = std::to_string(std::stoul(v[1], nullptr, 16));
            rows.emplace(offsetText(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)), 2,
                                    static_cast<uint32_t>(std::stoul(m[2]))),
                         m[3], m[4], reset);
            continue;
        }
        if (!std::regex_search(line, m, row)) continue;
        std::smatch v;
        const std::string resetText = m[7];
        std::string reset;
        if (std::regex_match(resetText, v, hex)) reset = std::to_string(std::stoul(v[1], nullptr, 16));
        const auto offset = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        const uint32_t stride = m[3].matched ? static_cast<uint32_t>(std::stoul(m[3])) : 0;
        rows.emplace(offsetText(offset, stride != 0 ? 2 : 1, stride), m[4], m[6], reset);
    }
    return rows;
}

struct Block {
    const char* page;
    const RegisterSet& registers;
};

TEST(RegisterDocs, EachPageListsExactlyTheModelsRegisters) {
    const Block blocks[] = {
        {"gpio.md", vboard::Gpio::registers()},       {"sysctl.md", vboard::Sysctl::registers()},
        {"mathacl.md", vboard::MathAcl::registers()}, {"adc.md", vboard::Adc::registers()},
        {"timer.md", vboard::Timer::registers()},     {"iomux.md", vboard::Iomux::registers()},
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.page);
        const auto docs = documented(b.page);
        const auto model = declared(b.registers);
        EXPECT_FALSE(docs.empty());
        for (const Row& r : docs) {
            EXPECT_TRUE(model.count(r)) << "documented, not declared: " << std::get<1>(r) << " at " << std::get<0>(r);
        }
        for (const Row& r : model) {
            EXPECT_TRUE(docs.count(r)) << "declared, not documented: " << std::get<1>(r) << " at " << std::get<0>(r);
        }
    }
}

// An offset inside a block that it does not declare, read or written, faults with the block and
// the offset named; a declared write-only register still reads 0.
using BusFaults = mcutest::McuTest;

TEST_F(BusFaults, UndeclaredOffsetsFaultNamingTheBlock) {
    struct Case {
        uint32_t address;
        const char* block;
    };
    const Case cases[] = {
        {regs::kGpioABase + 0x00C, "GPIO"},    {regs::kGpioBBase + 0x1000, "GPIO"},
        {regs::kSysctlBase + 0x014, "SYSCTL"}, {regs::kMathAclBase + 0x000, "MATHACL"},
        {regs::kAdc1Base + 0x1B0, "ADC"},    // one past the last result memory
        {regs::kTimA0Base + 0x058, "timer"}, // CC6: past the last compare unit
        {regs::kTimG0Base + 0x0F0, "timer"}, // past ICLR
        {regs::kIomuxBase + 0x100, "IOMUX"}, // past PINCM64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        for (bool write : {false, true}) {
            try {
                if (write) {
                    board.write32(c.address, 1);
                } else {
                    (void)board.read32(c.address);
                }
                ADD_FAILURE() << "no fault";
            } catch (const vboard::BusError& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find(c.block), std::string::npos) << what;
                EXPECT_NE(what.find(write ? "write" : "read"), std::string::npos) << what;
            }
        }
    }
    EXPECT_EQ(board.read32(regs::kGpioABase + regs::gpio::kDoutSet), 0u);
}

} // namespace
