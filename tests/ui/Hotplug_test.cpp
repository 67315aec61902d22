// Devices that come and go while the whole program runs: the real main window
// and pages on a simulated machine whose USB header controllers are unplugged
// and plugged back, and whose external drive (a lighting-HAL server) leaves
// and returns, during a running component sync. Checked by what the devices
// show, the sync each page keeps or stops, the title tabs and the sync buttons.
#include <gtest/gtest.h>

#include <QTest>
#include <string>

#include "Scenerig.h"
#include "Uitest.h"
#include "devices/Ledtypes.h"
#include "devices/sync/Comphub.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Headercontroller.h"
#include "ui/main/Testdriverreach.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Ledmodepanelv2.h"
#include "ui/pages/Componentpanel.h"
#include "ui/pages/Onlysyncpanel.h"
#include "ui/pages/Talvikledpanel.h"
#include "ui/pages/Talvikledpanelv2.h"
#include "ui/pages/Talvusbheaderpanel.h"

namespace {

using scenetest::Eventually;
using scenetest::SceneRig;
using uitest::CodeOf;

constexpr const char* kHeader1 = "sim:hid#usbheader-1";
constexpr const char* kHeader2 = "sim:hid#usbheader-2";
constexpr const char* kCard =
    "vga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 active=0x01C9";

sim::HeaderLedSettings HeaderLook(uint8_t mode, uint8_t red, uint8_t green, uint8_t blue, uint8_t speed) {
    sim::HeaderLedSettings look;
    look.mode = mode;
    look.red = red;
    look.green = green;
    look.blue = blue;
    look.speed = speed;
    return look;
}

// Two headers that each look their own way before the program starts.
const sim::HeaderLedSettings kLook1 = HeaderLook(17, 0x00, 0xC0, 0x20, 0x40);  // static green
const sim::HeaderLedSettings kLook2 = HeaderLook(18, 0x10, 0x20, 0xE0, 0x90);  // breathing blue

// Mode and colour, what a user sees of a header.
bool Shows(const sim::HeaderLedSettings& now, const sim::HeaderLedSettings& look) {
    return now.mode == look.mode && now.red == look.red && now.green == look.green && now.blue == look.blue;
}

// What the sync shows on a header: its colour, static (0x00RRGGBB; the
// sync-only page starts red).
bool ShowsSync(const sim::HeaderLedSettings& now, uint32_t rgb = 0xFF0000) {
    return now.mode == 17 && now.red == (rgb >> 16 & 0xFF) && now.green == (rgb >> 8 & 0xFF) && now.blue == (rgb & 0xFF);
}

std::string Button(ISyncPage* page, uint8_t channel) {
    auto* sync = dynamic_cast<TOnlySyncPanel*>(page);
    if (sync) return CodeOf(sync->CompSync().Button(channel)->Shown());
    auto* board = dynamic_cast<TTalvikLedPanel*>(page);
    return board ? CodeOf(board->CompSync().Button(channel)->Shown()) : "";
}

// The header board with a graphics card of the maker: the sync-only page set
// with its tab shown, a page for the card and one for the headers.
class HotPlugHeaderThreads : public ::testing::Test {
protected:
    HotPlugHeaderThreads() : s(pagetest::RigSpec("header-intel.profile", kCard)) {
        Header(0).SetSettings(kLook1);
        Header(1).SetSettings(kLook2);
        s.Start();
        page = s.PageAt<TOnlySyncPanel>(Sync);
        EXPECT_NE(page, nullptr);
        EXPECT_NE(s.Form().Page(UsbHeader), nullptr);
    }
    sim::HeaderLedController& Header(size_t index) { return *s.Rig().HidModel<sim::HeaderLedController>(index); }
    bool TabEnabled(int tab) { return s.Form().Title()->TabButton(tab)->isEnabled(); }
    void ClickUsbSync() {
        s.Form().Title()->SelectTab(Sync);
        QTest::mouseClick(page->CompSync().Button(CompUSB), Qt::LeftButton, {}, QPoint(3, 3));
    }
    void StartUsbSync() {
        ClickUsbSync();
        ASSERT_TRUE(page->IsCompSync(CompUSB));
        ASSERT_NE(page->Thread(), nullptr);
        ASSERT_TRUE(Eventually([&] { return ShowsSync(Header(0).Settings()) && ShowsSync(Header(1).Settings()); }));
        EXPECT_FALSE(TabEnabled(UsbHeader));
    }

    SceneRig s;
    TOnlySyncPanel* page = nullptr;
};

TEST_F(HotPlugHeaderThreads, AHeaderBackBeforeTheProgramLooksKeepsTheSyncRunning) {
    StartUsbSync();
    s.PlugHid(kHeader2, false);
    s.PlugHid(kHeader2, true);
    // It came back with a look of its own.
    Header(1).SetSettings(kLook2);
    s.HandleEvents();

    // The same number of headers: the sync goes on, and a colour the user
    // picks now reaches the header opened anew; the header tab stays held.
    EXPECT_TRUE(page->IsCompSync(CompUSB));
    ASSERT_NE(page->Thread(), nullptr);
    page->CompSync().SetColour(0x00FF00);
    EXPECT_TRUE(Eventually([&] {
        return ShowsSync(Header(0).Settings(), 0x00FF00) && ShowsSync(Header(1).Settings(), 0x00FF00);
    }));
    EXPECT_FALSE(TabEnabled(UsbHeader));
    EXPECT_TRUE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompUSB));

    // Switched off, both headers get their own looks back.
    ClickUsbSync();
    EXPECT_FALSE(page->IsCompSync(CompUSB));
    EXPECT_EQ(page->Thread(), nullptr);
    EXPECT_TRUE(Shows(Header(0).Settings(), kLook1));
    EXPECT_TRUE(Shows(Header(1).Settings(), kLook2));
    EXPECT_TRUE(TabEnabled(UsbHeader));
}

TEST_F(HotPlugHeaderThreads, LosingOneOfTwoHeadersStopsTheSyncAndEachKeepsItsOwnLook) {
    StartUsbSync();
    // The first header goes: the one left is now the controller's only device.
    s.PlugHid(kHeader1, false);
    s.HandleEvents();

    EXPECT_FALSE(page->IsCompSync(CompUSB));
    EXPECT_EQ(page->Thread(), nullptr);
    EXPECT_TRUE(Shows(Header(1).Settings(), kLook2));
    EXPECT_TRUE(TabEnabled(UsbHeader));
    EXPECT_TRUE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompUSB));
    EXPECT_EQ(Button(page, CompUSB), "CompSync/6/Normal");

    // Back again: two headers, nothing synchronised; the sync can start anew
    // and reaches both.
    s.PlugHid(kHeader1, true);
    s.HandleEvents();
    EXPECT_TRUE(TabEnabled(UsbHeader));
    EXPECT_EQ(Button(page, CompUSB), "CompSync/6/Normal");
    StartUsbSync();
}

TEST_F(HotPlugHeaderThreads, LosingEveryHeaderStopsTheSyncAndTakesTheTabAway) {
    StartUsbSync();
    s.PlugHid(kHeader2, false);
    s.PlugHid(kHeader1, false);
    s.HandleEvents();

    EXPECT_FALSE(page->IsCompSync(CompUSB));
    EXPECT_EQ(page->Thread(), nullptr);
    EXPECT_FALSE(TabEnabled(UsbHeader));
    EXPECT_EQ(s.Form().FrontPage(), s.Form().Page(Sync));
    EXPECT_FALSE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompUSB));
    EXPECT_EQ(Button(page, CompUSB), "CompSync/6/Unsupport");
    EXPECT_FALSE(s.Form().IsTerminated());

    s.PlugHid(kHeader1, true);
    s.PlugHid(kHeader2, true);
    s.HandleEvents();
    EXPECT_TRUE(TabEnabled(UsbHeader));
    EXPECT_TRUE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompUSB));
    EXPECT_EQ(Button(page, CompUSB), "CompSync/6/Normal");
}

// What the lighting-HAL device shows, without the counts of how it got there.
bool SameLook(const sim::HalDeviceView& a, const sim::HalDeviceView& b) {
    return a.how == b.how && a.code == b.code && a.colours == b.colours && a.arg1 == b.arg1 && a.arg2 == b.arg2;
}

int Sends(const sim::HalDeviceView& view) { return view.colourCalls + view.effectCalls + view.advanceCalls; }

TEST(HotPlugDriveThreads, TheExternalDriveLeavesItsSyncAndComesBackWithItsSavedEffect) {
    SceneRig s(pagetest::RigSpec("gen1-intel.profile", scenetest::kOutsideParts));
    s.SetBoardMode(LedModeStatic);
    s.Start();
    auto* board = s.PageAt<TTalvikLedPanel>(Onboard);
    auto* components = s.PageAt<TComponentPanel>(Component);
    ASSERT_TRUE(board && components);
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    sim::HalServer* drive = s.Hal("exthdd");
    ASSERT_NE(drive, nullptr);
    const sim::HalDeviceView saved = drive->Device(0).Shown();
    ASSERT_NE(saved.how, "none");

    // The memory, the drive and the mouse pad follow the board.
    s.Form().Title()->SelectTab(Onboard);
    for (uint8_t channel : {CompDram, CompExtHdd, CompMousePad})
        QTest::mouseClick(board->CompSync().Button(channel), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(board->IsCompSync(CompDram) && board->IsCompSync(CompExtHdd));
    // A colour the user picks reaches the drive (0x00BBGGRR there).
    board->CompSync().SetColour(0x123456);
    ASSERT_TRUE(Eventually([&] {
        const sim::HalDeviceView now = drive->Device(0).Shown();
        return !now.colours.empty() && now.colours[0] == 0x563412;
    }));
    EXPECT_FALSE(s.Form().Title()->TabButton(Component)->isEnabled());

    s.PlugHal("exthdd", false);
    s.HandleEvents();

    // The drive's sync ends; the others' go on.
    EXPECT_FALSE(board->IsCompSync(CompExtHdd));
    EXPECT_TRUE(board->IsCompSync(CompDram));
    EXPECT_TRUE(board->IsCompSync(CompMousePad));
    ASSERT_NE(board->CompSync().Thread(), nullptr);
    EXPECT_FALSE(hub->IsEnabled(CompExtHdd));
    EXPECT_EQ(Button(board, CompExtHdd), "CompSync/7/Unsupport");
    EXPECT_FALSE(components->IsChannelClickable(CompExtHdd));
    // The components page shows a channel that is still there.
    const int shown = components->SelectedChannel();
    ASSERT_TRUE(shown >= 0 && shown < kCompSyncFlagCount) << shown;
    EXPECT_TRUE(hub->IsEnabled(static_cast<uint8_t>(shown)));
    EXPECT_NE(hub->GetType(static_cast<uint8_t>(shown)), comptype::None);
    // Nothing more reaches the drive that went away while the thread runs on.
    const int sendsGone = Sends(drive->Device(0).Shown());
    sim::HalServer* pad = s.Hal("mousepad");
    board->CompSync().SetColour(0x00FF00);
    ASSERT_TRUE(Eventually([&] {
        const sim::HalDeviceView now = pad->Device(0).Shown();
        return !now.colours.empty() && now.colours[0] == 0x00FF00;
    }));
    EXPECT_EQ(Sends(drive->Device(0).Shown()), sendsGone);

    const int creationsGone = drive->Creations();
    s.PlugHal("exthdd", true);
    s.HandleEvents();
    // The same server, its device back: the driver started again on it.
    ASSERT_EQ(s.Hal("exthdd"), drive);
    EXPECT_GT(drive->Creations(), creationsGone);
    // Enabled again with its saved effect, offered for sync, not synchronised.
    EXPECT_TRUE(hub->IsEnabled(CompExtHdd));
    EXPECT_GT(Sends(drive->Device(0).Shown()), sendsGone);
    EXPECT_TRUE(SameLook(drive->Device(0).Shown(), saved));
    EXPECT_EQ(Button(board, CompExtHdd), "CompSync/7/Normal");
    EXPECT_FALSE(board->IsCompSync(CompExtHdd));
    EXPECT_TRUE(components->IsChannelClickable(CompExtHdd));
    // The other syncs still hold the components tab.
    EXPECT_FALSE(s.Form().Title()->TabButton(Component)->isEnabled());
    for (uint8_t channel : {CompDram, CompMousePad})
        QTest::mouseClick(board->CompSync().Button(channel), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(board->CompSync().Thread(), nullptr);
    EXPECT_TRUE(s.Form().Title()->TabButton(Component)->isEnabled());
}

TEST(HotPlugDrive, TheLastComponentGoneTakesTheComponentsTabAway) {
    SceneRig s(pagetest::RigSpec("gen1-intel.profile", "hal = exthdd leds=12"));
    s.SetBoardMode(LedModeStatic);
    s.Start();
    ASSERT_NE(s.Form().Page(Component), nullptr);
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    sim::HalServer* drive = s.Hal("exthdd");
    ASSERT_NE(drive, nullptr);
    const sim::HalDeviceView saved = drive->Device(0).Shown();
    s.Form().Title()->SelectTab(Component);
    ASSERT_EQ(s.Form().FrontPage(), s.Form().Page(Component));

    s.PlugHal("exthdd", false);
    s.HandleEvents();
    EXPECT_FALSE(hub->IsEnabled(CompExtHdd));
    EXPECT_FALSE(s.Form().Title()->TabButton(Component)->isEnabled());
    EXPECT_EQ(s.Form().FrontPage(), s.Form().Page(Onboard));
    EXPECT_EQ(Button(s.PageAt<TTalvikLedPanel>(Onboard), CompExtHdd), "CompSync/7/Unsupport");

    // The device kept what it showed while away; the driver, started again on
    // its return, sends the saved effect anew.
    const int creationsGone = drive->Creations(), sendsGone = Sends(drive->Device(0).Shown());
    s.PlugHal("exthdd", true);
    s.HandleEvents();
    EXPECT_TRUE(hub->IsEnabled(CompExtHdd));
    EXPECT_TRUE(s.Form().Title()->TabButton(Component)->isEnabled());
    EXPECT_GT(drive->Creations(), creationsGone);
    EXPECT_GT(Sends(drive->Device(0).Shown()), sendsGone);
    EXPECT_TRUE(SameLook(drive->Device(0).Shown(), saved));
    EXPECT_EQ(Button(s.PageAt<TTalvikLedPanel>(Onboard), CompExtHdd), "CompSync/7/Normal");
}

// The second-generation board's USB controller leaves and comes back: the
// program opens it again, so the Onboard page's picks reach it and the close
// stores the board's look.
TEST(HotPlugBoard, TheBoardControllerComesBackAndThePageDrivesIt) {
    SceneRig s(pagetest::RigSpec("gen2-intel.profile"));
    s.Start();
    auto* page = s.PageAt<TTalvikLedPanelv2>(Onboard);
    auto* board = s.Rig().HidModel<sim::BoardLedController>(0);
    ASSERT_TRUE(page && board);
    kit::TThemedImage* tab = s.Form().Title()->TabButton(Onboard);
    ASSERT_EQ(testdriver::ClickAt(*tab, testdriver::Middle(*tab)), "");

    s.PlugHid("26CE:01A2", false);
    s.HandleEvents();
    s.PlugHid("26CE:01A2", true);
    s.HandleEvents();
    board = s.Rig().HidModel<sim::BoardLedController>(0);
    ASSERT_NE(board, nullptr);

    // The user picks Breathing on the channel the page shows, then a colour
    // on the wheel's ring.
    const int channel = page->CurrentChannel();
    ASSERT_LT(channel, 8);
    ASSERT_EQ(testdriver::ClickAt(*page->imgModeItem, testdriver::Middle(*page->imgModeItem)), "");
    QWidget* breathing = page->ModeList()->ModeItem(2);
    ASSERT_EQ(testdriver::ClickAt(*breathing, testdriver::Middle(*breathing)), "");
    s.Rig().Pass(200);
    EXPECT_EQ(board->Settings().channels[channel].mode, 2);
    kit::TThemedImage* back = page->ModeList()->imgBackItem;
    ASSERT_EQ(testdriver::ClickAt(*back, testdriver::Middle(*back)), "");
    QWidget* wheel = page->ColorWheel()->imgColorWheel;
    ASSERT_EQ(testdriver::ClickAt(*wheel, QPoint(10, 130)), "");
    s.Rig().Pass(200);
    const int32_t picked = page->ColorWheel()->Color();
    const sim::usbled::UsbLedChannel shown = board->Settings().channels[channel];
    EXPECT_EQ(shown.red << 16 | shown.green << 8 | shown.blue, static_cast<uint32_t>(picked));

    const size_t logFrom = scenetest::LogSize();
    s.Form().close();
    EXPECT_EQ(board->Stored().channels[channel], board->Settings().channels[channel]);
    EXPECT_EQ(board->Stored().channels[channel].mode, 2);
    for (const std::string& line : scenetest::LogLines(logFrom))
        EXPECT_EQ(line.find("not stored"), std::string::npos) << line;
    s.EndProgram();
}

// A colour picked on the second header just before the program follows a
// device change (its 200 ms write still waiting) goes to that header, not
// to whatever the list holds once the controllers are opened again.
TEST(HotPlugHeaderPick, APickWaitingWhenADeviceChangeIsFollowedReachesItsController) {
    SceneRig s(pagetest::RigSpec("header-intel.profile", kCard));
    auto* second = s.Rig().HidModel<sim::HeaderLedController>(1);
    ASSERT_NE(second, nullptr);
    second->SetSettings(kLook2);
    s.Start();
    auto* page = s.PageAt<TTalvUsbHeaderPanel>(UsbHeader);
    ASSERT_NE(page, nullptr);
    kit::TThemedImage* tab = s.Form().Title()->TabButton(UsbHeader);
    ASSERT_EQ(testdriver::ClickAt(*tab, testdriver::Middle(*tab)), "");
    kit::TThemedImage* button = page->m_ChannelItems[1];
    ASSERT_EQ(testdriver::ClickAt(*button, testdriver::Middle(*button)), "");
    s.Rig().Pass(300);
    const sim::HeaderLedSettings before = second->Settings();

    // The first header leaves; the program follows that 500 ms later, and
    // the user picks 100 ms before then.
    s.PlugHid(kHeader1, false);
    s.Form().EventPump()->Pump();
    s.Rig().Pass(400);
    QWidget* wheel = page->ColorWheel()->imgColorWheel;
    ASSERT_EQ(testdriver::ClickAt(*wheel, QPoint(10, 130)), "");
    const auto picked = static_cast<uint32_t>(page->ColorWheel()->Color());
    s.PassDeviceWaits();
    s.Rig().Pass(400);

    const sim::HeaderLedSettings now = second->Settings();
    EXPECT_NE(before.red << 16 | before.green << 8 | before.blue, picked) << "the pick must change something";
    EXPECT_EQ(static_cast<uint32_t>(now.red << 16 | now.green << 8 | now.blue), picked);
    s.EndProgram();
}

}  // namespace
