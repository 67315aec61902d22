#pragma once
// The simulated machine's power and device-change broadcasts. The hub sends
// each event to every subscriber alive at that moment; a subscriber is the
// platform's event source (platform/Systemevents.h) for a program in this
// process, or a listening `talvsim` connection (sim/Eventserver.h).
//
// A power subscriber acknowledges each Suspend once its pre-sleep work is done
// (PowerEvents::SuspendReady; over talvsim a frame on its listening
// connection). The hub counts them, and SleepWhenReady waits for them.
//
// Device events follow the machine's HID bus: a device that leaves or comes
// back (unplugged by a test, by `talvsim event`, or re-enumerating as a boot
// loader) raises the events Windows raises for a USB HID device: on arrival
// its USB device, then its HID interface; on removal the interface first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Eventqueue.h"
#include "platform/Simevents.h"
#include "platform/Systemevents.h"

namespace sim {

class HidBus;

// The machine's log: what it says about the programs it serves (talvsim
// prints it; by default it goes to stderr).
using MachineLog = std::function<void(const std::string& line)>;

// How long the machine waits, by default, for the programs' pre-sleep work
// before it sleeps anyway: logind's longest sleep delay.
constexpr uint32_t kSuspendWaitMs = 5000;

// What a hub shares with its subscribers, which may outlive it.
struct SuspendLedger;

// One subscriber's queue of events. A power subscriber answers each Suspend
// it heard with one acknowledgement, in order.
class EventStream {
public:
    EventStream(uint8_t kinds, std::shared_ptr<SuspendLedger> ledger);
    uint8_t Kinds() const { return kinds_; }
    int Fd() const { return queue_.Fd(); }
    void Push(platform::simproto::SimEvent event);
    std::vector<platform::simproto::SimEvent> Take() { return queue_.Take(); }

    // The subscriber's pre-sleep work for the oldest Suspend it heard and
    // had not acknowledged is done: counted on the hub. An acknowledgement
    // with no such Suspend is logged and dropped (false).
    bool Acknowledge();
    // Suspends this subscriber heard / acknowledged so far.
    uint64_t Heard() const;
    uint64_t Acknowledged() const;

    // Who the subscriber is, for the machine's log ("process 1234").
    void SetName(std::string name);
    std::string Name() const;
    // The subscriber went away (its source dropped, its connection ended):
    // nobody waits for its acknowledgements.
    void Close();
    bool Closed() const;

private:
    const uint8_t kinds_;
    const std::shared_ptr<SuspendLedger> ledger_;
    platform::EventQueue<platform::simproto::SimEvent> queue_;
    mutable std::mutex lock_;
    uint64_t heard_ = 0;
    uint64_t acknowledged_ = 0;
    bool closed_ = false;
    std::string name_ = "a program in this process";
};

// How a sleep the machine waited for went: the power subscribers that heard
// the Suspend, and of them the names of those it stopped waiting for.
struct SleepOutcome {
    size_t subscribers = 0;
    size_t acknowledged = 0;
    std::vector<std::string> left;  // went away before acknowledging
    std::vector<std::string> late;  // did not acknowledge within the wait
};

class EventHub {
public:
    EventHub();

    // A new subscriber for `kinds` (platform::simproto::kListenPower,
    // kListenDevices); it hears what is raised while it lives.
    std::shared_ptr<EventStream> Listen(uint8_t kinds);
    // The platform's sources over this hub, for a program in this process.
    std::unique_ptr<platform::PowerEvents> PowerSource();
    std::unique_ptr<platform::DeviceEvents> DeviceSource();

    // The machine goes to sleep / comes back (automatic resume, then the
    // resume the user started). Sleep does not wait: a program in this
    // process answers on the caller's thread, later.
    void Sleep();
    void Resume();
    void Raise(const platform::simproto::SimEvent& event);
    // Sleep as logind's delay inhibitors have it: announces the Suspend, then
    // waits on the process clock until every power subscriber that heard it
    // acknowledged it or went away, at most SuspendWait() ms; the log names
    // each one it stopped waiting for. For programs served on other threads
    // (talvsim's `event sleep`).
    SleepOutcome SleepWhenReady();
    void SetSuspendWait(uint32_t ms);
    uint32_t SuspendWait() const;
    // How often a program said its pre-sleep work was done.
    uint64_t SuspendAcknowledged() const;
    // Where the machine's log lines go (empty: stderr). Safe at any time.
    void SetLog(MachineLog log);

private:
    // A subscriber an event reached, with the Suspends it had heard then.
    struct Reached {
        std::shared_ptr<EventStream> stream;
        uint64_t heard;
    };
    // Pushes `event` to the subscribers that want it, under the hub's lock.
    std::vector<Reached> Deliver(const platform::simproto::SimEvent& event);

    mutable std::mutex lock_;
    std::vector<std::weak_ptr<EventStream>> streams_;
    std::atomic<uint32_t> suspendWaitMs_{kSuspendWaitMs};
    std::shared_ptr<SuspendLedger> ledger_;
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
