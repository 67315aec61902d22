/*
 * Checks that a PageRig really places the program on the simulated machine: the program's board
 * controller reaches the profile's LED microcontroller, its graphics-card builder finds the vga
 * line's device, Pass fires virtual timers at their due times, and Screenshot writes into the
 * build folder. Each test makes its own rig, so no program state carries from one test to the
 * next.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "Pagerig.h"
#include "core/Config.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "platform/Paths.h"
#include "sim/smbus/Ledmcu.h"
#include "ui/kit/Timers.h"

namespace {

TEST(PageRig, TheProgramSeesTheBoardOfTheProfile) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    ASSERT_NE(rig.LedMcu(), nullptr);
    TTalvLedControl board;
    // The controller is built with no setup, yet the version it reads back comes from the rig's
    // simulated microcontroller.
    EXPECT_EQ(board.GetFirmwareVersion(), 0x0102);
    // The program's root is the rig's, with a settings file of its own.
    EXPECT_EQ(platform::GetModuleFileName(), rig.ProgramDir() + "/VantorixRGB");
    EXPECT_NE(rig.SettingsText().find("<Root"), std::string::npos);
}

TEST(PageRig, GraphicsCardsAnswerThroughTheDisplayLibrary) {
    pagetest::PageRig rig(pagetest::RigSpec(
        "gen1-amd.profile", "vga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 active=0x01C9"));
    ASSERT_NE(rig.Nu121("gpu0"), nullptr);
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_TRUE(builder->IsMcuExist());
    EXPECT_EQ(builder->GetMcuType(), McuTypeNu121);
    // The card the program found is the rig's device: a backup reaches it.
    const uint32_t saves = rig.Nu121("gpu0")->State().saves;
    ASSERT_EQ(builder->GetAdapters()->size(), 1u);
    EXPECT_TRUE(builder->GetAdapters()->front()->FWBackup());
    EXPECT_EQ(rig.Nu121("gpu0")->State().saves, saves + 1);
    // The builder is one instance per process; it is freed here, before the rig and its display
    // library end.
    TMCUAdapterBuilder::FreeInstance();
}

TEST(PageRig, PassRunsEachTimerAtItsOwnTime) {
    pagetest::PageRig rig;
    kit::TOneShotTimer first(200), second(200);
    std::vector<uint64_t> fired;
    first.OnTimer = [&](kit::TOneShotTimer*) {
        fired.push_back(rig.Clock().NowMs());
        // second is armed only when first fires at start+200, so it falls due at start+400, still
        // inside the same Pass of 1000 ms.
        second.Start();
    };
    second.OnTimer = [&](kit::TOneShotTimer*) { fired.push_back(rig.Clock().NowMs()); };
    const uint64_t start = rig.Clock().NowMs();
    first.Start();
    rig.Pass(1000);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], start + 200);
    EXPECT_EQ(fired[1], start + 400);
    EXPECT_EQ(rig.Clock().NowMs(), start + 1000);
}

TEST(PageRig, ScreenshotsLandInTheBuildFolder) {
    pagetest::PageRig rig;
    QWidget widget;
    widget.resize(20, 10);
    pagetest::PageRig::Screenshot(&widget, "pagerig-probe.png");
    // The loaded picture has the widget's 20 by 10 size, so it is the widget's own image and not a
    // stale file.
    EXPECT_TRUE(QImage(QString(TALV_SCREENSHOT_DIR) + "/pagerig-probe.png").size() == QSize(20, 10));
}

}  // namespace
