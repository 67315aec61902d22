#pragma once
// The simulated machine's power and device-change broadcasts. The hub sends
// each event to every subscriber alive at that moment; a subscriber is the
// platform's event source (platform/Systemevents.h) for a program in this
// process, or a listening `talvsim` connection (sim/Eventserver.h).
//
// Device events follow the machine's HID bus: a device that leaves or comes
// back (unplugged by a test, by `talvsim event`, or re-enumerating as a boot
// loader) raises the events Windows raises for a USB HID device: on arrival
// its USB device, then its HID interface; on removal the interface first.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Eventqueue.h"
#include "platform/Simevents.h"
#include "platform/Systemevents.h"

namespace sim {

class HidBus;

// One subscriber's queue of events.
class EventStream {
public:
    explicit EventStream(uint8_t kinds) : kinds_(kinds) {}
    uint8_t Kinds() const { return kinds_; }
    int Fd() const { return queue_.Fd(); }
    void Push(platform::simproto::SimEvent event) { queue_.Push(std::move(event)); }
    std::vector<platform::simproto::SimEvent> Take() { return queue_.Take(); }

private:
    const uint8_t kinds_;
    platform::EventQueue<platform::simproto::SimEvent> queue_;
};

class EventHub {
public:
    // A new subscriber for `kinds` (platform::simproto::kListenPower,
    // kListenDevices); it hears what is raised while it lives.
    std::shared_ptr<EventStream> Listen(uint8_t kinds);
    // The platform's sources over this hub, for a program in this process.
    std::unique_ptr<platform::PowerEvents> PowerSource();
    std::unique_ptr<platform::DeviceEvents> DeviceSource();

    // The machine goes to sleep / comes back (automatic resume, then the
    // resume the user started).
    void Sleep();
    void Resume();
    void Raise(const platform::simproto::SimEvent& event);
    // How often a program said its pre-sleep work was done.
    uint64_t SuspendAcknowledged() const;

private:
    mutable std::mutex lock_;
    std::vector<std::weak_ptr<EventStream>> streams_;
    // Shared with the sources, which may outlive the hub.
    std::shared_ptr<std::atomic<uint64_t>> acknowledged_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// The USB device name the events give a HID device with these ids.
std::string UsbDeviceName(uint16_t vendorId, uint16_t productId);

// Makes `bus` raise device events on `hub` when its devices come and go.
void ConnectHidEvents(HidBus& bus, const std::shared_ptr<EventHub>& hub);

// Unplugs (present false) or plugs back a HID device of `bus` named by its
// path or by "VVVV:PPPP" (hexadecimal ids, the first such device). False when
// no device has that name.
bool HotPlugHid(HidBus& bus, const std::string& id, bool present);

}  // namespace sim
