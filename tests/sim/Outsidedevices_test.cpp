// Outside software in a machine profile ("hal" and "vendorlib" statements) and
// the simulated lighting-HAL servers on their own.
#include <gtest/gtest.h>

#include "platform/Classregistry.h"
#include "platform/Lightinghal.h"
#include "sim/Profile.h"
#include "sim/outside/Halservers.h"

using namespace sim;

namespace {

Profile Parse(const std::string& text, std::string* error = nullptr) {
    Profile profile;
    std::string message;
    bool ok = ParseProfile("name = t\n" + text, "t.profile", &profile, &message);
    if (error) *error = ok ? "" : message;
    return profile;
}

}  // namespace

TEST(OutsideProfile, HalStatements) {
    std::string error;
    // A plain kind gives one device of 8 LEDs; a list gives one device per count; none gives no
    // devices; a braced GUID is taken as the class id, and leds=0 keeps one device with 0 LEDs.
    Profile p = Parse("hal = memory\nhal = ssd.alt leds=4,6\nhal = mousepad leds=none\n"
                      "hal = {11111111-2222-3333-4444-555555555555} leds=0\n",
                      &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(p.halServers.size(), 4u);
    EXPECT_EQ(p.halServers[0].clsid, *platform::ParseGuid(platform::kHalMemoryV2Class));
    ASSERT_EQ(p.halServers[0].devices.size(), 1u);
    EXPECT_EQ(p.halServers[0].devices[0].leds, 8);
    EXPECT_EQ(p.halServers[1].clsid, *platform::ParseGuid(platform::kHalSsdAltClass));
    ASSERT_EQ(p.halServers[1].devices.size(), 2u);
    EXPECT_EQ(p.halServers[1].devices[1].leds, 6);
    EXPECT_TRUE(p.halServers[2].devices.empty());
    EXPECT_EQ(GuidText(p.halServers[3].clsid), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(p.halServers[3].devices.at(0).leds, 0);
    EXPECT_TRUE(p.warnings.empty());
}

TEST(OutsideProfile, VendorStatements) {
    std::string error;
    Profile p = Parse("vendorlib = MsIo32.dll CheckSPD=1\nvendorlib = LedCtrl.dll GetGpuCount=2 Initialize.0=0\n",
                      &error);
    ASSERT_EQ(error, "");
    // Each statement's text after the equals sign is kept verbatim, one line per statement, in
    // order.
    EXPECT_EQ(p.vendorDescription, "MsIo32.dll CheckSPD=1\nLedCtrl.dll GetGpuCount=2 Initialize.0=0\n");
}

TEST(OutsideProfile, BadStatements) {
    // Each pair is a statement and a part of its expected message: unknown kinds and malformed
    // GUIDs list the accepted kinds, LED counts are refused when negative, too large or not
    // numeric, and vendor statements need the known library and ENTRY=VALUE pairs.
    const std::pair<std::string, std::string> cases[] = {
        {"hal = keyboard", "hal = memory|ssd"},
        {"hal = {1234}", "hal = memory|ssd"},
        {"hal = memory leds=-1", "bad LED count '-1'"},
        {"hal = memory leds=2000", "bad LED count '2000'"},
        {"hal = memory leds=4,x", "bad LED count 'x'"},
        {"hal = memory colour=red", "unknown attribute 'colour=red'"},
        {"vendorlib = Other.dll CheckSPD=1", "vendorlib = MsIo32.dll"},
        {"vendorlib = MsIo32.dll CheckSPD", "expected 'ENTRY=VALUE', not 'CheckSPD'"},
        {"vendorlib = MsIo32.dll =1", "expected 'ENTRY=VALUE'"},
    };
    for (const auto& [line, message] : cases) {
        std::string error;
        Parse(line + "\n", &error);
        EXPECT_NE(error.find("t.profile:2: "), std::string::npos) << line << ": " << error;
        EXPECT_NE(error.find(message), std::string::npos) << line << ": " << error;
    }
}

TEST(OutsideProfile, ShippedProfileWithComponents) {
    Profile p;
    std::string error;
    ASSERT_TRUE(LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-components.profile", &p, &error)) << error;
    EXPECT_EQ(p.halServers.size(), 4u);
    // The shipped profile's four servers and its vendor text must parse without warnings.
    EXPECT_NE(p.vendorDescription.find("MsIo32_Galax.dll CheckSPD=8"), std::string::npos);
    EXPECT_TRUE(p.warnings.empty());
}

TEST(HalServerModel, RegisteredWhileAlive) {
    const platform::Guid clsid = *platform::ParseGuid(platform::kHalExtHddClass);
    const platform::Guid iid = *platform::ParseGuid(platform::kHalServerInterface);
    platform::CoInitialize();
    void* object = nullptr;
    {
        // Two default devices; the class is registered only while this object lives.
        HalServers servers({HalServerSpec{clsid, {HalDeviceSpec{}, HalDeviceSpec{}}}});
        ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, iid, &object),
                  platform::S_OK);
        auto* server = static_cast<platform::IHalServer*>(object);
        // Another interface id is refused.
        void* other = nullptr;
        EXPECT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER,
                                             *platform::ParseGuid(platform::kHalSsdClass), &other),
                  platform::E_NOINTERFACE);

        uint32_t count = 0;
        // A null array reports the device count alone.
        EXPECT_EQ(server->EnumerateDevices(nullptr, &count), platform::S_OK);
        EXPECT_EQ(count, 2u);
        platform::IHalDevice* devices[4] = {};
        // On input count gives the array's room; on output the number filled, so only devices[0]
        // is set.
        count = 1;  // room for one only
        server->EnumerateDevices(devices, &count);
        EXPECT_EQ(count, 1u);
        ASSERT_NE(devices[0], nullptr);
        EXPECT_EQ(devices[1], nullptr);

        platform::BSTR text = nullptr;
        ASSERT_EQ(devices[0]->GetDescription(&text), platform::S_OK);
        // The text is copied before SysFreeString releases it; a default device describes 8 LEDs.
        std::u16string description(text);
        platform::SysFreeString(text);
        EXPECT_NE(description.find(u"<led_count>8</led_count>"), std::u16string::npos);

        const uint32_t colours[3] = {1, 2, 3};
        devices[0]->ApplyEffect(9, colours, 3, 0, 1);
        devices[0]->AdvanceEffect(9, 42);
        // Null colours with a nonzero count are refused with E_POINTER.
        EXPECT_EQ(devices[0]->ApplyColors(1, nullptr, 2), platform::E_POINTER);
        // Both references are released before the servers go out of scope.
        devices[0]->Release();
        server->Release();
    }
    // Gone with the set of servers.
    EXPECT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, iid, &object),
              platform::REGDB_E_CLASSNOTREG);
    // Pairs with the CoInitialize at the start of the test.
    platform::CoUninitialize();
}

TEST(HalServerModel, DeviceShowsWhatItWasSent) {
    HalServers servers;
    HalServer& server = servers.Add(*platform::ParseGuid(platform::kHalSsdClass), {HalDeviceSpec{}});
    HalDevice& device = server.Device(0);
    const uint32_t colours[2] = {0x0000FF, 0x00FF00};
    device.ApplyEffect(9, colours, 2, 0, 1);
    device.AdvanceEffect(9, 42);
    // Shown reports the last call: effect code, colours sent and the step from AdvanceEffect.
    HalDeviceView shown = device.Shown();
    EXPECT_EQ(shown.how, "effect");
    EXPECT_EQ(shown.code, 9u);
    EXPECT_EQ(shown.colours, (std::vector<uint32_t>{0x0000FF, 0x00FF00}));
    EXPECT_EQ(shown.step, 42u);
    device.ApplyColors(1, colours, 1);
    // ApplyColors replaces the colours with its one entry and resets the step to 0, while each
    // kind of call keeps its own count.
    shown = device.Shown();
    EXPECT_EQ(shown.how, "colors");
    EXPECT_EQ(shown.step, 0u);
    EXPECT_EQ(shown.colours, (std::vector<uint32_t>{0x0000FF}));
    EXPECT_EQ(shown.colourCalls, 1);
    EXPECT_EQ(shown.effectCalls, 1);
    EXPECT_EQ(shown.advanceCalls, 1);
}

TEST(HalServerModel, UnpluggedAndPluggedBackAsANewServer) {
    const platform::Guid clsid = *platform::ParseGuid(platform::kHalMousePadClass);
    const platform::Guid iid = *platform::ParseGuid(platform::kHalServerInterface);
    platform::CoInitialize();
    HalServers servers({HalServerSpec{clsid, {HalDeviceSpec{}}}});
    HalServer* first = servers.Find(clsid);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(servers.Find(*platform::ParseGuid(platform::kHalExtHddClass)), nullptr);

    // Remove unregisters the class but keeps the server object, so Find still returns the same
    // pointer.
    servers.Remove(clsid);
    void* object = nullptr;
    EXPECT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, iid, &object),
              platform::REGDB_E_CLASSNOTREG);
    // Still there for inspection while unregistered.
    EXPECT_EQ(servers.Find(clsid), first);

    // Adding the same class again registers a new server that Find now returns; creations are
    // counted per server, so the removed one stays at 0.
    HalServer& second = servers.Add(clsid, {HalDeviceSpec{}, HalDeviceSpec{}});
    EXPECT_EQ(servers.Find(clsid), &second);
    ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, iid, &object), platform::S_OK);
    static_cast<platform::IHalServer*>(object)->Release();
    EXPECT_EQ(second.Creations(), 1);
    EXPECT_EQ(first->Creations(), 0);
    EXPECT_EQ(second.DeviceCount(), 2u);
    platform::CoUninitialize();
}
