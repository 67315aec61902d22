#pragma once
// The board's USB LED controller on a page rig's machine: the model of its
// hid line, or, where the profile gives the controller its chip with a boot
// loader, the application model behind it.
#include "Pagerig.h"
#include "sim/isp/Usbloader.h"
#include "sim/usb/Boardledcontroller.h"

namespace pagetest {

inline sim::BoardLedController* UsbBoard(PageRig& rig, size_t index = 0) {
    if (auto* board = rig.HidModel<sim::BoardLedController>(index)) return board;
    auto* loader = rig.HidModel<sim::IspUsbLoader>(index);
    return loader != nullptr ? dynamic_cast<sim::BoardLedController*>(loader->Application().get()) : nullptr;
}

}  // namespace pagetest
