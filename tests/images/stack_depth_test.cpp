// The stack each ARM image reaches on the core, against the build's static proof beside its ELF:
// the proof is the worst case of every chain, so no run may go deeper. Each image runs its
// start-up, its loop, a bulk read and write, single-register commands and a ramp where it serves
// them, with its interrupts firing throughout.
#include "image_session.h"

#include <gtest/gtest.h>

#include <fstream>

namespace images {
namespace {

unsigned staticProof(const std::string& name) {
    std::ifstream in(std::string(KORVAN_IMAGE_DIR) + "/" + name + ".stack.txt");
    unsigned bytes = 0;
    in >> bytes;
    return bytes;
}

class EveryImageOnTheCore : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryImageOnTheCore, NeverGoesDeeperThanItsStaticStackProof) {
    Session s(GetParam());
    const unsigned proof = staticProof(s.name());
    ASSERT_GT(proof, 0u) << "no stack proof beside the ELF";
    s.runFor(vboard::milliseconds(30));
    if (s.object() != nullptr && s.mirrorBytes() != nullptr) {
        for (size_t flag : {obj::ReadCmd, obj::WriteCmd}) s.command(flag, vboard::milliseconds(300));
        s.set<uint16_t>(obj::ManReadAddr, 12);
        s.command(obj::ManReadCmd, vboard::milliseconds(300));
        s.set<uint16_t>(obj::ManWriteAddr, 12);
        s.set<uint16_t>(obj::ManWriteData, 0x4321);
        s.command(obj::ManWriteCmd, vboard::milliseconds(300));
    }
    if (s.cfg().family == catalogue::Family::HostDriven) {
        s.set<uint8_t>(obj::rampPWM1, 1);
        s.set<uint8_t>(obj::pwm1, 30);
        s.set<uint8_t>(obj::drvModeChanged, 1);
        s.set<uint8_t>(obj::IPROPIChanged, 1);
    }
    s.runFor(vboard::milliseconds(50));
    auto& elf = static_cast<vboard::ElfImage&>(s.image());
    const unsigned reached = elf.symbolAddress("__stack_top") - elf.core().lowestSp();
    EXPECT_GT(reached, 100u) << "the run went through the image's chains";
    EXPECT_LE(reached, proof) << "the run reached " << reached << " bytes of stack, the proof says " << proof;
    EXPECT_TRUE(elf.faultReport().empty()) << elf.faultReport();
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImageOnTheCore, ::testing::ValuesIn(allImages()),
                         [](const auto& test) { return test.param; });

} // namespace
} // namespace images
