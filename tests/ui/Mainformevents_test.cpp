// The main window after its start-up, on recording pages over a simulated
// machine: the tray, the power and device-change broadcasts (raised on the
// machine's event hub and pumped as the event loop would), the hot-pluggable
// components, and the two ways out. Each case checks the ordered trace of
// what the window did and what the machine, the title bar and the hub show
// afterwards, in virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Mainwinrig.h"
#include "Pagerig.h"
#include "Uitest.h"
#include "core/Acpibase.h"
#include "core/Config.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "platform/Simevents.h"
#include "sim/Events.h"
#include "sim/outside/Halservers.h"
#include "sim/outside/Outsideprofile.h"
#include "sim/usb/Hidbus.h"
#include "sim/vendorlibs/Vendorcontrol.h"
#include "support/Testsupport.h"
#include "ui/kit/Trayicon.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Mainform.h"
#include "ui/main/Testdriverreach.h"
#include "ui/pages/Gdihelper.h"

namespace {

using mainwintest::ChildPrograms;
using mainwintest::RecordingPages;
using mainwintest::Trace;
using mainwintest::TraceDialogs;
using Lines = std::vector<std::string>;
using platform::DeviceChange;
using platform::DeviceClass;

// Two headers with the same id but different LED counts and their own paths; the tests unplug them
// one by one through these paths, so the window sees the header count go from 2 to 1 to 0.
const std::string kHeaders = "hid = 26CE:01A4 usbheader leds=30 path=sim:hid#usbheader-1\n"
                             "hid = 26CE:01A4 usbheader leds=60 path=sim:hid#usbheader-2";
// The mini-PC line; the tests unplug it by its id "26CE:01A6" rather than by path.
const std::string kCompacta = "hid = 26CE:01A6 compacta path=sim:hid#compacta-1";
// The board with memory, an SSD, graphics through the vendor library, an
// external drive and a mouse pad.
const std::string kComponents = "vendorlib = MsIo32_Galax.dll CheckSPD=8\n"
                                "vendorlib = Phison.dll scan_driver=0 fw=3\n"
                                "vendorlib = LedCtrl.dll GetGpuCount=2\n"
                                "hal = memory leds=none\n"
                                "hal = ssd leds=none\n"
                                "hal = exthdd leds=12\n"
                                "hal = mousepad leds=20";
// One graphics card; with it on the machine, a suspend whose graphics channel is not synchronised
// calls BackupAdapters on the card's page.
const std::string kCard = "vga = gpu0 pci=0b:00.0 device=0x73BF od=8 mcu=nu121 active=0x01C9";

// The first line the window writes for a device change it follows; an expectation holds one copy
// of it per event that got through, so two copies mean two events.
const Lines kDeviceLog = {"log OnDeviceChange|DBT_DEVTYP_DEVICEINTERFACE"};

// The window logs every power broadcast code with this text first, suspend included, so Power(4)
// gives "log |Resume from S3/S4 Event : 4" ahead of kSuspendLine.
std::string Power(int code) { return "log |Resume from S3/S4 Event : " + std::to_string(code); }
// Written after Power(4) when the window treats the broadcast as a suspend.
const std::string kSuspendLine = "log |Suspend to S3/S4 Event : PBT_APMSUSPEND";
// Written after Power(7), before the pages resume.
const std::string kResumeLine = "log |Suspend to S3/S4 Event : PBT_APMRESUMESUSPEND";

// Concatenates the parts in order; an empty part adds nothing, which lets a case splice in an
// optional middle section such as `c.expected`.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A shipped profile's text with `from` replaced by `to`.
std::string Edited(const std::string& profile, const std::string& from, const std::string& to) {
    // Read from the shipped profiles, so an edited profile stays in step with the real one apart
    // from the replaced text.
    std::string text = testsupport::ReadFile(std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/" + profile);
    // Every occurrence is replaced; the search resumes just after the inserted text, so a `to`
    // that contains `from` is not matched again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Replaces the attributes of the settings element `name`.
void SetSetting(const std::string& path, const std::string& name, const std::string& attributes) {
    // The element is found by "<name " with a trailing space, so a setting whose name is a prefix
    // of another is not hit by mistake.
    std::string text = testsupport::ReadFile(path);
    const size_t at = text.find("<" + name + " ");
    // ASSERT in a void helper only returns from the helper; the failure is still recorded for the
    // calling test.
    ASSERT_NE(at, std::string::npos) << name;
    const size_t end = text.find("/>", at);
    // Everything from "<name " up to "/>" is overwritten and "/>" is kept, e.g. `<Foo a="1" />`
    // with attributes `b="2"` becomes `<Foo b="2" />`; the old attributes are not merged.
    text.replace(at, end - at, "<" + name + " " + attributes + " ");
    ASSERT_TRUE(testsupport::WriteFile(path, text));
}

// A started window with recording pages, listening to the machine's
// broadcasts, with a tray that exists unless `tray` is false.
struct Running {
    // Start-up choices: every field is read only in the constructor, before the window exists.
    struct Options {
        std::string profile = "gen1-intel.profile";
        // Profile lines added to the named profile; with an empty profile name the tests pass a
        // whole edited profile's text here.
        std::string lines;
        // Settings element name to replacement attributes, written into the rig's settings file
        // before the window reads it.
        std::map<std::string, std::string> settings;
        // Error code returned when the window registers for device notifications of a class; a
        // class listed here ends up unregistered, so the close does not give its handle back and
        // its changes are not followed.
        std::map<DeviceClass, uint32_t> notificationErrors;
        bool tray = true;
        // Sets both whether the chroma page loads and whether its initialisation succeeds.
        bool chroma = false;
    };

    // Members are built in declaration order: the rig first, since the trace, the child programs
    // and both event sources depend on its root and its machine's hub.
    explicit Running(const Options& options)
        : rig(pagetest::RigSpec(options.profile, options.lines)),
          trace(rig.Root()),
          dialogs(trace),
          programs(trace, rig.Root()),
          pages(trace),
          trayHost(options.tray),
          power(rig.Machine().Events()->PowerSource()),
          devices(rig.Machine().Events()->DeviceSource()) {
        // The settings file is edited before the window is made, so the window starts with these
        // values.
        for (const auto& [name, attributes] : options.settings) SetSetting(rig.SettingsPath(), name, attributes);
        // Window operations and the tray are routed to recorders before the window exists, so
        // start-up requests land there too.
        kit::SetWindowOps(&windowOps);
        kit::SetTrayHost(&trayHost);
        // The child programs hand the form its services; the event sources are passed in here, so
        // the form listens to this machine's hub.
        programs.notificationErrors = options.notificationErrors;
        programs.power = power.get();
        programs.devices = devices.get();
        pages.chromaLoads = pages.chromaInits = options.chroma;
        // The form gets only the recording page factory and the services; every page call it makes
        // shows up in the trace as "page ...".
        form = std::make_unique<TMainForm>(pages.Factory(), programs.Services());
        form->ShowMainWindow();
        // Half a second of virtual time lets the start-up's own timers run before any case starts.
        rig.Pass(500);
        // Start-up entries are skipped, so the first Since() reports only what a case caused.
        mark = trace.Entries().size();
    }
    // The form is destroyed while the recorders are still installed, so its last window and tray
    // calls reach live objects; only then are the hooks cleared.
    ~Running() {
        form.reset();
        kit::SetTrayHost(nullptr);
        kit::SetWindowOps(nullptr);
    }

    // What the window did since the last call.
    Lines Since() {
        // A copy of the whole trace; only the part after `mark` is returned.
        const Lines all = trace.Entries();
        // `mark` is clamped to the trace size, so a shorter trace gives an empty result instead of
        // running past the end.
        Lines recent(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
        // Moving the mark makes consecutive calls report disjoint stretches; tests call Since()
        // and drop the result to clear earlier entries.
        mark = all.size();
        return recent;
    }
    // Hands the events over and lets the waits of the device changes pass.
    void Pump() {
        // The pump exists only while the window is running; after the close it is null and pumping
        // would be meaningless.
        ASSERT_NE(form->EventPump(), nullptr);
        // Delivers every event the hub queued, as the event loop would; device changes then start
        // their timed waits.
        form->EventPump()->Pump();
        // Virtual time moves on in 100 ms steps until no device change waits, at most 1000 steps
        // (100 s) before the case fails.
        for (int step = 0; form->DeviceChangesPending(); ++step) {
            ASSERT_LT(step, 1000) << "device changes never followed";
            rig.Pass(100);
        }
    }
    sim::EventHub& Hub() { return *rig.Machine().Events(); }
    // A HID hot-plug on the machine's bus; the machine raises its own device events for it, which
    // the next Pump delivers unless Drain takes them first.
    bool Plug(const std::string& path, bool present) { return sim::HotPlugHid(*rig.Machine().Hid(), path, present); }
    void Raise(DeviceChange change, DeviceClass deviceClass) {
        // One device event with a placeholder path; the window's reaction depends only on the
        // change and the class.
        Hub().Raise(platform::simproto::DeviceSimEvent(change, deviceClass, "sim:device"));
    }
    // Device events the machine raised that the window is not to see.
    void Drain() { devices->Take(); }
    // Reads the title bar's button directly, so the test sees what the user sees.
    bool TabEnabled(int tab) { return form->Title()->TabButton(tab)->isEnabled(); }
    // A fresh server of the profile's hal line of `kind`, registered in place
    // of the one there (which stays alive for the drivers holding it).
    sim::HalServer& FreshServer(const char* kind) {
        // The kind is mapped to its class id, and the profile's hal line with that id is
        // registered again.
        platform::Guid clsid{};
        EXPECT_TRUE(sim::HalClassOf(kind, &clsid)) << kind;
        for (const sim::HalServerSpec& spec : rig.Profile().halServers)
            if (spec.clsid == clsid) return rig.Hal().Add(spec);
        // With no such line the case fails, but an empty server is still added so the caller gets
        // a valid reference.
        ADD_FAILURE() << "no hal line " << kind;
        return rig.Hal().Add(clsid, {});
    }
    // Colour and effect calls on the server's first device together count as the component having
    // been lit; zero means nothing was applied.
    static int Lit(sim::HalServer& server) {
        const sim::HalDeviceView view = server.Device(0).Shown();
        return view.colourCalls + view.effectCalls;
    }

    pagetest::PageRig rig;
    Trace trace;
    TraceDialogs dialogs;
    ChildPrograms programs;
    RecordingPages pages;
    kit::TWindowOpsRecorder windowOps;
    kit::TTrayHostRecorder trayHost;
    // Taken from the hub at construction, before the form exists, so nothing raised afterwards is
    // missed.
    std::unique_ptr<platform::PowerEvents> power;
    std::unique_ptr<platform::DeviceEvents> devices;
    std::unique_ptr<TMainForm> form;
    // Index into the trace where the next Since() starts.
    size_t mark = 0;
};

// Builds options with defaults apart from the profile name and extra lines; callers change the
// rest afterwards.
Running::Options Profile(std::string profile, std::string lines = "") {
    Running::Options options;
    options.profile = std::move(profile);
    options.lines = std::move(lines);
    return options;
}

// ---- Tray ----

TEST(MainFormTray, HidesToTheTrayAndComesBackEveryWay) {
    // Right after start-up the window is shown and the tray icon is not.
    Running r(Profile("gen1-intel.profile"));
    ASSERT_FALSE(r.trayHost.Shown());
    // The menu holds exactly three items: open, a separator, exit; each carries the tag that
    // TrayMenuClick dispatches on.
    const std::vector<kit::TTrayItem> menu = r.form->TrayIcon1.Items();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].caption, "Open Lumenweave Sync");
    EXPECT_EQ(menu[0].tag, TMainForm::TrayOpen);
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].caption, "Exit");
    EXPECT_EQ(menu[2].tag, TMainForm::TrayExit);

    // The title bar's close button, then each way back.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"double click", [&] { EXPECT_TRUE(r.trayHost.Activate(kit::kTrayDoubleClick)); }},
        {"menu", [&] { EXPECT_TRUE(r.trayHost.Activate(TMainForm::TrayOpen)); }},
        {"second start", [&] { EXPECT_TRUE(r.form->HandleInstanceMessage(MsgRestore)); }},
    };
    // Every way back starts from a fresh close, so each round checks hiding as well as restoring.
    for (const auto& [name, restore] : ways) {
        SCOPED_TRACE(name);
        // Clearing the requests makes back() below refer only to this round.
        r.windowOps.Clear();
        // The title bar's close button hides to the tray rather than closing.
        r.form->Title()->OnCloseClick(r.form->Title()->imgClose);
        EXPECT_TRUE(r.trayHost.Shown());
        EXPECT_EQ(r.trayHost.Hint(), "TalvikRGBLed");
        EXPECT_EQ(r.trayHost.Menu().size(), 3u);
        EXPECT_FALSE(r.form->isVisible());
        ASSERT_FALSE(r.windowOps.Requests().empty());
        // Hiding is recorded as a minimise request to the window operations.
        EXPECT_EQ(r.windowOps.Requests().back().op, "Minimize");
        // Restoring hides the tray icon again and asks for a restore.
        restore();
        EXPECT_FALSE(r.trayHost.Shown());
        EXPECT_TRUE(r.form->isVisible());
        EXPECT_EQ(r.windowOps.Requests().back().op, "Restore");
    }
    // None of the three ways back ends the program.
    EXPECT_FALSE(r.form->IsTerminated());
    // The separator does nothing.
    r.form->TrayMenuClick(TMainForm::TraySeparator);
    EXPECT_TRUE(r.form->isVisible());
    EXPECT_FALSE(r.form->IsTerminated());
}

TEST(MainFormTray, TheVantorixEditionsHintIsItsOwn) {
    // No profile name: the header profile's whole text, with its board name replaced, is given as
    // the lines, and the tray hint follows the new name.
    Running r(Profile("", Edited("header-intel.profile", "TB250 Core", "TX370 Lumen Vantorix")));
    r.form->HideToTray();
    EXPECT_TRUE(r.trayHost.Shown());
    EXPECT_EQ(r.trayHost.Hint(), "VantorixRGBLed");
}

TEST(MainFormTray, WithoutATrayTheWindowStaysReachableAndSaysSoOnce) {
    Running::Options options = Profile("gen1-intel.profile");
    options.tray = false;
    Running r(options);
    // With no tray both hiding and the close button leave the window visible.
    r.form->HideToTray();
    r.form->Title()->OnCloseClick(r.form->Title()->imgClose);
    EXPECT_TRUE(r.form->isVisible());
    EXPECT_FALSE(r.trayHost.Shown());
    // Two tries give only one log line: the window says it once.
    EXPECT_EQ(r.Since(), (Lines{"log TMainForm|No system tray: the window stays minimised instead of hiding"}));
    // A second start still brings it to the front.
    EXPECT_TRUE(r.form->HandleInstanceMessage(MsgRestore));
    // A second start's restore message is still answered without a tray.
    EXPECT_EQ(r.windowOps.Requests().back().op, "Restore");
}

// ---- The two ways out ----

// The tray's Exit is the orderly close too: the sync gives the devices back,
// the mini-PC's lights go off, everything is released in order.
TEST(MainFormExit, TheTraysExitIsTheOrderlyClose) {
    // The mini-PC is on the board set, so the close also reaches its page.
    Running r(Profile("gen1-intel.profile", kCompacta));
    // With the S3 setting on, the close sequence includes the mini-PC's S3TurnOff.
    ASSERT_TRUE(TConfig::GetInstance()->SetUsbHeaderS3Off(1));
    ASSERT_NE(r.form->Page(UsbHeader), nullptr);
    r.form->HideToTray();
    // The tray's Exit item, activated while hidden, runs the same close as the close message in
    // the next case, apart from its first log line.
    ASSERT_TRUE(r.trayHost.Activate(TMainForm::TrayExit));
    EXPECT_FALSE(r.trayHost.Shown());
    EXPECT_TRUE(r.form->IsTerminated());
    // Order: both notification handles are given back, the board page restores the sync, the
    // mini-PC's lights go off, then every page is deleted.
    EXPECT_EQ(r.Since(), (Lines{"unregister 1", "unregister 2", "page TTalvikLedPanel.SyncCompRestore",
                                "page TTalvCompactaPanel.S3TurnOff", "page TTalvikLedPanel.delete",
                                "page TTalvCompactaPanel.delete", "page TChromaPanel.delete",
                                "page TSettingPanel.delete"}));
    // Every registration has been given back.
    EXPECT_EQ(r.form->DeviceNotificationCount(), 0u);
    // The LED control global is cleared by the close.
    EXPECT_EQ(g_TalvLedControl, nullptr);
    // A close event afterwards changes nothing.
    r.form->close();
    r.form.reset();
    EXPECT_TRUE(r.Since().empty());
}

TEST(MainFormExit, TheOrderlyCloseSwitchesTheMiniPcLightsOffAndReleasesInOrder) {
    Running r(Profile("gen1-intel.profile", kCompacta));
    ASSERT_TRUE(TConfig::GetInstance()->SetUsbHeaderS3Off(1));
    const uint64_t start = r.rig.Clock().NowMs();
    // The close arrives as the message a second start sends; the window logs the message number
    // first.
    EXPECT_TRUE(r.form->HandleInstanceMessage(MsgClose));
    // The sync gives the devices back before the mini-PC's look is kept and its lights go off.
    EXPECT_EQ(r.Since(), (Lines{"log ApplicationEvents1Message|0x819E", "unregister 1", "unregister 2",
                                "page TTalvikLedPanel.SyncCompRestore", "page TTalvCompactaPanel.S3TurnOff",
                                "page TTalvikLedPanel.delete",
                                "page TTalvCompactaPanel.delete", "page TChromaPanel.delete",
                                "page TSettingPanel.delete"}));
    // The close waits at least 200 ms of virtual time along the way.
    EXPECT_GE(r.rig.Clock().NowMs() - start, 200u);
    EXPECT_EQ(r.form->DeviceNotificationCount(), 0u);
    // The close tears the window down: the event pump and the title bar are gone and the GDI
    // helper is stopped.
    EXPECT_EQ(r.form->EventPump(), nullptr);
    EXPECT_EQ(r.form->Title(), nullptr);
    EXPECT_EQ(g_TalvLedControl, nullptr);
    EXPECT_FALSE(TGdiHelper::IsStarted());
}

// `registration` maps a class to the error its registration returns; `unregistration` maps a
// handle number, counted from 1 in registration order, to the error its unregistration returns.
struct UnregisterCase {
    const char* name;
    std::map<DeviceClass, uint32_t> registration;
    std::map<int, uint32_t> unregistration;
    Lines expected;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const UnregisterCase& c, std::ostream* out) { *out << c.name; }

class MainFormUnregister : public ::testing::TestWithParam<UnregisterCase> {};

TEST_P(MainFormUnregister, OnlyRegisteredHandlesAreGivenBackAndFailuresDoNotStopTheClose) {
    const UnregisterCase& c = GetParam();
    Running::Options options = Profile("gen1-intel.profile");
    options.notificationErrors = c.registration;
    Running r(options);
    // Set after start-up; only the close's unregistrations read it.
    r.programs.unregisterErrors = c.unregistration;
    // The close query drives the whole close; the filter below keeps only unregistrations and
    // error boxes.
    r.form->FormCloseQuery();
    Lines given;
    for (const std::string& entry : r.Since())
        if (entry.rfind("unregister", 0) == 0 || entry.rfind("box", 0) == 0) given.push_back(entry);
    EXPECT_EQ(given, c.expected);
    // The close went on.
    EXPECT_TRUE(r.form->PageMap().empty());
    EXPECT_EQ(g_TalvLedControl, nullptr);
}

// One class not registered: one handle comes back. First unregistration fails: an error box, then
// the second still runs. Neither registered: nothing comes back and no box is shown.
INSTANTIATE_TEST_SUITE_P(
    Registrations, MainFormUnregister,
    ::testing::Values(
        UnregisterCase{"OneRegistrationFailed", {{DeviceClass::UsbDevice, 1066}}, {}, {"unregister 1"}},
        UnregisterCase{"FirstUnregistrationFails",
                       {},
                       {{1, 1168}},
                       {"unregister 1", "box UnregisterDeviceNotification|Error code: 1168", "unregister 2"}},
        UnregisterCase{"NothingRegistered", {{DeviceClass::Hid, 5}, {DeviceClass::UsbDevice, 5}}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Power ----

TEST(MainFormPower, AutomaticResumeOnlyLogs) {
    // Codes other than 4 and 7 produce only their log line: no page is called.
    Running r(Profile("gen1-intel.profile", kComponents));
    r.form->WMPowerBroadcast(18);
    r.form->WMPowerBroadcast(10);
    EXPECT_EQ(r.Since(), (Lines{Power(18), Power(10)}));
}

TEST(MainFormPower, SleepAndResumeComeThroughTheMachinesBroadcasts) {
    Running r(Profile("gen1-intel.profile", kCard));
    // The machine goes to sleep through its hub; the broadcast is delivered by the Qt event loop,
    // not by Pump.
    r.Hub().Sleep();
    // The event loop notices the source.
    for (int i = 0; i < 10 && r.Hub().SuspendAcknowledged() == 0; ++i) QCoreApplication::processEvents();
    // The window acknowledges the suspend exactly once.
    EXPECT_EQ(r.Hub().SuspendAcknowledged(), 1u);
    // The card's channel is not synchronised, so its adapters are backed up before sleep.
    EXPECT_EQ(r.Since(), (Lines{Power(4), kSuspendLine, "page TTalvVgaNU121Panel.BackupAdapters"}));
    r.Hub().Resume();
    r.Pump();
    // The resume brings two broadcasts, 18 then 7; only 7 resumes the sync.
    EXPECT_EQ(r.Since(), (Lines{Power(18), Power(7), kResumeLine, "page TTalvikLedPanel.ResumeSync"}));
    // The resume does not count as another suspend acknowledgement.
    EXPECT_EQ(r.Hub().SuspendAcknowledged(), 1u);
}

// `synced` holds the channels the recording pages report as synchronised at suspend time.
struct SuspendCase {
    const char* name;
    std::string profile, lines;
    std::set<int> synced;
    Lines expected;
};

void PrintTo(const SuspendCase& c, std::ostream* out) { *out << c.name; }

class MainFormSuspend : public ::testing::TestWithParam<SuspendCase> {};

TEST_P(MainFormSuspend, BacksUpTheCardsOnlyWhenTheirChannelIsNotSynchronised) {
    const SuspendCase& c = GetParam();
    Running r(Profile(c.profile, c.lines));
    // Set after start-up, so only the suspend reads these channels.
    r.pages.syncedChannels = c.synced;
    r.form->WMPowerBroadcast(4);
    EXPECT_EQ(r.Since(), Join({{Power(4), kSuspendLine}, c.expected}));
}

// A synchronised graphics channel skips the backup; another synchronised channel does not. In
// GraphicsOnly the header profile's "0x1849:" ids become "0x8086:" and the card gets a subsystem,
// and the backup happens although the graphics channel is synchronised.
INSTANTIATE_TEST_SUITE_P(
    Sets, MainFormSuspend,
    ::testing::Values(
        SuspendCase{"BoardNotSynced", "gen1-intel.profile", kCard, {}, {"page TTalvVgaNU121Panel.BackupAdapters"}},
        SuspendCase{"BoardSynced", "gen1-intel.profile", kCard, {CompVGA}, {}},
        SuspendCase{"OtherChannelSynced", "gen1-intel.profile", kCard, {CompUSB}, {"page TTalvVgaNU121Panel.BackupAdapters"}},
        SuspendCase{"SyncOnlySynced", "header-intel.profile", kCard, {CompVGA}, {}},
        SuspendCase{"GraphicsOnly", "",
                    Edited("header-intel.profile", "0x1849:", "0x8086:") + "\n" + kCard + " subsystem=0x1DA2:0x5042",
                    {CompVGA},
                    {"page TTalvVgaNU121Panel.BackupAdapters"}},
        SuspendCase{"NoCard", "gen1-intel.profile", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainFormPower, ResumeInitialisesTheServerDriversAgainAndAppliesEveryEnabledChannel) {
    Running r(Profile("gen1-intel.profile", kComponents));
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    // The component page exists because the profile lines give the board its components.
    ASSERT_NE(r.form->Page(Component), nullptr);
    ASSERT_TRUE(hub->IsEnabled(CompExtHdd));
    ASSERT_TRUE(hub->IsEnabled(CompMousePad));
    // The servers forgot their devices in sleep: fresh ones answer now.
    sim::HalServer& drive = r.FreshServer("exthdd");
    sim::HalServer& pad = r.FreshServer("mousepad");
    sim::HalServer& memory = r.FreshServer("memory");
    // The memory sits on the SMBus, through its maker's library.
    ASSERT_TRUE(hub->IsEnabled(CompDram));
    ASSERT_EQ(hub->GetType(CompDram), comptype::Galax);
    // The memory's vendor library; its journal is cleared so only the resume's calls remain.
    sim::VendorControl* galax = r.rig.Vendor("MsIo32_Galax.dll");
    ASSERT_NE(galax, nullptr);
    galax->ClearJournal();
    // The mouse pad channel is switched off meanwhile: it is not touched.
    hub->Disable(CompMousePad);
    r.form->WMPowerBroadcast(7);
    EXPECT_EQ(r.Since(), (Lines{Power(7), kResumeLine, "page TTalvikLedPanel.ResumeSync"}));
    // The drive's driver started again exactly once on the fresh server and its look was applied.
    EXPECT_EQ(drive.Creations(), 1);
    EXPECT_GT(Running::Lit(drive), 0);
    // A disabled channel is not started again.
    EXPECT_EQ(pad.Creations(), 0);
    // The memory driven over the SMBus needs no server and no new start:
    // its channel is only applied again.
    EXPECT_EQ(memory.Creations(), 0);
    const std::vector<sim::VendorCall> calls = galax->Journal();
    EXPECT_FALSE(calls.empty());
    // The library was called again, but never to initialise the SMBus anew.
    for (const sim::VendorCall& call : calls) EXPECT_NE(call.entry, "InitializeSMB");
}

// `chroma` decides whether the chroma page loads and initialises; `onOff` is the chroma setting at
// resume time.
struct ChromaCase {
    const char* name;
    bool chroma;
    int onOff;
    Lines expected;
};

void PrintTo(const ChromaCase& c, std::ostream* out) { *out << c.name; }

class MainFormChromaResume : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(MainFormChromaResume, ResumesWhenItInitialisesAndIsSwitchedOn) {
    const ChromaCase& c = GetParam();
    Running::Options options = Profile("gen1-intel.profile");
    options.chroma = c.chroma;
    Running r(options);
    // Set after start-up, so only the resume reads it.
    ASSERT_TRUE(TConfig::GetInstance()->SetRazerChromaOnOff(c.onOff));
    r.form->WMPowerBroadcast(7);
    // The chroma calls sit between the resume line and the board page's ResumeSync.
    EXPECT_EQ(r.Since(), Join({{Power(7), kResumeLine}, c.expected, {"page TTalvikLedPanel.ResumeSync"}}));
}

// On: initialise, then resume. Off: initialise only. Not loaded: no chroma call at all.
INSTANTIATE_TEST_SUITE_P(
    Settings, MainFormChromaResume,
    ::testing::Values(ChromaCase{"On", true, 1, {"page TChromaPanel.ChromaInit", "page TChromaPanel.ChromaResume"}},
                      ChromaCase{"Off", true, 0, {"page TChromaPanel.ChromaInit"}},
                      ChromaCase{"NotLoaded", false, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// `restoreSucceeds` is what the page's ResumeS3TurnOn reports; `restored` is the flag the form
// keeps afterwards.
struct MiniPcCase {
    const char* name;
    int s3Off;
    bool restoreSucceeds;
    Lines suspend, resume;
    bool restored;
};

void PrintTo(const MiniPcCase& c, std::ostream* out) { *out << c.name; }

class MainFormMiniPcSleep : public ::testing::TestWithParam<MiniPcCase> {};

TEST_P(MainFormMiniPcSleep, TheLightsGoOffBeforeSleepAndComeBackAfter) {
    const MiniPcCase& c = GetParam();
    // On the mini-PC profile the resume ends with the sync-only page's ResumeSync.
    Running r(Profile("minipc-intel.profile"));
    // With the setting off, neither the suspend nor the resume touches the mini-PC.
    ASSERT_TRUE(TConfig::GetInstance()->SetUsbHeaderS3Off(c.s3Off));
    r.pages.restoreSucceeds = c.restoreSucceeds;
    ASSERT_NE(r.form->Page(UsbHeader), nullptr);
    r.form->WMPowerBroadcast(4);
    EXPECT_EQ(r.Since(), Join({{Power(4), kSuspendLine}, c.suspend}));
    r.form->WMPowerBroadcast(7);
    EXPECT_EQ(r.Since(), Join({{Power(7), kResumeLine}, c.resume, {"page TOnlySyncPanel.ResumeSync"}}));
    // The form records whether the restore succeeded; TheMiniPcComingBack case relies on this
    // flag.
    EXPECT_EQ(r.form->CompactaRestored(), c.restored);
}

// A failed restore still calls ResumeS3TurnOn but leaves the flag false.
INSTANTIATE_TEST_SUITE_P(
    Settings, MainFormMiniPcSleep,
    ::testing::Values(MiniPcCase{"Restored", 1, true, {"page TTalvCompactaPanel.S3TurnOff"},
                                 {"page TTalvCompactaPanel.ResumeS3TurnOn"}, true},
                      MiniPcCase{"NotRestored", 1, false, {"page TTalvCompactaPanel.S3TurnOff"},
                                 {"page TTalvCompactaPanel.ResumeS3TurnOn"}, false},
                      MiniPcCase{"SettingOff", 0, true, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Device changes ----

TEST(MainFormDevices, OtherEventsAndClassesAreIgnored) {
    Running r(Profile("gen1-intel.profile", kHeaders));
    const uint64_t start = r.rig.Clock().NowMs();
    // Unknown change codes and a class other than Hid or UsbDevice are dropped at once: nothing is
    // logged and no wait starts, so virtual time stays put.
    r.form->WMDeviceChange({static_cast<DeviceChange>(0x8001), DeviceClass::Hid, "x"});
    r.form->WMDeviceChange({static_cast<DeviceChange>(0x0007), DeviceClass::UsbDevice, "x"});
    r.form->WMDeviceChange({DeviceChange::Arrival, static_cast<DeviceClass>(3), "x"});
    EXPECT_TRUE(r.Since().empty());
    EXPECT_EQ(r.rig.Clock().NowMs(), start);
}

TEST(MainFormDevices, AClassWhoseRegistrationFailedIsNotFollowed) {
    Running::Options options = Profile("gen1-intel.profile", kHeaders);
    options.notificationErrors = {{DeviceClass::UsbDevice, 1066}};
    Running r(options);
    // Drops entries from before this point, so the expectations start empty.
    r.Since();
    // UsbDevice registration failed, so its event is neither logged nor waited on.
    r.Raise(DeviceChange::Arrival, DeviceClass::UsbDevice);
    r.Pump();
    EXPECT_TRUE(r.Since().empty());
    r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    // The Hid class is registered, so its change is followed.
    EXPECT_EQ(r.Since().front(), kDeviceLog.front());
}

TEST(MainFormDevices, AHeaderReplugWhileSyncedStopsTheSyncOnlyWhenTheCountChanged) {
    Running r(Profile("gen1-intel.profile", kHeaders));
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    // The header channel counts as synchronised before each event.
    r.pages.syncedChannels = {CompUSB};
    // An event with nothing changed: the sync keeps running.
    const uint64_t start = r.rig.Clock().NowMs();
    // An arrival with the same two headers: the page refreshes and sync support is offered again,
    // but the sync is not stopped.
    r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    // A followed change waits at least 500 ms of virtual time before acting.
    EXPECT_GE(r.rig.Clock().NowMs() - start, 500u);
    EXPECT_EQ(r.Since(), Join({kDeviceLog,
                               {"page TTalvUsbHeaderPanel.RefreshDevices", "page TTalvikLedPanel.SetCompSyncSupport 1 6"}}));
    EXPECT_EQ(r.pages.syncedChannels, (std::set<int>{CompUSB}));

    // One header unplugged: its interface, then its USB device.
    ASSERT_TRUE(r.Plug("sim:hid#usbheader-2", false));
    r.Pump();
    EXPECT_EQ(r.Since(), Join({kDeviceLog,
                               {"page TTalvikLedPanel.StopCompSync 6", "page TTalvUsbHeaderPanel.RefreshDevices",
                                "page TTalvikLedPanel.SetCompSyncSupport 1 6"},
                               kDeviceLog,
                               {"page TTalvUsbHeaderPanel.RefreshDevices", "page TTalvikLedPanel.SetCompSyncSupport 1 6"}}));
    EXPECT_TRUE(r.pages.syncedChannels.empty());
    // One header is left, so the tab and the channel stay enabled.
    EXPECT_TRUE(r.TabEnabled(UsbHeader));
    EXPECT_TRUE(hub->IsEnabled(CompUSB));
    EXPECT_EQ(TTalvUSBHeaderLedCtrl::GetInstance()->GetChannelCount(), 1);
}

// `page` is the panel whose sync calls are expected, `selected` the tab expected in front once the
// headers are gone.
struct HeaderLossCase {
    const char* name;
    std::string profile;
    const char* page;
    int selected;
};

void PrintTo(const HeaderLossCase& c, std::ostream* out) { *out << c.name; }

class MainFormHeaderLoss : public ::testing::TestWithParam<HeaderLossCase> {};

TEST_P(MainFormHeaderLoss, DisablesTheirTabAndChannelUntilTheyComeBack) {
    const HeaderLossCase& c = GetParam();
    // Only the board set needs the header lines; the header profile brings its own headers on the
    // same paths.
    Running r(Profile(c.profile, c.profile == "gen1-intel.profile" ? kHeaders : ""));
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    ASSERT_TRUE(hub->IsEnabled(CompUSB));
    // The Setting tab is in front before the loss.
    r.form->Title()->SelectTab(Setting);
    r.pages.syncedChannels = {CompUSB};
    ASSERT_TRUE(r.Plug("sim:hid#usbheader-1", false));
    ASSERT_TRUE(r.Plug("sim:hid#usbheader-2", false));
    // The two unplugs' own events are dropped and one removal is raised, so exactly one change is
    // followed.
    r.Drain();
    r.Raise(DeviceChange::RemoveComplete, DeviceClass::Hid);
    r.Pump();
    const std::string page = c.page;
    // With no headers left the sync is stopped and its support withdrawn on the channel.
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page " + page + ".StopCompSync 6", "page " + page + ".SetCompSyncSupport 0 6"}}));
    EXPECT_FALSE(r.TabEnabled(UsbHeader));
    EXPECT_FALSE(hub->IsEnabled(CompUSB));
    // Even with the Setting tab selected, losing the headers brings `selected` to the front.
    EXPECT_EQ(r.form->FrontPage(), r.form->Page(c.selected));
    // Losing the headers does not end the program.
    EXPECT_FALSE(r.form->IsTerminated());
    // Back again: the tab and the channel come back.
    ASSERT_TRUE(r.Plug("sim:hid#usbheader-1", true));
    r.Drain();
    r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page TTalvUsbHeaderPanel.RefreshDevices", "page " + page + ".SetCompSyncSupport 1 6"}}));
    EXPECT_TRUE(r.TabEnabled(UsbHeader));
    EXPECT_TRUE(hub->IsEnabled(CompUSB));
}

INSTANTIATE_TEST_SUITE_P(Sets, MainFormHeaderLoss,
                         ::testing::Values(HeaderLossCase{"Board", "gen1-intel.profile", "TTalvikLedPanel", Onboard},
                                           HeaderLossCase{"SyncOnly", "header-intel.profile", "TOnlySyncPanel", Sync}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainFormDevices, LosingTheOnlyMiniPcEndsTheProgram) {
    Running r(Profile("minipc-intel.profile"));
    // Alone on the machine, the mini-PC hides the sync tab.
    ASSERT_TRUE(r.form->SyncTabHidden());
    r.pages.syncedChannels = {CompUSB};
    // The plug's own two events are not drained: both reach the window.
    ASSERT_TRUE(r.Plug("26CE:01A6", false));
    // Its interface and its USB device go: the first event ends the program,
    // the second is not followed.
    r.Pump();
    // The first event stops the sync and shows the error; the second is not followed, so one
    // device log line appears.
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page TOnlySyncPanel.StopCompSync 6", "box Error 0xFFFB|There is no Talv LED device!"}}));
    EXPECT_TRUE(r.form->IsTerminated());
    ASSERT_EQ(r.dialogs.Shown().size(), 1u);
    // The error box is system modal with the error icon.
    EXPECT_TRUE(r.dialogs.Shown().front().systemModal);
    EXPECT_EQ(r.dialogs.Shown().front().icon, platform::DialogIcon::Error);
}

TEST(MainFormDevices, LosingTheMiniPcOnTheBoardSetKeepsTheProgram) {
    Running r(Profile("gen1-intel.profile", kCompacta));
    // The header tab is in front when the mini-PC leaves.
    r.form->Title()->SelectTab(UsbHeader);
    ASSERT_TRUE(r.Plug("26CE:01A6", false));
    r.Drain();
    r.Raise(DeviceChange::RemoveComplete, DeviceClass::UsbDevice);
    r.Pump();
    // On the board set the loss only withdraws sync support; no error box, no end.
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page TTalvikLedPanel.SetCompSyncSupport 0 6"}}));
    EXPECT_FALSE(r.form->IsTerminated());
    // The tab is disabled and the board page comes to the front.
    EXPECT_FALSE(r.TabEnabled(UsbHeader));
    EXPECT_EQ(r.form->FrontPage(), r.form->Page(Onboard));
    EXPECT_FALSE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompUSB));
}

TEST(MainFormDevices, TheMiniPcComingBackRestoresItsLightsOnceUntilTheNextResume) {
    Running r(Profile("minipc-intel.profile", kCard));
    ASSERT_TRUE(TConfig::GetInstance()->SetUsbHeaderS3Off(1));
    // With the card on the machine as well, the sync tab stays visible.
    ASSERT_FALSE(r.form->SyncTabHidden());
    ASSERT_FALSE(r.form->CompactaRestored());
    // The lines every arrival ends with once the mini-PC is there.
    const Lines back = {"page TTalvCompactaPanel.RefreshDevices", "page TOnlySyncPanel.SetCompSyncSupport 1 6"};
    r.Since();
    r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    // The first arrival with the S3 setting on restores the mini-PC's lights before refreshing.
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page TTalvCompactaPanel.ResumeS3TurnOn"}, back}));
    EXPECT_TRUE(r.form->CompactaRestored());
    // While restored, an arrival only refreshes.
    r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    EXPECT_EQ(r.Since(), Join({kDeviceLog, back}));
    // A resume whose restore fails lets the next arrival try again.
    r.pages.restoreSucceeds = false;
    // A resume whose restore fails clears the flag.
    r.form->WMPowerBroadcast(7);
    EXPECT_FALSE(r.form->CompactaRestored());
    r.Since();
    r.pages.restoreSucceeds = true;
    // So the next arrival restores again.
    r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page TTalvCompactaPanel.ResumeS3TurnOn"}, back}));
    // Lost on a set that drives more: tab 6 comes to the front.
    ASSERT_TRUE(r.Plug("26CE:01A6", false));
    // The unplug's own events are dropped; one removal is raised.
    r.Drain();
    r.Raise(DeviceChange::RemoveComplete, DeviceClass::Hid);
    r.Pump();
    EXPECT_EQ(r.Since(), Join({kDeviceLog, {"page TOnlySyncPanel.SetCompSyncSupport 0 6"}}));
    EXPECT_FALSE(r.form->IsTerminated());
    // On a set that drives more than the mini-PC, the sync tab comes to the front and the program
    // goes on.
    EXPECT_EQ(r.form->FrontPage(), r.form->Page(Sync));
}

// ---- Hot-pluggable components ----

struct Components : Running {
    // The board set with components; start-up must give the component page and the drive and pad
    // channels, and Since() clears what start-up logged.
    Components() : Running(Profile("gen1-intel.profile", kComponents)), hub(TCOMPLedCtrl::GetInstance()) {
        EXPECT_NE(form->Page(Component), nullptr);
        EXPECT_TRUE(hub->IsEnabled(CompExtHdd));
        EXPECT_TRUE(hub->IsEnabled(CompMousePad));
        EXPECT_TRUE(sim::HalClassOf("exthdd", &driveClass));
        Since();
    }
    // Takes the external drive's server away, or gives a fresh one back.
    sim::HalServer* PlugDrive(bool present) {
        // A fresh server for the drive's hal line, registered in place of the old one.
        if (present) return &FreshServer("exthdd");
        // Removing the server makes the drive absent to the next device change.
        rig.Hal().Remove(driveClass);
        return nullptr;
    }
    TCOMPLedCtrl* hub;
    // The drive's hal class id, looked up once in the constructor.
    platform::Guid driveClass{};
};

TEST(MainFormComponents, ADriveThatComesAndGoesIsFollowed) {
    Components c;
    // Gone: its sync released, its item and channel disabled, another channel shown.
    c.pages.syncedChannels = {CompExtHdd};
    c.PlugDrive(false);
    c.Raise(DeviceChange::RemoveComplete, DeviceClass::UsbDevice);
    const uint64_t start = c.rig.Clock().NowMs();
    c.Pump();
    // The removal waits 500 ms for the event, then 2 s more for the components: at least 2500 ms
    // in all.
    EXPECT_GE(c.rig.Clock().NowMs() - start, 2500u);
    // Channel 7 loses its sync and its support, channel 0 is shown instead, and the board page
    // withdraws sync support for 7.
    EXPECT_EQ(c.Since(), Join({kDeviceLog,
                               {"page TTalvikLedPanel.StopCompSync 7", "page TComponentPanel.SetChannelSupport 0 7",
                                "page TComponentPanel.RefreshChannel 0", "page TTalvikLedPanel.SetCompSyncSupport 0 7"}}));
    EXPECT_FALSE(c.hub->IsEnabled(CompExtHdd));
    // Other components remain, so the tab stays enabled.
    EXPECT_TRUE(c.TabEnabled(Component));

    // Back: loaded from the settings, applied, its sync button offered.
    c.form->Title()->SetTabEnabled(false, Component);
    sim::HalServer* drive = c.PlugDrive(true);
    c.Raise(DeviceChange::Arrival, DeviceClass::UsbDevice);
    c.Pump();
    EXPECT_EQ(c.Since(), Join({kDeviceLog,
                               {"page TComponentPanel.SetChannelSupport 1 7", "page TTalvikLedPanel.SetCompSyncSupport 1 7"}}));
    EXPECT_TRUE(c.hub->IsEnabled(CompExtHdd));
    // The type comes back from the settings.
    EXPECT_EQ(c.hub->GetType(CompExtHdd), comptype::Ene);
    // The fresh server's device was lit, so the look was applied.
    EXPECT_GT(Running::Lit(*drive), 0);
    EXPECT_TRUE(c.TabEnabled(Component));
}

TEST(MainFormComponents, AComponentBackWhileASyncRunsLeavesTheTabAlone) {
    Components c;
    // Direct calls skip the device events and waits, so only the hot-plug logic runs.
    c.form->HotPlugComponent(false, CompExtHdd, comptype::Ene);
    c.form->Title()->SetTabEnabled(false, Component);
    // With a sync running, a component coming back updates its channel and sync support but leaves
    // the tab disabled.
    c.pages.syncing = true;
    c.Since();
    c.form->HotPlugComponent(true, CompExtHdd, comptype::Ene);
    EXPECT_EQ(c.Since(), (Lines{"page TComponentPanel.SetChannelSupport 1 7", "page TTalvikLedPanel.SetCompSyncSupport 1 7"}));
    EXPECT_FALSE(c.TabEnabled(Component));
}

TEST(MainFormComponents, ATypeChangeReloadsTheChannelAndTheSameStateDoesNothing) {
    Components c;
    c.pages.syncedChannels = {CompMousePad};
    // Same type, and absent while already disabled: nothing.
    c.form->HotPlugComponent(true, CompMousePad, comptype::Ene);
    c.hub->Disable(CompExtHdd);
    // The drive is absent and already disabled: no call.
    c.form->HotPlugComponent(false, CompExtHdd, comptype::Ene);
    EXPECT_TRUE(c.Since().empty());
    EXPECT_EQ(c.pages.syncedChannels, (std::set<int>{CompMousePad}));
    // Another type on an enabled channel.
    c.form->HotPlugComponent(true, CompMousePad, 2);
    EXPECT_EQ(c.Since(), (Lines{"page TTalvikLedPanel.StopCompSync 8", "page TComponentPanel.RefreshChannel 8"}));
    EXPECT_TRUE(c.hub->IsEnabled(CompMousePad));
}

TEST(MainFormComponents, TheRefreshAfterARemovalNeverReachesAChannelWithoutARecord) {
    Components c;
    // Every component channel below the external drive is disabled.
    for (uint8_t channel : {CompDram, CompSSD, CompVGA}) c.hub->Disable(channel);
    // Enabled without a record, below the mouse pad.
    c.hub->Enable(CompUSB);
    ASSERT_EQ(c.hub->GetType(CompUSB), comptype::None);
    c.form->HotPlugComponent(false, CompExtHdd, comptype::Ene);
    // The refresh after the drive leaves skips the recordless header channel and lands on the
    // mouse pad, 8.
    EXPECT_EQ(c.Since(), (Lines{"page TComponentPanel.SetChannelSupport 0 7", "page TComponentPanel.RefreshChannel 8",
                                "page TTalvikLedPanel.SetCompSyncSupport 0 7"}));
}

TEST(MainFormComponents, TheLastComponentGoneDisablesTheTab) {
    Components c;
    // Every channel but the mouse pad is disabled, so the pad is the last component.
    for (uint8_t channel = 0; channel < kCompSyncFlagCount; ++channel)
        if (channel != CompMousePad) c.hub->Disable(channel);
    c.form->Title()->SelectTab(Component);
    // Removing it withdraws its support on both pages.
    c.form->HotPlugComponent(false, CompMousePad, comptype::Ene);
    EXPECT_EQ(c.Since(), (Lines{"page TComponentPanel.SetChannelSupport 0 8", "page TTalvikLedPanel.SetCompSyncSupport 0 8"}));
    // No component left: the tab is disabled and the board page comes to the front.
    EXPECT_FALSE(c.TabEnabled(Component));
    EXPECT_EQ(c.form->FrontPage(), c.form->Page(Onboard));
}

// A plug raises two events and each waits 500 ms, then 2 s more for the
// components: the waits pass on timers and the window answers meanwhile.
TEST(MainFormComponents, TheWindowAnswersWhileADeviceChangeWaits) {
    Components c;
    c.form->Title()->SelectTab(Onboard);
    c.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    c.Raise(DeviceChange::Arrival, DeviceClass::UsbDevice);
    const uint64_t start = c.rig.Clock().NowMs();
    // Pumping only starts the waits: no virtual time passes on the window's thread.
    c.form->EventPump()->Pump();
    EXPECT_EQ(c.rig.Clock().NowMs(), start) << "the window's thread waited";
    EXPECT_TRUE(c.form->DeviceChangesPending());
    kit::TThemedImage* tab = c.form->Title()->TabButton(Setting);
    // A click on the Setting tab is answered while both changes wait.
    ASSERT_EQ(testdriver::ClickAt(*tab, testdriver::Middle(*tab)), "");
    EXPECT_EQ(c.form->FrontPage(), c.form->Page(Setting)) << "the click was answered during the waits";
    // Nothing is logged yet: both changes are still waiting.
    EXPECT_TRUE(c.Since().empty());

    // Each change is still followed after its own waits, one after the other.
    struct Moment {
        uint64_t after;  // since the events, in ms
        Lines lines;
        bool pending;
    };
    // First change: logged at 500, components done at 2500. Second: logged at 3000 (2500 + 500),
    // done at 5000, when nothing waits any more.
    const Moment moments[] = {{499, {}, true},   {500, kDeviceLog, true}, {2999, {}, true},
                              {3000, kDeviceLog, true}, {4999, {}, true}, {5000, {}, false}};
    for (const Moment& m : moments) {
        // Passes just the time left to reach `start + after`, so each moment is measured from the
        // events, not from the previous moment.
        c.rig.Pass(start + m.after - c.rig.Clock().NowMs());
        EXPECT_EQ(c.Since(), m.lines) << m.after;
        // A change is pending until its component wait has passed.
        EXPECT_EQ(c.form->DeviceChangesPending(), m.pending) << m.after;
    }
    // The tab clicked during the waits is still in front.
    EXPECT_EQ(c.form->FrontPage(), c.form->Page(Setting));
}

// After a plug or an unplug the tab in front still shows as selected.
struct SelectedTabCase {
    const char* name;
    std::string profile;
    std::string lines;
    int tab;                             // selected before
    std::vector<const char*> unplug;     // devices that leave; none: a device elsewhere comes
    int front;                           // the tab in front afterwards
};

void PrintTo(const SelectedTabCase& c, std::ostream* out) { *out << c.name; }

class MainFormSelectedTab : public ::testing::TestWithParam<SelectedTabCase> {};

TEST_P(MainFormSelectedTab, TheTabInFrontStaysSelected) {
    const SelectedTabCase& c = GetParam();
    Running r(Profile(c.profile, c.lines));
    TTitlePanel* title = r.form->Title();
    kit::TThemedImage* button = title->TabButton(c.tab);
    // Selecting by a real click; the button must then draw as selected.
    ASSERT_EQ(testdriver::ClickAt(*button, testdriver::Middle(*button)), "");
    ASSERT_EQ(uitest::CodeOf(button->Shown()), "TabButton/" + std::to_string(c.tab) + "/Selected");
    // Unplugs raise their own events, which Pump delivers.
    for (const char* path : c.unplug) ASSERT_TRUE(r.Plug(path, false)) << path;
    // With nothing to unplug, a Hid arrival stands for a device elsewhere coming.
    if (c.unplug.empty()) r.Raise(DeviceChange::Arrival, DeviceClass::Hid);
    r.Pump();
    EXPECT_EQ(r.form->FrontPage(), r.form->Page(c.front));
    // Only visible tabs are checked; exactly the one in front draws as selected.
    for (int tab = 0; tab < kPageTabCount; ++tab) {
        if (!title->TabButton(tab)->isVisibleTo(title)) continue;
        const std::string shown = uitest::CodeOf(title->TabButton(tab)->Shown());
        EXPECT_EQ(shown.find("/Selected") != std::string::npos, tab == c.front) << shown;
    }
}

// Another device's arrival keeps the header tab in front; both headers leaving brings the board
// tab forward; one header leaving while the Setting tab is in front keeps the Setting tab.
INSTANTIATE_TEST_SUITE_P(
    Changes, MainFormSelectedTab,
    ::testing::Values(
        SelectedTabCase{"HeaderPageAnotherDevice", "header-intel.profile", "", UsbHeader, {}, UsbHeader},
        SelectedTabCase{"BoardHeaderPageAnotherDevice", "gen1-intel.profile", kHeaders, UsbHeader, {}, UsbHeader},
        SelectedTabCase{"BoardHeadersLeave", "gen1-intel.profile", kHeaders, UsbHeader,
                        {"sim:hid#usbheader-1", "sim:hid#usbheader-2"}, Onboard},
        SelectedTabCase{"SettingPageHeaderLeaves", "gen1-intel.profile", kHeaders, Setting, {"sim:hid#usbheader-1"},
                        Setting}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
