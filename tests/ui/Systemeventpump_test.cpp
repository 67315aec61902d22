// The pump between the system's broadcasts and the main window: what reaches
// the handlers, in which order, when the machine hears that it may sleep, and
// the sources that stay quiet.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Uitest.h"
#include "platform/Simevents.h"
#include "sim/Events.h"
#include "ui/main/Systemeventpump.h"

namespace {

using platform::DeviceChange;
using platform::DeviceClass;
using platform::PowerEvent;

// Wires the simulated hub's power and device sources into a real pump and records each event it
// hands over; each power line also records how many suspends the hub had acknowledged when the
// handler ran, which shows whether acknowledgement comes before or after handling.
struct Pumped {
    Pumped()
        : app(uitest::App()),
          power(hub.PowerSource()),
          devices(hub.DeviceSource()),
          pump(
              power.get(), devices.get(),
              [this](PowerEvent event) {
                  // What the machine had heard when the handler ran.
                  seen.push_back("power " + std::to_string(static_cast<int>(event)) + " acknowledged " +
                                 std::to_string(hub.SuspendAcknowledged()));
                  // Lets a test run extra work inside the power handler, such as raising another
                  // event and calling the pump again.
                  if (inner) inner();
              },
              [this](const platform::DeviceEvent& event) {
                  seen.push_back("device " + std::to_string(static_cast<int>(event.change)) + " " + event.name);
              }) {}
    // Notifiers need the application's event dispatcher.
    QApplication& app;
    // Members are built in declaration order, so the hub, both sources, `inner` and `seen` all
    // exist before `pump` takes the sources and the handlers that use them.
    sim::EventHub hub;
    std::unique_ptr<platform::PowerEvents> power;
    std::unique_ptr<platform::DeviceEvents> devices;
    std::function<void()> inner;
    std::vector<std::string> seen;
    TSystemEventPump pump;
};

TEST(SystemEventPump, TheMachineMaySleepOnlyAfterTheSuspendWasHandled) {
    Pumped p;
    EXPECT_TRUE(p.pump.ListensToPower());
    EXPECT_TRUE(p.pump.ListensToDevices());
    p.hub.Sleep();
    p.hub.Raise(platform::simproto::DeviceSimEvent(DeviceChange::Arrival, DeviceClass::Hid, "hid-1"));
    p.pump.Pump();
    // "acknowledged 0" means the suspend (event 4) was acknowledged only after its handler
    // returned; one Pump hands over both queued events, the power event first.
    EXPECT_EQ(p.seen, (std::vector<std::string>{"power 4 acknowledged 0", "device 32768 hid-1"}));
    EXPECT_EQ(p.hub.SuspendAcknowledged(), 1u);
    // Resume events are not acknowledged; nothing is handed over twice.
    p.hub.Resume();
    // The second Pump finds nothing left, so the resume events 18 and 7 appear once each and the
    // count stays at 1.
    p.pump.Pump();
    p.pump.Pump();
    EXPECT_EQ(p.seen, (std::vector<std::string>{"power 4 acknowledged 0", "device 32768 hid-1",
                                                "power 18 acknowledged 1", "power 7 acknowledged 1"}));
    EXPECT_EQ(p.hub.SuspendAcknowledged(), 1u);
}

TEST(SystemEventPump, AnEventArrivingInsideAHandlerIsHandedOverAfterIt) {
    Pumped p;
    bool raised = false;
    p.inner = [&] {
        if (raised) return;
        raised = true;
        // The `raised` flag makes the handler raise the device event only once.
        p.hub.Raise(platform::simproto::DeviceSimEvent(DeviceChange::RemoveComplete, DeviceClass::UsbDevice, "usb-1"));
        // A message box serving events calls the pump again: nothing runs inside.
        p.pump.Pump();
        p.seen.push_back("handler done");
    };
    p.hub.Sleep();
    p.pump.Pump();
    // The nested Pump handed nothing over, so the device event raised inside the handler follows
    // "handler done".
    EXPECT_EQ(p.seen, (std::vector<std::string>{"power 4 acknowledged 0", "handler done", "device 32772 usb-1"}));
}

TEST(SystemEventPump, TheEventLoopRunsThePumpWhenASourceHasEvents) {
    Pumped p;
    p.hub.Sleep();
    // Pump is never called here; only the event loop's notifiers can deliver the event, and the
    // loop is bounded to 20 turns.
    for (int i = 0; i < 20 && p.seen.empty(); ++i) QCoreApplication::processEvents();
    EXPECT_EQ(p.seen, (std::vector<std::string>{"power 4 acknowledged 0"}));
    EXPECT_EQ(p.hub.SuspendAcknowledged(), 1u);
}

TEST(SystemEventPump, QuietSourcesAreNotListenedTo) {
    uitest::App();
    auto power = platform::CreateQuietPowerEvents();
    auto devices = platform::CreateQuietDeviceEvents();
    int calls = 0;
    TSystemEventPump pump(power.get(), devices.get(), [&](PowerEvent) { ++calls; }, [&](const platform::DeviceEvent&) { ++calls; });
    EXPECT_FALSE(pump.ListensToPower());
    EXPECT_FALSE(pump.ListensToDevices());
    pump.Pump();
    // With null sources and null handlers, Pump does nothing and listens to neither source.
    TSystemEventPump none(nullptr, nullptr, nullptr, nullptr);
    none.Pump();
    EXPECT_FALSE(none.ListensToPower());
    EXPECT_EQ(calls, 0);
}

}  // namespace
