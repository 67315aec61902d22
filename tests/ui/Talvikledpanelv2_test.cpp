// The second-generation motherboard page over the simulated board USB
// controller, and its component sync with memory on the board's SMBus.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "Gen2rig.h"
#include "Layoutcheck.h"
#include "Quickclick.h"
#include "core/Config.h"
#include "devices/sync/Comphub.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Talvikledpanelv2.h"
#include "ui/main/Testdriverreach.h"
#include "ui/pages/Ledmodepanelv2.h"
#include "ui/pages/Titlepanel.h"

namespace {

using gen2test::Gen2Board;

// The sync thread stepped on the UI thread during the page's pauses, on virtual time.
class SteppedThread : public TCompSync::ThreadDriver {
public:
    // Start leaves the sync loop unstarted, so the thread only advances when the page pauses
    // through this driver or when a test calls Pass on it directly.
    void Start(SyncAllThread&) override {}
    // Each pause runs one pass of the sync loop on the calling thread, then sleeps the asked
    // milliseconds through kit::UiSleep so the page's timers advance as well.
    void Pause(SyncAllThread* thread, uint32_t ms) override {
        if (thread != nullptr) thread->Pass();
        kit::UiSleep(ms);
    }
};

// Fixture shared by the page tests: it owns the simulated board, a host widget that parents the
// page, the stepped sync driver, and a record of every title-tab enable call the page makes.
class Gen2PageTest : public ::testing::Test {
protected:
    // Builds the board before the page, because the page reads the controller while it is being
    // built; settings defaults to the distinct per-channel board and spec to the Intel gen2
    // profile.
    void Make(const std::optional<sim::BoardLedSettings>& settings = gen2test::DistinctBoard(),
              const pagetest::RigSpec& spec = pagetest::RigSpec("gen2-intel.profile")) {
        board = std::make_unique<Gen2Board>(settings, spec);
        // The page is built whether or not a part was found.
        static_cast<void>(TCOMPLedCtrl::GetInstance()->Init());
        // Drops the writes made while the board and parts were set up, so later TakeWrites calls
        // see only what the page sent.
        board->TakeWrites();
        host = std::make_unique<QWidget>();
        host->resize(945, 617);
        // The page is a child of host, so resetting host in TearDown deletes it; page is a plain
        // observing pointer.
        page = new TTalvikLedPanelv2(host.get());
        // Each call is appended as (enabled, tab), in order, so tests can check both the sequence
        // and the last state.
        page->OnEnableTitleTab = [this](bool enabled, int tab) { tabs.push_back({enabled, tab}); };
        page->ResizeUI();
        // The driver is set before InitCompSyncItems, so any sync the page starts from then on
        // runs through the stepped driver and never on a free-running thread.
        page->CompSync().SetThreadDriver(&stepped);
        page->InitCompSyncItems();
        host->show();
    }
    // Ends any running component sync while the page still exists, then deletes the page with its
    // host, and releases the board last because the page may still talk to it during teardown.
    void TearDown() override {
        if (page != nullptr) page->SyncCompRestore();
        host.reset();
        board.reset();
    }
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    // Gives the item's drawn state as a code such as "HidMBChannelItem/3/Selected", which is
    // index, item and state joined by slashes.
    std::string Shown(int channel) const { return uitest::CodeOf(page->ChannelItem(channel)->Shown()); }
    // A drag on the colour wheel's ring, from its right end to the point (x, y).
    void DragWheelTo(QPoint to) {
        QWidget* surface = page->ColorWheel()->imgColorWheel;
        // The drag starts at (248, 130) on the ring's right end, so the hue it lands on depends
        // only on the end point passed in.
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(248, 130));
        // A move carrying the pressed left button is sent straight to the surface, so the wheel
        // sees a drag and not a plain click.
        QMouseEvent move(QEvent::MouseMove, to, surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(surface, &move);
        QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
    }
    // Packs the channel bytes as 0xRRGGBB: red 0x10, green 0x20 and blue 0x30 give 0x102030.
    static uint32_t Rgb(const sim::usbled::UsbLedChannel& c) { return c.red << 16 | c.green << 8 | c.blue; }
    // The wheel shows a colour as near as its cursor places allow.
    static void ExpectShows(int32_t shown, uint32_t rgb) {
        // Compares blue, green and red separately, each within 3 of the expected byte; for example
        // 0x103232 still passes against 0x103030.
        for (int shift : {0, 8, 16}) {
            const int a = (shown >> shift) & 0xFF, b = static_cast<int>((rgb >> shift) & 0xFF);
            EXPECT_NEAR(a, b, 3) << std::hex << shown << " for " << rgb;
        }
    }

    std::unique_ptr<Gen2Board> board;
    std::unique_ptr<QWidget> host;
    TTalvikLedPanelv2* page = nullptr;
    SteppedThread stepped;
    std::vector<std::pair<bool, int>> tabs;
};

// One start-up case: change edits the distinct board before the page is made, and channel is where
// the page must start, with 8 standing for the all-channels item.
struct StartCase {
    const char* name;
    void (*change)(sim::BoardLedSettings&);
    uint8_t channel;
};
const StartCase kStartCases[] = {
    {"FirstActive", [](sim::BoardLedSettings&) {}, 0},
    {"MusicKeepsFeedingItsChannel", [](sim::BoardLedSettings& s) { s.channels[4].mode = 6; }, 4},
    {"MusicOnAnInactiveChannelIsPassedOver", [](sim::BoardLedSettings& s) { s.channels[1].mode = 6; }, 0},
    {"AllSynchronised", [](sim::BoardLedSettings& s) {
         // Every channel carries the sync flag, so the page opens on the all-channels item.
         for (auto& c : s.channels) c.sync = 1;
     }, 8},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class Gen2PageStart : public Gen2PageTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Gen2PageStart, StartsOnTheChannelTheControllerCalls) {
    const StartCase& c = GetParam();
    sim::BoardLedSettings settings = gen2test::DistinctBoard();
    // The case's edit is applied to a fresh copy of the board before the page reads it.
    c.change(settings);
    Make(settings);
    EXPECT_EQ(page->CurrentChannel(), c.channel);
    for (int i = 0; i < TTalvikLedPanelv2::kChannelItems; ++i) {
        // Music holds every channel item; otherwise only the inactive channel 1 is unavailable.
        const bool music = board->Channel(c.channel == 8 ? 0 : c.channel).mode == 6;
        // Example: with channel 4 in mode 6 every item shows Unsupport; with channel 1 in mode 6
        // the page starts on 0, so item 0 is Selected, item 1 Unsupport and the rest Normal.
        const char* state = music ? "Unsupport" : i == c.channel ? "Selected" : i == 1 ? "Unsupport" : "Normal";
        EXPECT_EQ(Shown(i), "HidMBChannelItem/" + std::to_string(i) + "/" + state) << i;
    }
    EXPECT_FALSE(page->ChannelItem(1)->isEnabled()) << "the profile's channel 1 is not active";
    uint8_t selected = 0xEE;
    EXPECT_TRUE(board->Ctrl().GetChannel(&selected));
    // The all-channels item has no matching controller channel, so only single-channel starts are
    // compared against the controller's selection.
    if (c.channel != 8) {
        EXPECT_EQ(selected, c.channel);
    }
    // The wheel shows the channel's colour, also after the page was sized.
    ExpectShows(page->ColorWheel()->Color(), Rgb(board->Channel(selected)));
    uint8_t mode = 0;
    EXPECT_TRUE(board->Ctrl().usbGetMode(&mode));
    // The mode item must show the controller's own mode, read straight from the board.
    EXPECT_EQ(uitest::CodeOf(page->imgModeItem->Shown()), "ModeItemSel/" + std::to_string(mode) + "/Selected");
    // Building the page wrote nothing: no LED count of 80, no swap flag.
    for (uint8_t command : board->TakeWrites())
        EXPECT_TRUE(command == sim::usbled::ReadChannel || command == sim::usbled::ReadTable) << int(command);
}

// Names each instance after its case, for example Cases/Gen2PageStart.FirstActive.
INSTANTIATE_TEST_SUITE_P(Cases, Gen2PageStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(Gen2PageTest, WithoutAnActiveChannelNothingIsSelected) {
    // An empty profile with a spec that marks no channel active, so every single channel is
    // unusable.
    Make(gen2test::DistinctBoard(), pagetest::RigSpec("", "hid = 26CE:01A2 usbled active=0x00"));
    EXPECT_EQ(page->CurrentChannel(), TTalvikLedPanelv2::kNoChannel);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Shown(i), "HidMBChannelItem/" + std::to_string(i) + "/Unsupport") << i;
        EXPECT_FALSE(page->ChannelItem(i)->isEnabled()) << i;
    }
    // The all-channels item stays Normal even with no single channel available.
    EXPECT_EQ(Shown(8), "HidMBChannelItem/8/Normal");
    uint8_t selected = 0xEE;
    EXPECT_TRUE(board->Ctrl().GetChannel(&selected));
    // The controller must still hold a real channel index below 8 after the page starts with
    // nothing selected.
    EXPECT_LT(selected, 8) << "never channel 255";
}

TEST_F(Gen2PageTest, ASingleChannelShowsItsModeAndColour200msAfterTheClick) {
    Make();
    Click(page->ChannelItem(3));
    EXPECT_EQ(page->CurrentChannel(), 3);
    EXPECT_EQ(Shown(3), "HidMBChannelItem/3/Selected");
    EXPECT_EQ(Shown(0), "HidMBChannelItem/0/Normal");
    // At 199 ms the read-back has not run, so the list still holds channel 0's mode 1; one more
    // millisecond reaches the 200 ms timer and channel 3's mode 4 arrives.
    board->Rig().Pass(199);
    EXPECT_EQ(page->ModeList()->CurrentMode(), 1) << "channel 0's mode until the read-back";
    board->Rig().Pass(1);
    EXPECT_EQ(page->ModeList()->CurrentMode(), 4);
    ExpectShows(page->ColorWheel()->Color(), Rgb(board->Channel(3)));
    // The same item again sends nothing.
    board->Rig().Pass(1000);
    // Drains the writes left over from the earlier selection, so the check below sees only what
    // the second click sends.
    board->TakeWrites();
    Click(page->ChannelItem(3));
    board->Rig().Pass(1000);
    EXPECT_TRUE(board->TakeWrites().empty());
}

TEST_F(Gen2PageTest, SelectAllCopiesTheChannelAndASingleChannelEndsIt) {
    Make();
    Click(page->ChannelItem(8));
    EXPECT_EQ(page->CurrentChannel(), 8);
    // The all-channels item schedules no read-back, because the page already holds the colour it
    // copies.
    EXPECT_FALSE(page->Timer1.IsActive()) << "no read-back";
    for (size_t c = 0; c < 8; ++c) {
        EXPECT_EQ(board->Channel(c).mode, 1) << c;
        // The page started on channel 0, so each channel takes channel 0's mode and colour from
        // the distinct board.
        EXPECT_EQ(Rgb(board->Channel(c)), Rgb(gen2test::DistinctBoard().channels[0])) << c;
        EXPECT_EQ(board->Channel(c).sync, 1) << c;
    }
    Click(page->ChannelItem(5));
    board->Rig().Pass(200);
    // After the 200 ms read-back for channel 5, no channel still carries the sync flag.
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(board->Channel(c).sync, 0) << c;
    EXPECT_EQ(page->CurrentChannel(), 5);
}

TEST_F(Gen2PageTest, HeaderControlsFollowTheChannel) {
    sim::BoardLedSettings settings = gen2test::DistinctBoard();
    // Bit i of the mask stands for channel i, so 0x04 marks channel 2.
    settings.swapMask = 0x04;  // channel 2 swapped
    Make(settings);
    struct Case {
        int channel;
        bool count, swap;
        const char* caption;
        const char* swapState;
    };
    // Channels 2 and 3 show both the count and the swap, channel 0 shows only the swap, and 4, 7
    // and the all-channels item show neither; only channel 2's swap is Selected, from the mask.
    const Case cases[] = {
        {2, true, true, "Addressable RGSwap", "Selected"}, {3, true, true, "Addressable RGSwap", "Normal"},
        {0, false, true, "RGSwap", "Normal"},               {4, false, false, nullptr, nullptr},
        {7, false, false, nullptr, nullptr},                {8, false, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Click(page->ChannelItem(c.channel));
        EXPECT_EQ(page->editADSBLedNum->isVisibleTo(page), c.count) << c.channel;
        EXPECT_EQ(page->lblAddressableNum->isVisibleTo(page), c.count) << c.channel;
        EXPECT_EQ(page->imgSwapOnOff->isVisibleTo(page), c.swap) << c.channel;
        EXPECT_EQ(page->lblAddressableRGSwap->isVisibleTo(page), c.swap) << c.channel;
        if (c.caption != nullptr) {
            EXPECT_EQ(page->lblAddressableRGSwap->text().toStdString(), c.caption) << c.channel;
            EXPECT_EQ(uitest::CodeOf(page->imgSwapOnOff->Shown()),
                      std::string("SwapOnOffButton/0/") + c.swapState) << c.channel;
        }
        if (c.count) {
            // The distinct board gives channel n a count of 10 + n, so channel 3 must show 13.
            EXPECT_EQ(page->editADSBLedNum->value(), 10 + c.channel) << c.channel;
        }
        // Lets each channel's read-back finish before the next click, so the timers of two
        // channels never overlap.
        board->Rig().Pass(200);
    }
}

TEST_F(Gen2PageTest, TheUsersLedCountAndSwapGoToTheController) {
    sim::BoardLedSettings settings = gen2test::DistinctBoard();
    // The edit stops at kLedNumMax, so it shows that maximum while the controller keeps 120.
    settings.ledCounts[3] = 120;  // more than the edit reaches
    Make(settings);
    Click(page->ChannelItem(3));
    board->Rig().Pass(200);
    EXPECT_EQ(page->editADSBLedNum->value(), TTalvikLedPanelv2::kLedNumMax);
    EXPECT_EQ(board->Board().Settings().ledCounts[3], 120) << "a shown count is not written back";
    Click(page->ChannelItem(2));
    board->Rig().Pass(200);
    page->editADSBLedNum->setFocus();
    QTest::keyClick(page->editADSBLedNum, Qt::Key_Up);
    // Channel 2 starts at 12, and one Up step writes 13 at once, with no timer in between.
    EXPECT_EQ(board->Board().Settings().ledCounts[2], 13);
    EXPECT_EQ(board->Board().Settings().ledCounts[3], 120) << "the other counts as the controller had them";
    Click(page->imgSwapOnOff);
    // The first click sets bit 2 from a clear mask, giving 0x04; the second click clears it again.
    EXPECT_EQ(board->Board().Settings().swapMask, 0x04);
    EXPECT_EQ(uitest::CodeOf(page->imgSwapOnOff->Shown()), "SwapOnOffButton/0/Selected");
    Click(page->imgSwapOnOff);
    EXPECT_EQ(board->Board().Settings().swapMask, 0x00);
    EXPECT_EQ(uitest::CodeOf(page->imgSwapOnOff->Shown()), "SwapOnOffButton/0/Normal");
}

TEST_F(Gen2PageTest, WheelColourReachesTheChannelOnce200msLaterButNotInMusic) {
    Make();
    // The start-up read-back of the colour is still due: the user's colour wins over it.
    ASSERT_TRUE(page->Timer2.IsActive());
    board->TakeWrites();
    DragWheelTo({10, 130});  // hue 180, the channel's saturation and lightness
    const int32_t dragged = page->ColorWheel()->Color();
    // Channel 0 holds 0x102030; hue 180 keeps red at the low byte 0x10 and lifts green and blue
    // together, which the wheel's stepping puts at 0x32.
    EXPECT_EQ(dragged, 0x103232);
    EXPECT_EQ(Rgb(board->Channel(0)), 0x102030u) << "not at once";
    board->Rig().Pass(200);
    EXPECT_EQ(Rgb(board->Channel(0)), static_cast<uint32_t>(dragged));
    // Counts the channel writes since the last TakeWrites, so the move and the release together
    // must give a single write.
    EXPECT_EQ(board->TakeChannelWrites(), 1u) << "a drag is one write";
    EXPECT_EQ(Rgb(board->Channel(1)), Rgb(gen2test::DistinctBoard().channels[1]));
    ExpectShows(page->ColorWheel()->Color(), static_cast<uint32_t>(dragged));
    // In Music the colour is not written.
    Click(page->imgModeItem);
    Click(page->ModeList()->ModeItem(6));
    board->Rig().Pass(200);
    ASSERT_EQ(board->Channel(0).mode, 6);
    // The mode list's timer is stopped and the wheel forced on, so the drag can happen in Music
    // and only the page's own refusal keeps the colour off the controller.
    page->ModeList()->Timer2.Stop();
    page->ColorWheel()->SetEnabled(true);
    DragWheelTo({130, 20});
    board->Rig().Pass(200);
    EXPECT_EQ(Rgb(board->Channel(0)), static_cast<uint32_t>(dragged));
}

TEST_F(Gen2PageTest, ModesSetTheColourControlsAndMusicHoldsTheChannels) {
    Make();
    Click(page->imgModeItem);
    EXPECT_TRUE(page->ModeList()->isVisible());
    // A click on the mode item opens the list, and picking mode 4 changes which colour controls
    // can be used straight away, before any timer runs.
    Click(page->ModeList()->ModeItem(4));  // Cycling: bars only
    EXPECT_FALSE(page->ColorWheel()->IsWheelEnabled());
    EXPECT_TRUE(page->ColorWheel()->AreBarsEnabled());
    board->Rig().Pass(200);
    EXPECT_EQ(uitest::CodeOf(page->imgModeItem->Shown()), "ModeItemSel/4/Selected");
    Click(page->ModeList()->ModeItem(6));  // Music
    EXPECT_FALSE(page->ColorWheel()->PanelEnabled());
    for (int i = 0; i < TTalvikLedPanelv2::kChannelItems; ++i) EXPECT_FALSE(page->ChannelItem(i)->isEnabled()) << i;
    // Music disables title tab 5; Static turns it back on below.
    EXPECT_EQ(tabs.back(), std::make_pair(false, 5));
    Click(page->ModeList()->ModeItem(1));  // Static
    EXPECT_TRUE(page->ColorWheel()->PanelEnabled());
    EXPECT_TRUE(page->ChannelItem(8)->isEnabled());
    EXPECT_FALSE(page->ChannelItem(1)->isEnabled()) << "still inactive";
    // Leaving Music restores channel 0 as the selected item.
    EXPECT_EQ(Shown(0), "HidMBChannelItem/0/Selected");
    EXPECT_EQ(tabs.back(), std::make_pair(true, 5));
}

// A pick still waiting for its 200 ms timer when the user turns to another
// channel goes to the channel it was made on; the other channel keeps its own.
struct QuickPick {
    const char* name;
    // Makes the pick on channel 0; answers what channel 0 must hold afterwards.
    sim::usbled::UsbLedChannel (*pick)(Gen2PageTest& t, TTalvikLedPanelv2& page);
};

class Gen2QuickPick : public Gen2PageTest, public ::testing::WithParamInterface<QuickPick> {
public:
    // Opens the list, picks mode 8 and closes the list with Back, each click placed where the item
    // is drawn; only the mode of channel 0 is expected to change.
    static sim::usbled::UsbLedChannel PickMode(Gen2PageTest&, TTalvikLedPanelv2& page) {
        EXPECT_TRUE(quickclick::ClickWhereDrawn(page.imgModeItem));
        EXPECT_TRUE(quickclick::ClickWhereDrawn(page.ModeList()->ModeItem(8)));  // Spring
        EXPECT_TRUE(quickclick::ClickWhereDrawn(page.ModeList()->imgBackItem));
        sim::usbled::UsbLedChannel expected = gen2test::DistinctBoard().channels[0];
        expected.mode = 8;
        return expected;
    }
    static sim::usbled::UsbLedChannel PickColour(Gen2PageTest&, TTalvikLedPanelv2& page) {
        // A click on the ring's left end: hue 180 at the channel's saturation and lightness.
        EXPECT_TRUE(quickclick::ClickWhereDrawn(page.ColorWheel()->imgColorWheel, QPoint(10, 130)));
        // The expected bytes come from whatever the wheel shows after the click, split back into
        // red, green and blue.
        const auto colour = static_cast<uint32_t>(page.ColorWheel()->Color());
        sim::usbled::UsbLedChannel expected = gen2test::DistinctBoard().channels[0];
        expected.red = static_cast<uint8_t>(colour >> 16);
        expected.green = static_cast<uint8_t>(colour >> 8);
        expected.blue = static_cast<uint8_t>(colour);
        return expected;
    }
};

TEST_P(Gen2QuickPick, GoesToItsChannelWhenAnotherIsClickedBeforeTheTimer) {
    Make();
    ASSERT_EQ(page->CurrentChannel(), 0);
    const sim::usbled::UsbLedChannel expected = GetParam().pick(*this, *page);
    // Guards the test itself: a pick equal to channel 0's stored value could not show where it
    // landed.
    ASSERT_NE(expected, gen2test::DistinctBoard().channels[0]) << "the pick changes the channel";
    ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ChannelItem(2)));
    // One second covers the 200 ms timers of both the pick and the channel switch.
    board->Rig().Pass(1000);
    EXPECT_EQ(board->Channel(0), expected);
    EXPECT_EQ(board->Channel(2), gen2test::DistinctBoard().channels[2]);
    // The page shows the channel clicked last, as the controller holds it.
    EXPECT_EQ(page->CurrentChannel(), 2);
    EXPECT_EQ(page->ModeList()->CurrentMode(), gen2test::DistinctBoard().channels[2].mode);
    ExpectShows(page->ColorWheel()->Color(), Rgb(gen2test::DistinctBoard().channels[2]));
    // The same pick, then all channels: the controller copies the pick to every one.
    GetParam().pick(*this, *page);
    ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ChannelItem(8)));
    board->Rig().Pass(1000);
    for (size_t c = 0; c < 8; ++c) {
        EXPECT_EQ(board->Channel(c).mode, board->Channel(2).mode) << c;
        EXPECT_EQ(Rgb(board->Channel(c)), Rgb(board->Channel(2))) << c;
    }
}

const QuickPick kQuickPicks[] = {{"Mode", &Gen2QuickPick::PickMode}, {"Colour", &Gen2QuickPick::PickColour}};
INSTANTIATE_TEST_SUITE_P(Picks, Gen2QuickPick, ::testing::ValuesIn(kQuickPicks),
                         [](const ::testing::TestParamInfo<QuickPick>& info) { return std::string(info.param.name); });

// The shipped second-generation boards: the page's addressable channels are
// the ones the controller counts LEDs for.
class Gen2ShippedLedCounts : public Gen2PageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Gen2ShippedLedCounts, AddressableChannelsShowTheControllersCounts) {
    // nullopt leaves the board as the shipped profile describes it, with no distinct settings
    // applied.
    Make(std::nullopt, pagetest::RigSpec(GetParam()));
    struct Case {
        int channel;
        int count;
    };
    // The shipped profiles count 80 LEDs on channel 2 and 60 on channel 3; the edit and the
    // controller must agree on both.
    for (const Case c : {Case{2, 80}, Case{3, 60}}) {
        ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ChannelItem(c.channel))) << c.channel;
        EXPECT_TRUE(page->editADSBLedNum->isVisibleTo(page)) << c.channel;
        EXPECT_EQ(page->editADSBLedNum->value(), c.count) << c.channel;
        EXPECT_EQ(board->Board().Settings().ledCounts[static_cast<size_t>(c.channel)], c.count) << c.channel;
        // Waits out the read-back before the next channel is clicked.
        board->Rig().Pass(200);
    }
    // No other channel has addressable LEDs to count.
    for (size_t c : {0u, 1u, 4u, 5u, 6u, 7u}) EXPECT_EQ(board->Board().Settings().ledCounts[c], 0) << c;
}

INSTANTIATE_TEST_SUITE_P(Profiles, Gen2ShippedLedCounts,
                         ::testing::Values("gen2-intel.profile", "gen2-components.profile"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest instance names allow only letters, digits and underscores, so
                             // "gen2-intel.profile" becomes "gen2_intel".
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

class Gen2SyncTest : public Gen2PageTest {
protected:
    // Adds a memory device on the SMBus at 0x4E to the Intel profile, so the DRAM sync button is
    // usable while the SSD one is not.
    void SetUp() override { Make(gen2test::DistinctBoard(), pagetest::RigSpec("gen2-intel.profile", "smbus.slave = 0x4E kingston")); }
    // Builds the settings-text fragment for a saved sync, for example Channel="0" Sync="1"
    // Type="3".
    std::string Entry(int channel, int sync, int type) const {
        return "Channel=\"" + std::to_string(channel) + "\" Sync=\"" + std::to_string(sync) + "\" Type=\"" +
               std::to_string(type) + "\"";
    }
    // The sync buttons are indexed by component, so this is the button for memory.
    kit::TThemedImage* Dram() const { return page->compSyncItems[CompDram]; }
};

TEST_F(Gen2SyncTest, DramSyncLocksThePageAndEndsWithTheBoardGivenBack) {
    ASSERT_TRUE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompDram));
    EXPECT_EQ(uitest::CodeOf(Dram()->Shown()), "CompSync/0/Normal");
    EXPECT_EQ(uitest::CodeOf(page->compSyncItems[CompSSD]->Shown()), "CompSync/5/Unsupport");
    Click(page->ChannelItem(2));
    board->Rig().Pass(200);
    tabs.clear();
    Click(Dram());
    EXPECT_TRUE(page->IsCompSync(CompDram));
    EXPECT_TRUE(page->IsSyncing());
    ASSERT_NE(page->CompSync().Thread(), nullptr);
    // The thread keeps modes offset by 16 from the page's numbering, the same offset checked later
    // with mode 12 giving 28.
    EXPECT_EQ(page->CompSync().Thread()->Mode.load(), 2 + 1 + 16) << "channel 2's mode as a LedMode";
    // Starting the sync disables exactly two tabs, Chroma first and then Component, and nothing
    // else.
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{false, Chroma}, {false, Component}}));
    // Starting the sync saves an entry with Sync 1 for channel 0 and type 3, which the auto-sync
    // test below relies on.
    EXPECT_NE(board->Rig().SettingsText().find(Entry(0, 1, 3)), std::string::npos);
    EXPECT_EQ(uitest::CodeOf(Dram()->Shown()), "CompSync/0/Selected");
    // The page is locked: header controls, channel items, speed bar, sync-excluded modes.
    EXPECT_FALSE(page->editADSBLedNum->isVisibleTo(page));
    EXPECT_FALSE(page->imgSwapOnOff->isVisibleTo(page));
    for (int i = 0; i < TTalvikLedPanelv2::kChannelItems; ++i) EXPECT_FALSE(page->ChannelItem(i)->isEnabled()) << i;
    EXPECT_FALSE(page->ModeList()->trackSpeed->isVisibleTo(page->ModeList()));
    EXPECT_FALSE(page->ModeList()->ModeItem(7)->isEnabled());

    // Mode and colour go to the thread, not to the controller.
    board->TakeWrites();
    Click(page->imgModeItem);
    Click(page->ModeList()->ModeItem(12));
    board->Rig().Pass(500);
    // While syncing, the chosen mode reaches the thread's Mode as 12 + 16 = 28 instead of going to
    // the controller.
    EXPECT_EQ(page->CompSync().Thread()->Mode.load(), 12 + 16);
    DragWheelTo({130, 20});  // hue 90
    board->Rig().Pass(500);
    EXPECT_EQ(page->CompSync().Thread()->Color.load(), static_cast<uint32_t>(page->ColorWheel()->Color()));
    EXPECT_EQ(uitest::CodeOf(page->imgModeItem->Shown()), "ModeItemSel/12/Selected");
    // In Static the thread shows the wheel's colour on the board.
    Click(page->ModeList()->ModeItem(1));
    DragWheelTo({10, 130});
    const uint32_t colour = static_cast<uint32_t>(page->ColorWheel()->Color());
    // Start does nothing in the stepped driver, so the thread is run by hand; three passes are
    // enough for the colour to reach the board.
    for (int pass = 0; pass < 3; ++pass) page->CompSync().Thread()->Pass();
    EXPECT_EQ(board->Board().Shown(2), colour);
    EXPECT_EQ(board->Board().Shown(5), colour) << "every board channel follows";
    // Neon is chosen again before the sync ends, so 12 is the last mode handed back to the board.
    Click(page->ModeList()->ModeItem(12));

    tabs.clear();
    Click(Dram());
    EXPECT_FALSE(page->IsCompSync(CompDram));
    EXPECT_FALSE(page->IsSyncing());
    EXPECT_EQ(page->CompSync().Thread(), nullptr);
    ASSERT_GE(tabs.size(), 2u);
    EXPECT_EQ(tabs[0], std::make_pair(true, int(Chroma)));
    EXPECT_EQ(tabs[1], std::make_pair(true, int(Component)));
    // Every tab event recorded while the sync ends must re-enable its tab; only the first two are
    // checked for order.
    for (const auto& tab : tabs) EXPECT_TRUE(tab.first) << tab.second;
    EXPECT_NE(board->Rig().SettingsText().find(Entry(0, 0, 3)), std::string::npos);
    EXPECT_EQ(uitest::CodeOf(Dram()->Shown()), "CompSync/0/Normal");
    // The board got back its channels with the sync's last mode; the page is free again.
    EXPECT_EQ(board->Channel(2).mode, 12);
    EXPECT_EQ(board->Channel(2).speed, gen2test::DistinctBoard().channels[2].speed);
    EXPECT_TRUE(page->editADSBLedNum->isVisibleTo(page));
    EXPECT_TRUE(page->imgSwapOnOff->isVisibleTo(page));
    EXPECT_TRUE(page->ChannelItem(2)->isEnabled());
    EXPECT_TRUE(page->ModeList()->ModeItem(7)->isEnabled());
    EXPECT_TRUE(page->ModeList()->trackSpeed->isVisibleTo(page->ModeList()));
}

TEST_F(Gen2SyncTest, SyncButtonsAreOffWhileASyncExcludedModeIsShown) {
    Click(page->imgModeItem);
    Click(page->ModeList()->ModeItem(7));  // Wave
    EXPECT_FALSE(Dram()->isEnabled());
    EXPECT_EQ(uitest::CodeOf(Dram()->Shown()), "CompSync/0/Unsupport");
    Click(page->ModeList()->ModeItem(12));  // Neon
    EXPECT_TRUE(Dram()->isEnabled());
    EXPECT_EQ(uitest::CodeOf(Dram()->Shown()), "CompSync/0/Normal");
    EXPECT_FALSE(page->compSyncItems[CompSSD]->isEnabled()) << "no SSD found";
}

TEST_F(Gen2SyncTest, AutoSyncSwitchesOnOnlyWhatWasSavedForTheDetectedType) {
    struct Case {
        int sync, type;
        bool on;
    };
    // Only a saved entry with Sync 1 and type 3, the detected memory type, switches the sync on;
    // type 5 or Sync 0 leave it off.
    const Case cases[] = {{1, 3, true}, {1, 5, false}, {0, 3, false}};
    for (const Case& c : cases) {
        TConfig::GetInstance()->SetAutoSync(CompDram, c.sync, c.type);
        page->AutoSync();
        EXPECT_EQ(page->IsCompSync(CompDram), c.on) << c.sync << " " << c.type;
        // Stops the sync between cases, so each case starts from the same off state.
        page->StopCompSync(CompDram);
        EXPECT_FALSE(page->IsCompSync(CompDram));
    }
    // Ending the program with a sync on keeps its entry for the next start.
    TConfig::GetInstance()->SetAutoSync(CompDram, 1, 3);
    page->AutoSync();
    ASSERT_TRUE(page->IsCompSync(CompDram));
    // Ends the thread as program exit would, yet the saved entry keeps Sync 1 for the next start.
    page->SyncCompRestore();
    EXPECT_EQ(page->CompSync().Thread(), nullptr);
    EXPECT_NE(board->Rig().SettingsText().find(Entry(0, 1, 3)), std::string::npos);
}

TEST_F(Gen2PageTest, ScreenshotOnTheShippedTheme) {
    // Builds the page by hand under the shipped theme, with no title-tab hook and no stepped sync
    // driver, unlike Make.
    board = std::make_unique<Gen2Board>();
    // The page is built whether or not a part was found.
    static_cast<void>(TCOMPLedCtrl::GetInstance()->Init());
    pagetest::ShippedTheme shipped;
    host = std::make_unique<QWidget>();
    host->resize(945, 617);
    page = new TTalvikLedPanelv2(host.get());
    page->ResizeUI();
    page->InitCompSyncItems();
    host->show();
    // The all-channels item must find its picture in the shipped theme.
    EXPECT_TRUE(page->ChannelItem(8)->Shown().found);
    pagetest::PageRig::Screenshot(host.get(), "talvikledpanelv2.png");
    // Calls the handler directly to open the mode list for the second screenshot.
    page->imgModeItem->OnClick(page->imgModeItem);
    pagetest::PageRig::Screenshot(host.get(), "ledmodepanelv2.png");
}

}  // namespace

namespace {

// Opens the mode grid through a real click at the middle of the mode item, then checks that the
// grid is placed clear of the colour and sync panels.
TEST_F(Gen2PageTest, TheEffectGridOpensBesideTheChannelListWithOneBackCaption) {
    board = std::make_unique<Gen2Board>();
    // The page is built whether or not a part was found.
    static_cast<void>(TCOMPLedCtrl::GetInstance()->Init());
    pagetest::ShippedTheme shipped;
    host = std::make_unique<QWidget>();
    host->resize(945, 617);
    page = new TTalvikLedPanelv2(host.get());
    page->ResizeUI();
    page->InitCompSyncItems();
    host->show();
    // ClickAt answers an empty string when the click reached the widget; any other text is the
    // reason it did not.
    ASSERT_EQ(testdriver::ClickAt(*page->imgModeItem, testdriver::Middle(*page->imgModeItem)), "");
    TLedModePanelv2* grid = page->ModeList();
    ASSERT_TRUE(grid->isVisible());
    EXPECT_FALSE(grid->geometry().intersects(page->TLedColorPanel->geometry()));
    EXPECT_FALSE(grid->geometry().intersects(page->TCompSyncPanel->geometry()));
    // The grid must lie fully inside the page while it overlaps neither neighbouring panel.
    EXPECT_TRUE(page->rect().contains(grid->geometry()));
    // The button's picture carries its caption; the label lies on it and draws none.
    EXPECT_EQ(grid->lblBack->geometry(), grid->imgBackItem->geometry());
    EXPECT_TRUE(layoutcheck::DrawsNothing(*grid->lblBack));
    pagetest::PageRig::Screenshot(host.get(), "ledmodepanelv2-open.png");
    // A click where the button is drawn closes the grid.
    EXPECT_EQ(testdriver::ClickAt(*grid->imgBackItem, testdriver::Middle(*grid->imgBackItem)), "");
    EXPECT_FALSE(grid->isVisible());
}

}  // namespace
