/*
 * Installs a simulated HID bus as the process-wide HID service for the rig's lifetime and clears
 * it in the destructor, with a scoped virtual clock for time. Add puts a device with a given model
 * on the bus and returns it, so tests can inject faults, unplug it or inspect its outputs. Echo
 * adds a device with the echo model.
 */
#pragma once
// A simulated HID bus installed as the process's HID service, on virtual time.
#include <memory>

#include "platform/Hid.h"
#include "sim/usb/Hidbus.h"
#include "support/Testsupport.h"

class HidRig {
public:
    HidRig() { platform::SetHid(&connection_); }
    ~HidRig() { platform::SetHid(nullptr); }
    // Copying is deleted because each copy's destructor would clear the process-wide service.
    HidRig(const HidRig&) = delete;
    HidRig& operator=(const HidRig&) = delete;

    // Reports default to 65 bytes and the path to an empty string. The device is shared between
    // the bus and the caller.
    std::shared_ptr<sim::HidDevice> Add(uint16_t vendor, uint16_t product, std::shared_ptr<sim::HidModel> model,
                                        std::string path = "", size_t reportSize = 65) {
        auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{vendor, product, std::move(path), reportSize},
                                                       std::move(model));
        bus_->Add(device);
        return device;
    }
    std::shared_ptr<sim::HidDevice> Echo(uint16_t vendor, uint16_t product, std::string path = "") {
        return Add(vendor, product, std::make_shared<sim::HidEchoModel>(), std::move(path));
    }
    sim::HidBus& Bus() { return *bus_; }
    platform::VirtualClock& Clock() { return *clock_; }

private:
    // Declared first, so the virtual clock exists before the bus and connection are built and
    // outlives them.
    testsupport::ScopedVirtualClock clock_;
    std::shared_ptr<sim::HidBus> bus_ = std::make_shared<sim::HidBus>();
    // Built from bus_, so it must stay declared after bus_.
    sim::HidConnection connection_{bus_};
};

// One transport fault injected on a request, for tables of fault cases.
struct HidFaultCase {
    const char* name;
    sim::HidFaultKind kind;
    sim::Direction direction;
    uint32_t delayMs;
};
