// Defaults of the device object in the host-driven images. Everything else keeps the zero of
// start-up.
#include "bridge/device_control.h"
#include "bridge/device_object.h"
#include "catalogue/image.h"

static_assert(kImage.has(catalogue::Feature::DeviceDefaults), "compiled only into the images with this feature");

namespace {
constexpr uint16_t kDefaultRampInterval = 10;
constexpr uint32_t kDefaultPwmHz = 20'000;
} // namespace

void gui_var_init() {
    using catalogue::DeviceDefaults;
    static_assert(kImage.defaults == DeviceDefaults::ShortSet || kImage.defaults == DeviceDefaults::FullSet);
    volatile KORVAN_Q1_Device_Obj_t& o = gBrushedObj;
    if constexpr (kImage.defaults == DeviceDefaults::ShortSet) {
        gui_flagClear(o.ManWriteCmd);
        gui_flagClear(o.WriteCmd);
        gui_flagClear(o.ManReadCmd);
        o.accRate1 = kDefaultRampInterval;
        gui_flagClear(o.ReadCmd);
        o.nSleep = 1;
    } else {
        gui_flagClear(o.ManWriteCmd);
        gui_flagClear(o.WriteCmd);
        gui_flagClear(o.ManReadCmd);
        gui_flagClear(o.ReadCmd);
        o.accRate1 = kDefaultRampInterval;
        o.accRate2 = kDefaultRampInterval;
        o.accRate3 = kDefaultRampInterval;
        o.accRate4 = kDefaultRampInterval;
        o.nSleep = 1;
        o.drvoff = 0;
        o.pwm1 = 0;
        o.pwm2 = 0;
        o.en_gd_in1 = 0;
        o.ph_gd_in2 = 0;
        o.PWM1freq = kDefaultPwmHz;
        o.PWM2freq = kDefaultPwmHz;
        o.GD_PWM_freq = kDefaultPwmHz;
        o.IPROPIChanged = kImage.ipropiChangedDefault != 0;
    }
}
