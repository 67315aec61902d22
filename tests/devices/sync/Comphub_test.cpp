// The component hub over simulated components: what detection finds and in
// which order, the records it loads, the effect tables as the devices show
// them, the direct effect path, the memory-stepping switches and what reaches
// the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "Syncrig.h"
#include "core/Debugconsole.h"
#include "smbus/Smbusconfig.h"

using synctest::RigSpec;
using synctest::SyncRig;

namespace {

// Every byte differs, so a swapped byte order shows up, e.g. as 0x563412 on the lighting HAL
// devices.
constexpr uint32_t kColour = 0x123456;

// Detected types in the hub's order: memory, SSD, graphics, external drive, mouse pad.
using Types = std::array<uint8_t, 5>;
// Short name for the no-component type, used throughout the tables.
constexpr uint8_t N = comptype::None;

// One detection row: the rig, whether the launcher failed, the type expected for each of the five
// kinds, and what Init should answer.
struct DetectCase {
    const char* name;
    RigSpec spec;
    bool launcherFailed;
    Types types;
    bool any;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.name; }

// The rows with two parts present check which probe wins; the type values are compared as they
// stand.
const DetectCase kDetectCases[] = {
    {"Nothing", {}, false, {N, N, N, N, N}, false},
    {"Corsair", {"smbus.slave = 0xB0 corsair\n"}, false, {5, N, N, N, N}, true},
    {"Kingston", {"smbus.slave = 0x4E kingston\n"}, false, {3, N, N, N, N}, true},
    {"Vcolor", {"smbus.slave = 0xCC vcolor\n"}, false, {4, N, N, N, N}, true},
    {"CorsairCmr", {"smbus.slave = 0xB2 corsair-cmr\n"}, false, {7, N, N, N, N}, true},
    {"Patriot", {"", {{"MsIo32.dll", "MsIo32.dll CheckSPD=1"}}}, false, {2, N, N, N, N}, true},
    {"Galax", {"", {{"MsIo32_Galax.dll", "MsIo32_Galax.dll CheckSPD=8"}}}, false, {6, N, N, N, N}, true},
    {"Uh", {"", {{"MsIo32_UH.dll", "MsIo32_UH.dll CheckSPD=2"}}}, false, {9, N, N, N, N}, true},
    {"AsusMemory", {"", {}, {"memory"}}, false, {8, N, N, N, N}, true},
    // Corsair is probed first, Kingston before V-Color before the libraries.
    {"CorsairBeforeKingston", {"smbus.slave = 0xB0 corsair\nsmbus.slave = 0x4E kingston\n"}, false,
     {5, N, N, N, N}, true},
    {"KingstonBeforePatriot", {"smbus.slave = 0x4E kingston\n", {{"MsIo32.dll", "MsIo32.dll CheckSPD=1"}}}, false,
     {3, N, N, N, N}, true},
    {"PhisonBeforeAsusSsds", {"", {{"Phison.dll", "Phison.dll scan_driver=0 fw=0x2A"}}, {"ssd", "ssd.v1"}}, false,
     {N, 2, N, N, N}, true},
    {"AsusSsdBeforeV1", {"", {}, {"ssd", "ssd.v1"}}, false, {N, 1, N, N, N}, true},
    {"AsusSsdV1", {"", {}, {"ssd.v1"}}, false, {N, 3, N, N, N}, true},
    // A failed launcher skips the Phison and first-generation ASUS-type probes.
    {"LauncherFailedKeepsAsusSsd", {"", {{"Phison.dll", "Phison.dll scan_driver=0 fw=0x2A"}}, {"ssd", "ssd.v1"}},
     true, {N, 1, N, N, N}, true},
    {"LauncherFailedNoV1", {"", {}, {"ssd.v1"}}, true, {N, N, N, N, N}, false},
    {"ExternalDriveAndPad", {"", {}, {"exthdd", "mousepad"}}, false, {N, N, N, 1, 1}, true},
    {"GraphicsLibrary", {"", {{"LedCtrl.dll", "LedCtrl.dll GetGpuCount=3 Initialize.1=0"}}}, false,
     {N, N, 1, N, N}, true},
};

class Detection : public ::testing::TestWithParam<DetectCase> {};

}  // namespace

TEST_P(Detection, FindsOneKindPerChannelInOrder) {
    const DetectCase& c = GetParam();
    SyncRig rig(c.spec);
    // Set before the hub is obtained and queried, so the probes this test runs see the chosen
    // launcher state.
    g_LauncherFailed = c.launcherFailed;
    TCOMPLedCtrl& hub = rig.Hub();
    Types found{};
    // DetectedType is read before Init; Init then answers whether any kind was found.
    for (int kind = 0; kind < 5; ++kind) found[kind] = hub.DetectedType(kind);
    EXPECT_EQ(found, c.types);
    EXPECT_EQ(hub.Init(), c.any);
    // Every channel with a detected component is enabled with its record.
    const uint8_t channels[] = {CompDram, CompSSD, CompVGA, CompExtHdd, CompMousePad};
    for (int kind = 0; kind < 5; ++kind) {
        const bool present = c.types[kind] != N;
        EXPECT_EQ(hub.IsEnabled(channels[kind]), present) << kind;
        EXPECT_EQ(hub.GetType(channels[kind]), present ? c.types[kind] : int{N}) << kind;
    }
    // No row gives a USB part, so that channel stays disabled in every case.
    EXPECT_FALSE(hub.IsEnabled(CompUSB));
}

INSTANTIATE_TEST_SUITE_P(Hub, Detection, ::testing::ValuesIn(kDetectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Kingston rig gets the tail appended to the SMBus restore recipe, and a Corsair rig keeps the
// recipe unchanged.
TEST(Hub, RecipeGetsTheRestoreTailOnceWithoutCorsairMemory) {
    const std::string tail = "; o(Local0,0xff); Delay 10;";
    {
        SyncRig rig({"smbus.slave = 0x4E kingston\n"});
        const std::string before = rig.Board().Smbus()->GetSmBusCfg()->RestoreSmBus;
        // Obtaining the hub is what changes the recipe; the check comes right after this first
        // call.
        rig.Hub();
        EXPECT_EQ(rig.Board().Smbus()->GetSmBusCfg()->RestoreSmBus, before + tail);
        // Kingston still works with the tail at the end of every transaction.
        TCOMPLedCtrl& hub = rig.Hub();
        ASSERT_TRUE(hub.Init());
        // Init applies the stored mode, 2 here, through transactions that now end with the tail.
        EXPECT_EQ(rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown().mode, 2);
    }
    {
        SyncRig rig({"smbus.slave = 0xB0 corsair\n"});
        const std::string before = rig.Board().Smbus()->GetSmBusCfg()->RestoreSmBus;
        rig.Hub();
        EXPECT_EQ(rig.Board().Smbus()->GetSmBusCfg()->RestoreSmBus, before);
    }
}

// ---- records and the effect tables ----

namespace {

// One stored-effect row: the mode to set, the colour switch, how to render the device as text, and
// the expected text; an empty expected text means only that the colour appears.
struct ApplyCase {
    const char* name;
    RigSpec spec;
    uint8_t mode;
    bool colourSwitch;
    // What the device shows afterwards, as text.
    std::function<std::string(SyncRig&)> shown;
    std::string expected;
};

void PrintTo(const ApplyCase& c, std::ostream* out) { *out << c.name; }

// Six upper-case hex digits at least, e.g. 0x123456 gives "123456" and 0 gives "000000"; 16 bytes
// hold any uint32_t.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", value);
    return text;
}

// Reads as "mode colour", or "mode plain" when the module is not showing a colour.
std::string KingstonShown(SyncRig& rig) {
    auto e = rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown();
    return std::to_string(e.mode) + (e.coloured ? " " + Hex(e.rgb) : " plain");
}
std::string VcolorShown(SyncRig& rig) {
    auto e = rig.Module<sim::SmbusVcolorModule>(0xCC)->Shown();
    return std::to_string(e.Mode()) + " " + Hex(e.Rgb());
}
// Corsair keeps its mode and a separate static colour, so both are shown.
std::string CorsairShown(SyncRig& rig) {
    auto module = rig.Module<sim::SmbusCorsairModule>(0xB0);
    return "mode " + std::to_string(module->Shown().Mode()) + " static " + Hex(module->StaticColour());
}
std::string VcolorMode(SyncRig& rig) {
    return std::to_string(rig.Module<sim::SmbusVcolorModule>(0xCC)->Shown().Mode());
}
std::string CmrShown(SyncRig& rig) {
    auto e = rig.Module<sim::SmbusCorsairCmrModule>(0xB2)->Shown();
    return Hex(e.a4) + " " + Hex(e.rgb);
}
// The effect name, the colour in hex, then every value the library was given.
std::string VendorShown(SyncRig& rig, const char* file) {
    sim::VendorDevice d = rig.Vendor(file).Device();
    std::string text = d.effect + " " + Hex(d.colour);
    for (int64_t v : d.values) text += " " + std::to_string(v);
    return text;
}

const RigSpec kKingston{"smbus.slave = 0x4E kingston\n"};
const RigSpec kVcolor{"smbus.slave = 0xCC vcolor\n"};
const RigSpec kCorsair{"smbus.slave = 0xB0 corsair\n"};
const RigSpec kCmr{"smbus.slave = 0xB2 corsair-cmr\n"};
const RigSpec kGalax{"", {{"MsIo32_Galax.dll", "MsIo32_Galax.dll CheckSPD=8"}}};
const RigSpec kUh{"", {{"MsIo32_UH.dll", "MsIo32_UH.dll CheckSPD=2"}}};

// Off is shown per device: Kingston as mode 1 plain, V-Color as mode 0, Corsair keeps mode 16 with
// a black static colour, and CMR zeroes both fields.
const ApplyCase kApplyCases[] = {
    {"KingstonColouredWithSwitch", kKingston, 2, true, KingstonShown, "2 123456"},
    {"KingstonPlainWithoutSwitch", kKingston, 2, false, KingstonShown, "2 plain"},
    {"KingstonNeverColoured", kKingston, 4, true, KingstonShown, "4 plain"},
    {"KingstonOff", kKingston, CompModeOff, true, KingstonShown, "1 plain"},
    {"VcolorAlwaysColoured", kVcolor, 1, false, VcolorShown, "1 123456"},
    {"VcolorColouredWithSwitch", kVcolor, 3, true, VcolorShown, "3 123456"},
    {"VcolorOff", kVcolor, CompModeOff, true, VcolorMode, "0"},
    {"CorsairStaticColour", kCorsair, 16, false, CorsairShown, "mode 16 static 123456"},
    {"CorsairOffIsBlack", kCorsair, CompModeOff, true, CorsairShown, "mode 16 static 000000"},
    {"CmrColoured", kCmr, 1, true, CmrShown, "000009 123456"},
    {"CmrOff", kCmr, CompModeOff, true, CmrShown, "000000 000000"},
    {"GalaxEffect", kGalax, 3, false, [](SyncRig& r) { return VendorShown(r, "MsIo32_Galax.dll"); }, ""},
    {"UhEffect", kUh, 2, false, [](SyncRig& r) { return VendorShown(r, "MsIo32_UH.dll"); }, ""},
};

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

}  // namespace

TEST_P(ApplyTable, DeviceShowsTheStoredEffect) {
    const ApplyCase& c = GetParam();
    SyncRig rig(c.spec);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    // Stops memory stepping first, so the stepping thread cannot change the device between setting
    // the effect and reading it.
    hub.RunDimmSync(false);
    hub.SetColorSwitch(c.colourSwitch);
    // StoreMode runs only for a real mode, as Off is not stored as a mode of its own.
    if (c.mode != CompModeOff) hub.StoreMode(CompDram, c.mode);
    hub.StoreColor(CompDram, kColour);
    // SetMode is the step that sends the stored effect to the device.
    hub.SetMode(CompDram, c.mode);
    const std::string shown = c.shown(rig);
    if (c.expected.empty()) {
        // The libraries' devices: the mode and the colour reached them.
        EXPECT_NE(shown.find(Hex(kColour)), std::string::npos) << shown;
    } else {
        EXPECT_EQ(shown, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Hub, ApplyTable, ::testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hub, OffKeepsTheModeAndTheNextSetModeBringsTheEffectBack) {
    SyncRig rig(kKingston);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    hub.SetColorSwitch(true);
    hub.SetMode(CompDram, 3);
    hub.SetColorAndSpeed(CompDram, 2, kColour);
    // Off keeps the mode (3) and raises the off flag, while the module shows mode 1 plain.
    hub.SetMode(CompDram, CompModeOff);
    EXPECT_EQ(hub.GetMode(CompDram), 3);
    EXPECT_EQ(hub.GetOffFlag(CompDram), 1);
    EXPECT_EQ(KingstonShown(rig), "1 plain");
    // A colour change while off is stored; the device stays off.
    hub.SetColorAndSpeed(CompDram, 4, 0x00FF00);
    EXPECT_EQ(KingstonShown(rig), "1 plain");
    hub.SetMode(CompDram, 3);
    EXPECT_EQ(hub.GetOffFlag(CompDram), 0);
    EXPECT_EQ(KingstonShown(rig), "3 00FF00");
    EXPECT_EQ(hub.GetSpeed(CompDram), 4);
    // GetColor fills blue, green, red in that order; 0x00FF00 gives {0x00, 0xFF, 0x00}.
    uint8_t bgr[3] = {};
    ASSERT_TRUE(hub.GetColor(CompDram, bgr));
    EXPECT_EQ(bgr[0], 0x00);
    EXPECT_EQ(bgr[1], 0xFF);
    EXPECT_EQ(bgr[2], 0x00);
}

TEST(Hub, LightingHalChannelsShowTheirEffectAndOff) {
    SyncRig rig({"", {}, {"ssd", "exthdd", "mousepad", "memory"}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    const uint8_t channels[] = {CompSSD, CompExtHdd, CompMousePad, CompDram};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(int{channels[i]});
        // HAL devices are indexed in the spec's order, ssd, exthdd, mousepad, memory, which
        // matches the channels array.
        sim::HalDevice& device = rig.HalDevice(i);
        hub.SetMode(channels[i], 1);
        hub.SetColorAndSpeed(channels[i], 2, kColour);
        sim::HalDeviceView shown = device.Shown();
        EXPECT_EQ(shown.how, "colors");
        ASSERT_FALSE(shown.colours.empty());
        // 0x123456 arrives as 0x563412: the three bytes reversed.
        EXPECT_EQ(shown.colours[0], 0x563412u);  // blue, green, red from the top
        hub.SetMode(channels[i], CompModeOff);
        shown = device.Shown();
        EXPECT_EQ(shown.how, "colors");
        EXPECT_EQ(shown.colours.at(0), 0u);
        // Mode 5 is sent as the device's own effect with code 5, whereas mode 1 and Off are sent
        // as colours.
        hub.SetMode(channels[i], 5);
        shown = device.Shown();
        EXPECT_EQ(shown.how, "effect");
        EXPECT_EQ(shown.code, 5u);
    }
}

TEST(Hub, PhisonGetsTheStoredSpeed) {
    SyncRig rig({"", {{"Phison.dll", "Phison.dll scan_driver=0 fw=0x2A"}}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    auto& lib = rig.Vendor("Phison.dll");
    hub.SetMode(CompSSD, 1);  // breathing: the speed picks the period
    std::vector<std::vector<int64_t>> shown;
    for (int speed : {1, 4}) {
        hub.SetColorAndSpeed(CompSSD, speed, kColour);
        sim::VendorDevice viaHub = lib.Device();
        // This direct call overwrites the library device's state, so viaHub is copied before it
        // and compared after.
        PHISONLed::GetInstance()->SetEffect(1, static_cast<uint8_t>(speed), static_cast<int>(kColour));
        EXPECT_EQ(viaHub.values, lib.Device().values) << speed;
        EXPECT_EQ(viaHub.colour, kColour);
        shown.push_back(viaHub.values);
    }
    // Speeds 1 and 4 must give different values, so the speed really reaches the library.
    EXPECT_NE(shown[0], shown[1]);
}

TEST(Hub, PatriotDirectColourSelectsThePatternOnlyWhenAsked) {
    SyncRig rig({"", {{"MsIo32.dll", "MsIo32.dll CheckSPD=1"}}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    auto& lib = rig.Vendor("MsIo32.dll");
    using Args = std::vector<int64_t>;
    lib.Control().ClearJournal();
    hub.SetDeviceEffect(CompDram, 7, kColour);
    // The first direct colour selects pattern 0 and then 7, and sends the colour split into 0x12,
    // 0x34, 0x56; a repeat of effect 7 selects no pattern.
    EXPECT_EQ(lib.Calls("SetPattern"), (std::vector<Args>{{0, 0}, {7, 0}}));
    EXPECT_EQ(lib.Calls("SetRGB"), (std::vector<Args>{{5, 0x12, 0x34, 0x56}}));
    lib.Control().ClearJournal();
    hub.SetDeviceEffect(CompDram, 7, 0x010203);
    EXPECT_TRUE(lib.Calls("SetPattern").empty());
    EXPECT_EQ(lib.Device().colour, 0x010203u);
    // A device rainbow makes the next colour select the pattern again.
    hub.SetDeviceEffect(CompDram, 6, 0);
    lib.Control().ClearJournal();
    hub.SetDeviceEffect(CompDram, 7, kColour);
    EXPECT_EQ(lib.Calls("SetPattern"), (std::vector<Args>{{0, 0}, {7, 0}}));
    // So does a page switching a sync on.
    hub.PatternResend = true;
    lib.Control().ClearJournal();
    hub.SetDeviceEffect(CompDram, 7, kColour);
    EXPECT_EQ(lib.Calls("SetPattern").size(), 2u);
}

TEST(Hub, DirectEffectOnCorsairCmrSendsNothing) {
    SyncRig rig(kCmr);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    auto module = rig.Module<sim::SmbusCorsairCmrModule>(0xB2);
    const int starts = module->Starts();
    const auto before = module->Shown();
    hub.SetDeviceEffect(CompDram, 1, kColour);
    // An unchanged start count shows no transaction was begun at all, not merely that the colour
    // was left alone.
    EXPECT_EQ(module->Starts(), starts);
    EXPECT_EQ(module->Shown().rgb, before.rgb);
}

// A memory module that keeps refusing while a sync writes it every frame: the
// log says so once per run of refusals, not once per frame.
TEST(Hub, AModuleThatKeepsRefusingIsLoggedOncePerRunOfRefusals) {
    SyncRig rig(kKingston);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    auto module = rig.Module<sim::SmbusKingstonModule>(0x4E);
    // Fails SMBus writes to address 0x4E only, so the run of refusals hits the memory module and
    // nothing else.
    sim::Fault refuse;
    refuse.path = sim::Path::Smbus;
    refuse.kind = sim::FaultKind::Fail;
    refuse.direction = sim::Direction::Write;
    refuse.first = refuse.last = 0x4E;
    testsupport::LogCapture().Clear();
    // Counts matching red lines; each comparison adds 1 or 0.
    const auto logged = [] {
        int lines = 0;
        for (const auto& line : testsupport::LogCapture().Lines())
            lines += line.tag == "TCOMPLedCtrl" && line.text == "Memory effect (type 3) not taken" &&
                     line.colour == LogColour::Red;
        return lines;
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const int fault = rig.Board().Machine().AddFault(refuse);
        // Thirty frames with a new colour each, all refused, must add exactly one line.
        for (uint32_t frame = 0; frame < 30; ++frame) hub.SetDeviceEffect(CompDram, 9, kColour + frame);
        rig.Board().Machine().RemoveFault(fault);
        EXPECT_EQ(logged(), run);
        // Taken again: the module shows it, and a later refusal starts a new run.
        hub.SetDeviceEffect(CompDram, 9, 0x0A0B0C);
        EXPECT_EQ(module->Shown().rgb, 0x0A0B0Cu);
        EXPECT_EQ(logged(), run);
    }
}

// With nothing detected, every getter answers its sentinel, 255 for the type and -1 for the
// others; GetColor answers false and leaves the buffer as it was, so bgr[0] is still 1.
TEST(Hub, ChannelsWithoutRecordAnswerNothing) {
    SyncRig rig;
    TCOMPLedCtrl& hub = rig.Hub();
    EXPECT_FALSE(hub.Init());
    uint8_t bgr[3] = {1, 2, 3};
    for (uint8_t channel : {CompDram, CompHeadset, CompUSB, CompMousePad}) {
        EXPECT_EQ(hub.GetType(channel), 255);
        EXPECT_EQ(hub.GetMode(channel), -1);
        EXPECT_EQ(hub.GetOffFlag(channel), -1);
        EXPECT_EQ(hub.GetSpeed(channel), -1);
        EXPECT_FALSE(hub.GetColor(channel, bgr));
        hub.SetMode(channel, 3);  // nothing to change, nothing to send
        EXPECT_EQ(hub.GetMode(channel), -1);
    }
    EXPECT_EQ(bgr[0], 1);
}

TEST(Hub, MissingSettingsElementGetsTheDefaultRecord) {
    RigSpec spec = kKingston;
    // The settings file lacks the component element, so the hub falls back to the default record:
    // mode 2, off 0, speed 2.
    spec.noComponentElements = true;
    SyncRig rig(spec);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    EXPECT_EQ(hub.GetType(CompDram), comptype::Kingston);
    EXPECT_EQ(hub.GetMode(CompDram), 2);
    EXPECT_EQ(hub.GetOffFlag(CompDram), 0);
    EXPECT_EQ(hub.GetSpeed(CompDram), 2);
    // The module shows the default effect.
    EXPECT_EQ(rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown().mode, 2);
}

TEST(Hub, ChangesReachTheSettingsFileAtOnce) {
    SyncRig rig(kKingston);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    hub.SetMode(CompDram, 7);
    hub.SetColorAndSpeed(CompDram, 3, 0xA0B0C0);
    // A process killed now: a new one reads the change from the file.
    auto fresh = rig.Reread();
    auto records = fresh->GetComponentConfigs(CompDram, comptype::Kingston);
    ASSERT_NE(records[CompDram], nullptr);
    EXPECT_EQ(records[CompDram]->Mode, 7);
    // The colour is kept per mode, in Modes[7], as separate bytes: 0xA0B0C0 becomes Red A0, Green
    // B0, Blue C0.
    const _COMPONENT_MODE& mode = records[CompDram]->Modes.at(7);
    EXPECT_EQ(mode.Red, 0xA0);
    EXPECT_EQ(mode.Green, 0xB0);
    EXPECT_EQ(mode.Blue, 0xC0);
    EXPECT_EQ(mode.Speed, 3);
    hub.SetMode(CompDram, CompModeOff);
    // The off flag also reaches the file at once.
    EXPECT_EQ(rig.Reread()->GetComponentConfigs(CompDram, comptype::Kingston)[CompDram]->Off, 1);
}

TEST(Hub, ShutdownStopsSteppingAndLeavesTheHubUsable) {
    SyncRig rig(kVcolor);
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    ASSERT_TRUE(hub.IsDimmSyncRunning());
    // Shutdown stops stepping and logs "~TCOMPLedCtrl" in yellow, yet SetMode afterwards still
    // reaches both the device and the file.
    hub.Shutdown();
    EXPECT_FALSE(hub.IsDimmSyncRunning());
    bool logged = false;
    for (const auto& line : testsupport::LogCapture().Lines())
        logged |= line.tag == "TCOMPLedCtrl" && line.text == "~TCOMPLedCtrl" && line.colour == LogColour::Yellow;
    EXPECT_TRUE(logged);
    // Pages released later still reach a working hub.
    hub.SetMode(CompDram, 6);
    EXPECT_EQ(rig.Module<sim::SmbusVcolorModule>(0xCC)->Shown().Mode(), 6);
    EXPECT_EQ(rig.Reread()->GetComponentConfigs(CompDram, comptype::Vcolor)[CompDram]->Mode, 6);
}

TEST(Hub, HotPlugOnlyForExternalDriveAndMousePad) {
    SyncRig rig({"", {}, {"exthdd"}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    // Disabled first, so the calls below show whether a hot-plug call alone enables the channel.
    hub.Disable(CompExtHdd);
    hub.InitHotPlugComponent(CompExtHdd, 2);
    // With type 2 the external drive stays disabled, and the SSD channel is never enabled by hot
    // plug.
    hub.InitHotPlugComponent(CompSSD, 1);
    EXPECT_FALSE(hub.IsEnabled(CompExtHdd));
    EXPECT_FALSE(hub.IsEnabled(CompSSD));
    hub.SetColorSwitch(true);
    // With type 1, the type detected here, the channel is enabled again, the colour switch is
    // cleared and the type is recorded.
    hub.InitHotPlugComponent(CompExtHdd, 1);
    EXPECT_TRUE(hub.IsEnabled(CompExtHdd));
    EXPECT_FALSE(hub.GetColorSwitch());
    EXPECT_EQ(hub.GetType(CompExtHdd), 1);
}

// ---- the memory stepping switches ----

TEST(Hub, DimmUpdateFlagCountsOnlyForAsusTypeMemory) {
    // The flag counts only for ASUS-type memory, and only while the channel is enabled and updates
    // are allowed; Disable clears it whatever was allowed.
    struct Case {
        const char* name;
        RigSpec spec;
        bool flagged;
    };
    for (const Case& c : {Case{"asus", {"", {}, {"memory"}}, true}, Case{"kingston", kKingston, false},
                          Case{"vcolor", kVcolor, false}}) {
        SCOPED_TRACE(c.name);
        SyncRig rig(c.spec);
        TCOMPLedCtrl& hub = rig.Hub();
        EXPECT_FALSE(hub.IsDimmUpdateAllowed());  // channel not enabled yet
        ASSERT_TRUE(hub.Init());
        EXPECT_EQ(hub.IsDimmUpdateAllowed(), c.flagged);
        hub.AllowDimmUpdate(false);
        EXPECT_FALSE(hub.IsDimmUpdateAllowed());
        hub.AllowDimmUpdate(true);
        EXPECT_EQ(hub.IsDimmUpdateAllowed(), c.flagged);
        hub.Disable(CompDram);
        EXPECT_FALSE(hub.IsDimmUpdateAllowed());
        hub.Shutdown();
    }
}

// Stepping runs only for V-Color, Corsair, CMR and ASUS-type memory. RunDimmSync before Init does
// nothing, two calls with true act as one, and Shutdown stops it.
TEST(Hub, SteppingThreadOnlyForTimedMemoryTypes) {
    struct Case {
        const char* name;
        RigSpec spec;
        bool runs;
    };
    for (const Case& c : {Case{"kingston", kKingston, false}, Case{"galax", kGalax, false},
                          Case{"uh", kUh, false}, Case{"vcolor", kVcolor, true}, Case{"corsair", kCorsair, true},
                          Case{"cmr", kCmr, true}, Case{"asus", {"", {}, {"memory"}}, true}}) {
        SCOPED_TRACE(c.name);
        SyncRig rig(c.spec);
        TCOMPLedCtrl& hub = rig.Hub();
        hub.RunDimmSync(true);  // channel not enabled yet: nothing
        EXPECT_FALSE(hub.IsDimmSyncRunning());
        ASSERT_TRUE(hub.Init());
        EXPECT_EQ(hub.IsDimmSyncRunning(), c.runs);
        hub.RunDimmSync(false);
        EXPECT_FALSE(hub.IsDimmSyncRunning());
        hub.RunDimmSync(true);
        hub.RunDimmSync(true);
        EXPECT_EQ(hub.IsDimmSyncRunning(), c.runs);
        hub.Shutdown();
        EXPECT_FALSE(hub.IsDimmSyncRunning());
    }
}
