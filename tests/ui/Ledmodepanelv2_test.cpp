// The second-generation mode list over the simulated board USB controller.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <vector>

#include "Gen2rig.h"
#include "ui/pages/Ledmodepanelv2.h"

namespace {

using gen2test::Gen2Board;

// Drives the second-generation mode panel against a simulated board and checks both what reaches
// the board and which panel callbacks fire. The fixture builds the board with channel 0 in mode 2
// and speed 0x40, then puts the panel in a sized host widget. It wires every panel callback into
// the `Raised` record, runs `InitModeItems`, and then drops the writes and events that
// initialisation produced, so each test starts from none. Tests act through mouse clicks and
// drags, advance virtual time with `Rig().Pass`, and read the simulated channels, the counted
// writes and the recorded events. `syncing` is what `OnIsSyncing` returns, so a test changes it
// and calls `RefreshUI` to start or end a sync.
struct Raised {
    std::vector<std::pair<bool, bool>> colour;
    std::vector<uint8_t> selected, changed, syncModes;
    std::vector<bool> channels, compSync;
    std::vector<std::pair<bool, int>> tabs;
    void Clear() { *this = Raised(); }
};

class ModeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Channel 0 starts in Breathing with speed 0x40.
        sim::BoardLedSettings settings = gen2test::DistinctBoard();
        // Mode 2 with a non-zero speed lets the first test see that the panel shows the channel's
        // mode and turns the speed into a bar position.
        settings.channels[0].mode = 2;
        settings.channels[0].speed = 0x40;
        board = std::make_unique<Gen2Board>(settings);
        // The controller has to point at channel 0 before the panel is built, because every later
        // check reads `Channel(0)` as the channel the panel writes.
        EXPECT_TRUE(board->Ctrl().SetChannel(0));
        host = std::make_unique<QWidget>();
        host->resize(945, 617);
        // The host is the panel's Qt parent, so `host.reset()` in TearDown also destroys the
        // panel; `list` is a non-owning pointer.
        list = new TLedModePanelv2(host.get());
        list->ResizeUI();
        // The callbacks are set before `InitModeItems`, so any event from initialisation reaches
        // `raised` and is then cleared by the `Clear` at the end of SetUp.
        list->OnColorEnable = [this](bool w, bool b) { raised.colour.push_back({w, b}); };
        list->OnModeSelected = [this](uint8_t m) { raised.selected.push_back(m); };
        list->OnChannelEnable = [this](bool e) { raised.channels.push_back(e); };
        list->OnCompSyncEnable = [this](bool e) { raised.compSync.push_back(e); };
        list->OnModeChanged = [this](uint8_t m) { raised.changed.push_back(m); };
        list->OnIsSyncing = [this] { return syncing; };
        list->OnSyncModeChanged = [this](uint8_t m) { raised.syncModes.push_back(m); };
        list->OnTitleTabEnable = [this](bool e, int tab) { raised.tabs.push_back({e, tab}); };
        host->show();
        list->InitModeItems();
        // Discards the writes made while the panel initialised, so counts such as
        // `TakeChannelWrites() == 0` cover only what a test does.
        board->TakeWrites();
        raised.Clear();
    }
    void TearDown() override {
        // The host, and with it the panel, goes first, so the panel is destroyed while the
        // simulated board still exists.
        host.reset();
        board.reset();
    }
    void Click(int mode) { QTest::mouseClick(list->ModeItem(mode), Qt::LeftButton); }
    // The user drags the speed thumb to the bar position `position`.
    void DragSpeedTo(int position) {
        kit::TTrackBar* bar = list->trackSpeed;
        // The thumb track is taken as the bar width less 7 pixels at each end. With a width of
        // 214, the track is 200 and position 100 gives x = 7 + 20000/255 = 85, truncated by
        // integer division.
        const int length = bar->width() - 14;
        const int x = 7 + position * length / 255;
        // Pressing in the middle and releasing at `x` makes the bar land wherever the release is,
        // whatever the current position was.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 10));
        QTest::mouseMove(bar, QPoint(x, 10));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x, 10));
    }

    std::unique_ptr<Gen2Board> board;
    std::unique_ptr<QWidget> host;
    TLedModePanelv2* list = nullptr;
    Raised raised;
    bool syncing = false;
};

TEST_F(ModeListTest, StartsOnTheChannelsModeWithItsSpeedInverted) {
    EXPECT_EQ(list->CurrentMode(), 2);
    EXPECT_EQ(uitest::CodeOf(list->ModeItem(2)->Shown()), "ModeItem/2/Selected");
    EXPECT_EQ(uitest::CodeOf(list->ModeItem(3)->Shown()), "ModeItem/3/Normal");
    // One range for every mode; the form's minimum of 1 is gone.
    EXPECT_EQ(list->trackSpeed->Min(), 0);
    EXPECT_EQ(list->trackSpeed->Max(), 255);
    // The bar shows 255 minus the speed, so speed 0x40 (64) appears at position 191.
    EXPECT_EQ(list->trackSpeed->Position(), 255 - 0x40);
    EXPECT_TRUE(list->trackSpeed->isVisibleTo(list));
    // Building the bar from the channel must not count as a user change; otherwise each refresh
    // would write the speed back.
    EXPECT_EQ(board->TakeChannelWrites(), 0u) << "showing the speed writes nothing back";
    EXPECT_EQ(list->size(), list->ParaCtrlPanel->size());
}

// Tests the 200 ms debounce.
TEST_F(ModeListTest, AModeGoesToTheChannel200msAfterTheFirstClickOfABurst) {
    testsupport::LogCapture().Clear();
    // The click at t=0 starts the 200 ms timer. The click at t=100 only replaces the pending mode
    // and does not restart the timer, so the single write comes at t=200 and carries the last
    // mode, 12.
    Click(3);
    board->Rig().Pass(100);
    Click(12);
    board->Rig().Pass(99);
    EXPECT_EQ(board->Channel(0).mode, 2) << "not before 200 ms";
    board->Rig().Pass(1);
    EXPECT_EQ(board->Channel(0).mode, 12);
    EXPECT_EQ(board->Channel(1).mode, 2) << "only the selected channel";
    EXPECT_EQ(board->TakeChannelWrites(), 1u);
    EXPECT_EQ(raised.changed, (std::vector<uint8_t>{12}));
    // The log names the first change of the burst, from 2 to 3, even though 3 never reaches the
    // device.
    EXPECT_NE(testsupport::LogCapture().Text().find("2->3"), std::string::npos);
    EXPECT_EQ(uitest::CodeOf(list->ModeItem(12)->Shown()), "ModeItem/12/Selected");
    EXPECT_EQ(uitest::CodeOf(list->ModeItem(3)->Shown()), "ModeItem/3/Normal");
}

TEST_F(ModeListTest, ClickingTheShownModeDoesNothing) {
    testsupport::LogCapture().Clear();
    Click(2);
    board->Rig().Pass(1000);
    EXPECT_EQ(board->TakeWrites().size(), 0u);
    EXPECT_TRUE(raised.selected.empty());
    // Re-selecting the current mode must not arm Timer1; otherwise a stray click would rewrite the
    // channel after 200 ms.
    EXPECT_FALSE(list->Timer1.IsActive());
    EXPECT_EQ(testsupport::LogCapture().Text().find("ModeChanged"), std::string::npos);
}

TEST_F(ModeListTest, EachModeSetsTheColourControlsAndTheSpeedBar) {
    struct Case {
        int mode;
        bool wheel, bars, speed;
    };
    // Each row gives the mode, whether the colour wheel and colour bars are enabled, and whether
    // the speed bar and label show. The last row goes back to the start mode 2, which is a change
    // again because mode 14 is current by then.
    const Case cases[] = {
        {0, false, false, false}, {1, true, true, false},  {3, true, true, true},    {4, false, true, true},
        {5, false, false, true},  {6, false, false, false}, {7, false, false, true},  {8, true, true, true},
        {12, true, true, true},   {13, false, false, true}, {14, false, false, true}, {2, true, true, true},
    };
    for (const Case& c : cases) {
        raised.Clear();
        Click(c.mode);
        ASSERT_EQ(raised.colour.size(), 1u) << c.mode;
        EXPECT_EQ(raised.colour[0], std::make_pair(c.wheel, c.bars)) << c.mode;
        EXPECT_EQ(list->trackSpeed->isVisibleTo(list), c.speed) << c.mode;
        EXPECT_EQ(list->lblSpeed->isVisibleTo(list), c.speed) << c.mode;
        EXPECT_EQ(raised.selected, (std::vector<uint8_t>{uint8_t(c.mode)})) << c.mode;
        // Lets the pending 200 ms write finish, so the next click starts a new burst instead of
        // joining this one.
        board->Rig().Pass(200);
    }
}

TEST_F(ModeListTest, TheSpeedBarWritesAtOnceInvertedAndNotForModesWithoutSpeed) {
    DragSpeedTo(0);
    // The drag to the left end gives 255 - 0 = 255, and the right end gives 255 - 255 = 0.
    EXPECT_EQ(board->Channel(0).speed, 255) << "position 0 is speed 255";
    DragSpeedTo(255);
    EXPECT_EQ(board->Channel(0).speed, 0) << "the right end is speed 0";
    EXPECT_GT(board->TakeChannelWrites(), 0u);
    // In modes 0 and 1 the bar is hidden, so `show()` forces it visible to prove that the mode,
    // and not only the hidden bar, blocks the write.
    for (int mode : {0, 1}) {
        Click(mode);
        board->Rig().Pass(200);
        board->TakeWrites();
        list->trackSpeed->show();  // even a bar the user reached writes nothing in these modes
        DragSpeedTo(100);
        EXPECT_EQ(board->TakeChannelWrites(), 0u) << mode;
    }
}

TEST_F(ModeListTest, ModesWithoutSpeedReadNone) {
    // Changes the speed behind the panel's back, so only a mode that reads the speed will move the
    // bar to 255 - 0x22 = 221.
    EXPECT_TRUE(board->Ctrl().SetSpeed(0x22));
    Click(1);
    EXPECT_NE(list->trackSpeed->Position(), 255 - 0x22) << "Static reads no speed";
    Click(3);
    EXPECT_EQ(list->trackSpeed->Position(), 255 - 0x22);
}

TEST_F(ModeListTest, MusicSendsTheLevelEvery50ms) {
    Click(6);
    // The 200 ms covers the mode write for Music. The meter is then opened a second time, as the
    // next assertion counts.
    board->Rig().Pass(200);  // the mode write, with the meter opened again
    EXPECT_EQ(board->Channel(0).mode, 6);
    EXPECT_EQ(board->Meter().Opens(), 2u) << "opened at construction and again for Music";
    // Each scripted value feeds one 50 ms tick and becomes the level times 100, cut toward zero:
    // 0.999 gives 99, not 100.
    board->Meter().Script({0.5f, 0.999f, 1.0f, 0.0f});
    std::vector<int> levels;
    for (int tick = 0; tick < 4; ++tick) {
        board->TakeWrites();
        board->Rig().Pass(50);
        EXPECT_EQ(board->TakeChannelWrites(), 1u) << "one report per tick";
        levels.push_back(board->Channel(0).music);
    }
    EXPECT_EQ(levels, (std::vector<int>{50, 99, 100, 0})) << "truncated, not rounded";
    // While muted, a scripted 1.0 still reports 0.
    board->Meter().SetMuted(true);
    board->Meter().Script({1.0f});
    board->Rig().Pass(50);
    EXPECT_EQ(board->Channel(0).music, 0) << "muted";
    EXPECT_EQ(board->Channel(1).music, 0) << "only the selected channel";
}

TEST_F(ModeListTest, MusicHoldsTheChannelAndTheChromaTabUntilAnotherMode) {
    Click(6);
    // Music disables the channel choice and title tab 5, and turns the comp-sync button on then
    // off. That last pair is the order the panel raises them in.
    EXPECT_EQ(raised.channels, (std::vector<bool>{false}));
    EXPECT_EQ(raised.tabs, (std::vector<std::pair<bool, int>>{{false, 5}}));
    EXPECT_EQ(raised.compSync, (std::vector<bool>{true, false})) << "Music is sync-excluded";
    raised.Clear();
    // The 300 ms lets the mode write at 200 ms open the meter before the level is scripted.
    board->Rig().Pass(300);
    board->Meter().Script({0.42f});
    board->Rig().Pass(50);
    EXPECT_EQ(board->Channel(0).music, 42);
    Click(1);
    EXPECT_EQ(raised.channels, (std::vector<bool>{true}));
    EXPECT_EQ(raised.tabs, (std::vector<std::pair<bool, int>>{{true, 5}}));
    EXPECT_EQ(raised.compSync, (std::vector<bool>{true}));
    // Leaving Music stops the 50 ms level timer, so the 0.9 scripted next is never sent and the
    // level stays at 42.
    EXPECT_FALSE(list->Timer2.IsActive());
    board->Meter().Script({0.9f});
    board->Rig().Pass(500);
    EXPECT_EQ(board->Channel(0).music, 42) << "the last level stays";
}

TEST_F(ModeListTest, WithoutASoundServerMusicShowsSilence) {
    // Puts a non-zero level on the board first, so the 0 read later shows that the panel sent
    // silence rather than never writing.
    EXPECT_TRUE(board->Ctrl().SetMusicLevel(77));
    board->Meter().SetAvailable(false);
    board->Meter().Script({0.8f});
    testsupport::LogCapture().Clear();
    Click(6);
    board->Rig().Pass(200);
    EXPECT_FALSE(list->IsMeterOpen());
    // When the meter cannot open, the panel logs the failure and still reports level 0 on each
    // tick.
    EXPECT_NE(testsupport::LogCapture().Text().find("GetDefaultAudioEndpoint fail"), std::string::npos);
    board->Rig().Pass(100);
    EXPECT_EQ(board->Channel(0).music, 0);
    // The sound comes back: the next Music choice opens the meter again.
    board->Meter().SetAvailable(true);
    Click(1);
    // Static then Music in one burst writes Music at 200 ms and opens the meter. The 250 ms then
    // also covers one level tick: 0.8 gives 80.
    Click(6);
    board->Rig().Pass(250);
    EXPECT_TRUE(list->IsMeterOpen());
    EXPECT_EQ(board->Channel(0).music, 80);
}

TEST_F(ModeListTest, DuringASyncTheModeGoesToThePageAndNothingToTheDevice) {
    syncing = true;
    // Both calls are needed: the sync flag hides the speed bar and disables the channel choice,
    // while `SetSyncModesEnabled(false)` marks the modes that cannot be synchronised as Unsupport.
    list->SetSyncModesEnabled(false);
    list->RefreshUI();
    EXPECT_FALSE(list->trackSpeed->isVisibleTo(list));
    EXPECT_EQ(raised.channels.back(), false);
    for (int mode : {6, 7, 8, 9, 10, 11, 13}) {
        EXPECT_FALSE(list->ModeItem(mode)->isEnabled()) << mode;
        EXPECT_EQ(uitest::CodeOf(list->ModeItem(mode)->Shown()), "ModeItem/" + std::to_string(mode) + "/Unsupport");
    }
    EXPECT_TRUE(list->ModeItem(12)->isEnabled()) << "Neon can be synchronised";
    raised.Clear();
    Click(12);
    Click(7);  // disabled: ignored
    board->Rig().Pass(500);
    // During a sync a mode choice is passed on through `OnSyncModeChanged` and `OnModeChanged`
    // only, so the board channel keeps mode 2.
    EXPECT_EQ(raised.syncModes, (std::vector<uint8_t>{12}));
    EXPECT_EQ(raised.changed, (std::vector<uint8_t>{12}));
    EXPECT_EQ(board->TakeChannelWrites(), 0u);
    EXPECT_EQ(board->Channel(0).mode, 2);
    EXPECT_FALSE(list->trackSpeed->isVisibleTo(list));
    EXPECT_TRUE(raised.compSync.empty()) << "no sync-button change while a sync runs";
    // The sync ends: every item is usable again.
    syncing = false;
    list->SetSyncModesEnabled(true);
    list->RefreshUI();
    EXPECT_TRUE(list->ModeItem(7)->isEnabled());
    EXPECT_EQ(uitest::CodeOf(list->ModeItem(7)->Shown()), "ModeItem/7/Normal");
    EXPECT_TRUE(list->trackSpeed->isVisibleTo(list));
}

TEST_F(ModeListTest, MusicLevelsStopWhileASyncRuns) {
    Click(6);
    board->Rig().Pass(250);
    board->Meter().Script({0.3f});
    board->Rig().Pass(50);
    ASSERT_EQ(board->Channel(0).music, 30);
    syncing = true;
    list->RefreshUI();
    // A sync also stops the Music level timer, so no level writes happen while it runs.
    EXPECT_FALSE(list->Timer2.IsActive());
    board->TakeWrites();
    board->Meter().Script({0.9f});
    board->Rig().Pass(500);
    EXPECT_EQ(board->TakeChannelWrites(), 0u);
    EXPECT_EQ(board->Channel(0).music, 30);
}

TEST_F(ModeListTest, SelectModeFollowsAChannelAndIgnoresUnknownModes) {
    // `SelectMode` is how a channel switch pushes its mode into the panel. For the shown mode it
    // changes nothing, not even the bar position.
    const int position = list->trackSpeed->Position();
    list->SelectMode(2);
    EXPECT_TRUE(raised.selected.empty()) << "the mode shown: nothing at all";
    EXPECT_EQ(list->trackSpeed->Position(), position);
    // Mode 200 is beyond the items, so the call is ignored and the current mode stays 2.
    list->SelectMode(200);
    EXPECT_EQ(list->CurrentMode(), 2);
    list->SelectMode(5);
    EXPECT_EQ(list->CurrentMode(), 5);
    EXPECT_EQ(raised.selected, (std::vector<uint8_t>{5}));
}

TEST_F(ModeListTest, BackHidesTheList) {
    list->show();
    // The back button shows its pressed image while held and hides the panel on release. The Back
    // label does the same on a click.
    QTest::mousePress(list->imgBackItem, Qt::LeftButton);
    EXPECT_EQ(uitest::CodeOf(list->imgBackItem->Shown()), "Button/0/Selected");
    QTest::mouseRelease(list->imgBackItem, Qt::LeftButton);
    EXPECT_EQ(uitest::CodeOf(list->imgBackItem->Shown()), "Button/0/Normal");
    EXPECT_FALSE(list->isVisible());
    list->show();
    QTest::mouseClick(list->lblBack, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
}

}  // namespace
