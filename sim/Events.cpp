/*
 * Fans simulated system events out to subscribers and runs the suspend handshake. EventHub keeps
 * weak references to the EventStreams made by Listen and pushes each raised event to those whose
 * kinds want it; HubPowerSource and HubDeviceSource adapt a stream to the platform's event-source
 * interfaces. Streams count the Suspends they hear and the acknowledgements they give, and
 * SleepWhenReady delivers a Suspend, then polls those counts until each subscriber has answered,
 * left or run out of time. One SuspendLedger, shared by the hub and its streams, totals
 * acknowledgements and carries their messages. ConnectHidEvents and HotPlugHid tie a HID bus's
 * plugging to device events.
 */
#include "sim/Events.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "sim/usb/Hidbus.h"

namespace sim {

using platform::simproto::EventKind;
using platform::simproto::SimEvent;

// Shared by the hub and every stream it creates, so acknowledgements add up across subscribers and
// all complaints reach one log.
struct SuspendLedger {
    std::atomic<uint64_t> acknowledged{0};

    void Say(const std::string& line) {
        MachineLog sink;
        {
            std::lock_guard guard(lock);
            // The sink is copied under the lock and called outside it, so a slow sink, or one that
            // calls SetLog, does not hold or deadlock the ledger.
            sink = log;
        }
        if (sink)
            sink(line);
        else
            std::fprintf(stderr, "simulated machine: %s\n", line.c_str());
    }
    void SetLog(MachineLog to) {
        std::lock_guard guard(lock);
        log = std::move(to);
    }

private:
    std::mutex lock;
    MachineLog log;
};

namespace {

class HubPowerSource final : public platform::PowerEvents {
public:
    explicit HubPowerSource(std::shared_ptr<EventStream> stream) : stream_(std::move(stream)) {}
    // Closing marks the subscriber as gone, so SleepWhenReady stops waiting for it instead of
    // running to the limit.
    ~HubPowerSource() override { stream_->Close(); }
    HubPowerSource(const HubPowerSource&) = delete;
    HubPowerSource& operator=(const HubPowerSource&) = delete;
    int Fd() override { return stream_->Fd(); }
    std::vector<platform::PowerEvent> Take() override {
        std::vector<platform::PowerEvent> events;
        for (const SimEvent& e : stream_->Take())
            if (e.kind == EventKind::Power) events.push_back(e.power);
        return events;
    }
    // The result is dropped: an acknowledgement without a Suspend is logged by Acknowledge and
    // ignored.
    void SuspendReady() override { stream_->Acknowledge(); }

private:
    std::shared_ptr<EventStream> stream_;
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
    // Takes exactly "vvvv:pppp"; the xdigit check refuses the signs and spaces strtoul would
    // accept, so "1234:abcd" gives 0x1234 and 0xabcd while "+123:abcd" fails.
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

EventStream::EventStream(uint8_t kinds, std::shared_ptr<SuspendLedger> ledger)
    : kinds_(kinds), ledger_(std::move(ledger)) {}

void EventStream::Push(SimEvent event) {
    // Suspends are counted before queueing, so a subscriber that takes the event and acknowledges
    // at once already finds it heard.
    if (event.kind == EventKind::Power && event.power == platform::PowerEvent::Suspend) {
        std::lock_guard guard(lock_);
        ++heard_;
    }
    queue_.Push(std::move(event));
}

bool EventStream::Acknowledge() {
    std::string name;
    {
        std::lock_guard guard(lock_);
        // A stream never acknowledges more Suspends than it heard; a surplus answer is refused and
        // logged with the stream's name, outside the lock.
        if (acknowledged_ < heard_) {
            ++acknowledged_;
            ++ledger_->acknowledged;
            return true;
        }
        name = name_;
    }
    ledger_->Say(name + " acknowledged a suspend that was never announced to it; ignored");
    return false;
}

uint64_t EventStream::Heard() const {
    std::lock_guard guard(lock_);
    return heard_;
}

uint64_t EventStream::Acknowledged() const {
    std::lock_guard guard(lock_);
    return acknowledged_;
}

void EventStream::SetName(std::string name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
}

std::string EventStream::Name() const {
    std::lock_guard guard(lock_);
    return name_;
}

void EventStream::Close() {
    std::lock_guard guard(lock_);
    closed_ = true;
}

bool EventStream::Closed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

EventHub::EventHub() : ledger_(std::make_shared<SuspendLedger>()) {}

std::shared_ptr<EventStream> EventHub::Listen(uint8_t kinds) {
    auto stream = std::make_shared<EventStream>(kinds, ledger_);
    std::lock_guard guard(lock_);
    // The hub holds streams weakly, so dropping a stream unsubscribes it; expired entries are
    // pruned on each Listen.
    std::erase_if(streams_, [](const std::weak_ptr<EventStream>& s) { return s.expired(); });
    streams_.push_back(stream);
    return stream;
}

std::unique_ptr<platform::PowerEvents> EventHub::PowerSource() {
    return std::make_unique<HubPowerSource>(Listen(platform::simproto::kListenPower));
}

std::unique_ptr<platform::DeviceEvents> EventHub::DeviceSource() {
    return std::make_unique<HubDeviceSource>(Listen(platform::simproto::kListenDevices));
}

void EventHub::Sleep() { Raise(platform::simproto::PowerSimEvent(platform::PowerEvent::Suspend)); }

void EventHub::Resume() {
    // Resumes arrive as ResumeAutomatic, then ResumeSuspend, at every power subscriber.
    Raise(platform::simproto::PowerSimEvent(platform::PowerEvent::ResumeAutomatic));
    Raise(platform::simproto::PowerSimEvent(platform::PowerEvent::ResumeSuspend));
}

void EventHub::Raise(const SimEvent& event) { Deliver(event); }

std::vector<EventHub::Reached> EventHub::Deliver(const SimEvent& event) {
    std::vector<Reached> reached;
    // Delivery under the hub lock gives every stream the events in one order. Heard is read right
    // after the push, so it includes this event: a stream that heard 2 Suspends before now waits
    // for Acknowledged() >= 3.
    std::lock_guard guard(lock_);
    for (const auto& weak : streams_) {
        auto stream = weak.lock();
        if (!stream || !platform::simproto::Wants(stream->Kinds(), event)) continue;
        stream->Push(event);
        const uint64_t heard = stream->Heard();
        reached.push_back({std::move(stream), heard});
    }
    return reached;
}

SleepOutcome EventHub::SleepWhenReady() {
    // Each power subscriber that heard this Suspend, with the count of
    // Suspends it must have acknowledged. Held, so an answer given just
    // before the subscriber left still counts.
    std::vector<Reached> awaited = Deliver(platform::simproto::PowerSimEvent(platform::PowerEvent::Suspend));
    SleepOutcome outcome;
    outcome.subscribers = awaited.size();
    // Whether someone is still to answer; those who answered or left are done with.
    auto waiting = [&] {
        std::erase_if(awaited, [&](const Reached& a) {
            if (a.stream->Acknowledged() >= a.heard) {
                ++outcome.acknowledged;
                return true;
            }
            if (!a.stream->Closed()) return false;
            outcome.left.push_back(a.stream->Name());
            return true;
        });
        return !awaited.empty();
    };
    // Short slices on the process clock: virtual time runs out at once when
    // nobody answers, real time notices an answer soon.
    constexpr uint32_t kSliceMs = 5;
    const uint32_t limit = SuspendWait();
    const uint64_t start = platform::NowMs();
    // Answers are checked before time, so with a limit of 0 those already given still count; with
    // 100 ms the loop sleeps in 5 ms slices, the last one cut to what remains.
    while (waiting()) {
        const uint64_t spent = platform::NowMs() - start;
        if (spent >= limit) break;
        platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kSliceMs, limit - spent)));
    }
    for (const std::string& name : outcome.left) ledger_->Say(name + " went away before acknowledging the suspend");
    // Whoever is still awaited after the loop neither answered nor closed in time.
    for (const Reached& a : awaited) {
        outcome.late.push_back(a.stream->Name());
        ledger_->Say(outcome.late.back() + " did not acknowledge the suspend within " + std::to_string(limit) +
                     " ms; the machine sleeps without it");
    }
    return outcome;
}

void EventHub::SetSuspendWait(uint32_t ms) { suspendWaitMs_ = ms; }

uint32_t EventHub::SuspendWait() const { return suspendWaitMs_; }

uint64_t EventHub::SuspendAcknowledged() const { return ledger_->acknowledged.load(); }

void EventHub::SetLog(MachineLog log) { ledger_->SetLog(std::move(log)); }

std::string UsbDeviceName(uint16_t vendorId, uint16_t productId) {
    char name[40];
    // Each id takes four lowercase hex digits: 0x1234 and 0xabcd give "sim:usb#vid_1234&pid_abcd",
    // 25 characters, well within the buffer.
    std::snprintf(name, sizeof name, "sim:usb#vid_%04x&pid_%04x", vendorId, productId);
    return name;
}

void ConnectHidEvents(HidBus& bus, const std::shared_ptr<EventHub>& hub) {
    // The hub is held weakly so the bus's listener does not keep it alive; once the hub is gone,
    // presence changes raise nothing.
    std::weak_ptr<EventHub> weak = hub;
    bus.SetPresenceListener([weak](const platform::HidDeviceInfo& device, bool present) {
        auto events = weak.lock();
        if (!events) return;
        using platform::DeviceChange;
        using platform::DeviceClass;
        using platform::simproto::DeviceSimEvent;
        const std::string usb = UsbDeviceName(device.vendorId, device.productId);
        // The USB device arrives before its HID interface and leaves after it, nesting the two as
        // a device's own events would.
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
    // Matches by path or by "vvvv:pppp" ids; only the first matching device is plugged or
    // unplugged, and false means none matched.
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
