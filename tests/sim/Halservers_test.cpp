// The lighting-HAL servers' state files, their description for programs run
// by talvsim, and hot-plug of their devices in this process and through the
// state folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Lightinghal.h"
#include "platform/Simevents.h"
#include "sim/Events.h"
#include "sim/outside/Halhotplug.h"
#include "sim/outside/Halservers.h"
#include "sim/outside/Halstate.h"
#include "support/Testsupport.h"

using namespace sim;
using platform::DeviceChange;
using platform::DeviceClass;

namespace {

// Parses the text after `hal = `; a failure is reported, but the spec is returned anyway.
HalServerSpec Spec(const std::string& statement) {
    HalServerSpec spec;
    std::string problem;
    EXPECT_TRUE(ParseHalStatement(statement, &spec, &problem)) << problem;
    return spec;
}

// The device events a stream heard, in order.
std::vector<platform::DeviceEvent> DeviceEvents(EventStream& stream) {
    // Take drains what the stream has heard since it was last asked, so each call sees only new
    // events; any event that is not a device event fails the test.
    std::vector<platform::DeviceEvent> events;
    for (const auto& event : stream.Take()) {
        EXPECT_EQ(event.kind, platform::simproto::EventKind::Device);
        events.push_back(event.device);
    }
    return events;
}

// Removal comes for the HID interface first and then the USB device, with both ids built from the
// server id.
std::vector<platform::DeviceEvent> Removal(const std::string& id) {
    return {{DeviceChange::RemoveComplete, DeviceClass::Hid, "sim:hid#hal_" + id},
            {DeviceChange::RemoveComplete, DeviceClass::UsbDevice, "sim:usb#hal_" + id}};
}

// Arrival comes in the reverse order, the USB device before HID.
std::vector<platform::DeviceEvent> Arrival(const std::string& id) {
    return {{DeviceChange::Arrival, DeviceClass::UsbDevice, "sim:usb#hal_" + id},
            {DeviceChange::Arrival, DeviceClass::Hid, "sim:hid#hal_" + id}};
}

}  // namespace

TEST(HalState, TextKeepsWhatADeviceShows) {
    HalDeviceView shown;
    shown.how = "effect";
    shown.code = 7;
    // A colour with its top byte set checks that all 32 bits are kept.
    shown.colours = {0x0000FF, 0x00FF00, 0xFF000000};
    shown.arg1 = 0;
    shown.arg2 = 1;
    // A step above 32 bits checks that the step survives at full width.
    shown.step = 1ull << 40;
    shown.colourCalls = 3;  // not kept
    HalDeviceView back;
    ASSERT_TRUE(ParseHalState(HalStateText(shown), &back)) << HalStateText(shown);
    EXPECT_EQ(back.how, "effect");
    EXPECT_EQ(back.code, 7u);
    EXPECT_EQ(back.colours, shown.colours);
    EXPECT_EQ(back.arg2, 1u);
    EXPECT_EQ(back.step, 1ull << 40);
    EXPECT_EQ(back.colourCalls, 0);

    // Nothing shown yet: no colours.
    ASSERT_TRUE(ParseHalState(HalStateText(HalDeviceView{}), &back));
    EXPECT_EQ(back.how, "none");
    EXPECT_TRUE(back.colours.empty());
}

TEST(HalState, DamagedTextIsRefused) {
    const std::string good = HalStateText(HalDeviceView{});
    // Refused in turn: empty text, an unknown how, a negative code, a code one past the 32-bit
    // range, a colour that is not hex, a missing step line, an unknown key, and a line without
    // `=`.
    const std::string cases[] = {
        "",
        "how=blink\ncode=0\ncolours=\narg1=0\narg2=0\nstep=0\n",
        "how=none\ncode=-1\ncolours=\narg1=0\narg2=0\nstep=0\n",
        "how=none\ncode=4294967296\ncolours=\narg1=0\narg2=0\nstep=0\n",
        "how=none\ncode=0\ncolours=12,zz\narg1=0\narg2=0\nstep=0\n",
        "how=none\ncode=0\ncolours=\narg1=0\narg2=0\n",  // a line missing
        good + "colour=1\n",
        good + "junk\n",
    };
    for (const std::string& text : cases) {
        HalDeviceView shown;
        shown.code = 99;
        EXPECT_FALSE(ParseHalState(text, &shown)) << text;
        // A refused text leaves the output view untouched, as the 99 put in code shows.
        EXPECT_EQ(shown.code, 99u) << text;
    }
}

TEST(HalState, FileIsReplacedAsAWhole) {
    testsupport::ScopedStateDirs dirs;
    std::filesystem::create_directories(dirs.State());
    const std::string file = HalStateFile(dirs.State(), "exthdd", 0);
    EXPECT_EQ(file, dirs.State() + "/hal-exthdd-0.state");
    HalDeviceView shown;
    std::string error;
    // A file that does not exist yet fails with a cannot read error.
    EXPECT_FALSE(ReadHalState(file, &shown, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);

    shown.how = "colors";
    shown.colours = {0x102030};
    ASSERT_TRUE(WriteHalState(file, shown));
    shown.colours = {0x405060, 0x708090};
    // The second write replaces the first colours entirely.
    ASSERT_TRUE(WriteHalState(file, shown));
    HalDeviceView back;
    ASSERT_TRUE(ReadHalState(file, &back, &error)) << error;
    EXPECT_EQ(back.colours, (std::vector<uint32_t>{0x405060, 0x708090}));
    // No temporary file stays behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dirs.State())) files += entry.is_regular_file();
    // Exactly one regular file means the write left no temporary beside the state file.
    EXPECT_EQ(files, 1u);

    // A file with only its how line is refused as damaged.
    ASSERT_TRUE(testsupport::WriteFile(file, "how=colors\n"));
    EXPECT_FALSE(ReadHalState(file, &back, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos);
    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(WriteHalState(dirs.State() + "/none/hal-x-0.state", shown));
}

TEST(HalSetup, DescriptionGivesTheServersBack) {
    HalSetup setup;
    setup.folder = "/state/machine";
    // The last spec is a bare class id in braces, with no leds key.
    setup.servers = {Spec("exthdd leds=12"), Spec("mousepad leds=4,6"), Spec("memory leds=none"),
                     Spec("{11111111-2222-3333-4444-555555555555}")};
    HalSetup back;
    std::string error;
    ASSERT_TRUE(ParseHalSetup(HalSetupText(setup), &back, &error)) << error << "\n" << HalSetupText(setup);
    EXPECT_EQ(back.folder, "/state/machine");
    ASSERT_EQ(back.servers.size(), 4u);
    const std::vector<std::string> ids = {"exthdd", "mousepad", "memory", "11111111-2222-3333-4444-555555555555"};
    for (size_t i = 0; i < 4; ++i) {
        // HalIdOf gives the short name of each known class, and for any other class its id digits
        // without braces.
        EXPECT_EQ(HalIdOf(back.servers[i].clsid), ids[i]);
        EXPECT_EQ(back.servers[i].clsid, setup.servers[i].clsid);
        // Device counts and their LED settings must survive the round trip, for example two
        // devices for leds=4,6.
        ASSERT_EQ(back.servers[i].devices.size(), setup.servers[i].devices.size());
        for (size_t d = 0; d < back.servers[i].devices.size(); ++d)
            EXPECT_EQ(back.servers[i].devices[d].leds, setup.servers[i].devices[d].leds);
    }
}

TEST(HalSetup, BadDescriptionsAreRefused) {
    // Each case pairs a text with part of the expected message; errors carry the number of the
    // line they come from.
    const std::pair<std::string, std::string> cases[] = {
        {"", "no folder"},
        {"hal = exthdd\n", "no folder"},
        {"folder = /x\nhal = keyboard\n", "line 2: expected 'hal = memory"},
        {"folder = /x\nhal = exthdd leds=x\n", "line 2: bad LED count"},
        {"folder = /x\nserver = exthdd\n", "line 2: unknown key 'server'"},
        {"folder =\n", "line 1: empty folder"},
        {"\x01\x02garbage\n", "line 1: expected 'KEY = VALUE'"},
    };
    for (const auto& [text, message] : cases) {
        HalSetup setup;
        setup.folder = "kept";
        std::string error;
        EXPECT_FALSE(ParseHalSetup(text, &setup, &error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
        // A refused description leaves the setup as it was.
        EXPECT_EQ(setup.folder, "kept");
    }
}

TEST(HalHotPlug, ServerInThisProcessComesAndGoes) {
    auto hub = std::make_shared<EventHub>();
    // The stream hears only device events, so each hot-plug step is judged by what it raised.
    auto stream = hub->Listen(platform::simproto::kListenDevices);
    HalServers servers({Spec("exthdd leds=12"), Spec("mousepad")});
    HalServer& drive = *servers.Find("exthdd");
    HalDevice& device = drive.Device(0);
    const uint32_t red = 0x0000FF, blue = 0xFF0000;
    // Red is shown before the removal so the test can check it is kept afterwards.
    ASSERT_EQ(device.ApplyColors(1, &red, 1), platform::S_OK);

    // false removes the server, which raises the removal pair once.
    ASSERT_TRUE(HotPlugHal(servers, "exthdd", false, hub.get()));
    EXPECT_EQ(DeviceEvents(*stream), Removal("exthdd"));
    uint32_t count = 5;
    // While the server is unplugged, asking with no array returns a count of 0, and asking with
    // room for one returns 0 and leaves the slot null.
    EXPECT_EQ(drive.EnumerateDevices(nullptr, &count), platform::S_OK);
    EXPECT_EQ(count, 0u);
    platform::IHalDevice* fetched[1] = {};
    count = 1;
    EXPECT_EQ(drive.EnumerateDevices(fetched, &count), platform::S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fetched[0], nullptr);
    // A device held from before the removal refuses calls and keeps what it showed.
    EXPECT_EQ(device.ApplyColors(1, &blue, 1), kHalDeviceNotConnected);
    EXPECT_EQ(device.ApplyEffect(3, &blue, 1, 0, 1), kHalDeviceNotConnected);
    EXPECT_EQ(device.AdvanceEffect(3, 9), kHalDeviceNotConnected);
    // text starts as a non-null pointer, so the check proves GetDescription set it to null.
    platform::BSTR text = reinterpret_cast<platform::BSTR>(&count);
    EXPECT_EQ(device.GetDescription(&text), kHalDeviceNotConnected);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(device.Shown().colours, std::vector<uint32_t>{red});
    // The other server is untouched.
    EXPECT_EQ(servers.Find("mousepad")->EnumerateDevices(nullptr, &count), platform::S_OK);
    EXPECT_EQ(count, 1u);

    // Removing what is gone says nothing more.
    ASSERT_TRUE(HotPlugHal(servers, "exthdd", false, hub.get()));
    EXPECT_TRUE(DeviceEvents(*stream).empty());

    // By its class id too.
    ASSERT_TRUE(HotPlugHal(servers, platform::kHalExtHddClass, true, hub.get()));
    EXPECT_EQ(DeviceEvents(*stream), Arrival("exthdd"));
    EXPECT_EQ(drive.EnumerateDevices(nullptr, &count), platform::S_OK);
    EXPECT_EQ(count, 1u);
    // The device object held across the removal works again once its server is back.
    EXPECT_EQ(device.ApplyColors(1, &blue, 1), platform::S_OK);
    EXPECT_EQ(device.Shown().colours, std::vector<uint32_t>{blue});

    EXPECT_FALSE(HotPlugHal(servers, "keyboard", false, hub.get()));
    // keyboard is not a server kind and ssd is not on this machine, so both are refused without
    // events.
    EXPECT_FALSE(HotPlugHal(servers, "ssd", false, hub.get()));  // not on this machine
    EXPECT_TRUE(DeviceEvents(*stream).empty());
    // Without a hub the server still goes.
    ASSERT_TRUE(HotPlugHal(servers, "mousepad", false, nullptr));
    EXPECT_FALSE(servers.Find("mousepad")->Present());
}

TEST(HalHotPlug, ServerOfAProgramGoesThroughItsMarker) {
    testsupport::ScopedStateDirs dirs;
    std::filesystem::create_directories(dirs.State());
    HalSetup setup{dirs.State(), {Spec("exthdd"), Spec("mousepad")}};
    auto hub = std::make_shared<EventHub>();
    auto stream = hub->Listen(platform::simproto::kListenDevices);
    // What the program's server sees.
    HalServer seen({HalDeviceSpec{}}, "mousepad");
    const std::string marker = HalGoneFile(dirs.State(), "mousepad");
    seen.WatchPresence([marker] { return !std::filesystem::exists(marker); });

    // Removal writes the marker, which the watcher sees, and raises the removal pair.
    ASSERT_TRUE(HotPlugHalFolder(setup, "mousepad", false, hub.get()));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(seen.Present());
    EXPECT_EQ(DeviceEvents(*stream), Removal("mousepad"));
    // A second removal finds the marker already there and raises nothing.
    ASSERT_TRUE(HotPlugHalFolder(setup, "mousepad", false, hub.get()));
    EXPECT_TRUE(DeviceEvents(*stream).empty());

    // Plugging in deletes the marker, and no marker is ever written for the drive.
    ASSERT_TRUE(HotPlugHalFolder(setup, "mousepad", true, hub.get()));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(seen.Present());
    EXPECT_EQ(DeviceEvents(*stream), Arrival("mousepad"));
    EXPECT_FALSE(std::filesystem::exists(HalGoneFile(dirs.State(), "exthdd")));

    // memory is not in this setup, so it is refused.
    EXPECT_FALSE(HotPlugHalFolder(setup, "memory", false, hub.get()));
    // A folder that cannot take the marker: refused, and nobody is told.
    HalSetup broken{dirs.State() + "/missing", setup.servers};
    // The marker cannot be written into a missing folder, so the call fails and no event is
    // raised.
    EXPECT_FALSE(HotPlugHalFolder(broken, "exthdd", false, hub.get()));
    EXPECT_TRUE(DeviceEvents(*stream).empty());
}

TEST(HalHotPlug, DeviceReportsEveryChange) {
    HalDevice device(HalDeviceSpec{});
    std::vector<std::string> changes;
    // The callback receives the view after each change; the step shows which call produced it.
    device.OnChange([&](const HalDeviceView& shown) {
        changes.push_back(shown.how + ":" + std::to_string(shown.step));
    });
    const uint32_t colour = 0x00FF00;
    device.ApplyColors(1, &colour, 1);
    device.ApplyEffect(2, &colour, 1, 0, 1);
    device.AdvanceEffect(2, 5);
    // A null colour array is refused with E_POINTER and the callback is not called.
    EXPECT_EQ(device.ApplyColors(1, nullptr, 1), platform::E_POINTER);  // refused: no change
    EXPECT_EQ(changes, (std::vector<std::string>{"colors:0", "effect:0", "effect:5"}));
}
