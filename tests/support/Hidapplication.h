#pragma once
// The model a simulated HID line shows as `Model`: the line's own model, or,
// where the profile gives the device a chip with a boot loader, the
// application model behind that loader (what the device runs once started).
#include "sim/isp/Usbloader.h"
#include "sim/usb/Hidbus.h"

namespace testsupport {

template <typename Model>
Model* HidApplication(sim::HidModel& model) {
    if (auto* own = dynamic_cast<Model*>(&model)) return own;
    auto* loader = dynamic_cast<sim::IspUsbLoader*>(&model);
    return loader != nullptr ? dynamic_cast<Model*>(loader->Application().get()) : nullptr;
}

}  // namespace testsupport
