// The simulated machine's power and device-change broadcasts: the hub, HID
// hot-plug, the same events over talvsim's socket, and `talvsim event` end to
// end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Hid.h"
#include "platform/Simclient.h"
#include "platform/Simevents.h"
#include "platform/Simprotocol.h"
#include "platform/Systemevents.h"
#include "platform/Timescale.h"
#include "sim/Events.h"
#include "sim/Machine.h"
#include "sim/Server.h"
#include "sim/usb/Hidbus.h"
#include "support/Testsupport.h"

namespace {

using platform::DeviceChange;
using platform::DeviceClass;
using platform::DeviceEvent;
using platform::PowerEvent;
using Power = std::vector<PowerEvent>;
using Devices = std::vector<DeviceEvent>;

// Vendor id for every simulated HID device these tests add; Listed uses it, and the "1849:xxxx"
// ids given to HotPlugHid pair it with a product.
constexpr uint16_t kVendor = 0x1849;

// The machine's log lines, as talvsim would print them; safe from the
// server's threads.
class LogRecorder {
public:
    // The callback captures this, so the recorder must outlive whatever holds the sink; both
    // fixtures declare log before the machine and server so that it is destroyed after them. Each
    // line is appended under the lock, then any WaitFor is woken.
    sim::MachineLog Sink() {
        return [this](const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    // Returns a copy taken under the lock, so a test can compare or print it while server threads
    // go on appending.
    std::vector<std::string> Lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }
    bool Has(const std::string& part) {
        std::lock_guard guard(lock_);
        return Find(part);
    }
    // Bounded: a line the server writes on its own thread.
    bool WaitFor(const std::string& part) {
        // The predicate form of wait_for checks Find again after each notify and each spurious
        // wakeup, and returns false only if no line containing part turned up within ten seconds.
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return Find(part); });
    }

private:
    // The caller must hold lock_. This is a substring scan, so any line that contains part counts.
    bool Find(const std::string& part) const {
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Members are built in declaration order, so the virtual clock exists before the machine and bus
// exists before program is built from it. Both sources exist before any test body runs, so they
// hear everything a test raises.
class SimEvents : public testing::Test {
protected:
    testsupport::ScopedVirtualClock clock;
    LogRecorder log;
    sim::Machine machine{2};
    std::shared_ptr<sim::HidBus> bus = machine.Hid();
    std::unique_ptr<platform::PowerEvents> power = machine.Events()->PowerSource();
    std::unique_ptr<platform::DeviceEvents> devices = machine.Events()->DeviceSource();
    sim::HidConnection program{bus};

    // Tests compare log.Lines() against exact lists, so every hub message must reach this
    // recorder.
    void SetUp() override { machine.Events()->SetLog(log.Sink()); }

    // Adds a device with a silent model under kVendor; EXPECT rather than ASSERT lets the helper
    // still return it. Tests that pass no path read it back through Path().
    std::shared_ptr<sim::HidDevice> Add(uint16_t product, std::string path = "") {
        auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{kVendor, product, path, 65},
                                                       std::make_shared<sim::HidSilentModel>());
        EXPECT_TRUE(bus->Add(device));
        return device;
    }
    // Counts what a program enumerating kVendor with this one product would find now. Enumerating
    // also uses the bus, which is what makes it notice elapsed time in the boot loader test.
    size_t Listed(uint16_t product) { return platform::EnumerateHid(program, kVendor, {product}).size(); }
};

DeviceEvent Event(DeviceChange change, DeviceClass c, std::string name) { return {change, c, std::move(name)}; }

// One Sleep makes the power descriptor readable with a single Suspend, and Take drains it. One
// Resume gives two events in a fixed order. The device listener hears none of it.
TEST_F(SimEvents, SleepAndResumeReachOnlyPowerListenersAsWindowsOrdersThem) {
    EXPECT_FALSE(platform::WaitReadable(power->Fd(), 0));
    machine.Events()->Sleep();
    EXPECT_TRUE(platform::WaitReadable(power->Fd(), 0));
    EXPECT_EQ(power->Take(), Power{PowerEvent::Suspend});
    EXPECT_FALSE(platform::WaitReadable(power->Fd(), 0)) << "taken events leave the descriptor quiet";
    machine.Events()->Resume();
    EXPECT_EQ(power->Take(), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    EXPECT_TRUE(devices->Take().empty());
    EXPECT_FALSE(platform::WaitReadable(devices->Fd(), 0));
}

// The listener's SuspendReady for an announced suspend is what raises the hub's count.
TEST_F(SimEvents, SuspendReadyIsWhatTheMachineSees) {
    machine.Events()->Sleep();
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 0u);
    power->SuspendReady();
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 1u);
}

// Answers are matched to pending suspends for each listener. A stray answer is logged and dropped,
// two Sleeps allow two answers, and a third answer counts for nothing.
TEST_F(SimEvents, EachAcknowledgementAnswersOneAnnouncedSuspend) {
    sim::EventHub& hub = *machine.Events();
    power->SuspendReady();
    EXPECT_EQ(hub.SuspendAcknowledged(), 0u) << "nothing was announced";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "a program in this process acknowledged a suspend that was never announced to it; ignored"});
    // An early answer is not kept for the next suspend.
    hub.Sleep();
    // A second Sleep before any answer leaves two suspends pending for the one listener, so both
    // answers below count.
    hub.Sleep();
    power->SuspendReady();
    power->SuspendReady();
    EXPECT_EQ(hub.SuspendAcknowledged(), 2u);
    power->SuspendReady();
    EXPECT_EQ(hub.SuspendAcknowledged(), 2u);
    // The unmatched third answer adds the only new line, which is the same stray-answer message as
    // the first.
    EXPECT_EQ(log.Lines().size(), 2u);
    // A device listener hears no suspend, so it has none to answer.
    auto stream = hub.Listen(platform::simproto::kListenDevices);
    hub.Sleep();
    // The device stream was never sent a suspend, so Acknowledge is refused and the count stays at
    // 2.
    EXPECT_FALSE(stream->Acknowledge());
    EXPECT_EQ(hub.SuspendAcknowledged(), 2u);
}

// With a 1200 ms limit and one silent power listener, the virtual clock moves exactly 1200 ms. The
// listener is reported late under its in-process name, and no one is reported as gone. The
// fixture's device listener is not counted among subscribers.
TEST_F(SimEvents, SleepWhenReadyWaitsItsLimitForAProgramThatNeverAnswers) {
    sim::EventHub& hub = *machine.Events();
    hub.SetSuspendWait(1200);
    const uint64_t before = clock->NowMs();
    const sim::SleepOutcome outcome = hub.SleepWhenReady();
    EXPECT_EQ(clock->NowMs() - before, 1200u) << "the whole limit on the process clock, no more";
    EXPECT_EQ(outcome.subscribers, 1u) << "only power listeners are waited for";
    EXPECT_EQ(outcome.acknowledged, 0u);
    EXPECT_EQ(outcome.late, std::vector<std::string>{"a program in this process"});
    EXPECT_TRUE(outcome.left.empty());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"a program in this process did not acknowledge the suspend "
                                                    "within 1200 ms; the machine sleeps without it"});
    // It heard the suspend all the same, and its late answer still counts.
    EXPECT_EQ(power->Take(), Power{PowerEvent::Suspend});
    // The suspend stays pending after the deadline, so this late answer is still matched and
    // counted.
    power->SuspendReady();
    EXPECT_EQ(hub.SuspendAcknowledged(), 1u);
}

// An answer given before SleepWhenReady is used up by the earlier Sleep, so the listener is late
// for the new suspend and the whole 300 ms pass.
TEST_F(SimEvents, SleepWhenReadyDoesNotWaitForWhatIsAlreadyAnsweredOrGone) {
    sim::EventHub& hub = *machine.Events();
    // An answer to an earlier suspend does not answer this one.
    hub.Sleep();
    power->SuspendReady();
    hub.SetSuspendWait(300);
    uint64_t before = clock->NowMs();
    EXPECT_EQ(hub.SleepWhenReady().late.size(), 1u);
    EXPECT_EQ(clock->NowMs() - before, 300u);
    // Nobody listening for power: the machine sleeps at once.
    power.reset();
    before = clock->NowMs();
    const sim::SleepOutcome outcome = hub.SleepWhenReady();
    EXPECT_EQ(clock->NowMs(), before);
    EXPECT_EQ(outcome.subscribers, 0u);
    EXPECT_EQ(log.Lines().size(), 1u);
}

// There is no fixture and no virtual clock here; the 60000 ms limit only keeps the test from
// hanging if answers never arrive.
TEST(SimEventsWaitThreads, SleepWhenReadyEndsWithTheLastAnswer) {
    sim::Machine machine(1);
    sim::EventHub& hub = *machine.Events();
    hub.SetSuspendWait(60000);  // never reached: the programs answer
    LogRecorder log;
    hub.SetLog(log.Sink());
    // Two programs handle the suspend on their own threads.
    std::vector<std::thread> programs;
    for (int i = 0; i < 2; ++i) {
        // The init-capture runs on this thread as each lambda is built, so both sources are
        // subscribed before SleepWhenReady announces the suspend.
        programs.emplace_back([source = std::shared_ptr<platform::PowerEvents>(hub.PowerSource())] {
            for (;;) {
                // The 10 s readiness wait bounds a thread whose suspend never comes; it then
                // returns without answering, so join still ends.
                if (!platform::WaitReadable(source->Fd(), 10000)) return;
                for (PowerEvent e : source->Take())
                    if (e == PowerEvent::Suspend) {
                        source->SuspendReady();
                        return;
                    }
            }
        });
    }
    // Returns once both answers are in, well before the limit; joining afterwards is safe because
    // each thread returns right after it answers.
    const sim::SleepOutcome outcome = hub.SleepWhenReady();
    for (auto& t : programs) t.join();
    EXPECT_EQ(outcome.subscribers, 2u);
    EXPECT_EQ(outcome.acknowledged, 2u);
    EXPECT_TRUE(outcome.late.empty());
    EXPECT_EQ(hub.SuspendAcknowledged(), 2u);
    // When every listener answers in time, nothing is logged.
    EXPECT_TRUE(log.Lines().empty());
}

// The sources keep working after the machine is destroyed. The queued Suspend can still be taken,
// SuspendReady with no hub does nothing that can be seen, and both sources then stay empty.
TEST(SimEventSources, OutliveTheirMachine) {
    auto machine = std::make_unique<sim::Machine>(1);
    auto power = machine->Events()->PowerSource();
    auto devices = machine->Events()->DeviceSource();
    machine->Events()->Sleep();
    machine.reset();
    EXPECT_EQ(power->Take(), Power{PowerEvent::Suspend});
    power->SuspendReady();
    EXPECT_TRUE(power->Take().empty());
    EXPECT_TRUE(devices->Take().empty());
}

// A source created after Sleep hears only the resume pair. The fixture's source, there from the
// start, has Suspend plus those two, so 3 events. Dropping late before the next Sleep must not
// disturb delivery to the others.
TEST_F(SimEvents, ListenerHearsOnlyWhatIsRaisedWhileItLives) {
    machine.Events()->Sleep();
    auto late = machine.Events()->PowerSource();
    machine.Events()->Resume();
    EXPECT_EQ(late->Take(), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    EXPECT_EQ(power->Take().size(), 3u);
    late.reset();
    machine.Events()->Sleep();  // a gone listener is no harm
    EXPECT_EQ(power->Take(), Power{PowerEvent::Suspend});
}

// Removal by "vendor:product" id takes only that device off the bus. Removal reports Hid then
// UsbDevice, and arrival reports them the other way round. The Hid name is the device path and the
// USB name comes from UsbDeviceName. The replug finds the device by its path instead.
TEST_F(SimEvents, HotPlugTakesTheDeviceOffTheBusAndBackWithItsClasses) {
    auto other = Add(0x0002);
    auto device = Add(0x0001, "sim:ledctrl");
    const std::string usb = sim::UsbDeviceName(kVendor, 0x0001);

    ASSERT_TRUE(sim::HotPlugHid(*bus, "1849:0001", false));
    EXPECT_EQ(Listed(0x0001), 0u);
    EXPECT_EQ(Listed(0x0002), 1u);
    EXPECT_EQ(devices->Take(), (Devices{Event(DeviceChange::RemoveComplete, DeviceClass::Hid, "sim:ledctrl"),
                                        Event(DeviceChange::RemoveComplete, DeviceClass::UsbDevice, usb)}));
    EXPECT_TRUE(power->Take().empty());

    ASSERT_TRUE(sim::HotPlugHid(*bus, "sim:ledctrl", true));
    EXPECT_EQ(Listed(0x0001), 1u);
    EXPECT_EQ(devices->Take(), (Devices{Event(DeviceChange::Arrival, DeviceClass::UsbDevice, usb),
                                        Event(DeviceChange::Arrival, DeviceClass::Hid, "sim:ledctrl")}));
}

// HotPlugHid returns true only for a device it finds. Setting a present device present finds it
// but changes nothing, so no events are raised. An unknown product, a short product, a non-hex
// vendor, an empty id and an unknown path are all not found.
TEST_F(SimEvents, HotPlugOfWhatIsAlreadySoOrUnknownRaisesNothing) {
    Add(0x0001);
    struct Case {
        std::string id;
        bool present;
        bool found;
    };
    for (const Case& c : {Case{"1849:0001", true, true}, Case{"1849:0009", false, false}, Case{"1849:1", false, false},
                          Case{"zz49:0001", false, false}, Case{"", false, false}, Case{"sim:nothing", true, false}}) {
        EXPECT_EQ(sim::HotPlugHid(*bus, c.id, c.present), c.found) << c.id;
        EXPECT_TRUE(devices->Take().empty()) << c.id;
    }
    EXPECT_EQ(Listed(0x0001), 1u);
}

// Unplug(500, 0x00F0) raises the two removal events at once, and the device returns after 500 ms
// under product 0x00F0. The arrival events appear only after the clock moves and the bus is next
// used, here by Listed. The returned device has a new path.
TEST_F(SimEvents, BootLoaderComingBackUnderAnotherIdIsARemovalAndAnArrival) {
    auto device = Add(0x0001);
    const std::string before = device->Path();
    device->Unplug(500, 0x00F0);
    EXPECT_EQ(devices->Take().size(), 2u);
    clock->Advance(500);
    EXPECT_EQ(Listed(0x00F0), 1u);  // the bus notices the time on its next use
    const Devices arrived = devices->Take();
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0], Event(DeviceChange::Arrival, DeviceClass::UsbDevice, sim::UsbDeviceName(kVendor, 0x00F0)));
    EXPECT_EQ(arrived[1], Event(DeviceChange::Arrival, DeviceClass::Hid, device->Path()));
    EXPECT_NE(device->Path(), before);
}

// Each event kind encodes and decodes to an equal value. As the comments on the bad bodies show, a
// frame is built from a kind byte, a 32-bit code, a class byte and text. Decoding rejects an empty
// body, an unknown value in any field, and trailing bytes.
TEST(SimEventFrames, RoundTripAndRefuseWhatTheyDoNotKnow) {
    using namespace platform::simproto;
    for (const SimEvent& e : {PowerSimEvent(PowerEvent::Suspend), PowerSimEvent(PowerEvent::ResumeAutomatic),
                              DeviceSimEvent(DeviceChange::RemoveComplete, DeviceClass::UsbDevice, "u"),
                              DeviceSimEvent(DeviceChange::Arrival, DeviceClass::Hid, "sim:hid#1")}) {
        SimEvent back;
        ASSERT_TRUE(DecodeEvent(EncodeEvent(e), &back));
        EXPECT_EQ(back, e);
    }
    SimEvent out;
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        Writer().U8(1).U32(5).U8(0).Text("").Data(),            // no such power code
        Writer().U8(2).U32(0x8001).U8(1).Text("x").Data(),      // no such change
        Writer().U8(2).U32(0x8000).U8(3).Text("x").Data(),      // no such class
        Writer().U8(3).U32(4).U8(0).Text("").Data(),            // no such kind
        Writer().U8(1).U32(4).U8(0).Text("").U8(0).Data(),      // left over
    };
    for (const auto& body : bad) EXPECT_FALSE(DecodeEvent(body, &out));
}

// The same events over talvsim's socket, to clients in this process.
class SimEventsOverSocketThreads : public testing::Test {
protected:
    // The temporary directory holds the socket. The server is declared after the machine, so it
    // stops and is destroyed before the machine it serves.
    testsupport::TempDir dir;
    LogRecorder log;
    sim::Machine machine{2};
    sim::Server server{machine};
    std::string path = dir / "machine.sock";

    // The device goes on the bus before the bus is served, and the log sink is set before Listen
    // and Start. This matters because clients can connect as soon as the server starts.
    void SetUp() override {
        auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{kVendor, 0x0001, "", 65},
                                                       std::make_shared<sim::HidSilentModel>());
        ASSERT_TRUE(machine.Hid()->Add(device));
        server.ServeHid(machine.Hid());
        server.ServeEvents(machine.Events());
        machine.Events()->SetLog(log.Sink());
        // A listener here that does not answer a suspend costs little; tests
        // that wait for an answer give it all the time it needs.
        machine.Events()->SetSuspendWait(200);
        std::string error;
        ASSERT_TRUE(server.Listen(path, &error)) << error;
        server.Start();
    }

    // Opens a new connection for each request and sends EventRaise with the Raise code and the id
    // text. If the exchange itself fails, the status stays Failed and the EXPECT fails too. For
    // Sleep, the reply comes only after the machine's suspend wait ends.
    platform::simproto::Status Ask(platform::simproto::Raise what, const std::string& id = "") {
        platform::SimConnection connection(path);
        platform::simproto::Status status = platform::simproto::Status::Failed;
        std::vector<uint8_t> answer;
        EXPECT_TRUE(connection.Exchange(
            platform::simproto::Writer().U8(uint8_t(platform::simproto::Op::EventRaise)).U8(uint8_t(what)).Text(id),
            &status, &answer));
        return status;
    }

    template <typename Source>
    static auto TakeAtLeast(Source& source, size_t count) {
        decltype(source.Take()) all;
        while (all.size() < count && platform::WaitReadable(source.Fd(), 5000))
            for (auto& e : source.Take()) all.push_back(std::move(e));
        return all;
    }
};

// Sleep's reply waits out the 200 ms set in SetUp, because this listener never answers. Each
// client source gets only its own kind of event. A successful Remove leaves the served device not
// Present.
TEST_F(SimEventsOverSocketThreads, ListenersGetTheirKindsOfEvents) {
    auto power = platform::CreateSimClientPowerEvents(path);
    auto devices = platform::CreateSimClientDeviceEvents(path);
    ASSERT_GE(power->Fd(), 0);
    ASSERT_GE(devices->Fd(), 0);
    using platform::simproto::Raise;
    using platform::simproto::Status;
    EXPECT_EQ(Ask(Raise::Sleep), Status::Ok);
    EXPECT_EQ(Ask(Raise::Resume), Status::Ok);
    EXPECT_EQ(Ask(Raise::Remove, "1849:0001"), Status::Ok);
    // No device on the bus has this id, so the raise fails and no device events follow.
    EXPECT_EQ(Ask(Raise::Remove, "1849:0777"), Status::Failed);
    EXPECT_EQ(Ask(Raise::Sleep, "stray"), Status::BadRequest);
    EXPECT_EQ(TakeAtLeast(*power, 3),
              (Power{PowerEvent::Suspend, PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    const Devices removed = TakeAtLeast(*devices, 2);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].change, DeviceChange::RemoveComplete);
    EXPECT_EQ(removed[0].deviceClass, DeviceClass::Hid);
    EXPECT_EQ(removed[1].deviceClass, DeviceClass::UsbDevice);
    EXPECT_FALSE(machine.Hid()->Devices()[0]->Present());
}

// This process is the program at the other end of the socket.
const std::string kThisProcess = "process " + std::to_string(::getpid());

// Sleep is raised from another thread because Ask blocks until the machine's wait ends. This
// thread takes the Suspend and answers, which ends the wait; the 60000 ms limit means success can
// only come from the answer.
TEST_F(SimEventsOverSocketThreads, AcknowledgementEndsTheMachinesWaitAndIsCounted) {
    using platform::simproto::Raise;
    using platform::simproto::Status;
    machine.Events()->SetSuspendWait(60000);
    auto power = platform::CreateSimClientPowerEvents(path);
    ASSERT_GE(power->Fd(), 0);
    Status slept = Status::Failed;
    std::thread raiser([&] { slept = Ask(Raise::Sleep); });
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 0u);
    power->SuspendReady();
    raiser.join();  // the sleep is answered once the program answered
    EXPECT_EQ(slept, Status::Ok);
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 1u);
    // An empty log shows the answer arrived before the limit and was matched to the suspend.
    EXPECT_TRUE(log.Lines().empty()) << testing::PrintToString(log.Lines());
    // The stream goes on after an answer.
    EXPECT_EQ(Ask(Raise::Resume), Status::Ok);
    EXPECT_EQ(TakeAtLeast(*power, 2), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
}

// The client hears the suspend but never answers, so the log line names it by process id once the
// 200 ms pass.
TEST_F(SimEventsOverSocketThreads, NoAnswerCountsNothingAndTheMachineSleepsAfterItsWait) {
    auto power = platform::CreateSimClientPowerEvents(path);
    ASSERT_GE(power->Fd(), 0);
    EXPECT_EQ(Ask(platform::simproto::Raise::Sleep), platform::simproto::Status::Ok);
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 0u);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kThisProcess + " did not acknowledge the suspend within 200 ms; "
                                                                   "the machine sleeps without it"});
}

// The stray answer is handled on a server thread, so the test waits for its log line rather than
// reading Lines at once. The next Sleep then times out with the count still 0.
TEST_F(SimEventsOverSocketThreads, AnswerToNoSuspendIsLoggedAndNotKept) {
    auto power = platform::CreateSimClientPowerEvents(path);
    ASSERT_GE(power->Fd(), 0);
    power->SuspendReady();
    EXPECT_TRUE(log.WaitFor(kThisProcess + " acknowledged a suspend that was never announced to it; ignored"))
        << testing::PrintToString(log.Lines());
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 0u);
    // The stream still serves, and the stray answer does not answer the next suspend.
    EXPECT_EQ(Ask(platform::simproto::Raise::Sleep), platform::simproto::Status::Ok);
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    EXPECT_TRUE(log.Has(kThisProcess + " did not acknowledge the suspend"));
    EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 0u);
}

// Each case opens a raw listener and takes the stream descriptor. After hearing the suspend it
// leaves in one of three ways: it closes at once, sends another listen request, or sends
// SuspendReady with an extra byte. Each must count as leaving, not as an answer, so the wait ends
// early and "went away" is logged instead of "did not acknowledge".
TEST_F(SimEventsOverSocketThreads, ListenerThatLeavesMidSuspendDoesNotHoldTheMachine) {
    using platform::simproto::Op;
    using platform::simproto::Writer;
    struct Case {
        const char* name;
        std::vector<uint8_t> last;  // sent before the connection closes; empty: nothing
    };
    machine.Events()->SetSuspendWait(60000);  // waited out only if the departure went unnoticed
    for (const Case& c : {Case{"dies", {}}, Case{"sends something else", Writer().U8(uint8_t(Op::EventListen)).U8(1).Data()},
                          Case{"answers with more", Writer().U8(uint8_t(Op::SuspendReady)).U8(0).Data()}}) {
        SCOPED_TRACE(c.name);
        platform::SimConnection connection(path);
        ASSERT_TRUE(connection.Call(Writer().U8(uint8_t(Op::EventListen)).U8(platform::simproto::kListenPower), nullptr));
        int fd = connection.TakeDescriptor();
        ASSERT_GE(fd, 0);
        platform::simproto::Status slept = platform::simproto::Status::Failed;
        std::thread raiser([&] { slept = Ask(platform::simproto::Raise::Sleep); });
        // The listener hears the suspend, then leaves (which must end the wait in any case).
        std::vector<uint8_t> frame;
        // Reading the suspend frame first makes the departure happen during the suspend, not
        // before it is announced.
        EXPECT_TRUE(platform::WaitReadable(fd, 10000) &&
                    platform::simproto::ReceiveFrame(fd, &frame) == platform::simproto::Receive::Ok);
        if (!c.last.empty()) {
            EXPECT_TRUE(platform::simproto::SendFrame(fd, c.last));
        }
        ::close(fd);
        // Returns only once the server has noticed the close; otherwise the 60000 ms wait would
        // hold it.
        raiser.join();
        EXPECT_EQ(slept, platform::simproto::Status::Ok);
        EXPECT_EQ(machine.Events()->SuspendAcknowledged(), 0u);
        EXPECT_FALSE(log.Has("did not acknowledge")) << testing::PrintToString(log.Lines());
        EXPECT_TRUE(log.Has(kThisProcess + " went away before acknowledging the suspend"));
    }
}

// A sleep is waiting on a listener that has not answered. Stop hangs up on that listener, which
// counts as going away, so the wait ends. The raiser ignores its own result because its connection
// may be cut too.
TEST_F(SimEventsOverSocketThreads, ServerStopEndsASleepThatWaits) {
    machine.Events()->SetSuspendWait(60000);
    auto power = platform::CreateSimClientPowerEvents(path);
    ASSERT_GE(power->Fd(), 0);
    std::thread raiser([&] {
        // Hung up on before or after its answer: either is fine here.
        platform::SimConnection connection(path);
        platform::simproto::Status status = platform::simproto::Status::Failed;
        std::vector<uint8_t> answer;
        connection.Exchange(platform::simproto::Writer()
                                           .U8(uint8_t(platform::simproto::Op::EventRaise))
                                           .U8(uint8_t(platform::simproto::Raise::Sleep))
                                           .Text(""),
                                       &status, &answer);
    });
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    server.Stop();  // hangs up on the listener, which ends the wait
    raiser.join();
    EXPECT_FALSE(log.Has("did not acknowledge")) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Has(kThisProcess + " went away before acknowledging the suspend"));
}

// After Stop, the client descriptor turns readable at the end of the stream. Take returns nothing,
// and afterwards Fd() is -1.
TEST_F(SimEventsOverSocketThreads, ServerStopEndsTheStreamCleanly) {
    auto power = platform::CreateSimClientPowerEvents(path);
    ASSERT_GE(power->Fd(), 0);
    server.Stop();  // must not hang on the listening connection
    ASSERT_TRUE(platform::WaitReadable(power->Fd(), 5000));
    EXPECT_TRUE(power->Take().empty());
    EXPECT_EQ(power->Fd(), -1) << "a stream whose server left is quiet";
}

// With no socket at the path, client sources come up with descriptor -1 and empty Takes instead of
// failing.
TEST(SimEventsUnreachable, ClientSourcesAreQuiet) {
    testsupport::TempDir dir;
    auto power = platform::CreateSimClientPowerEvents(dir / "none.sock");
    auto devices = platform::CreateSimClientDeviceEvents(dir / "none.sock");
    EXPECT_EQ(power->Fd(), -1);
    EXPECT_EQ(devices->Fd(), -1);
    EXPECT_TRUE(power->Take().empty());
    EXPECT_TRUE(devices->Take().empty());
}

// The profile is the stock one plus two hid lines, one of them with a fixed path. The probe prints
// the power events, then the removal and arrival of 1849:0001 in the same order as the hub-level
// test, with a listing count after each.
TEST(TalvsimEvent, ReachesTheRunningProgram) {
    testsupport::ScopedStateDirs dirs;
    const std::string profile = dirs.State() + "/events.profile";
    ASSERT_TRUE(testsupport::WriteFile(
        profile, testsupport::ReadFile(std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile") +
                     "\nhid = 1849:0001 echo path=sim:ledctrl\nhid = 26ce:01a2 echo\n"));
    auto r = testsupport::RunProgram(
        {TALVSIM_PATH, "run", "--no-state", profile, "--", TALVSIM_PROBE_PATH, "events", TALVSIM_PATH, "1849:0001"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "power 4\npower 18\npower 7\n"
              "device 8004 hid sim:ledctrl\ndevice 8004 usb sim:usb#vid_1849&pid_0001\nlisted 1\n"
              "device 8000 usb sim:usb#vid_1849&pid_0001\ndevice 8000 hid sim:ledctrl\nlisted 2\n");
}

// Both runs print the same output, because the machine sleeps either way. Only the silent run at a
// hundredth scale logs the late line, and the ack run logs nothing about acknowledgement at all.
// Passing nullopt to ScopedEnv leaves the scale variable unset for the ack run.
TEST(TalvsimEvent, SleepWaitsForTheProgramsAnswerOnTheRunsTimeScale) {
    struct Case {
        const char* answer;
        std::optional<std::string> scale;
        bool late;
    };
    testsupport::ScopedStateDirs dirs;
    // Unanswered, the wait is 5 s of the run's time: 50 ms at a hundredth.
    for (const Case& c : {Case{"ack", std::nullopt, false}, Case{"silent", "0.01", true}}) {
        SCOPED_TRACE(c.answer);
        testsupport::ScopedEnv scale(platform::kTimeScaleVariable, c.scale);
        auto r = testsupport::RunProgram({TALVSIM_PATH, "run", "--no-state",
                                          std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile", "--",
                                          TALVSIM_PROBE_PATH, "sleep", TALVSIM_PATH, c.answer});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "power 4\nslept\n");
        // talvsim's own log names the program.
        static const std::regex kLate(
            "talvsim: process [0-9]+ did not acknowledge the suspend within 50 ms; the machine sleeps without it");
        EXPECT_EQ(std::regex_search(r.err, kLate), c.late) << r.err;
        EXPECT_EQ(r.err.find("acknowledge") != std::string::npos, c.late) << r.err;
    }
}

// With TALV_MACHINE unset, talvsim event exits with 125 and names the reason. No socket gives no
// server, a missing socket cannot be connected to, and an event with no id, an unknown event or an
// extra argument is a usage error.
TEST(TalvsimEvent, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    testsupport::TempDir dir;
    testsupport::ScopedEnv machine("TALV_MACHINE", std::nullopt);
    for (const Case& c : {Case{{"sleep"}, "no server"}, Case{{"--socket", dir / "none.sock", "resume"}, "cannot connect"},
                          Case{{"arrive"}, "usage"}, Case{{"nap"}, "usage"}, Case{{"sleep", "extra"}, "usage"}}) {
        std::vector<std::string> args = {TALVSIM_PATH, "event"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = testsupport::RunProgram(args);
        EXPECT_EQ(r.code, 125) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// Under run there is a server, but the stock profile has no 1849:0001, so the removal fails with
// 125 and the message names the id.
TEST(TalvsimEvent, UnknownDeviceFailsUnderRun) {
    testsupport::ScopedStateDirs dirs;
    auto r = testsupport::RunProgram({TALVSIM_PATH, "run", "--no-state", std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile",
                                      "--", TALVSIM_PATH, "event", "remove", "1849:0001"});
    EXPECT_EQ(r.code, 125);
    EXPECT_NE(r.err.find("no HID device '1849:0001'"), std::string::npos) << r.err;
}

}  // namespace
