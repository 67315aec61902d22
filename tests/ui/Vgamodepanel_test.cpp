/*
 * Tests TVgaModePanel with every callback bound to a recorded card. The card answers mode and
 * speed reads from its fields and logs each write and notification. The fixture builds the panel
 * inside a 945x617 page at (193, 111). Start sets the card's mode, binds the callbacks and only
 * then calls InitModeItems, so the panel's first read sees that mode. Pass advances the virtual
 * clock and runs the timers that are due. This lets the tests watch the 200 ms batching of mode
 * writes and the 200 ms that each speed write holds.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Uitest.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Vgamodepanel.h"

namespace {

using uitest::CodeOf;

// What the page behind the panel answers and receives: one card's mode and
// speed properties, and every slot the panel raised.
struct CardSide {
    // Returned by OnGetLedMode unless failReads is set.
    uint8_t mode = 17;
    // Speed per mode; a mode with no entry leaves the panel's speed variable untouched on a read.
    std::map<uint8_t, uint8_t> speeds;
    // When set, both reads return without writing their output, so the panel keeps whatever value
    // it passed in.
    bool failReads = false;
    std::vector<uint8_t> modesWritten;
    std::vector<std::pair<uint8_t, uint8_t>> speedsWritten;  // mode, speed
    std::vector<uint8_t> speedsRead;                         // modes
    // Modes passed to OnModeChanged, which fires only when a batched mode write goes out.
    std::vector<uint8_t> changed;
    std::vector<uint8_t> selected;
    // The last (wheel, bars) pair given to OnColorEnable; empty until the panel calls it.
    std::optional<std::pair<bool, bool>> colour;
    std::optional<bool> ledSelect;
};

class VgaModePanelTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        page = std::make_unique<QWidget>();
        page->resize(945, 617);
        // Each test starts from a fresh panel and an empty card, as if the page had just made it.
        Renew();
    }
    // A new panel, as the page makes it, and a fresh card.
    void Renew() {
        // On the first call `panel` is still nullptr, which delete accepts; later calls drop the
        // old panel and its callbacks with it.
        delete panel;
        panel = new TVgaModePanel(page.get());
        panel->move(193, 111);
        panel->ResizeUI();
        // The card is reset after the new panel exists, so nothing the old panel did is left in
        // it.
        card = CardSide{};
    }
    void TearDown() override {
        // Destroying the page also destroys the panel, which is its child; `panel` is not used
        // after this.
        page.reset();
        UiTest::TearDown();
    }

    void Bind() {
        panel->OnColorEnable = [this](bool wheel, bool bars) { card.colour = {wheel, bars}; };
        panel->OnModeSelected = [this](uint8_t mode) { card.selected.push_back(mode); };
        panel->OnLedSelectEnable = [this](bool on) { card.ledSelect = on; };
        panel->OnModeChanged = [this](uint8_t mode) { card.changed.push_back(mode); };
        panel->OnGetLedMode = [this](uint8_t* mode) {
            if (!card.failReads) *mode = card.mode;
        };
        panel->OnSetLedMode = [this](uint8_t mode) {
            card.modesWritten.push_back(mode);
            card.mode = mode;
        };
        // The middle argument must always be 0; the panel reads speeds only by mode.
        panel->OnGetLedProperty = [this](uint8_t mode, uint32_t zero, uint8_t* speed) {
            EXPECT_EQ(zero, 0u);
            card.speedsRead.push_back(mode);
            if (!card.failReads && card.speeds.count(mode)) *speed = card.speeds[mode];
        };
        panel->OnSetLedProperty = [this](uint8_t mode, uint32_t zero, const uint8_t* speed) {
            EXPECT_EQ(zero, 0u);
            card.speedsWritten.push_back({mode, *speed});
            // The written speed is stored, so a later read of that mode returns it.
            card.speeds[mode] = *speed;
        };
    }
    void Start(uint8_t mode) {
        // The mode is set before InitModeItems runs, because the panel reads it there.
        card.mode = mode;
        Bind();
        panel->InitModeItems();
    }
    void Pass(uint64_t ms) {
        clock->Advance(ms);
        // Only timers whose time has come by the advanced clock run, so Pass(199) followed by
        // Pass(1) pins a deadline to the millisecond.
        kit::TTimerQueue::Instance().RunDue();
    }
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    void ClickMode(uint8_t mode) { Click(panel->ModeItem(mode)); }
    // The user drags the speed thumb to a position.
    void DragSpeedTo(int position) {
        kit::TTrackBar* bar = panel->trackSpeed;
        for (int x = 0; x < bar->width(); ++x) {
            if (bar->PositionAt(x, 5) == position) {
                QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x, 5));
                QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x, 5));
                return;
            }
        }
        FAIL() << "no place on the bar for position " << position;
    }
    // Modes whose item shows "Selected".
    std::vector<int> MarkedModes() const {
        std::vector<int> marked;
        // The fifteen mode items are addressed by LedMode values 16 to 30.
        for (uint8_t mode = 16; mode <= 30; ++mode)
            if (panel->ModeItem(mode)->Shown().state == "Selected") marked.push_back(mode);
        return marked;
    }

    std::unique_ptr<QWidget> page;
    TVgaModePanel* panel = nullptr;
    CardSide card;
};

// For each mode: what OnColorEnable and OnLedSelectEnable receive, whether the speed bar shows,
// and its range. Modes without a speed keep the full range of 0 to 255.
TEST_F(VgaModePanelTest, EachModeSetsTheControlsItNeeds) {
    struct Case {
        uint8_t mode;
        bool wheel, bars, leds;
        bool speed;
        int min, max;
    };
    const Case cases[] = {
        {16, false, false, false, false, 0, 255}, {17, true, true, true, false, 0, 255},
        {18, true, true, true, true, 2, 10},      {19, true, true, true, true, 5, 160},
        {20, false, true, true, true, 10, 160},   {21, false, false, false, true, 5, 160},
        {22, true, true, false, false, 0, 255},   {23, false, false, false, true, 1, 6},
        {24, true, true, true, true, 2, 32},      {25, true, true, true, true, 2, 32},
        {26, true, true, true, true, 2, 32},      {27, true, true, true, true, 2, 32},
        {28, true, true, true, true, 2, 32},      {29, true, true, true, true, 2, 32},
        {30, false, false, false, true, 2, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Renew();
        Start(c.mode);
        ASSERT_TRUE(card.colour.has_value());
        EXPECT_EQ(*card.colour, std::make_pair(c.wheel, c.bars));
        EXPECT_EQ(card.ledSelect, c.leds);
        EXPECT_EQ(panel->trackSpeed->isVisibleTo(panel), c.speed);
        EXPECT_EQ(panel->lblSpeed->isVisibleTo(panel), c.speed);
        EXPECT_EQ(panel->trackSpeed->Min(), c.min);
        EXPECT_EQ(panel->trackSpeed->Max(), c.max);
        // A speed is read only for modes that have one.
        EXPECT_EQ(card.speedsRead, c.speed ? std::vector<uint8_t>{c.mode} : std::vector<uint8_t>{});
        // Exactly one item is marked, the card's mode.
        EXPECT_EQ(MarkedModes(), std::vector<int>{c.mode});
        // The picture index is the mode minus 16; for example, mode 19 shows ModeItem/3.
        EXPECT_EQ(CodeOf(panel->ModeItem(c.mode)->Shown()), "ModeItem/" + std::to_string(c.mode - 16) + "/Selected");
        EXPECT_EQ(card.selected, std::vector<uint8_t>{c.mode});
        // Showing what the card has writes no mode.
        Pass(1000);
        EXPECT_TRUE(card.modesWritten.empty());
    }
}

TEST_F(VgaModePanelTest, CardSpeedShowsInvertedAndClampedSpeedIsWrittenBack) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t cardSpeed;
        int position;
        std::vector<std::pair<uint8_t, uint8_t>> written;
    };
    // Worked case: rainbow ranges from 2 to 18, so a card speed of 200 is clamped to 18. Its
    // position is 2 + 18 − 18 = 2, and 18 is written back.
    const Case cases[] = {
        // Position = max + min - speed; a moved thumb sends the speed it stands for.
        {"breathing above its range", 18, 100, 2, {{18, 10}}},
        // The range change already put the thumb at the end the speed lies beyond.
        {"breathing below its range", 18, 0, 10, {}},
        {"strobe where the thumb is", 19, 65, 100, {}},
        {"strobe inside its range", 19, 60, 105, {{19, 60}}},
        {"strobe at its slow end", 19, 5, 160, {{19, 5}}},
        {"wave inside its range", 23, 3, 4, {{23, 3}}},
        {"rainbow above its range", 30, 200, 2, {{30, 18}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        card.speeds[c.mode] = c.cardSpeed;
        // NowMs follows the virtual clock, so the 200 ms that a speed write holds shows up
        // exactly.
        const uint64_t before = platform::NowMs();
        Start(c.mode);
        EXPECT_EQ(panel->trackSpeed->Position(), c.position);
        EXPECT_EQ(card.speedsWritten, c.written);
        // Each speed write holds the UI thread for 200 ms.
        EXPECT_EQ(platform::NowMs() - before, 200u * c.written.size());
        // Shown again unchanged, nothing moves and nothing is written.
        card.speedsWritten.clear();
        // Showing the same mode again must not move the thumb, so no change event fires and no
        // speed is written.
        panel->SetUIProperty(c.mode);
        EXPECT_TRUE(card.speedsWritten.empty());
    }
}

// Strobe ranges from 5 to 160, so speed = 165 − position: 5 gives 160, 160 gives 5, and 100 gives
// 65. Each drag writes once and costs 200 ms.
TEST_F(VgaModePanelTest, UserSpeedIsInvertedAndWrittenAtOnce) {
    card.speeds[19] = 60;
    Start(19);
    card.speedsWritten.clear();
    struct Case {
        int position;
        uint8_t speed;
    };
    for (const Case& c : {Case{5, 160}, Case{160, 5}, Case{100, 65}}) {
        const uint64_t before = platform::NowMs();
        DragSpeedTo(c.position);
        ASSERT_FALSE(card.speedsWritten.empty());
        EXPECT_EQ(card.speedsWritten.back(), std::make_pair(uint8_t{19}, c.speed)) << c.position;
        EXPECT_EQ(platform::NowMs() - before, 200u);
    }
    EXPECT_EQ(card.speedsWritten.size(), 3u);
}

// Clicks at 0 ms and at 100 ms: the write comes 200 ms after the last click. Only the last mode,
// 24, is written, and it is notified once.
TEST_F(VgaModePanelTest, ModeClicksAreBatchedIntoOneWriteAfter200Ms) {
    Start(17);
    ClickMode(18);
    Pass(100);
    ClickMode(19);
    ClickMode(24);
    EXPECT_TRUE(card.modesWritten.empty());
    EXPECT_EQ(MarkedModes(), std::vector<int>{24});
    Pass(99);
    EXPECT_TRUE(card.modesWritten.empty());
    Pass(1);
    EXPECT_EQ(card.modesWritten, std::vector<uint8_t>{24});
    EXPECT_EQ(card.changed, std::vector<uint8_t>{24});
    // The batched write is logged under "VGA ModeChanged".
    EXPECT_NE(testsupport::LogCapture().Text().find("VGA ModeChanged"), std::string::npos);
}

// The clicks before the check are cleared so that only what the repeated click does is left: no
// read, no selection, no write, no log line.
TEST_F(VgaModePanelTest, ClickingTheShownModeDoesNothing) {
    card.speeds[19] = 60;
    Start(19);
    card.speedsRead.clear();
    card.selected.clear();
    testsupport::LogCapture().Clear();
    ClickMode(19);
    Pass(1000);
    EXPECT_TRUE(card.modesWritten.empty());
    EXPECT_TRUE(card.speedsRead.empty());
    EXPECT_TRUE(card.selected.empty());
    EXPECT_EQ(testsupport::LogCapture().Text().find("VGA ModeChanged"), std::string::npos);
}

// Each speedless mode hides the bar, resets the range to 0 to 255 and touches no speed.
// SelectMode(19) restores a speed mode before the next case.
TEST_F(VgaModePanelTest, ModesWithoutSpeedHideTheBarAndReadNone) {
    card.speeds[19] = 60;
    Start(19);
    for (uint8_t mode : {16, 17, 22}) {
        card.speedsRead.clear();
        card.speedsWritten.clear();
        panel->SelectMode(mode);
        EXPECT_FALSE(panel->trackSpeed->isVisibleTo(panel)) << int(mode);
        EXPECT_EQ(panel->trackSpeed->Min(), 0);
        EXPECT_EQ(panel->trackSpeed->Max(), 255);
        EXPECT_TRUE(card.speedsRead.empty()) << int(mode);
        EXPECT_TRUE(card.speedsWritten.empty()) << int(mode);
        panel->SelectMode(19);
    }
}

// The music item, mode 22, lies wholly outside the panel, yet it is marked when the card reports
// music. In that mode the LED choice is turned off and the bar is hidden.
TEST_F(VgaModePanelTest, MusicItemIsOutOfSightAndMarkedOnlyForAMusicCard) {
    Start(22);
    kit::TThemedImage* music = panel->ModeItem(22);
    const QRect inFrame(music->mapTo(panel, QPoint(0, 0)), music->size());
    EXPECT_FALSE(QRect(QPoint(0, 0), panel->size()).intersects(inFrame));
    EXPECT_EQ(CodeOf(music->Shown()), "ModeItem/6/Selected");
    EXPECT_EQ(card.ledSelect, false);
    EXPECT_FALSE(panel->trackSpeed->isVisibleTo(panel));
    // Every other item lies inside the panel.
    for (uint8_t mode = 16; mode <= 30; ++mode) {
        if (mode == 22) continue;
        kit::TThemedImage* item = panel->ModeItem(mode);
        EXPECT_TRUE(QRect(QPoint(0, 0), panel->size()).contains(QRect(item->mapTo(panel, QPoint(0, 0)), item->size())))
            << int(mode);
    }
}

// Breathing ranges from 2 to 10, so card speed 5 puts the thumb at 2 + 10 − 5 = 7. A mode set from
// outside is still written back after 200 ms.
TEST_F(VgaModePanelTest, SelectModeShowsTheModeAndSendsItBack) {
    card.speeds[18] = 5;
    Start(17);
    panel->SelectMode(18);
    EXPECT_EQ(panel->CurrentMode(), 18);
    EXPECT_EQ(MarkedModes(), std::vector<int>{18});
    EXPECT_EQ(panel->trackSpeed->Position(), 7);
    Pass(200);
    EXPECT_EQ(card.modesWritten, std::vector<uint8_t>{18});
    // The same mode again only sets the controls.
    card.selected.clear();
    // Repeating the mode writes nothing further but still notifies OnModeSelected.
    panel->SelectMode(18);
    Pass(200);
    EXPECT_EQ(card.modesWritten, std::vector<uint8_t>{18});
    EXPECT_EQ(card.selected, std::vector<uint8_t>{18});
}

// With every read failing, the panel's mode stays 0, which matches no item, and OnModeSelected
// receives 0.
TEST_F(VgaModePanelTest, UnreadableModeMarksNothingAndIsNeverWritten) {
    // A failed read leaves the mode at 0, outside the list.
    card.failReads = true;
    Start(19);
    EXPECT_EQ(panel->CurrentMode(), 0);
    EXPECT_TRUE(MarkedModes().empty());
    EXPECT_EQ(card.selected, std::vector<uint8_t>{0});
    const int position = panel->trackSpeed->Position();
    // No speed came back, so the bar stays and nothing is written.
    EXPECT_TRUE(card.speedsWritten.empty());
    // A mode outside 16 to 30 leaves the speed thumb where it was and writes nothing.
    panel->SelectMode(200);
    EXPECT_EQ(panel->trackSpeed->Position(), position);
    Pass(1000);
    EXPECT_TRUE(card.modesWritten.empty());
    EXPECT_TRUE(card.speedsWritten.empty());
    // Any item is then a change.
    card.failReads = false;
    // Since 0 matches no item, clicking any item counts as a change and is written.
    ClickMode(16);
    Pass(200);
    EXPECT_EQ(card.modesWritten, std::vector<uint8_t>{16});
}

TEST_F(VgaModePanelTest, FlushSendsAPendingModeAtOnce) {
    Start(17);
    // Flush with nothing pending writes nothing.
    panel->ModeWrite().Flush();
    EXPECT_TRUE(card.modesWritten.empty());
    ClickMode(21);
    // A pending mode goes out at once, and its timer does not write it a second time.
    panel->ModeWrite().Flush();
    EXPECT_EQ(card.modesWritten, std::vector<uint8_t>{21});
    Pass(1000);
    EXPECT_EQ(card.modesWritten, std::vector<uint8_t>{21});
}

// Callbacks are bound but InitModeItems was never called, so a click changes neither the card nor
// CurrentMode.
TEST_F(VgaModePanelTest, ItemsTakeClicksOnlyOnceInitialised) {
    Bind();
    ClickMode(18);
    Pass(1000);
    EXPECT_TRUE(card.modesWritten.empty());
    EXPECT_EQ(panel->CurrentMode(), 0);
}

TEST_F(VgaModePanelTest, BackButtonHidesThePanel) {
    Start(17);
    panel->show();
    // Pressing shows the button's Selected picture; releasing restores Normal and hides the panel.
    QTest::mousePress(panel->imgBackItem, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(CodeOf(panel->imgBackItem->Shown()), "Button/0/Selected");
    QTest::mouseRelease(panel->imgBackItem, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(CodeOf(panel->imgBackItem->Shown()), "Button/0/Normal");
    EXPECT_TRUE(panel->isHidden());
    // The caption passes its clicks to the button under it.
    EXPECT_TRUE(panel->lblBack->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The caption covers the button exactly and lets mouse events through, so a click anywhere on
    // it reaches the button.
    EXPECT_EQ(panel->lblBack->geometry(), panel->imgBackItem->geometry());
}

TEST_F(VgaModePanelTest, BackgroundLinesUpWithThePageBehind) {
    EXPECT_EQ(panel->size(), panel->ParaCtrlPanel->size());
    // The background is offset by the negative of the panel's position (193, 111), so its picture
    // lines up with the page behind.
    EXPECT_EQ(panel->imgBackground->pos(), QPoint(-193, -111));
}

}  // namespace
