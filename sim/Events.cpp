#include "sim/Events.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/usb/Hidbus.h"

namespace sim {

using platform::simproto::EventKind;
using platform::simproto::SimEvent;

namespace {

class HubPowerSource final : public platform::PowerEvents {
public:
    HubPowerSource(std::shared_ptr<EventStream> stream, std::shared_ptr<std::atomic<uint64_t>> acknowledged)
        : stream_(std::move(stream)), acknowledged_(std::move(acknowledged)) {}
    int Fd() override { return stream_->Fd(); }
    std::vector<platform::PowerEvent> Take() override {
        std::vector<platform::PowerEvent> events;
        for (const SimEvent& e : stream_->Take())
            if (e.kind == EventKind::Power) events.push_back(e.power);
        return events;
    }
    void SuspendReady() override { ++*acknowledged_; }

private:
    std::shared_ptr<EventStream> stream_;
    std::shared_ptr<std::atomic<uint64_t>> acknowledged_;
};

class HubDeviceSource final : public platform::DeviceEvents {
public:
    explicit HubDeviceSource(std::shared_ptr<EventStream> stream) : stream_(std::move(stream)) {}
    int Fd() override { return stream_->Fd(); }
    std::vector<platform::DeviceEvent> Take() override {
        std::vector<platform::DeviceEvent> events;
        for (SimEvent& e : stream_->Take())
            if (e.kind == EventKind::Device) events.push_back(std::move(e.device));
        return events;
    }

private:
    std::shared_ptr<EventStream> stream_;
};

bool ParseIds(const std::string& id, uint16_t* vendorId, uint16_t* productId) {
    if (id.size() != 9 || id[4] != ':') return false;
    auto hex = [](const std::string& text, uint16_t* out) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text.c_str(), &end, 16);
        if (text.empty() || *end != '\0' || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) return false;
        *out = static_cast<uint16_t>(v);
        return true;
    };
    return hex(id.substr(0, 4), vendorId) && hex(id.substr(5), productId);
}

}  // namespace

std::shared_ptr<EventStream> EventHub::Listen(uint8_t kinds) {
    auto stream = std::make_shared<EventStream>(kinds);
    std::lock_guard guard(lock_);
    std::erase_if(streams_, [](const std::weak_ptr<EventStream>& s) { return s.expired(); });
    streams_.push_back(stream);
    return stream;
}

std::unique_ptr<platform::PowerEvents> EventHub::PowerSource() {
    return std::make_unique<HubPowerSource>(Listen(platform::simproto::kListenPower), acknowledged_);
}

std::unique_ptr<platform::DeviceEvents> EventHub::DeviceSource() {
    return std::make_unique<HubDeviceSource>(Listen(platform::simproto::kListenDevices));
}

void EventHub::Sleep() { Raise(platform::simproto::PowerSimEvent(platform::PowerEvent::Suspend)); }

void EventHub::Resume() {
    Raise(platform::simproto::PowerSimEvent(platform::PowerEvent::ResumeAutomatic));
    Raise(platform::simproto::PowerSimEvent(platform::PowerEvent::ResumeSuspend));
}

void EventHub::Raise(const SimEvent& event) {
    std::lock_guard guard(lock_);
    for (const auto& weak : streams_)
        if (auto stream = weak.lock(); stream && platform::simproto::Wants(stream->Kinds(), event)) stream->Push(event);
}

uint64_t EventHub::SuspendAcknowledged() const { return acknowledged_->load(); }

std::string UsbDeviceName(uint16_t vendorId, uint16_t productId) {
    char name[40];
    std::snprintf(name, sizeof name, "sim:usb#vid_%04x&pid_%04x", vendorId, productId);
    return name;
}

void ConnectHidEvents(HidBus& bus, const std::shared_ptr<EventHub>& hub) {
    std::weak_ptr<EventHub> weak = hub;
    bus.SetPresenceListener([weak](const platform::HidDeviceInfo& device, bool present) {
        auto events = weak.lock();
        if (!events) return;
        using platform::DeviceChange;
        using platform::DeviceClass;
        using platform::simproto::DeviceSimEvent;
        const std::string usb = UsbDeviceName(device.vendorId, device.productId);
        if (present) {
            events->Raise(DeviceSimEvent(DeviceChange::Arrival, DeviceClass::UsbDevice, usb));
            events->Raise(DeviceSimEvent(DeviceChange::Arrival, DeviceClass::Hid, device.path));
        } else {
            events->Raise(DeviceSimEvent(DeviceChange::RemoveComplete, DeviceClass::Hid, device.path));
            events->Raise(DeviceSimEvent(DeviceChange::RemoveComplete, DeviceClass::UsbDevice, usb));
        }
    });
}

bool HotPlugHid(HidBus& bus, const std::string& id, bool present) {
    uint16_t vendorId = 0, productId = 0;
    const bool byIds = ParseIds(id, &vendorId, &productId);
    for (const auto& device : bus.Devices()) {
        const bool match = device->Path() == id ||
                           (byIds && device->VendorId() == vendorId && device->ProductId() == productId);
        if (!match) continue;
        if (present)
            device->Replug();
        else
            device->Unplug();
        return true;
    }
    return false;
}

}  // namespace sim
