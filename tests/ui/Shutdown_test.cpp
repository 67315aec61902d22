// The two ways out of the whole program, with the real main window and pages
// on a simulated machine: the orderly close while a component sync runs
// gives every device its own look back and leaves a settings file that loads
// and says what to synchronise next time; on the mini-PC the tray's Exit is
// the orderly close too: both keep the lights' look and switch them off, and
// what the user picked just before any way out (or a sleep) is what is kept.
#include <gtest/gtest.h>

#include <QTest>
#include <array>
#include <string>
#include <vector>

#include "Quickclick.h"
#include "Scenerig.h"
#include "core/Config.h"
#include "devices/Ledtypes.h"
#include "devices/sync/Comphub.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/usb/Compactacontroller.h"
#include "sim/vendorlibs/Vendorcontrol.h"
#include "ui/main/Mainwindowseam.h"
#include "ui/pages/Talvcompactapanel.h"
#include "ui/pages/Ledmodepanel.h"
#include "ui/pages/Talvikledpanel.h"

namespace {

using scenetest::Eventually;
using scenetest::SceneRig;

bool SameLook(const sim::HalDeviceView& a, const sim::HalDeviceView& b) {
    return a.how == b.how && a.code == b.code && a.colours == b.colours && a.arg1 == b.arg1 && a.arg2 == b.arg2;
}

// The board controller's effect and every LED's colour.
std::vector<uint32_t> BoardLook(const sim::SmbusLedMcu& mcu) {
    std::vector<uint32_t> look{mcu.Mode()};
    int leds = 0;
    for (uint8_t count : mcu.Layout()) leds += count;
    for (int i = 0; i < leds && i < 256; ++i) look.push_back(mcu.LedColour(static_cast<uint8_t>(i)));
    return look;
}

std::array<int, 2> SavedAutoSync(uint8_t channel) {
    TConfig saved;
    int entry[2] = {-1, -1};
    saved.GetAutoSync(channel, entry);
    return {entry[0], entry[1]};
}

TEST(ShutdownThreads, AnOrderlyCloseDuringASyncGivesEveryDeviceItsLookBack) {
    SceneRig s(pagetest::RigSpec("gen1-intel.profile", scenetest::kOutsideParts));
    s.SetBoardMode(LedModeStatic);
    s.Start();
    auto* board = s.PageAt<TTalvikLedPanel>(Onboard);
    ASSERT_NE(board, nullptr);
    auto mcu = s.Rig().LedMcu();
    sim::HalServer* drive = s.Hal("exthdd");
    sim::HalServer* pad = s.Hal("mousepad");
    sim::VendorControl* memory = s.Rig().Vendor("MsIo32_Galax.dll");
    ASSERT_TRUE(mcu && drive && pad && memory);
    const std::vector<uint32_t> boardLook = BoardLook(*mcu);
    const sim::HalDeviceView driveLook = drive->Device(0).Shown(), padLook = pad->Device(0).Shown();
    const sim::VendorDevice memoryLook = memory->Devices().at(0);

    s.Form().Title()->SelectTab(Onboard);
    for (uint8_t channel : {CompDram, CompExtHdd, CompMousePad})
        QTest::mouseClick(board->CompSync().Button(channel), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_NE(board->CompSync().Thread(), nullptr);
    board->CompSync().SetColour(0x123456);
    ASSERT_TRUE(Eventually([&] {
        const sim::HalDeviceView d = drive->Device(0).Shown(), p = pad->Device(0).Shown();
        return !d.colours.empty() && d.colours[0] == 0x563412 && !p.colours.empty() && p.colours[0] == 0x563412;
    }));
    // The memory, written first in each pass, follows too.
    const sim::VendorDevice memorySynced = memory->Devices().at(0);
    EXPECT_TRUE(memorySynced.effect != memoryLook.effect || memorySynced.colour != memoryLook.colour);

    s.Form().close();
    EXPECT_EQ(s.Form().DeviceNotificationCount(), 0u);
    // The board keeps its effect with the colour picked last; every
    // component shows what it showed before the sync.
    const std::vector<uint32_t> closed = BoardLook(*mcu);
    ASSERT_EQ(closed.size(), boardLook.size());
    EXPECT_EQ(closed[0], boardLook[0]);
    for (size_t led = 1; led < closed.size(); ++led) EXPECT_EQ(closed[led], 0x123456u) << led;
    EXPECT_TRUE(SameLook(drive->Device(0).Shown(), driveLook));
    EXPECT_TRUE(SameLook(pad->Device(0).Shown(), padLook));
    EXPECT_EQ(memory->Devices().at(0).effect, memoryLook.effect);
    EXPECT_EQ(memory->Devices().at(0).colour, memoryLook.colour);
    // The settings file loads and names the syncs to switch on next time.
    EXPECT_EQ(SavedAutoSync(CompDram), (std::array<int, 2>{1, comptype::Galax}));
    EXPECT_EQ(SavedAutoSync(CompExtHdd), (std::array<int, 2>{1, comptype::Ene}));
    EXPECT_EQ(SavedAutoSync(CompMousePad), (std::array<int, 2>{1, comptype::Ene}));
    EXPECT_EQ(SavedAutoSync(CompSSD)[0], 0);

    // The application frees the main window; nothing changes any more.
    s.EndProgram();
    EXPECT_EQ(BoardLook(*mcu), closed);
    EXPECT_TRUE(SameLook(drive->Device(0).Shown(), driveLook));
}

// The mini-PC with lights-off on, its controller showing `look` before the
// program starts.
sim::CompactaController* MiniPcWithLightsOff(SceneRig& s, const sim::usbled::UsbLedChannel& look) {
    s.SetSetting("UsbHeaderS3Off", R"(OnOff="1")");
    auto* controller = s.Rig().HidModel<sim::CompactaController>(0);
    if (controller != nullptr) controller->SetSettings(look);
    return controller;
}

const sim::usbled::UsbLedChannel kMiniPcLook = [] {
    sim::usbled::UsbLedChannel look;
    look.mode = 3;  // Strobe
    look.red = 0x20;
    look.green = 0xA0;
    look.blue = 0x40;
    return look;
}();

struct WayOut {
    const char* name;
    bool trayExit;
};

class ShutdownMiniPc : public ::testing::TestWithParam<WayOut> {};

// Both ways out are the orderly close: the controller stores the user's look
// for power-on, the settings keep it and the lights go off, so a later start
// finds what this one left.
TEST_P(ShutdownMiniPc, EveryWayOutStoresKeepsAndSwitchesTheLightsOff) {
    const bool trayExit = GetParam().trayExit;
    SceneRig s(pagetest::RigSpec("minipc-intel.profile"));
    const sim::usbled::UsbLedChannel look = kMiniPcLook;
    auto* controller = MiniPcWithLightsOff(s, look);
    ASSERT_NE(controller, nullptr);
    s.Start();
    const uint32_t stores = controller->StoreCount();

    if (trayExit) {
        s.Form().HideToTray();
        ASSERT_TRUE(s.Tray().Shown());
        ASSERT_TRUE(s.Tray().Activate(TMainForm::TrayExit));
        EXPECT_FALSE(s.Tray().Shown());
    } else {
        s.Form().close();
    }
    EXPECT_TRUE(s.Form().IsTerminated());
    EXPECT_EQ(s.Form().DeviceNotificationCount(), 0u);
    EXPECT_GT(controller->StoreCount(), stores);
    s.EndProgram();

    const sim::usbled::UsbLedChannel now = controller->Settings();
    EXPECT_EQ(now.mode, 0);
    EXPECT_EQ(controller->Stored().mode, look.mode);
    TConfig saved;
    const _USBHEADER_CHANNEL kept = saved.GetUsbHeaderChannel(0);
    EXPECT_TRUE(kept.Saved);
    EXPECT_EQ(kept.LastMode, look.mode);
    EXPECT_EQ(kept.Red, look.red);
    EXPECT_EQ(kept.Green, look.green);
    EXPECT_EQ(kept.Blue, look.blue);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShutdownMiniPc,
                         ::testing::Values(WayOut{"TrayExit", true}, WayOut{"OrderlyClose", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PickWayOut {
    const char* name;
    void (*leave)(SceneRig&);
};

class PickAtTheEndMiniPc : public ::testing::TestWithParam<PickWayOut> {};

// An effect and a colour picked on the mini-PC's page, and at once the program
// ends (a session-end signal, the tray's Exit, the window's close) or the
// machine sleeps: the picks, still waiting on the page's timers, reach the
// controller before it stores, and the settings file keeps them.
TEST_P(PickAtTheEndMiniPc, WhatWasPickedLastIsStoredAndKept) {
    SceneRig s(pagetest::RigSpec("minipc-intel.profile"));
    const sim::usbled::UsbLedChannel look = kMiniPcLook;
    auto* controller = MiniPcWithLightsOff(s, look);
    ASSERT_NE(controller, nullptr);
    s.Start();
    auto* page = s.PageAt<TTalvCompactaPanel>(UsbHeader);
    ASSERT_NE(page, nullptr);

    // The user opens the window from the tray and turns to the page.
    s.Form().RestoreFromTray();
    s.Form().Title()->SelectTab(UsbHeader);
    s.Rig().Pass(1000);
    ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ModeItem(1)));  // Static
    ASSERT_TRUE(quickclick::PickOnWheel(page->ColorWheel()->imgColorWheel));
    const auto picked = static_cast<uint32_t>(page->ColorWheel()->Color()) & 0xFFFFFF;
    ASSERT_NE(picked, static_cast<uint32_t>(look.red << 16 | look.green << 8 | look.blue));
    ASSERT_TRUE(page->ModeWrite().IsActive());
    ASSERT_TRUE(page->ColourWrite().IsActive());
    const uint32_t stores = controller->StoreCount();
    GetParam().leave(s);

    EXPECT_GT(controller->StoreCount(), stores);
    const sim::usbled::UsbLedChannel stored = controller->Stored();
    EXPECT_EQ(stored.mode, 1);
    EXPECT_EQ(static_cast<uint32_t>(stored.red << 16 | stored.green << 8 | stored.blue), picked);
    EXPECT_EQ(controller->Settings().mode, 0) << "the lights are off";
    TConfig saved;
    const _USBHEADER_CHANNEL kept = saved.GetUsbHeaderChannel(0);
    EXPECT_TRUE(kept.Saved);
    EXPECT_EQ(kept.LastMode, 1);
    EXPECT_EQ(static_cast<uint32_t>(kept.Red << 16 | kept.Green << 8 | kept.Blue), picked);
    if (s.Started()) s.EndProgram();
}

const PickWayOut kPickWaysOut[] = {PickWayOut{"SessionEndSignal",
                                 [](SceneRig& s) {
                                     // What the program does on SIGTERM, SIGHUP or SIGINT.
                                     s.Form().HandleInstanceMessage(MsgClose);
                                     EXPECT_TRUE(s.Form().IsTerminated());
                                 }},
                      PickWayOut{"TrayExit",
                                 [](SceneRig& s) {
                                     s.Form().HideToTray();
                                     ASSERT_TRUE(s.Tray().Activate(TMainForm::TrayExit));
                                     EXPECT_TRUE(s.Form().IsTerminated());
                                 }},
                      PickWayOut{"WindowClose", [](SceneRig& s) { s.Form().close(); }},
                      PickWayOut{"Sleep",
                                 [](SceneRig& s) {
                                     s.Sleep();
                                     EXPECT_EQ(s.SuspendAcknowledged(), 1u);
                                 }}};

INSTANTIATE_TEST_SUITE_P(Paths, PickAtTheEndMiniPc, ::testing::ValuesIn(kPickWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

class PickAtTheEndBoard : public ::testing::TestWithParam<PickWayOut> {};

// A colour and an effect picked on the first-generation board's page, and at
// once the program ends or the machine sleeps: the board, which keeps its
// state itself, holds both.
TEST_P(PickAtTheEndBoard, WhatWasPickedLastIsWhatTheBoardHolds) {
    SceneRig s(pagetest::RigSpec("gen1-intel.profile"));
    s.SetBoardMode(LedModeStatic);
    s.Start();
    auto* page = s.PageAt<TTalvikLedPanel>(Onboard);
    ASSERT_NE(page, nullptr);
    auto mcu = s.Rig().LedMcu();
    ASSERT_NE(mcu, nullptr);
    s.Form().RestoreFromTray();
    s.Form().Title()->SelectTab(Onboard);
    s.Rig().Pass(1000);
    const uint8_t channel = page->SelectedChannel();
    const uint32_t before = mcu->ShownColour(channel, 0);

    // The middle of the wheel's square: half saturation, half lightness.
    ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ColorWheel()->imgColorWheel));
    const auto picked = static_cast<uint32_t>(page->ColorWheel()->Color()) & 0xFFFFFF;
    ASSERT_NE(picked, before);
    ASSERT_TRUE(quickclick::ClickWhereDrawn(page->imgModeItem));
    ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ModePanel()->ModeItem(LedModeBreathing)));
    ASSERT_EQ(mcu->Mode(), LedModeStatic) << "both picks still wait";
    GetParam().leave(s);

    EXPECT_EQ(mcu->Mode(), LedModeBreathing);
    EXPECT_EQ(mcu->ShownColour(channel, 0), picked);
    if (s.Started()) s.EndProgram();
}

INSTANTIATE_TEST_SUITE_P(Paths, PickAtTheEndBoard, ::testing::ValuesIn(kPickWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
