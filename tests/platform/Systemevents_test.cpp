// The layer's event sources and audio meter where no system service is
// needed: notices, the queue, the udev mapping over a fake monitor, the
// libudev monitor as far as this machine allows, the music level, and the
// choice of backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/Audiometer.h"
#include "platform/Eventqueue.h"
#include "platform/Notice.h"
#include "platform/Systemevents.h"
#include "platform/Udevdevices.h"
#include "support/Testsupport.h"
#include "tests/platform/Fakeudev.h"
#include "tests/platform/Forkedchild.h"

namespace {

using platform::DeviceChange;
using platform::DeviceClass;
using platform::DeviceEvent;
using platform::UdevRecord;

struct Notices {
    // The (source, text) pairs the sink received during one test.
    std::vector<std::pair<std::string, std::string>> said;
    // Each test is a fresh run: a source that spoke in an earlier test may speak again.
    Notices() {
        platform::ForgetNotices();
        platform::SetNoticeSink([this](const std::string& source, const std::string& text) { said.emplace_back(source, text); });
    }
    // The sink lambda captures this, so it must be removed before the vector is destroyed.
    ~Notices() { platform::SetNoticeSink(nullptr); }
};

TEST(Notice, EachSourceSpeaksOnce) {
    Notices notices;
    EXPECT_TRUE(platform::NoticeOnce("meter", "no sound server"));
    // A second notice from the same source is dropped and returns false, whatever its text.
    EXPECT_FALSE(platform::NoticeOnce("meter", "still no sound server"));
    EXPECT_TRUE(platform::NoticeOnce("bus", "no bus"));
    ASSERT_EQ(notices.said.size(), 2u);
    EXPECT_EQ(notices.said[0], (std::pair<std::string, std::string>{"meter", "no sound server"}));
    EXPECT_EQ(notices.said[1].first, "bus");
}

// A cause a notice gave is said once a process: a later line that ends in it
// names the notice instead; one a notice was dropped for still says it.
TEST(Notice, ALineEndingInANoticedCauseNamesTheNotice) {
    Notices notices;
    const std::string cause = "/run/talv belongs to root: run this program as root (sudo)";
    EXPECT_EQ(platform::NoticedAs(cause), "");
    // Before any notice gave the cause, a line ending in it passes through unchanged.
    EXPECT_EQ(platform::NamingNoticedCause("The lock L cannot be had: " + cause), "The lock L cannot be had: " + cause);
    ASSERT_TRUE(platform::NoticeOnce("Machine-wide objects", cause));
    EXPECT_FALSE(platform::NoticeOnce("Machine-wide objects", "another cause"));
    EXPECT_EQ(platform::NoticedAs(cause), "Machine-wide objects");
    EXPECT_EQ(platform::NoticedAs("another cause"), "") << "never passed on";
    // Worked: the trailing ": " and cause are cut, and (see "Machine-wide objects" above) is
    // appended, keeping everything before them.
    EXPECT_EQ(platform::NamingNoticedCause("no update made (code 1): The lock L cannot be had: " + cause),
              "no update made (code 1): The lock L cannot be had (see \"Machine-wide objects\" above)");
    // The dropped text was never passed on, so it is no noticed cause.
    EXPECT_EQ(platform::NamingNoticedCause("The lock L cannot be had: another cause"),
              "The lock L cannot be had: another cause");
    // The cause followed by more text is not renamed; only a line that ends in it is.
    EXPECT_EQ(platform::NamingNoticedCause(cause + " again"), cause + " again");
    platform::ForgetNotices();
    EXPECT_EQ(platform::NoticedAs(cause), "") << "a fresh run";
}

TEST(EventQueue, DescriptorIsReadableWhileItHoldsSomething) {
    platform::EventQueue<int> queue;
    ASSERT_GE(queue.Fd(), 0);
    // The descriptor is readable exactly while items are queued. Take returns them in push order
    // and empties the queue, and a later Push makes it readable again.
    EXPECT_FALSE(platform::WaitReadable(queue.Fd(), 0));
    queue.Push(1);
    queue.Push(2);
    EXPECT_TRUE(platform::WaitReadable(queue.Fd(), 0));
    EXPECT_EQ(queue.Take(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(platform::WaitReadable(queue.Fd(), 0));
    EXPECT_TRUE(queue.Take().empty());
    queue.Push(3);
    EXPECT_TRUE(platform::WaitReadable(queue.Fd(), 0));
}

TEST(DeviceClassGuid, AreTheInterfaceClassesTheWindowRegistersFor) {
    // Each class maps to a fixed interface class string, compared verbatim.
    EXPECT_EQ(platform::DeviceClassGuid(DeviceClass::Hid), "{4D1E55B2-F16F-11CF-88CB-001111000030}");
    EXPECT_EQ(platform::DeviceClassGuid(DeviceClass::UsbDevice), "{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
}

TEST(UdevMapping, RecordsBecomeTheEventsTheWindowHears) {
    struct Case {
        UdevRecord record;
        std::optional<DeviceEvent> event;
    };
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
    // Fields run action, subsystem, devtype, device node, sys path, and only add and remove map. A
    // hidraw record with a node becomes a Hid event named by the node. A usb_device becomes a
    // UsbDevice event named by its sys path, even without a node. Interfaces, bind, change, hidraw
    // without a node, other subsystems and an empty action yield nothing.
    const std::vector<Case> cases = {
        {{"add", "hidraw", "", "/dev/hidraw3", "/sys/x/hidraw3"}, DeviceEvent{DeviceChange::Arrival, DeviceClass::Hid, "/dev/hidraw3"}},
        {{"remove", "hidraw", "", "/dev/hidraw3", "/sys/x/hidraw3"},
         DeviceEvent{DeviceChange::RemoveComplete, DeviceClass::Hid, "/dev/hidraw3"}},
        {{"add", "usb", "usb_device", "/dev/bus/usb/001/004", usb}, DeviceEvent{DeviceChange::Arrival, DeviceClass::UsbDevice, usb}},
        {{"remove", "usb", "usb_device", "", usb}, DeviceEvent{DeviceChange::RemoveComplete, DeviceClass::UsbDevice, usb}},
        {{"add", "usb", "usb_interface", "", usb + ":1.0"}, std::nullopt},
        {{"bind", "usb", "usb_device", "", usb}, std::nullopt},
        {{"change", "hidraw", "", "/dev/hidraw3", "/sys/x"}, std::nullopt},
        {{"add", "hidraw", "", "", "/sys/x"}, std::nullopt},
        {{"add", "block", "disk", "/dev/sda", "/sys/block/sda"}, std::nullopt},
        {{"", "hidraw", "", "/dev/hidraw3", "/sys/x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::DeviceEventOf(c.record), c.event) << c.record.action << " " << c.record.subsystem << " "
                                                             << c.record.devtype;
    }
}

class UdevSource : public testing::Test {
protected:
    // Declared before udev, so the sink is in place before the fake monitor exists and is removed
    // after it.
    Notices notices;
    hosttest::FakeUdev udev;
    void Feed(const UdevRecord& record) { udev.Feed(record); }
};

TEST_F(UdevSource, PassesOnWhatTheWindowHearsInOrder) {
    auto source = platform::CreateUdevDeviceEvents(udev.Monitor());
    // The source hands out the monitor's read end as its descriptor, so a caller can wait on it
    // directly.
    EXPECT_EQ(source->Fd(), udev.ReadEnd());
    EXPECT_TRUE(source->Take().empty());
    Feed({"add", "usb", "usb_device", "", "/sys/u"});
    Feed({"add", "usb", "usb_interface", "", "/sys/u:1.0"});
    Feed({"add", "hidraw", "", "/dev/hidraw0", "/sys/h"});
    Feed({"remove", "hidraw", "", "/dev/hidraw0", "/sys/h"});
    EXPECT_TRUE(platform::WaitReadable(source->Fd(), 0));
    // Three of the four records map, in the order fed; the usb_interface one is skipped.
    EXPECT_EQ(source->Take(), (std::vector<DeviceEvent>{{DeviceChange::Arrival, DeviceClass::UsbDevice, "/sys/u"},
                                                        {DeviceChange::Arrival, DeviceClass::Hid, "/dev/hidraw0"},
                                                        {DeviceChange::RemoveComplete, DeviceClass::Hid, "/dev/hidraw0"}}));
    // Take drained the monitor, so nothing is left readable.
    EXPECT_FALSE(platform::WaitReadable(source->Fd(), 0));
    EXPECT_TRUE(notices.said.empty());
}

TEST_F(UdevSource, WithoutUdevItIsQuietAndSaysWhyOnce) {
    // The fake monitor fails to start. Both sources have no descriptor and nothing to take, and
    // the two give only one notice, carrying the failure's text.
    udev.starts = false;
    auto source = platform::CreateUdevDeviceEvents(udev.Monitor());
    auto second = platform::CreateUdevDeviceEvents(udev.Monitor());
    // A record fed after the failure reaches neither source.
    Feed({"add", "hidraw", "", "/dev/hidraw0", "/sys/h"});
    EXPECT_EQ(source->Fd(), -1);
    EXPECT_TRUE(source->Take().empty());
    EXPECT_TRUE(second->Take().empty());
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_NE(notices.said[0].second.find("Permission denied"), std::string::npos) << notices.said[0].second;
}

// Of what the "pci" monitor hears, only a driver binding to a function tells;
// what was heard is taken once.
TEST_F(UdevSource, DriverBindsHearOnlyABindToAPciFunction) {
    const std::string smbus = "/sys/devices/pci0000:00/0000:00:1f.4";
    struct Case {
        std::vector<UdevRecord> heard;
        bool bound;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{"bind", "pci", "", "", smbus}}, true},
        {{{"add", "pci", "", "", smbus}, {"unbind", "pci", "", "", smbus}, {"change", "pci", "", "", smbus}}, false},
        {{{"bind", "usb", "usb_device", "", "/sys/u"}}, false},
        {{{"add", "pci", "", "", smbus}, {"bind", "pci", "", "", smbus}, {"remove", "pci", "", "", smbus}}, true},
    };
    auto binds = platform::CreateUdevDriverBinds(udev.Monitor());
    ASSERT_NE(binds, nullptr);
    // Only a bind on the pci subsystem counts; add, unbind, change and a usb bind do not. The
    // first AnyBound consumes every record fed, so a second call finds nothing and the descriptor
    // is left unreadable.
    for (const Case& c : cases) {
        for (const UdevRecord& record : c.heard) Feed(record);
        EXPECT_EQ(binds->AnyBound(), c.bound) << c.heard.size() << " records";
        EXPECT_FALSE(binds->AnyBound()) << "heard twice";
        EXPECT_FALSE(platform::WaitReadable(udev.ReadEnd(), 0)) << "left unread";
    }
    EXPECT_TRUE(notices.said.empty());
}

TEST_F(UdevSource, DriverBindsWithoutUdevAreNone) {
    udev.starts = false;
    // Without a started monitor, or with none given, there is no bind source at all rather than a
    // quiet one.
    EXPECT_EQ(platform::CreateUdevDriverBinds(udev.Monitor()), nullptr);
    EXPECT_EQ(platform::CreateUdevDriverBinds(nullptr), nullptr);
}

// The real monitor where udevd is not running (no control socket): libudev
// would hand out a monitor that hears nothing, so the source says so once and
// stays quiet instead.
TEST(LibudevMonitor, WithoutUdevdItSaysSoOnce) {
    Notices notices;
    testsupport::TempDir dir;
    // The control path in an empty temporary folder does not exist, which the monitor takes as
    // udevd not running.
    const std::string control = dir / "control";
    auto source = platform::CreateUdevDeviceEvents(platform::CreateLibudevMonitor(control));
    // Made twice, to show the notice is given once and not once per source.
    auto again = platform::CreateUdevDeviceEvents(platform::CreateLibudevMonitor(control));
    EXPECT_EQ(source->Fd(), -1);
    EXPECT_EQ(again->Fd(), -1);
    EXPECT_TRUE(source->Take().empty());
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_NE(notices.said[0].second.find("udevd is not running: " + control + " is missing"), std::string::npos)
        << notices.said[0].second;
    EXPECT_NE(notices.said[0].second.find("go unnoticed"), std::string::npos) << notices.said[0].second;
}

// With udevd's control socket there the monitor starts (where the machine
// gives netlink sockets at all).
TEST(LibudevMonitor, WithUdevdItListens) {
    Notices notices;
    testsupport::TempDir dir;
    const std::string control = dir / "control";
    // An empty regular file at the control path is enough to pass as udevd running.
    testsupport::WriteFile(control, "");
    auto source = platform::CreateUdevDeviceEvents(platform::CreateLibudevMonitor(control));
    // Where netlink is refused the source still explains once, with a reason other than udevd
    // missing, and the test is skipped.
    if (source->Fd() < 0) {
        ASSERT_EQ(notices.said.size(), 1u);
        EXPECT_EQ(notices.said[0].second.find("udevd is not running"), std::string::npos) << notices.said[0].second;
        GTEST_SKIP() << "no netlink socket on this machine: " << notices.said[0].second;
    }
    EXPECT_TRUE(notices.said.empty());
    for (const DeviceEvent& e : source->Take()) EXPECT_FALSE(e.name.empty());
}

// The real monitor: starts and stops cleanly where the machine has netlink.
TEST(LibudevMonitor, StartsAndStopsWithoutBlocking) {
    Notices notices;
    // Two rounds, so a monitor is created again after the first is destroyed; neither round may
    // block or give a notice.
    for (int round = 0; round < 2; ++round) {
        auto source = platform::CreateUdevDeviceEvents();
        if (source->Fd() < 0) {
            ASSERT_EQ(notices.said.size(), 1u);
            GTEST_SKIP() << "no udev monitor on this machine: " << notices.said[0].second;
        }
        // Whatever hot-plug happens meanwhile, taking never blocks and names
        // only the classes the window registers for.
        for (const DeviceEvent& e : source->Take()) EXPECT_FALSE(e.name.empty());
        EXPECT_TRUE(notices.said.empty());
    }
}

// The sources TALV_MACHINE names are made once per process: each test makes
// its choice in a fresh copy of the test process, whatever ran before it.
void InAFreshProcess(const std::function<void()>& body) {
    // The body's checks run in the child, whose exit status is 1 if any of them failed. The parent
    // sees only that status, hence the pointer to the child's own output.
    ForkedChild child([&](int) {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(child.Join(), 0) << "a check failed in the child (said above)";
}

TEST(EventSourceChoice, InstalledSourcesWinAndSimulatedOnesNeedAServer) {
    InAFreshProcess([] {
        Notices notices;
        testsupport::TempDir dir;
        testsupport::ScopedEnv machine("TALV_MACHINE", "sim:" + (dir / "none.sock"));
        auto quiet = platform::CreateQuietPowerEvents();
        // An installed power source is returned as is. Clearing it falls back to the one
        // TALV_MACHINE names, made on first use and kept.
        platform::SetPowerEvents(quiet.get());
        EXPECT_EQ(platform::GetPowerEvents(), quiet.get());
        platform::SetPowerEvents(nullptr);
        platform::PowerEvents* named = platform::GetPowerEvents();
        ASSERT_NE(named, nullptr);
        EXPECT_NE(named, quiet.get());
        // The simulated source cannot reach the missing socket, so it is quiet, with no
        // descriptor.
        EXPECT_EQ(named->Fd(), -1);
        EXPECT_EQ(platform::GetPowerEvents(), named) << "made once for the process";
        platform::DeviceEvents* devices = platform::GetDeviceEvents();
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->Fd(), -1);
        // The power and device sources together give one notice, which names the socket.
        ASSERT_EQ(notices.said.size(), 1u);
        EXPECT_NE(notices.said[0].second.find("none.sock"), std::string::npos) << notices.said[0].second;
    });
}

TEST(EventSourceChoice, UnknownMachineGetsQuietSources) {
    InAFreshProcess([] {
        Notices notices;
        testsupport::ScopedEnv machine("TALV_MACHINE", "elsewhere");
        EXPECT_EQ(platform::GetDeviceEvents()->Fd(), -1);
        EXPECT_TRUE(platform::GetPowerEvents()->Take().empty());
        ASSERT_EQ(notices.said.size(), 1u);
        // An unknown machine kind gets quiet sources and exactly this notice.
        EXPECT_EQ(notices.said[0].second, "no event source for TALV_MACHINE 'elsewhere'");
    });
}

// A meter that reads what the test sets.
class FixedMeter final : public platform::AudioMeter {
public:
    FixedMeter(bool muted, float peak) : muted_(muted), peak_(peak) {}
    // Open always succeeds, and Muted and Peak return the values given to the constructor.
    bool Open() override { return true; }
    bool Muted() override { return muted_; }
    float Peak() override { return peak_; }

private:
    bool muted_;
    float peak_;
};

TEST(MusicLevel, IsThePeakInHundredthsTruncatedAndZeroWhenMuted) {
    struct Case {
        bool muted;
        float peak;
        int level;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The level is the peak times 100, truncated and clamped to 0..100. So 0.999 gives 99, 0.009
    // gives 0 and 1.5 gives 100; negative peaks and NaN give 0, and a muted meter gives 0 whatever
    // its peak.
    for (const Case& c : {Case{true, 1.0f, 0}, Case{true, 0.5f, 0}, Case{false, 1.0f, 100}, Case{false, 0.999f, 99},
                          Case{false, 0.5f, 50}, Case{false, 0.0f, 0}, Case{false, 0.009f, 0}, Case{false, 1.5f, 100},
                          Case{false, -0.25f, 0}, Case{false, nan, 0}}) {
        FixedMeter meter(c.muted, c.peak);
        EXPECT_EQ(platform::MusicLevel(meter), c.level) << c.muted << " " << c.peak;
    }
}

TEST(AudioMeterChoice, SimulatedMachineHearsSilenceAndInstalledMeterWins) {
    testsupport::ScopedEnv machine("TALV_MACHINE", "sim:/nowhere");
    // A simulated machine's meter opens and reads level 0, even though no server answers at that
    // path.
    platform::AudioMeter* named = platform::GetAudioMeter();
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->Open());
    EXPECT_EQ(platform::MusicLevel(*named), 0);
    FixedMeter loud(false, 1.0f);
    // An installed meter wins over the named one; clearing it brings back the same named meter.
    platform::SetAudioMeter(&loud);
    EXPECT_EQ(platform::MusicLevel(*platform::GetAudioMeter()), 100);
    platform::SetAudioMeter(nullptr);
    EXPECT_EQ(platform::GetAudioMeter(), named);
}

}  // namespace
