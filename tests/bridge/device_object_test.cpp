// The device object's defaults, as the host finds them byte for byte after start-up.
#include "bridge_harness.h"
#include "bridge_test_names.h"

#include "bridge/device_control.h"

#include <gtest/gtest.h>

namespace bridge_test {
namespace {

using catalogue::DeviceDefaults;

void put16(std::vector<uint8_t>& b, std::size_t offset, uint16_t v) {
    b[offset] = static_cast<uint8_t>(v);
    b[offset + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, std::size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The host's view of the defaults of this image's column, by offset.
std::vector<uint8_t> expectedDefaults() {
    std::vector<uint8_t> b(sizeof(KORVAN_Q1_Device_Obj_t), 0);
    b[7] = 1;         // nSleep
    put16(b, 16, 10); // accRate1
    if constexpr (kImage.defaults == DeviceDefaults::FullSet) {
        put16(b, 18, 10); // accRate2..4
        put16(b, 20, 10);
        put16(b, 22, 10);
        put32(b, 28, 20000); // PWM1freq, PWM2freq, GD_PWM_freq
        put32(b, 32, 20000);
        put32(b, 36, 20000);
        b[53] = kImage.ipropiChangedDefault; // IPROPIChanged
    }
    return b;
}

using BRIDGE_SUITE(DeviceObject) = ::testing::Test;

TEST(BRIDGE_SUITE(DeviceObject), DefaultsAreTheImagesColumnAndNothingElse) {
    Firmware fw;
    // Whatever a previous run left is gone after reset; the defaults are written over zero RAM.
    const uint64_t accesses = fw.board().accessCount();
    gui_var_init();
    EXPECT_EQ(fw.board().accessCount(), accesses) << "the defaults only write memory";
    EXPECT_EQ(hostBytes(gBrushedObj), expectedDefaults());
}

} // namespace
} // namespace bridge_test
