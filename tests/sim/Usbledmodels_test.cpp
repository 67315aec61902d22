// The simulated USB LED controllers: their protocols where the drivers do not
// reach, the profile lines that place them and the state they keep.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "sim/Events.h"
#include "sim/Profile.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Compactacontroller.h"
#include "sim/usb/Headercontroller.h"
#include "sim/usb/Hidmodels.h"
#include "support/Testsupport.h"

namespace {

using platform::HidAccess;
using platform::HidStatus;
using sim::HidReport;

// Lays out a 65-byte report: byte 0 is the report ID 0, byte 1 the command and byte 3 the channel;
// byte 2 stays zero and the payload starts at byte 4.
HidReport Request(uint8_t command, uint8_t channel, std::initializer_list<uint8_t> payload = {}) {
    HidReport r(65, 0);
    r[1] = command;
    r[3] = channel;
    std::copy(payload.begin(), payload.end(), r.begin() + 4);
    return r;
}

// A program's handle to one device of a bus, on virtual time.
class Program {
public:
    // If Open fails, handle_ stays null; Write then returns false and Read returns empty, so a
    // failed open looks like a device that never answers.
    Program(std::shared_ptr<sim::HidBus> bus, const std::string& path) : connection_(std::move(bus)) {
        handle_ = connection_.Open(path, HidAccess::ReadWrite);
    }
    bool Write(const HidReport& r) {
        size_t n = 0;
        // 500 is the timeout, counted on the scoped virtual clock rather than on wall time.
        return handle_ && handle_->Write(r.data(), r.size(), &n, 500, nullptr) == HidStatus::Ok;
    }
    // The reply, or empty when none came.
    HidReport Read(size_t size = 65) {
        HidReport r(size, 0);
        size_t n = 0;
        if (!handle_ || handle_->Read(r.data(), r.size(), &n, 500, nullptr) != HidStatus::Ok) return {};
        // Trimmed to the bytes actually delivered, so a reply's size shows what the device sent.
        r.resize(n);
        return r;
    }

private:
    // Members are built in the order clock_, connection_, handle_ and destroyed in reverse, so the
    // handle closes before its connection and the clock.
    testsupport::ScopedVirtualClock clock_;
    sim::HidConnection connection_;
    std::unique_ptr<platform::HidHandle> handle_;
};

// Members are initialised in declaration order: the bus and the model exist before the lambda adds
// the device, and the program opens the device's path last. 0x81 is the active-table mask that the
// tests read back.
struct Board {
    std::shared_ptr<sim::HidBus> bus = std::make_shared<sim::HidBus>();
    std::shared_ptr<sim::BoardLedController> model = std::make_shared<sim::BoardLedController>(0x81);
    std::shared_ptr<sim::HidDevice> device = [this] {
        auto d = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{0x26CE, 0x01A2, "", 65}, model);
        bus->Add(d);
        return d;
    }();
    Program program{bus, device->Path()};
};

// Each request must come back as a full 65-byte report with report ID 0 and the request's command
// and channel bytes repeated; each case checks one extra field.
TEST(BoardLedControllerModel, EveryKnownRequestIsAnsweredWithItsEcho) {
    Board b;
    struct Case {
        const char* name;
        HidReport request;
        std::function<void(const HidReport&)> check;
    };
    const Case cases[] = {
        {"store settings, as the programmer sends it raw", Request(0x12, 0), [](const HidReport&) {}},
        {"start-up command 0x30", Request(0x30, 1), [](const HidReport&) {}},
        {"active table", Request(0x14, 1), [](const HidReport& r) { EXPECT_EQ(r[5], 0x81); }},
        {"LED counts", Request(0x14, 2), [](const HidReport& r) { EXPECT_EQ(r[7], 80); }},
        {"read channel", Request(0x11, 7), [](const HidReport& r) { EXPECT_EQ(r[5], 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(b.program.Write(c.request));
        const HidReport reply = b.program.Read();
        ASSERT_EQ(reply.size(), 65u);
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(reply[1], c.request[1]);
        EXPECT_EQ(reply[3], c.request[3]);
        c.check(reply);
    }
    // Only the 0x12 case stores, so exactly one store has been counted after all five cases.
    EXPECT_EQ(b.model->StoreCount(), 1u);
}

// Every write is taken by the bus, but an unknown or out-of-range request gets no reply and leaves
// both the settings and the active mask as built.
TEST(BoardLedControllerModel, RequestsItDoesNotKnowAreNotAnsweredAndChangeNothing) {
    Board b;
    const sim::BoardLedSettings before = b.model->Settings();
    const HidReport requests[] = {
        Request(0x10, 8, {5, 1, 2, 3, 4, 5, 0, 0}),  // channel past 7
        Request(0x11, 9),
        Request(0x14, 4),                            // no such table
        Request(0x15, 1, {0}),                       // the active table is read only
        Request(0xA4, 0),                            // another protocol's command
    };
    for (const HidReport& r : requests) {
        ASSERT_TRUE(b.program.Write(r));
        // On failure, prints the command and the channel of the request that was answered.
        EXPECT_TRUE(b.program.Read().empty()) << int(r[1]) << "/" << int(r[3]);
    }
    EXPECT_EQ(b.model->Settings(), before);
    EXPECT_EQ(b.model->ActiveMask(), 0x81);
}

// The first channel-2 write is stored by 0x12; the second write and the 0x15 table write come
// after the store. A power cycle must therefore bring back the stored channel and the starting
// counts {0,0,80,80,0,0,0,0}.
TEST(BoardLedControllerModel, PowerCycleStartsFromTheStoredSettings) {
    Board b;
    ASSERT_TRUE(b.program.Write(Request(0x10, 2, {3, 9, 8, 7, 6, 0xFF, 0, 0})));
    ASSERT_TRUE(b.program.Write(Request(0x12, 0)));
    ASSERT_TRUE(b.program.Write(Request(0x10, 2, {4, 1, 1, 1, 1, 0xFF, 0, 0})));
    ASSERT_TRUE(b.program.Write(Request(0x15, 2, {1, 2, 3, 4, 5, 6, 7, 8})));
    b.model->PowerCycle();
    EXPECT_EQ(b.model->Settings().channels[2], (sim::usbled::UsbLedChannel{3, 9, 8, 7, 6, 0xFF, 0, 0}));
    EXPECT_EQ(b.model->Settings().ledCounts, (std::array<uint8_t, 8>{0, 0, 80, 80, 0, 0, 0, 0}));
}

// The single-channel model answers channel 2 only and has no tables. A refused request produces no
// reply and leaves the settings alone, while 0x12 copies the current settings into the stored
// ones.
TEST(CompactaControllerModel, AnswersOnlyChannelTwoAndStoresOnRequest) {
    auto bus = std::make_shared<sim::HidBus>();
    auto model = std::make_shared<sim::CompactaController>();
    auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{0x26CE, 0x01A6, "", 65}, model);
    bus->Add(device);
    Program program{bus, device->Path()};
    const sim::usbled::UsbLedChannel before = model->Settings();
    ASSERT_TRUE(program.Write(Request(0x10, 0, {5, 1, 2, 3, 4, 5, 0, 0})));
    EXPECT_TRUE(program.Read().empty());
    EXPECT_EQ(model->Settings(), before);
    ASSERT_TRUE(program.Write(Request(0x14, 2)));  // no tables here
    EXPECT_TRUE(program.Read().empty());

    ASSERT_TRUE(program.Write(Request(0x10, 2, {5, 1, 2, 3, 4, 0xA0, 0, 9})));
    EXPECT_EQ(program.Read()[1], 0x10);
    EXPECT_EQ(model->Settings(), (sim::usbled::UsbLedChannel{5, 1, 2, 3, 4, 0xA0, 0, 9}));
    ASSERT_TRUE(program.Write(Request(0x12, 0)));
    EXPECT_EQ(program.Read()[1], 0x12);
    EXPECT_EQ(model->Stored(), model->Settings());
}

// This controller uses 16-byte reports with the command in byte 0 and no report ID. Refused
// reports are a count outside 1..100, a swap other than 0 or 1, a mode outside 16..30, and a
// report that is too short.
TEST(HeaderLedControllerModel, OutOfRangeReportsChangeNothing) {
    auto bus = std::make_shared<sim::HidBus>();
    auto model = std::make_shared<sim::HeaderLedController>();
    auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{0x26CE, 0x01A4, "", 16}, model);
    bus->Add(device);
    Program program{bus, device->Path()};
    const HidReport refused[] = {
        {0x02, 1, 0, 0, 0, 0, 0, 0},    // no LEDs
        {0x02, 1, 101, 0, 0, 0, 0, 0},  // too many
        {0x02, 1, 30, 2, 0, 0, 0, 0},   // swap not a flag
        {0x03, 1, 15, 1, 2, 3, 0, 0},   // mode below 16
        {0x03, 1, 31, 1, 2, 3, 0, 0},   // mode above 30
        {0x03, 1, 20, 1, 2, 3, 0},      // short
    };
    for (const HidReport& r : refused) ASSERT_TRUE(program.Write(r));
    // None of the six refused reports changed anything, so the settings are still
    // default-constructed.
    EXPECT_EQ(model->Settings(), sim::HeaderLedSettings{});

    // Sets mode 30 with colour 1,2,3 and the trailing bytes 7 and 9; no count report was taken, so
    // the count keeps its earlier value.
    ASSERT_TRUE(program.Write({0x03, 1, 30, 1, 2, 3, 7, 9}));
    HidReport query(16, 0);
    query[0] = 0x01;
    query[1] = 0xD0;
    ASSERT_TRUE(program.Write(query));
    const HidReport reply = program.Read(16);
    // The reply echoes 0x01 0xD0, then gives the LED count at byte 3 and the mode minus 16 at byte
    // 4 (30 becomes 14, and 20 becomes 4 below), then the colour and the two bytes that followed
    // it in the mode report.
    EXPECT_EQ(reply, (HidReport{0x01, 0xD0, 0, 30, 14, 1, 2, 3, 7, 9, 0, 0, 0, 0, 0, 0}));
}

// Unplugged, a header controller loses its power and what it showed, and
// comes back dark before anyone hears of it; one that only dropped off the
// bus keeps what it showed.
TEST(HeaderLedControllerModel, UnpluggedItComesBackDark) {
    // A lit starting state that differs from the power-up defaults in every field the reply shows.
    constexpr sim::HeaderLedSettings kLit = {.ledCount = 80, .swap = 1, .mode = 20, .red = 0x11, .green = 0x22,
                                             .blue = 0x33, .speed = 0x40};
    struct Case {
        const char* name;
        std::function<void(sim::HidBus&, sim::HidDevice&)> away;
        std::function<void(sim::HidBus&, sim::HidDevice&)> back;
        bool dark;
    };
    // Three ways of leaving and coming back. Only the two real unplugs expect the power-up
    // settings; a device dropped by a fault keeps kLit.
    const Case cases[] = {
        {"unplugged, plugged back",
         [](sim::HidBus& bus, sim::HidDevice& d) { ASSERT_TRUE(sim::HotPlugHid(bus, d.Path(), false)); },
         [](sim::HidBus& bus, sim::HidDevice& d) { ASSERT_TRUE(sim::HotPlugHid(bus, d.Path(), true)); }, true},
        {"unplugged, back by itself", [](sim::HidBus&, sim::HidDevice& d) { d.Unplug(50); },
         [](sim::HidBus&, sim::HidDevice& d) {
             // Unplug(50) brings the device back by itself after 50 units of virtual time, so
             // sleeping 60 must find it present again.
             platform::SleepMs(60);
             EXPECT_TRUE(d.Present());
         },
         true},
        {"dropped off the bus",
         [](sim::HidBus& bus, sim::HidDevice& d) {
             // The Gone fault on writes takes the device off the bus at the next write. That
             // write's mode 17 is never applied, since the case expects kLit afterwards.
             d.AddFault(sim::MakeHidFault(sim::HidFaultKind::Gone, sim::Direction::Write, 0, 1));
             uint32_t error = 0;
             const uint32_t handle = bus.Open(d.Path(), HidAccess::ReadWrite, bus.NewOwner(), &error);
             bus.Write(handle, {0x03, 1, 17, 0, 0, 0, 0, 0}, 100);
             bus.Close(handle);
             EXPECT_FALSE(d.Present());
         },
         [](sim::HidBus&, sim::HidDevice& d) { d.Replug(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own clock, bus, model and device, so no state carries over between
        // cases.
        testsupport::ScopedVirtualClock clock;
        auto bus = std::make_shared<sim::HidBus>();
        auto model = std::make_shared<sim::HeaderLedController>(kLit);
        auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{0x26CE, 0x01A4, "", 16}, model);
        bus->Add(device);
        std::optional<sim::HeaderLedSettings> atArrival;
        // Records the settings at the moment the device is announced as present, which proves the
        // reset happened before anyone was told of the arrival.
        bus->SetPresenceListener([&](const platform::HidDeviceInfo&, bool present) {
            if (present) atArrival = model->Settings();
        });
        c.away(*bus, *device);
        c.back(*bus, *device);
        const sim::HeaderLedSettings expected = c.dark ? sim::kHeaderPoweredUp : kLit;
        EXPECT_EQ(model->Settings(), expected);
        ASSERT_TRUE(atArrival.has_value());
        EXPECT_EQ(*atArrival, expected);
        // What a program opening it anew reads: the strip off and black.
        Program program{bus, device->Path()};
        HidReport query(16, 0);
        query[0] = 0x01;
        query[1] = 0xD0;
        ASSERT_TRUE(program.Write(query));
        const HidReport reply = program.Read(16);
        ASSERT_EQ(reply.size(), 16u);
        // Bytes 3..7 are the count, the mode minus 16 and the colour: the power-up state reads as
        // count 30 with all zeros, and kLit reads as 80, 20-16=4, 0x11 0x22 0x33.
        EXPECT_EQ(HidReport(reply.begin() + 3, reply.begin() + 8),
                  c.dark ? (HidReport{30, 0, 0, 0, 0}) : (HidReport{80, 4, 0x11, 0x22, 0x33}));
    }
}

TEST(UsbLedProfile, HidLinesPlaceTheControllersWithTheirOwnAttributes) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile("hid = 26ce:01a2 usbled active=0x05 leds=1,2,3,4,5,6,7,8\n"
                                  "hid = 26ce:01a6 compacta\n"
                                  "hid = 26ce:01a4 usbheader leds=45 path=sim:hid#h1\n"
                                  "hid = 26ce:01a4 usbheader path=sim:hid#h2 report=20\n"
                                  "hid = 26ce:01a6 compacta active=3\n",
                                  "t.profile", &p, &error))
        << error;
    ASSERT_EQ(p.hid.size(), 5u);
    EXPECT_EQ(p.hid[0].device.reportSize, 65u);
    EXPECT_EQ(p.hid[2].device.reportSize, 16u);  // the header controller's own
    EXPECT_EQ(p.hid[3].device.reportSize, 20u);  // as the line says
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0], "t.profile:5: unknown HID device attribute 'active' skipped");

    testsupport::ScopedVirtualClock clock;
    // Devices are built in profile-line order, so the indexes below follow the text's lines.
    auto machine = sim::BuildMachine(p);
    auto devices = machine->Hid()->Devices();
    ASSERT_EQ(devices.size(), 5u);
    auto& board = dynamic_cast<sim::BoardLedController&>(devices[0]->Model());
    // active=0x05 replaces the default mask 0x81, and leds= fills all eight per-channel counts.
    EXPECT_EQ(board.ActiveMask(), 0x05);
    EXPECT_EQ(board.Settings().ledCounts, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(dynamic_cast<sim::HeaderLedController&>(devices[2]->Model()).Settings().ledCount, 45);
    EXPECT_EQ(devices[2]->Path(), "sim:hid#h1");
    EXPECT_EQ(devices[3]->Path(), "sim:hid#h2");
}

TEST(UsbLedProfile, BadAttributeValuesAreErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Errors carry a "file:line:" prefix. A usbled needs exactly eight comma-separated counts of
    // at most 255 each, while a usbheader takes a single count from 1 to 100.
    const Case cases[] = {
        {"hid = 26ce:01a2 usbled active=0x100", "t.profile:1: active must be a mask from 0 to 0xFF"},
        {"hid = 26ce:01a2 usbled leds=1,2,3", "t.profile:1: leds must be eight counts from 0 to 255, separated by commas"},
        {"hid = 26ce:01a2 usbled leds=1,2,3,4,5,6,7,800", "t.profile:1: leds must be eight counts from 0 to 255, separated by commas"},
        {"hid = 26ce:01a4 usbheader leds=0", "t.profile:1: leds must be a count from 1 to 100"},
        {"hid = 26ce:01a4 usbheader leds=101", "t.profile:1: leds must be a count from 1 to 100"},
    };
    for (const Case& c : cases) {
        sim::Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c.text, "t.profile", &p, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(UsbLedProfile, ControllersKeepTheirSettingsInTheStateFolder) {
    testsupport::TempDir dir;
    testsupport::ScopedVirtualClock clock;
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile("hid = 26ce:01a2 usbled\n"
                                  "hid = 26ce:01a4 usbheader path=sim:hid#a\n"
                                  "hid = 26ce:01a4 usbheader path=sim:hid#b\n"
                                  "hid = 26ce:01a6 compacta\n",
                                  "t.profile", &p, &error))
        << error;
    sim::HeaderLedSettings strip;
    strip.ledCount = 12;
    strip.mode = 25;
    sim::usbled::UsbLedChannel mini{7, 1, 2, 3, 4, 0xA0, 0, 0};
    sim::BoardLedSettings board;
    board.channels[3].mode = 9;
    board.ledCounts[7] = 33;
    {
        auto machine = sim::BuildMachine(p);
        auto d = machine->Hid()->Devices();
        auto& b = dynamic_cast<sim::BoardLedController&>(d[0]->Model());
        // SetSettings changes the live settings but not the stored ones, as the Stored() check
        // below shows.
        b.SetSettings(board);
        dynamic_cast<sim::HeaderLedController&>(d[2]->Model()).SetSettings(strip);
        dynamic_cast<sim::CompactaController&>(d[3]->Model()).SetSettings(mini);
        ASSERT_TRUE(machine->SaveState(dir.Path(), &error)) << error;
    }
    auto machine = sim::BuildMachine(p);
    // A machine freshly built from the same profile only gets the saved settings through
    // LoadState.
    ASSERT_TRUE(machine->LoadState(dir.Path(), &error)) << error;
    auto d = machine->Hid()->Devices();
    EXPECT_EQ(dynamic_cast<sim::BoardLedController&>(d[0]->Model()).Settings(), board);
    // Never told to store: the stored settings are still those it started with.
    sim::BoardLedSettings start;
    start.ledCounts = {0, 0, 80, 80, 0, 0, 0, 0};
    EXPECT_EQ(dynamic_cast<sim::BoardLedController&>(d[0]->Model()).Stored(), start);
    // Header a was never changed, so it comes back default-constructed; each header keeps its own
    // settings.
    EXPECT_EQ(dynamic_cast<sim::HeaderLedController&>(d[1]->Model()).Settings(), sim::HeaderLedSettings{});
    EXPECT_EQ(dynamic_cast<sim::HeaderLedController&>(d[2]->Model()).Settings(), strip);
    EXPECT_EQ(dynamic_cast<sim::CompactaController&>(d[3]->Model()).Settings(), mini);
}

TEST(UsbLedProfile, ShippedProfilesCarryTheirControllers) {
    struct Case {
        const char* file;
        uint16_t product;
        size_t count;
        const char* board;
    };
    const Case cases[] = {
        {"gen2-intel.profile", 0x01A2, 1, "TZ390 Lumen"},
        {"minipc-intel.profile", 0x01A6, 1, "TC110 Compacta"},
        {"header-intel.profile", 0x01A4, 2, "TB250 Core"},
    };
    // Each shipped profile must load without warnings, name its board, and put the given number of
    // controllers on the bus.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sim::Profile p;
        std::string error;
        ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/" + c.file, &p, &error)) << error;
        EXPECT_TRUE(p.warnings.empty());
        EXPECT_EQ(p.identity["board.product"], c.board);
        testsupport::ScopedVirtualClock clock;
        auto machine = sim::BuildMachine(p);
        size_t found = 0;
        // The comparison adds 1 for each enumerated device with the vendor ID and the case's
        // product ID, and 0 for any other.
        for (const auto& info : machine->Hid()->Enumerate()) found += info.vendorId == 0x26CE && info.productId == c.product;
        EXPECT_EQ(found, c.count);
    }
}

}  // namespace
