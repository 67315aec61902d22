// The sync-only page over the simulated components: the mode and colour the
// user picks, the channels they synchronise, what the components show while
// the synchronisation thread runs (stepped pass by pass on virtual time), the
// title tabs the page holds and what the settings file keeps.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Pagerig.h"
#include "core/Config.h"
#include "devices/sync/Comphub.h"
#include "sim/vendorlibs/Vendorcontrol.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Frmrgbtrackpanelv2.h"
#include "ui/pages/Onlysyncpanel.h"
#include "ui/pages/Titlepanel.h"

namespace {

using uitest::CodeOf;
using Tab = std::pair<bool, int>;

// Vendor library file whose first simulated device takes the memory channel's colour and effect in
// these tests; Galax() reads that device.
constexpr const char* kGalax = "MsIo32_Galax.dll";

// Reduces what an image currently shows to the code string the tests compare, such as
// "CompSync/0/Selected" or "ModeItemSel/1/Selected".
std::string Picture(const kit::TThemedImage* image) { return CodeOf(image->Shown()); }

// Runs the synchronisation thread on the test's thread: a few passes for
// every pause of the page, none of them on a thread of its own.
class SteppedThread : public TCompSync::ThreadDriver {
public:
    // Starting only counts: the tests expect one start however many channels share the thread, and
    // none while no channel is synchronised.
    void Start(SyncAllThread&) override { ++starts; }
    // Turns a pause into one Pass per started 50 ms: 200 ms gives passes at t = 0, 50, 100 and
    // 150, four in all; 120 ms gives three; 0 ms gives none.
    void Pause(SyncAllThread* thread, uint32_t ms) override {
        if (thread == nullptr) return;
        for (uint32_t t = 0; t < ms; t += 50) thread->Pass();
    }
    int starts = 0;
};

// The "/Root/AutoSync/Component" entry the settings file holds now.
std::pair<int, int> SavedAutoSync(uint8_t channel) {
    // A TConfig made for each call, so the answer is read anew from the settings file rather than
    // from any object the page holds.
    TConfig fresh;
    // Both values start at -1, so a value GetAutoSync does not fill comes back as -1.
    int entry[2] = {-1, -1};
    fresh.GetAutoSync(channel, entry);
    return {entry[0], entry[1]};
}

// Same approach as SavedAutoSync: a new TConfig per call, so the stored mode is what the file
// holds now.
int SavedLastMode() { return TConfig().GetLastMode(); }

// Rewrites one channel's default entry (Sync 0, Type 255) in the settings text; the entry must be
// there in exactly that form. Channel 7, sync 1, type 9 turns `Sync="0" Type="255"` into `Sync="1"
// Type="9"` for Channel="7".
void SetAutoSyncEntry(std::string& text, int channel, int sync, int type) {
    const std::string from = "<Component Channel=\"" + std::to_string(channel) + "\" Sync=\"0\" Type=\"255\" />";
    const std::string to = "<Component Channel=\"" + std::to_string(channel) + "\" Sync=\"" + std::to_string(sync) +
                           "\" Type=\"" + std::to_string(type) + "\" />";
    text.replace(text.find(from), from.size(), to);
}

class SyncOnlyPageTest : public ::testing::Test {
protected:
    // Order matters: the rig lays down a fresh settings file and machine, and edits are written
    // before the hub and page are made, so both read the edited file. The thread driver goes in
    // before any click can start a thread, so every start is counted and every pause runs as
    // passes here.
    void Build(const std::function<void(std::string&)>& edit = nullptr) {
        rig = std::make_unique<pagetest::PageRig>(pagetest::RigSpec("gen1-components.profile"));
        // The shipped pictures decode once the rig has the program's picture decoder in place.
        if (shippedTheme) shipped = std::make_unique<pagetest::ShippedTheme>();
        if (edit) {
            std::string text = rig->SettingsText();
            edit(text);
            // A failed write ends Build at once, before any page exists, so page stays null and
            // TearDown skips the restore.
            ASSERT_TRUE(testsupport::WriteFile(rig->SettingsPath(), text));
        }
        // The page is built whether or not a part was found.
        static_cast<void>(TCOMPLedCtrl::GetInstance()->Init());
        window = std::make_unique<QWidget>();
        page = new TOnlySyncPanel(window.get());
        page->ResizeUI();
        // Installed after construction but before InitCompSyncItems and any click, the points
        // where a synchronisation thread can begin.
        page->CompSync().SetThreadDriver(&stepped);
        // Title tab calls are recorded in the order the page makes them, so tests compare whole
        // sequences.
        page->OnEnableTitleTab = [this](bool enabled, int tab) { tabs.emplace_back(enabled, tab); };
        page->OnSelectTitleTab = [this](int tab) { selected.push_back(tab); };
        page->InitCompSyncItems();
        window->resize(page->size());
        window->show();
    }
    // SyncCompRestore runs first, while the window, the page and the rig's simulated devices still
    // exist; resetting the window then deletes the page, which is its child, before the rig goes.
    void TearDown() override {
        if (page != nullptr) page->SyncCompRestore();
        window.reset();
        shipped.reset();
        rig.reset();
    }

    // Clicks 5 px in from the widget's top left corner, inside any control larger than that.
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5)); }
    // Mode numbers map to item indices by subtracting kFirstMode: the stored static mode shows
    // item 1 selected and breathing shows ModeItemSel/2, so static gives 1 and breathing 2.
    void ClickMode(int mode) { Click(page->ModeItem(mode - TOnlySyncPanel::kFirstMode)); }
    // Drives the page's running thread directly; Thread() must be non-null, that is, a channel
    // must be synchronised.
    void Step(int passes = 3) {
        for (int i = 0; i < passes; ++i) page->Thread()->Pass();
    }
    // A click on the wheel's ring at its top: a new colour, raised at release.
    void PickColourOnRing(QPoint at) {
        QWidget* wheel = page->ColorWheel()->imgColorWheel;
        QTest::mousePress(wheel, Qt::LeftButton, {}, at);
        QTest::mouseRelease(wheel, Qt::LeftButton, {}, at);
    }
    // Returns the device by value, so each call gives the device's state at that moment; tests
    // call it again after stepping.
    sim::VendorDevice Galax() { return rig->Vendor(kGalax)->Devices()[0]; }

    // Must be set before Build, which decides from it whether to load the shipped pictures.
    bool shippedTheme = false;
    std::unique_ptr<pagetest::PageRig> rig;
    std::unique_ptr<pagetest::ShippedTheme> shipped;
    std::unique_ptr<QWidget> window;
    // Owned by window; TearDown's window.reset() deletes it.
    TOnlySyncPanel* page = nullptr;
    SteppedThread stepped;
    std::vector<Tab> tabs;
    std::vector<int> selected;
};

// With the shipped settings and the gen1 components profile: static mode, red, and each channel's
// support as that profile's parts allow.
TEST_F(SyncOnlyPageTest, StartsRedWithTheStoredModeAndTheHubsChannels) {
    Build();
    EXPECT_EQ(page->LastMode(), LedModeStatic);
    EXPECT_EQ(page->Colour(), 0xFF0000u);
    EXPECT_EQ(page->ColorWheel()->Color(), 0xFF0000);
    EXPECT_EQ(Picture(page->imgModeItem), "ModeItemSel/1/Selected");
    for (int index = 0; index < TOnlySyncPanel::kModeCount; ++index)
        EXPECT_EQ(Picture(page->ModeItem(index)),
                  "ModeItem/" + std::to_string(index) + (index == 1 ? "/Selected" : "/Normal"));
    // Per-channel picture states for this profile, indexed by channel number 0 to 8.
    const char* const items[] = {"Normal", "Unsupport", "Unsupport", "Unsupport", "Normal",
                                 "Normal", "Unsupport", "Normal",    "Normal"};
    for (int channel = 0; channel < TOnlySyncPanel::kItemCount; ++channel)
        EXPECT_EQ(Picture(page->CompItem(channel)), "CompSync/" + std::to_string(channel) + "/" + items[channel]);
    EXPECT_FALSE(page->IsSyncing());
    EXPECT_EQ(page->Thread(), nullptr);
}

TEST_F(SyncOnlyPageTest, AStoredModeOutsideTheListSelectsNothingUntilAClick) {
    // Replaces the shipped LastMode value 17 with 31, a value no mode item shows.
    Build([](std::string& text) {
        const std::string from = "<LastMode Mode=\"17\" />";
        text.replace(text.find(from), from.size(), "<LastMode Mode=\"31\" />");
    });
    EXPECT_FALSE(page->imgModeItem->Shown().found);
    for (int index = 0; index < TOnlySyncPanel::kModeCount; ++index)
        EXPECT_EQ(page->ModeItem(index)->Shown().state, "Normal") << index;
    // A synchronisation started now runs a board mode, not the stored value.
    Click(page->CompItem(CompDram));
    ASSERT_NE(page->Thread(), nullptr);
    EXPECT_EQ(page->Thread()->Mode.load(), LedModeStatic);
    ClickMode(LedModeBreathing);
    // The mode is stored at the click; the selection picture and the thread follow only after the
    // 200 ms pass below.
    EXPECT_EQ(SavedLastMode(), LedModeBreathing);
    rig->Pass(200);
    EXPECT_EQ(Picture(page->imgModeItem), "ModeItemSel/2/Selected");
    EXPECT_EQ(page->Thread()->Mode.load(), LedModeBreathing);
}

TEST_F(SyncOnlyPageTest, ClickOnTheSelectedModeChangesNothing) {
    Build();
    // Cleared so only log lines from this click are searched.
    testsupport::LogCapture().Clear();
    const std::string before = rig->SettingsText();
    ClickMode(LedModeStatic);
    // No delayed mode change is armed, and below, no log line and no byte of the settings file
    // changed.
    EXPECT_FALSE(page->Timer3.IsActive());
    EXPECT_EQ(testsupport::LogCapture().Text().find("USB ModeChanged"), std::string::npos);
    EXPECT_EQ(rig->SettingsText(), before);
}

// The settings folder on a full disk: a mode pick that cannot be stored is
// not made (the page, the thread and the file keep the mode a restart finds),
// and a box says why.
TEST_F(SyncOnlyPageTest, APickThatCannotBeStoredLeavesTheModeAsItWas) {
    Build();
    Click(page->CompItem(CompDram));
    ASSERT_NE(page->Thread(), nullptr);
    // The steps run in a forked copy whose settings folder is filled; their returned text is the
    // report. A report beginning "cannot: " means the folder could not be filled.
    const std::string report = pagetest::OnAFullSettingsDisk(*rig, [&](const std::string&) {
        ClickMode(LedModeStrobe);
        rig->Pass(200);
        const auto dialogs = rig->Dialogs();
        const std::string file = rig->SettingsText();
        // Cuts out the whole `<LastMode .../>` element: its length runs from "<LastMode " to the
        // first '>' after it, inclusive.
        const size_t at = file.find("<LastMode ");
        return "page " + std::to_string(page->LastMode()) + " " + Picture(page->imgModeItem) + "\nthread " +
               std::to_string(page->Thread()->Mode.load()) + "\n" + file.substr(at, file.find('>', at) + 1 - at) +
               "\ndialogs " + std::to_string(dialogs.size()) + "\n" + (dialogs.empty() ? "" : dialogs.back().text) +
               "\n";
    });
    // rfind at position 0 is a prefix test for "cannot: ".
    if (report.rfind("cannot: ", 0) == 0) GTEST_SKIP() << "no full folder here: " << report;
    const std::string told = "The setting could not be stored: the settings file \"" + rig->SettingsPath() +
                             "\" could not be written (No space left on device). It is left as it was.";
    const std::string statik = std::to_string(LedModeStatic);
    EXPECT_EQ(report, "page " + statik + " ModeItemSel/1/Selected\nthread " + statik +
                          "\n<LastMode Mode=\"17\" />\ndialogs 1\n" + told + "\n");
}

TEST_F(SyncOnlyPageTest, TheWheelOffersWhatTheModeUses) {
    Build();
    struct Case {
        int mode;
        bool wheel, bars;
    };
    const Case cases[] = {
        {LedModeOff, false, false},    {LedModeBreathing, true, true}, {LedModeCycling, false, true},
        {LedModeRandom, false, false}, {LedModeMusic, true, true},     {LedModeWave, false, false},
        {LedModeScan, true, true},     {LedModeRainbow, false, false}, {LedModeWater, true, true},
    };
    // Every mode is stored at its click even with no channel synchronised.
    for (const Case& c : cases) {
        ClickMode(c.mode);
        EXPECT_EQ(page->ColorWheel()->IsWheelEnabled(), c.wheel) << c.mode;
        EXPECT_EQ(page->ColorWheel()->AreBarsEnabled(), c.bars) << c.mode;
        EXPECT_EQ(SavedLastMode(), c.mode);
    }
    // Without a synchronised channel nothing but the page and the setting changed.
    EXPECT_EQ(page->Thread(), nullptr);
    EXPECT_EQ(stepped.starts, 0);
}

TEST_F(SyncOnlyPageTest, MemoryFollowsTheModeAndColourWhileSynchronised) {
    Build();
    Click(page->CompItem(CompDram));
    ASSERT_NE(page->Thread(), nullptr);
    // The first synchronised channel starts the thread once and disables the Chroma then Component
    // tabs.
    EXPECT_EQ(stepped.starts, 1);
    EXPECT_TRUE(page->IsCompSync(CompDram));
    EXPECT_TRUE(page->IsComponentTabHeld());
    EXPECT_EQ(Picture(page->CompItem(CompDram)), "CompSync/0/Selected");
    EXPECT_EQ(tabs, (std::vector<Tab>{{false, Chroma}, {false, Component}}));
    EXPECT_EQ(SavedAutoSync(CompDram), std::make_pair(1, int{comptype::Galax}));
    // Three passes let the thread write red to the device.
    Step();
    EXPECT_EQ(Galax().colour, 0xFF0000u);

    // A colour reaches the thread at once.
    PickColourOnRing(QPoint(130, 20));
    const uint32_t picked = page->Colour();
    ASSERT_NE(picked, 0xFF0000u);
    EXPECT_EQ(page->Thread()->Color.load(), picked);
    Step();
    EXPECT_EQ(Galax().colour, picked);

    // A mode 200 ms after the click.
    ClickMode(LedModeStrobe);
    EXPECT_EQ(page->Thread()->Mode.load(), LedModeStatic);
    rig->Pass(199);
    EXPECT_EQ(page->Thread()->Mode.load(), LedModeStatic);
    rig->Pass(1);
    EXPECT_EQ(page->Thread()->Mode.load(), LedModeStrobe);

    // Off again: the thread ends and the memory shows its own effect again.
    tabs.clear();
    Click(page->CompItem(CompDram));
    EXPECT_EQ(page->Thread(), nullptr);
    EXPECT_FALSE(page->IsSyncing());
    EXPECT_FALSE(page->IsComponentTabHeld());
    // With the thread gone the memory goes back to its own effect and red.
    EXPECT_EQ(Galax().effect, "galax 1");
    EXPECT_EQ(Galax().colour, 0xFF0000u);
    EXPECT_EQ(tabs, (std::vector<Tab>{{true, Chroma}, {true, Component}}));
    EXPECT_EQ(Picture(page->CompItem(CompDram)), "CompSync/0/Normal");
    EXPECT_EQ(SavedAutoSync(CompDram), std::make_pair(0, int{comptype::Galax}));
}

TEST_F(SyncOnlyPageTest, TheComponentTabStaysHeldUntilTheLastComponentLetsGo) {
    Build();
    Click(page->CompItem(CompDram));
    // Adding a second channel reuses the running thread: starts stays at one.
    Click(page->CompItem(CompSSD));
    EXPECT_EQ(stepped.starts, 1) << "one thread for every channel";
    tabs.clear();
    // Releasing one of two channels keeps the thread and the held tab and makes no tab calls.
    Click(page->CompItem(CompDram));
    EXPECT_NE(page->Thread(), nullptr);
    EXPECT_TRUE(page->IsComponentTabHeld());
    EXPECT_TRUE(tabs.empty());
    Click(page->CompItem(CompSSD));
    EXPECT_EQ(tabs, (std::vector<Tab>{{true, Chroma}, {true, Component}}));
    EXPECT_EQ(page->Thread(), nullptr);
}

// Of four saved entries, only those with Sync 1 whose saved type matches the device found come on:
// memory and SSD. The external drive's type 9 and the mouse pad's Sync 0 keep them off.
TEST_F(SyncOnlyPageTest, AutoSyncSwitchesOnTheSavedChannelsOfTheSameKind) {
    Build([](std::string& text) {
        SetAutoSyncEntry(text, CompDram, 1, comptype::Galax);
        SetAutoSyncEntry(text, CompSSD, 1, comptype::Phison);
        SetAutoSyncEntry(text, CompExtHdd, 1, 9);  // saved with another drive
        SetAutoSyncEntry(text, CompMousePad, 0, comptype::Ene);
    });
    page->AutoSync();
    EXPECT_TRUE(page->IsCompSync(CompDram));
    EXPECT_TRUE(page->IsCompSync(CompSSD));
    EXPECT_FALSE(page->IsCompSync(CompExtHdd));
    EXPECT_FALSE(page->IsCompSync(CompMousePad));
    EXPECT_EQ(stepped.starts, 1);
    // The Sync tab is selected twice while the saved channels come on.
    EXPECT_EQ(selected, (std::vector<int>{Sync, Sync}));

    // The way out ends the syncs and the thread but keeps the entries for the next start.
    tabs.clear();
    // Restoring ends every sync and the thread without tab calls and leaves the stored entries at
    // 1.
    page->SyncCompRestore();
    EXPECT_EQ(page->Thread(), nullptr);
    EXPECT_FALSE(page->IsSyncing());
    EXPECT_FALSE(page->IsCompSync(CompDram));
    EXPECT_TRUE(tabs.empty());
    EXPECT_EQ(SavedAutoSync(CompDram), std::make_pair(1, int{comptype::Galax}));
    EXPECT_EQ(SavedAutoSync(CompSSD), std::make_pair(1, int{comptype::Phison}));
    EXPECT_EQ(Galax().effect, "galax 1");
}

TEST_F(SyncOnlyPageTest, AChannelMadeSupportedLaterAnswersLikeTheOthers) {
    Build();
    // A channel marked unsupported ignores clicks; marking it supported again makes a click start
    // it.
    page->SetCompSyncSupport(false, CompExtHdd);
    EXPECT_EQ(Picture(page->CompItem(CompExtHdd)), "CompSync/7/Unsupport");
    Click(page->CompItem(CompExtHdd));
    EXPECT_FALSE(page->IsCompSync(CompExtHdd));
    page->SetCompSyncSupport(true, CompExtHdd);
    EXPECT_EQ(Picture(page->CompItem(CompExtHdd)), "CompSync/7/Normal");
    Click(page->CompItem(CompExtHdd));
    EXPECT_TRUE(page->IsCompSync(CompExtHdd));
    // Stopping the last synchronised channel this way also ends the thread.
    page->StopCompSync(CompExtHdd);
    EXPECT_FALSE(page->IsCompSync(CompExtHdd));
    EXPECT_EQ(page->Thread(), nullptr);
}

TEST_F(SyncOnlyPageTest, ScreenshotOnTheShippedTheme) {
    // Set before Build so the page is drawn with the shipped pictures for the screenshot.
    shippedTheme = true;
    Build();
    Click(page->CompItem(CompDram));
    pagetest::PageRig::Screenshot(page, "onlysyncpanel.png");
    EXPECT_EQ(page->imgBackgroung->Shown().component, "MainPanel");
}

}  // namespace
