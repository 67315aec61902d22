// The main window's start-up as a table of simulated machines: each case
// checks the ordered trace of log lines, child command lines, message boxes
// and page calls, the page map, the title tabs and the page in front, and
// what the simulated devices show afterwards, all in virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Mainwinrig.h"
#include "Pagerig.h"
#include "core/Hidrw.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "platform/Registry.h"
#include "sim/smbus/Ledmcu.h"
#include "support/Testsupport.h"
#include "ui/kit/Trayicon.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Mainform.h"

namespace {

using mainwintest::ChildPrograms;
using mainwintest::RecordingPages;
using mainwintest::Trace;
using mainwintest::TraceDialogs;
using Lines = std::vector<std::string>;

constexpr uint32_t kView32 = platform::kKeyWow64_32Key;
// Argument tails of the three programmer runs. They are also the keys of `StartCase::isp`, which
// sets the exit code the simulated programmer gives for that run; Detection(0) and Detection(1)
// expect those codes.
const std::string kIspVga = "/I 2 /AUTO", kIspRx = "/I 3 /AUTO", kIspBoard = "/I 0 /AUTO";

// ---- Machines ----

// A shipped profile's text with `from` replaced by `to` (every occurrence).
std::string Edited(const std::string& profile, const std::string& from, const std::string& to) {
    std::string text = testsupport::ReadFile(std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/" + profile);
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // matched again. `kShippedMcu` → `kShippedMcu + " flash=0x0103"` would otherwise loop without
    // end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Must match the shipped profile's line exactly; if it does not, `Edited` returns the profile
// unchanged and the firmware cases test the shipped MCU instead.
const std::string kShippedMcu = "smbus.slave = 0xD4 ledmcu version=0x0102 layout=1,1,4,2,3,80";
const std::string kCard = "vga = gpu0 pci=0b:00.0 device=0x73BF od=8 mcu=nu121 active=0x01C9";
// Has to match the header-intel profile byte for byte, or `ForeignBoard(false)` leaves the headers
// in.
const std::string kHeaders = "hid = 26CE:01A4 usbheader leds=30 path=sim:hid#usbheader-1\n"
                             "hid = 26CE:01A4 usbheader leds=60 path=sim:hid#usbheader-2";

// The board without motherboard LEDs of header-intel: no function of it
// carries the maker's subsystem vendor, and its USB headers are taken out
// unless `headers`.
std::string ForeignBoard(bool headers) {
    std::string text = Edited("header-intel.profile", "0x1849:", "0x8086:");
    if (!headers) {
        const size_t at = text.find(kHeaders);
        // If the text is not found, nothing is erased and the headers stay.
        if (at != std::string::npos) text.erase(at, kHeaders.size());
    }
    return text;
}

// ---- Expected traces ----

// What the box and the log say of a settings file that does not load: the
// file, and the shipped one to copy over it by its folder.
const std::string kShippedSettings = std::string(TALV_SHIPPED_DATA) + "/Conf/VantorixRGB.xml";
// The root shows as "ROOT", as in the trace and in the stop lines, which the test rewrites the
// same way.
const std::string kSettingsProblem = "The settings file ROOT/Conf/VantorixRGB.xml is missing or damaged: copy the "
                                     "shipped one, " + kShippedSettings + ", over it.";

Lines Opening(int launcherCode = 0) {
    Lines lines{"log CommandLine|ROOT/bin/LumenweaveLauncher", "run bin/LumenweaveLauncher"};
    // A negative code leaves out the exit-code line, so `LauncherHangs` can insert its own pair of
    // lines instead.
    if (launcherCode >= 0) lines.push_back("log TMainForm|LumenweaveLauncher ExitCode = " + std::to_string(launcherCode));
    // Five one-second delays, counted as the 5000 ms in the elapsed-time checks.
    for (int i = 0; i < 5; ++i) lines.push_back("log TMainForm|Delay 1 Sec");
    return lines;
}

// The detection dialog's programmer runs; `boardCode` < 0: run 3 did not start.
Lines Detection(int boardCode = -1, bool run5 = false) {
    Lines lines{"log TDetectComponentForm|NUC121 VGA FW Check & reflash", "run TALVISP/TalvISP " + kIspVga,
                "log TDetectComponentForm|RX590 NUC121 VGA FW Check & reflash", "run TALVISP/TalvISP " + kIspRx,
                "log TDetectComponentForm|NUC121 MB FW Check & reflash", "run TALVISP/TalvISP " + kIspBoard};
    // The three programmer runs always happen. The exit-code line appears only when run 3 started,
    // and after a non-zero code no command runs follow.
    if (boardCode < 0) return lines;
    lines.push_back("log TDetectComponentForm|TALVISP ExitCode = " + std::to_string(boardCode));
    if (boardCode != 0) return lines;
    lines.push_back("run TALVISP/TalvISP /I 0 /ID 0x26CE01A2 /CMD 0x00 0x30 0x00 0x01");
    // The extra command run between the two fixed ones appears only for the second-generation
    // board (`Detection(0, true)`).
    if (run5)
        lines.push_back("run TALVISP/TalvISP /I 0 /ID 0x26CE01A2 /CMD 0x00 0x10 0x00 0x00 0x01 0x00 0x33 0x99 0xD0 0xFF "
                        "0x01 0x00");
    lines.push_back("run TALVISP/TalvISP /I 0 /ID 0x26CE01A2 /CMD 0x00 0x12 0x00");
    return lines;
}

// The full page set on a board whose pages find nothing besides the board.
Lines FullSet(const std::string& board, const Lines& chroma = {"page TChromaPanel.LoadChromaLibrary"}) {
    // `chroma` gives the Chroma page's calls after it is built. It defaults to loading the library
    // only; the Chroma cases also pass `ChromaInit`.
    Lines lines{"log TMainForm|Initialize entry", "page " + board + ".new", "page " + board + ".ResizeUI",
                "log TALVUSBHEADER|Not Support", "page " + board + ".InitCompSyncItems",
                "log KOVRASTAR|Not Support", "log COMPONENT Detect|entry", "log COMPONENT|Not Support",
                "log CHROMA Detect|entry", "page TChromaPanel.new"};
    lines.insert(lines.end(), chroma.begin(), chroma.end());
    lines.push_back("page TSettingPanel.new");
    return lines;
}

const Lines kBoardEntry = {"log TMainForm|m_TalvikLedMotherboard entry"};

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- The table ----

struct StartCase {
    // Also serves as the test's name suffix through the `INSTANTIATE_TEST_SUITE_P` name generator,
    // so it has to be unique and made of letters, digits and underscores.
    const char* name = "";
    std::string profile;  // shipped profile, or "" with the whole text in `lines`
    std::string lines;
    // Applied by `SetSetting`, which fails the test if the element is not already in the settings
    // file.
    std::map<std::string, std::string> settings;  // element name -> its attributes
    bool removeSettings = false;
    bool laterStart = false;  // FIRST_START already set
    // Programmer argument tail → exit code the simulated run returns.
    std::map<std::string, uint32_t> isp;
    // Device class → error code its notification registration fails with.
    std::map<platform::DeviceClass, uint32_t> notificationErrors;
    // How the recording Chroma page answers a library load and an init.
    bool chromaLoads = false, chromaInits = false;

    Lines trace;                         // through the end of the window-shown event
    Lines afterTimers;                   // what the 500 ms timers do
    // Compared with the form's page map after it is turned into class names, one entry per built
    // page.
    std::map<int, std::string> pages;    // PageTab -> page class
    std::set<int> visibleTabs;
    // With -1, `FrontPage()` is expected to be null.
    int front = -1;                      // the tab whose page is in front
    bool terminated = false;
    // A fatal stop's one line on the terminal (root as "ROOT"); it ends the program with 1.
    std::string stopSays;
    // Two registrations on a normal start-up, one when `DeviceNotificationFails` refuses the USB
    // one, and none after a fatal stop.
    size_t notifications = 2;
    // The runtime folder is one of another user's (uid 4242).
    bool foreignRuntime = false;
    // The boxes that stand in front of the built window.
    std::vector<std::string> shownAt;
    // The machine before the start-up.
    std::function<void(pagetest::PageRig&)> before;
    // What the machine and the process show afterwards.
    std::function<void(pagetest::PageRig&, TMainForm&, ChildPrograms&, uint64_t elapsedMs)> check;
};

// Lets gtest print a failing parameter by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

StartCase Case(const char* name, std::string profile, std::string lines = "") {
    StartCase c;
    c.name = name;
    c.profile = std::move(profile);
    c.lines = std::move(lines);
    return c;
}

// Each block fills one case and pushes a copy; the blocks share no state.
std::vector<StartCase> Cases() {
    std::vector<StartCase> cases;
    {
        StartCase c = Case("UnsupportedPlatform", "gen1-intel.profile");
        // The settings file is deleted, so the start-up stops with the same message as for a
        // damaged file.
        c.removeSettings = true;
        // The box and the log name the file and what to do about it.
        const std::string why = kSettingsProblem;
        // The stop line gives the box text on one line: "platform!\n\n" in the box becomes
        // "platform! " on the terminal.
        c.trace = {"log TMainForm|" + why, "box Error 0xFFFC|This utility is not for this platform!\n\n" + why};
        c.stopSays = "VantorixRGB: stopped (Error 0xFFFC): This utility is not for this platform! " + why;
        c.check = [](pagetest::PageRig&, TMainForm&, ChildPrograms& programs, uint64_t) {
            // The file the box names to copy is there.
            EXPECT_NE(testsupport::ReadFile(kShippedSettings).find("<Root"), std::string::npos);
            // Nothing ran and the first-start mark was not touched.
            EXPECT_TRUE(programs.options.empty());
            uint32_t value = 0;
            // A false read shows that the start-up stopped before it wrote the first-start mark.
            EXPECT_FALSE(ReadRegDword(platform::RegHive::CurrentUser, TMainForm::kStartKey,
                                      TMainForm::kFirstStartValue, &value, kView32));
        };
        c.terminated = true;
        c.notifications = 0;
        cases.push_back(c);
    }
    {
        // A damaged file says the same, and what to do.
        StartCase c = Case("DamagedSettings", "gen1-intel.profile");
        c.before = [](pagetest::PageRig& rig) {
            // A settings file cut off inside an attribute, so it cannot be parsed.
            ASSERT_TRUE(testsupport::WriteFile(rig.SettingsPath(), "<?xml version=\"1.0\"?>\n<Root><AutoRun OnOff="));
        };
        const std::string why = kSettingsProblem;
        c.trace = {"log TMainForm|" + why, "box Error 0xFFFC|This utility is not for this platform!\n\n" + why};
        c.stopSays = "VantorixRGB: stopped (Error 0xFFFC): This utility is not for this platform! " + why;
        c.terminated = true;
        c.notifications = 0;
        cases.push_back(c);
    }
    {
        StartCase c = Case("FirstGenerationUpToDate", "gen1-intel.profile");
        c.check = [](pagetest::PageRig&, TMainForm& form, ChildPrograms&, uint64_t elapsedMs) {
            EXPECT_FALSE(g_LauncherFailed);
            EXPECT_EQ(form.BoardName(), "TZ170 Lumen");
            EXPECT_EQ(form.SyncMenuCaption(), "Open Lumenweave Sync");
            // 5 x 1 s, the detection dialog's 100 ms, 4 x 1.5 s.
            EXPECT_GE(elapsedMs, 5000u + 6100u);
            // The window is the title bar over the motherboard page.
            EXPECT_EQ(form.width(), form.Title()->width());
            EXPECT_EQ(form.height(), form.Title()->height() + form.Page(Onboard)->height());
            EXPECT_EQ(form.Page(Onboard)->y(), form.Title()->height());
        };
        // The check matches the MCU's shipped version 0x0102, so no flash tool runs.
        c.settings["Firmware1"] = R"(check="0x0102" file="fw1.bin")";
        c.trace = Join({Opening(), Detection(), kBoardEntry, FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        // The runtime folder belongs to another user: refused, said to the user
        // with the way out once the window stands, and the program runs on
        // without its instance lock (the driver runs for this process alone).
        StartCase c = Case("RuntimeFolderOfAnotherUser", "gen1-intel.profile");
        // Needs root, because only root can give the folder to uid 4242; other users skip the
        // case.
        c.foreignRuntime = true;
        c.settings["Firmware1"] = R"(check="0x0102" file="fw1.bin")";
        const std::string warning =
            "The runtime folder cannot be used: ROOT/runtime-of-uid-4242 belongs to another user (uid 4242).\n\n"
            "Give the program a runtime folder of your own (export TALV_RUNTIME_DIR=\"$(mktemp -d)\" in the shell "
            "that starts it), and start the program again. "
            "Until then it runs without its single-instance lock: a second start runs a second program instead of "
            "bringing this window forward.";
        c.trace = Join({Opening(), Detection(), kBoardEntry, FullSet("TTalvikLedPanel"),
                        {"log TMainForm|" + warning, "box Runtime folder|" + warning}});
        // The box comes after the window is visible, unlike every fatal box.
        c.shownAt = {"box Runtime folder"};
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        c.check = [](pagetest::PageRig& rig, TMainForm&, ChildPrograms&, uint64_t) {
            // The board answers through the driver: its page shows the MCU's firmware.
            ASSERT_NE(g_TalvLedControl, nullptr);
            EXPECT_TRUE(g_TalvLedControl->IsSupported());
            EXPECT_EQ(g_TalvLedControl->GetFirmwareVersion(), rig.LedMcu()->Version());
        };
        cases.push_back(c);
    }
    {
        // An empty profile name means the whole profile text is in `lines`. The MCU reports 0x0102
        // and the settings ask for 0x0103, so the flash runs. The space in "fw 1.bin" shows that
        // the file stays one argument.
        StartCase c = Case("FirstGenerationOutdated", "", Edited("gen1-intel.profile", kShippedMcu, kShippedMcu + " flash=0x0103"));
        c.settings["Firmware1"] = R"(check="0x0103" file="fw 1.bin")";
        c.check = [](pagetest::PageRig& rig, TMainForm&, ChildPrograms& programs, uint64_t) {
            // The kind-1 tool programmed the MCU, hidden, with the file as one argument.
            EXPECT_EQ(rig.LedMcu()->Version(), 0x0103);
            EXPECT_EQ(rig.LedMcu()->LastImage(), "fw 1.bin");
            EXPECT_EQ(rig.LedMcu()->LastToolKind(), 1);
            EXPECT_TRUE(programs.options["wICPFLASH"].hidden);
            ASSERT_NE(g_TalvLedControl, nullptr);
        };
        c.trace = Join({Opening(), Detection(), kBoardEntry,
                        {"log TFirmwareUpdateForm|FormShow entry", "run bin/wICPFLASH /file=fw 1.bin"},
                        FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        // The tool never ends: the dialog's bounded wait stops it at its
        // limit and the start-up goes on with the board as it was.
        StartCase c = Case("FirstGenerationFlashToolHangs", "",
                           Edited("gen1-intel.profile", kShippedMcu, kShippedMcu + " flash=hang"));
        c.settings["Firmware1"] = R"(check="0x0103" file="fw1.bin")";
        // Puts a known mode on the MCU before the start-up, so `check` can show that the stopped
        // tool changed neither mode nor colours.
        c.before = [](pagetest::PageRig& rig) { rig.LedMcu()->SetRegister(0x30, {LedModeBreathing}); };
        c.check = [](pagetest::PageRig& rig, TMainForm&, ChildPrograms& programs, uint64_t elapsedMs) {
            // Ten minutes of the tool, then the rest of the start-up.
            EXPECT_GE(elapsedMs, 10u * 60u * 1000u);
            EXPECT_TRUE(programs.options["wICPFLASH"].hidden);
            auto mcu = rig.LedMcu();
            EXPECT_FALSE(mcu->Empty());
            EXPECT_EQ(mcu->Version(), 0x0102);
            EXPECT_EQ(mcu->Mode(), LedModeBreathing);
            EXPECT_TRUE(mcu->ColourWrites().empty());
            ASSERT_NE(g_TalvLedControl, nullptr);
            EXPECT_TRUE(g_TalvLedControl->IsSupported());
            EXPECT_EQ(g_TalvLedControl->GetFirmwareVersion(), 0x0102);
        };
        c.trace = Join({Opening(), Detection(), kBoardEntry,
                        {"log TFirmwareUpdateForm|FormShow entry", "run bin/wICPFLASH /file=fw1.bin",
                         "log TFirmwareUpdateForm|the flash tool did not end in time and was stopped"},
                        FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("FirstGenerationSilentThenAnswering", "",
                    Edited("gen1-intel.profile", kShippedMcu, kShippedMcu + " empty=1 flash=0x0302"));
        c.settings["Firmware3"] = R"(check="0x0302" file="fw3.bin")";
        c.trace = Join({Opening(), Detection(), kBoardEntry,
                        {"log TFirmwareUpdateForm|FormShow entry", "run bin/wICPFLASHADSBv2 /file=fw3.bin"},
                        FullSet("TTalvikLedPanel")});
        c.check = [](pagetest::PageRig& rig, TMainForm&, ChildPrograms&, uint64_t) {
            // The board controller asked anew answers with the programmed firmware.
            EXPECT_EQ(rig.LedMcu()->Version(), 0x0302);
            EXPECT_EQ(rig.LedMcu()->LastToolKind(), 3);
            ASSERT_NE(g_TalvLedControl, nullptr);
            EXPECT_TRUE(g_TalvLedControl->IsSupported());
            EXPECT_EQ(g_TalvLedControl->GetFirmwareVersion(), 0x0302);
        };
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("FirstGenerationSilentForGood", "",
                    Edited("gen1-intel.profile", kShippedMcu, kShippedMcu + " empty=1 flash=fail"));
        c.settings["Firmware3"] = R"(check="0x0302" file="fw3.bin")";
        c.trace = Join({Opening(), Detection(), kBoardEntry,
                        {"log TFirmwareUpdateForm|FormShow entry", "run bin/wICPFLASHADSBv2 /file=fw3.bin",
                         "box Error 0xFFF0|This MCU is empty! \nPlease restart this utility!"}});
        c.stopSays = "VantorixRGB: stopped (Error 0xFFF0): This MCU is empty! Please restart this utility!";
        c.check = [](pagetest::PageRig&, TMainForm&, ChildPrograms&, uint64_t) {
            // The controller asked anew after the tool still finds no firmware.
            ASSERT_NE(g_TalvLedControl, nullptr);
            EXPECT_FALSE(g_TalvLedControl->IsSupported());
        };
        c.terminated = true;
        c.notifications = 0;
        cases.push_back(c);
    }
    {
        StartCase c = Case("SecondGeneration", "gen2-intel.profile");
        // Run 3 returns 0, which adds the second-generation command runs and picks the v2 panel.
        c.isp = {{kIspBoard, 0}};
        c.check = [](pagetest::PageRig&, TMainForm&, ChildPrograms&, uint64_t) {
            // No first-generation controller on this board.
            EXPECT_EQ(g_TalvLedControl, nullptr);
        };
        c.trace = Join({Opening(), Detection(0, true), kBoardEntry, FullSet("TTalvikLedPanelv2")});
        c.afterTimers = {"page TTalvikLedPanelv2.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanelv2"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("SyncOnlyWithCard", "header-intel.profile", kCard);
        // Run 3 returns 1, so detection stops after its exit-code line and the start-up takes the
        // path without motherboard LEDs.
        c.isp = {{kIspBoard, 1}};
        c.trace = Join({Opening(), Detection(1),
                        {"log TMainForm|InitializeNoLedMB entry", "page TOnlySyncPanel.new", "page TOnlySyncPanel.ResizeUI",
                         "page TTalvVgaNU121Panel.new", "page TTalvVgaNU121Panel.SetMcuAdapters 1",
                         "page TTalvVgaNU121Panel.InitMcuAdapters", "page TTalvVgaNU121Panel.ResizeUI",
                         "page TOnlySyncPanel.SetMcuAdapters 1", "page TOnlySyncPanel.SetMcuType 1",
                         "log TALVUSBHEADER|Support", "page TTalvUsbHeaderPanel.new",
                         "page TTalvUsbHeaderPanel.RefreshDevices", "page TTalvUsbHeaderPanel.ResizeUI",
                         "page TOnlySyncPanel.InitCompSyncItems", "log KOVRASTAR|Not Support",
                         "log COMPONENT Detect|entry", "log COMPONENT|Not Support", "page TSettingPanel.new"}});
        c.afterTimers = {"page TOnlySyncPanel.AutoSync"};
        c.pages = {{VgaCard, "TTalvVgaNU121Panel"},
                   {UsbHeader, "TTalvUsbHeaderPanel"},
                   {Sync, "TOnlySyncPanel"},
                   {Setting, "TSettingPanel"}};
        c.visibleTabs = {VgaCard, UsbHeader, Sync, Setting};
        c.front = VgaCard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("SyncOnlyHeadersAlone", "header-intel.profile");
        c.trace = Join({Opening(), Detection(),
                        {"log TMainForm|InitializeNoLedMB entry", "page TOnlySyncPanel.new", "page TOnlySyncPanel.ResizeUI",
                         "log TALVUSBHEADER|Support", "page TTalvUsbHeaderPanel.new",
                         "page TTalvUsbHeaderPanel.RefreshDevices", "page TTalvUsbHeaderPanel.ResizeUI",
                         "page TOnlySyncPanel.InitCompSyncItems", "log KOVRASTAR|Not Support",
                         "log COMPONENT Detect|entry", "log COMPONENT|Not Support", "page TSettingPanel.new"}});
        c.afterTimers = {"page TOnlySyncPanel.AutoSync"};
        c.pages = {{UsbHeader, "TTalvUsbHeaderPanel"}, {Sync, "TOnlySyncPanel"}, {Setting, "TSettingPanel"}};
        // One device page: the sync-only tab is hidden.
        c.visibleTabs = {UsbHeader, Setting};
        c.front = UsbHeader;
        cases.push_back(c);
    }
    {
        // A board that no longer counts as the maker's, with its USB headers and a card that
        // carries a subsystem ID. Only the graphics page is built: no settings page, and no timer
        // calls afterwards.
        StartCase c = Case("GraphicsOnly", "", ForeignBoard(true) + "\n" + kCard + " subsystem=0x1DA2:0x5042");
        c.trace = Join({Opening(), Detection(),
                        {"log TMainForm|InitializeOnlyTalvDevice entry", "page TTalvVgaNU121Panel.new",
                         "page TTalvVgaNU121Panel.SetMcuAdapters 1", "page TTalvVgaNU121Panel.InitMcuAdapters",
                         "page TTalvVgaNU121Panel.ResizeUI"}});
        c.pages = {{VgaCard, "TTalvVgaNU121Panel"}};
        c.visibleTabs = {VgaCard};
        c.front = VgaCard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("HeadersWithoutMakerDevice", "", ForeignBoard(true));
        // Headers remain but no card is found, and the start-up stops with 0xFFFB.
        c.trace = Join({Opening(), Detection(), {"box Error 0xFFFB|There is no Talv graphics card!"}});
        c.stopSays = "VantorixRGB: stopped (Error 0xFFFB): There is no Talv graphics card!";
        c.terminated = true;
        c.notifications = 0;
        cases.push_back(c);
    }
    {
        StartCase c = Case("NoCard", "", ForeignBoard(false));
        c.trace = Join({Opening(), Detection(),
                        {"box Error 0xFFFB|There is no Talv graphics card and Talv USB LED Header!"}});
        c.stopSays = "VantorixRGB: stopped (Error 0xFFFB): There is no Talv graphics card and Talv USB LED Header!";
        c.terminated = true;
        c.notifications = 0;
        cases.push_back(c);
    }
    {
        StartCase c = Case("FirstStartWithSessionStart", "gen1-intel.profile");
        // With AutoRun on and no first-start mark yet, creation waits 10 s, writes the mark, and
        // the window hides after the 500 ms timers.
        c.settings["AutoRun"] = R"(OnOff="1")";
        c.trace = Join({Opening(), Detection(), kBoardEntry, FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync", "hidden"};
        c.check = [](pagetest::PageRig&, TMainForm& form, ChildPrograms&, uint64_t elapsedMs) {
            EXPECT_TRUE(form.AutoRunStart());
            EXPECT_EQ(form.FirstStart(), 0u);
            // 10 s at creation, 5 x 1 s, the detection dialog's 100 ms and 4 x 1.5 s.
            EXPECT_GE(elapsedMs, 10000u + 5000u + 6100u);
            uint32_t value = 0;
            EXPECT_TRUE(ReadRegDword(platform::RegHive::CurrentUser, TMainForm::kStartKey,
                                     TMainForm::kFirstStartValue, &value, kView32));
            EXPECT_EQ(value, 1u);
        };
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("LaterStartWithSessionStart", "gen1-intel.profile");
        c.settings["AutoRun"] = R"(OnOff="1")";
        // The mark is written before the start, so the 10 s wait and the hiding do not happen.
        c.laterStart = true;
        c.check = [](pagetest::PageRig&, TMainForm& form, ChildPrograms&, uint64_t elapsedMs) {
            EXPECT_FALSE(form.AutoRunStart());
            EXPECT_EQ(form.FirstStart(), 1u);
            EXPECT_LT(elapsedMs, 10000u + 5000u + 6100u);
        };
        c.trace = Join({Opening(), Detection(), kBoardEntry, FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        // The launcher exits with 3; the start-up logs it, sets `g_LauncherFailed` and goes on.
        StartCase c = Case("LauncherFails", "gen1-intel.profile", "launcher = exit=3");
        c.check = [](pagetest::PageRig&, TMainForm&, ChildPrograms&, uint64_t) { EXPECT_TRUE(g_LauncherFailed); };
        c.trace = Join({Opening(3), Detection(), kBoardEntry, FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("LauncherHangs", "gen1-intel.profile", "launcher = hang");
        Lines opening = Opening(-1);
        // The launcher is stopped at its limit. Its two lines go after the command-line log and
        // the run line, where `Opening(-1)` left out the normal exit line.
        opening.insert(opening.begin() + 2, {"log TMainForm|LumenweaveLauncher did not end in time and was stopped",
                                             "log TMainForm|LumenweaveLauncher ExitCode = 255"});
        c.trace = Join({opening, Detection(), kBoardEntry, FullSet("TTalvikLedPanel")});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    {
        StartCase c = Case("DeviceNotificationFails", "gen1-intel.profile");
        // Only the USB device registration fails, with 1066. The code is shown in a box in front
        // of the built window, and one registration remains.
        c.notificationErrors = {{platform::DeviceClass::UsbDevice, 1066}};
        c.shownAt = {"box Can't register device notification"};
        c.trace = Join({Opening(), Detection(), kBoardEntry, FullSet("TTalvikLedPanel"),
                        {"box Can't register device notification|1066"}});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        c.notifications = 1;
        cases.push_back(c);
    }
    {
        StartCase c = Case("ChromaOn", "gen1-intel.profile");
        c.settings["RazerChroma"] = R"(OnOff="1")";
        c.chromaLoads = c.chromaInits = true;
        // A Chroma init during page building and again after it. Only an init that works makes the
        // Chroma tab visible, puts that page in front and adds `ChromaSwitchOn` to the timer
        // calls.
        c.trace = Join({Opening(), Detection(), kBoardEntry,
                        FullSet("TTalvikLedPanel", {"page TChromaPanel.LoadChromaLibrary", "page TChromaPanel.ChromaInit"}),
                        {"page TChromaPanel.ChromaInit"}});
        c.afterTimers = {"page TChromaPanel.ChromaSwitchOn", "page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Chroma, Setting};
        c.front = Chroma;
        cases.push_back(c);
    }
    {
        StartCase c = Case("ChromaLoadsButDoesNotInitialise", "gen1-intel.profile");
        c.settings["RazerChroma"] = R"(OnOff="1")";
        // The library loads but init fails, so the Chroma page is built but its tab stays hidden
        // and Onboard is in front.
        c.chromaLoads = true;
        c.trace = Join({Opening(), Detection(), kBoardEntry,
                        FullSet("TTalvikLedPanel", {"page TChromaPanel.LoadChromaLibrary", "page TChromaPanel.ChromaInit"}),
                        {"page TChromaPanel.ChromaInit"}});
        c.afterTimers = {"page TTalvikLedPanel.AutoSync"};
        c.pages = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
        c.visibleTabs = {Onboard, Setting};
        c.front = Onboard;
        cases.push_back(c);
    }
    return cases;
}

// Replaces the whole element `name` of the settings file by one with `attributes`.
void SetSetting(const std::string& path, const std::string& name, const std::string& attributes) {
    const std::string text = testsupport::ReadFile(path);
    // `\b` stops a name from matching a longer one: `Firmware1` does not match `<Firmware10
    // .../>`. Only self-closing elements match, and `regex_replace` replaces every match.
    const std::regex element("<" + name + "\\b[^>]*/>");
    ASSERT_TRUE(std::regex_search(text, element)) << name;
    ASSERT_TRUE(testsupport::WriteFile(path, std::regex_replace(text, element, "<" + name + " " + attributes + " />")));
}

// What a user sees of the main window while the start-up runs: at every
// child program and message box it records "run PROGRAM" or "box CAPTION"
// when the window shows then. Boxes go on to `inner`.
class WindowWatch final : public platform::DialogService {
public:
    // Installs itself as the dialog service for its lifetime and puts `inner` back on destruction,
    // so the test's form has to be gone before the watch is.
    explicit WindowWatch(platform::DialogService& inner) : inner_(inner) { platform::SetDialogService(this); }
    ~WindowWatch() override { platform::SetDialogService(&inner_); }
    int Show(const platform::DialogRequest& request) override {
        Seen("box " + request.caption);
        return inner_.Show(request);
    }
    TStartupServices Watching(TStartupServices services) {
        // Keeps the previous `runChild` by value and records only the program's base name:
        // "bin/wICPFLASH" gives "wICPFLASH". With no '/', `npos + 1` is 0 and the whole name is
        // kept.
        services.runChild = [this, run = services.runChild](const std::vector<std::string>& argv,
                                                            const platform::StartOptions& options, uint32_t limitMs,
                                                            const std::function<void()>& onStep) {
            Seen("run " + argv.front().substr(argv.front().find_last_of('/') + 1));
            return run(argv, options, limitMs, onStep);
        };
        return services;
    }
    const std::vector<std::string>& ShownAt() const { return shownAt_; }

private:
    void Seen(const std::string& what) {
        // Only a main window that exists and is visible counts, so everything raised before the
        // window shows leaves no entry.
        if (MainForm != nullptr && MainForm->isVisible()) shownAt_.push_back(what);
    }
    platform::DialogService& inner_;
    std::vector<std::string> shownAt_;
};

class MainFormStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(MainFormStart, RunsTheStartUpOfItsMachine) {
    const StartCase& c = GetParam();
    if (c.foreignRuntime && ::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    pagetest::PageRig rig(pagetest::RigSpec(c.profile, c.lines));
    // Settings edits come before any removal, and both come before `before`, so a case's `before`
    // sees the edited file.
    for (const auto& [name, attributes] : c.settings) SetSetting(rig.SettingsPath(), name, attributes);
    if (c.removeSettings) std::remove(rig.SettingsPath().c_str());
    // Writes the first-start mark in the same 32-bit registry view the form reads.
    if (c.laterStart) {
        ASSERT_TRUE(WriteRegDword(platform::RegHive::CurrentUser, TMainForm::kStartKey, TMainForm::kFirstStartValue, 1,
                                  kView32));
    }
    if (c.before) c.before(rig);
    // The optional keeps the environment change alive until the end of the test and undoes it
    // then.
    std::optional<testsupport::ScopedEnv> runtime;
    if (c.foreignRuntime) {
        const std::string folder = rig.Root() + "/runtime-of-uid-4242";
        // Mode 0700 and ownership by uid 4242 make the folder unusable for this process, which the
        // form has to refuse.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
        runtime.emplace("TALV_RUNTIME_DIR", folder);
    }
    // Window and tray calls go to recorders for the test's span; both hooks are cleared only after
    // the form is destroyed.
    kit::TWindowOpsRecorder windowOps;
    kit::SetWindowOps(&windowOps);
    kit::TTrayHostRecorder tray;
    kit::SetTrayHost(&tray);

    Trace trace(rig.Root());
    // Dialogs, child programs and pages all add to the same `trace`, so its entries keep the order
    // the calls happened in.
    TraceDialogs dialogs(trace);
    ChildPrograms programs(trace, rig.Root());
    programs.isp = c.isp;
    programs.notificationErrors = c.notificationErrors;
    RecordingPages pages(trace);
    pages.chromaLoads = c.chromaLoads;
    pages.chromaInits = c.chromaInits;

    // Wraps the tracing dialogs, so each box is both traced and checked against the window's
    // visibility.
    WindowWatch watch(dialogs);

    const uint64_t start = rig.Clock().NowMs();
    // The child-program services pass through the watch, so each run is noted as well as traced.
    auto form = std::make_unique<TMainForm>(pages.Factory(), watch.Watching(programs.Services()));
    // Only `ShowMainWindow` is captured, since the fatal stop line is written during it.
    testing::internal::CaptureStderr();
    form->ShowMainWindow();
    std::string said = testing::internal::GetCapturedStderr();
    const uint64_t elapsed = rig.Clock().NowMs() - start;
    for (size_t at = 0; (at = said.find(rig.Root(), at)) != std::string::npos;) said.replace(at, rig.Root().size(), "ROOT");
    std::vector<std::string> stopLines;
    std::istringstream lines(said);
    // `rfind(prefix, 0) == 0` keeps the lines that start with the prefix.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("VantorixRGB: stopped", 0) == 0) stopLines.push_back(line);
    EXPECT_EQ(stopLines, c.stopSays.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.stopSays});
    // The exit code is 1 exactly when a stop line is expected, and 0 otherwise.
    EXPECT_EQ(form->ExitCode(), c.stopSays.empty() ? 0 : 1);
    // Nothing shows until the window is built: no empty window through the
    // start-up's programs and dialogs, none behind a fatal box. A built
    // window shows, and a box it raises stands in front of it.
    EXPECT_EQ(watch.ShownAt(), c.shownAt);
    EXPECT_EQ(form->isVisible(), !c.terminated);
    if (c.check) c.check(rig, *form, programs, elapsed);
    EXPECT_EQ(trace.Entries(), c.trace);
    EXPECT_EQ(form->IsTerminated(), c.terminated);
    EXPECT_EQ(form->DeviceNotificationCount(), c.notifications);

    std::map<int, std::string> built;
    for (const auto& [tab, page] : form->PageMap()) built[tab] = mainwintest::PageClassOf(page);
    EXPECT_EQ(built, c.pages);
    // A form that stopped early may have no title bar; then no tab may be expected visible.
    if (form->Title()) {
        std::set<int> visible;
        for (int tab = 0; tab < kPageTabCount; ++tab)
            if (form->Title()->TabButton(tab)->isVisibleTo(form->Title())) visible.insert(tab);
        EXPECT_EQ(visible, c.visibleTabs);
    } else {
        EXPECT_TRUE(c.visibleTabs.empty());
    }
    EXPECT_EQ(form->FrontPage(), c.front < 0 ? nullptr : form->Page(c.front));

    // The three 500 ms timers.
    const size_t before = trace.Entries().size();
    const bool shown = form->isVisible();
    rig.Pass(500);
    // A window that was visible and hid during the timers is noted as "hidden", as the AutoRun
    // first-start case expects.
    if (shown && !form->isVisible()) trace.Add("hidden");
    const Lines all = trace.Entries();
    EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), c.afterTimers);
    // The form goes first, so anything it does on destruction still reaches the window and tray
    // recorders.
    form.reset();
    kit::SetTrayHost(nullptr);
    kit::SetWindowOps(nullptr);
}

// Each case becomes its own test named after `StartCase::name`.
INSTANTIATE_TEST_SUITE_P(Machines, MainFormStart, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
