/*
 * Tests two frames on the UI test fixture: the Kovrastar frame's size and placement before and
 * after ResizeUI, how SetEnabled differs between the frames, and how the RGB bars raise
 * OnColorChanged. RgbBarsTest builds a fresh page and bars for each test, records every raised
 * colour in `raised`, and drives the bars with real mouse events at points found by scanning each
 * bar. Colours are packed as 0xRRGGBB with red in the high byte.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Uitest.h"
#include "core/Config.h"
#include "core/Modelconf.h"
#include "core/Themeconf.h"
#include "ui/pages/Kovrastarpanel.h"
#include "ui/pages/Rgbtrackpanel.h"

namespace {

class FramesTest : public uitest::UiTest {};

TEST_F(FramesTest, KovrastarFrameKeepsItsDesignSizeUntilResized) {
    QWidget page;
    TKovrastarPanel frame(&page);
    // Before ResizeUI the frame holds the TBasePanel design size; ResizeUI returns true, shrinks
    // it to 378x409, and places the background at a negative offset so it reaches past the frame.
    EXPECT_EQ(frame.size(), QSize(TBasePanel::kDesignWidth, TBasePanel::kDesignHeight));
    EXPECT_TRUE(frame.ResizeUI());
    EXPECT_EQ(frame.size(), QSize(378, 409));
    EXPECT_EQ(frame.imgBackgroung->geometry(), QRect(-110, -15, 945, 617));
    EXPECT_TRUE(frame.imgMotherboard->HasPicture());
    // The frame draws from the process's configuration singletons.
    EXPECT_EQ(frame.Theme(), TThemeConf::GetInstance());
    EXPECT_EQ(frame.Model(), TModelConf::GetInstance());
    EXPECT_EQ(frame.Settings(), TConfig::GetInstance());
}

// The Kovrastar frame only records the flag and stays an enabled widget, while the RGB panel also
// turns each of its three bars off and back on.
TEST_F(FramesTest, SetEnabledOnlyRecordsTheFlagUnlessTheFramePassesItOn) {
    QWidget page;
    TKovrastarPanel board(&page);
    board.SetEnabled(false);
    EXPECT_FALSE(board.PanelEnabled());
    EXPECT_TRUE(board.isEnabled()) << "the frame stays a responsive window";

    TRgbTrackPanel bars(&page);
    bars.SetEnabled(false);
    EXPECT_FALSE(bars.PanelEnabled());
    EXPECT_TRUE(bars.isEnabled());
    for (kit::TTrackBar* bar : {bars.trackRed, bars.trackGreen, bars.trackBlue}) EXPECT_FALSE(bar->isEnabled());
    bars.SetEnabled(true);
    for (kit::TTrackBar* bar : {bars.trackRed, bars.trackGreen, bars.trackBlue}) EXPECT_TRUE(bar->isEnabled());
}

// --- the RGB bars -------------------------------------------------------------

class RgbBarsTest : public uitest::UiTest {
protected:
    // `raised` is cleared here because ReleaseRulesByButtonAndChange calls SetUp again for each
    // case; replacing `page` deletes the previous page and, as its Qt child, the previous bars.
    void SetUp() override {
        UiTest::SetUp();
        raised.clear();
        page = std::make_unique<QWidget>();
        bars = new TRgbTrackPanel(page.get());
        bars->ResizeUI();
        bars->OnColorChanged = [this](int colour) { raised.push_back(colour); };
        page->show();
    }
    // The point of a bar nearest to a position (the bars run 0 at the
    // bottom to 255 at the top; 236 pixels of travel skip a few values).
    static QPoint At(kit::TTrackBar* bar, int position) {
        // Scans every row at x = 11 and keeps the row whose position is nearest; the strict
        // comparison keeps the lowest y when several rows tie.
        QPoint best(11, 0);
        for (int y = 0; y < bar->height(); ++y) {
            if (std::abs(bar->PositionAt(11, y) - position) < std::abs(bar->PositionAt(11, best.y()) - position))
                best = QPoint(11, y);
        }
        return best;
    }
    // Moves through the midpoint before the end, so a drag from 80 to 200 passes 140; press and
    // release use the same button.
    void Drag(kit::TTrackBar* bar, int from, int to, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(bar, button, {}, At(bar, from));
        QTest::mouseMove(bar, At(bar, (from + to) / 2));
        QTest::mouseMove(bar, At(bar, to));
        QTest::mouseRelease(bar, button, {}, At(bar, to));
    }

    std::unique_ptr<QWidget> page;
    TRgbTrackPanel* bars = nullptr;
    std::vector<int> raised;
};

TEST_F(RgbBarsTest, DesignPlacesAndSize) {
    EXPECT_EQ(bars->size(), QSize(73, 285));
    EXPECT_EQ(bars->trackRed->geometry(), QRect(5, 12, 22, 261));
    EXPECT_EQ(bars->trackGreen->geometry(), QRect(27, 12, 22, 261));
    EXPECT_EQ(bars->trackBlue->geometry(), QRect(49, 12, 22, 261));
    // The starting colour 128, 150, 80 packs to 0x809650.
    EXPECT_EQ(bars->Color(), 128 << 16 | 150 << 8 | 80);
    EXPECT_FALSE(bars->IsChanged());
}

TEST_F(RgbBarsTest, ADragRaisesOneEventWithTheFinalColourAtTheRelease) {
    QTest::mousePress(bars->trackGreen, Qt::LeftButton, {}, At(bars->trackGreen, 150));
    EXPECT_TRUE(bars->IsDragging());
    QTest::mouseMove(bars->trackGreen, At(bars->trackGreen, 200));
    QTest::mouseMove(bars->trackGreen, At(bars->trackGreen, 10));
    EXPECT_TRUE(raised.empty()) << "nothing while the bar moves";
    QTest::mouseRelease(bars->trackGreen, Qt::LeftButton, {}, At(bars->trackGreen, 10));
    EXPECT_FALSE(bars->IsDragging());
    // Only the release raises, carrying green 10: 0x800A50.
    EXPECT_EQ(raised, (std::vector<int>{128 << 16 | 10 << 8 | 80}));
}

TEST_F(RgbBarsTest, ReleaseRulesByButtonAndChange) {
    struct Case {
        const char* name;
        bool setColourFirst;  // SetRgbPanelColor moved a bar before the click
        Qt::MouseButton button;
        int from, to;
        std::vector<int> expected;
    };
    const int set = 0x102030;
    // The second case shows a click that moves nothing still raising, because the program's
    // SetRgbPanelColor already left the panel changed; a right-button drag raises nothing.
    const Case cases[] = {
        {"click that moves nothing", false, Qt::LeftButton, 80, 80, {}},
        {"click after the program moved a bar", true, Qt::LeftButton, 0x30, 0x30, {set}},
        {"right-button drag", false, Qt::RightButton, 80, 200, {}},
        {"left drag", false, Qt::LeftButton, 80, 81, {128 << 16 | 150 << 8 | 81}},
    };
    for (const Case& c : cases) {
        // Each case runs SetUp again so it starts from new bars and an empty `raised`.
        SetUp();
        if (c.setColourFirst) {
            bars->SetRgbPanelColor(set);
            EXPECT_TRUE(raised.empty()) << c.name;
        }
        Drag(bars->trackBlue, c.from, c.to, c.button);
        EXPECT_EQ(raised, c.expected) << c.name;
        TearDown();
    }
}

TEST_F(RgbBarsTest, RightButtonReleaseLeavesTheDragAsItWas) {
    // Releasing the right button while the left is held keeps the drag; only the left release ends
    // it.
    QTest::mousePress(bars->trackRed, Qt::LeftButton, {}, At(bars->trackRed, 128));
    QTest::mouseRelease(bars->trackRed, Qt::RightButton, {}, At(bars->trackRed, 128));
    EXPECT_TRUE(bars->IsDragging());
    QTest::mouseRelease(bars->trackRed, Qt::LeftButton, {}, At(bars->trackRed, 128));
    EXPECT_FALSE(bars->IsDragging());
}

TEST_F(RgbBarsTest, SettingTheShownColourChangesNothing) {
    // Setting the colour already shown leaves IsChanged false; 0xFF0001 splits into red 255, green
    // 0, blue 1, marks a change, yet raises nothing.
    bars->SetRgbPanelColor(128 << 16 | 150 << 8 | 80);
    EXPECT_FALSE(bars->IsChanged());
    bars->SetRgbPanelColor(0xFF0001);
    EXPECT_TRUE(bars->IsChanged());
    EXPECT_EQ(bars->trackRed->Position(), 255);
    EXPECT_EQ(bars->trackGreen->Position(), 0);
    EXPECT_EQ(bars->trackBlue->Position(), 1);
    EXPECT_EQ(bars->Color(), 0xFF0001);
    EXPECT_TRUE(raised.empty());
}

TEST_F(RgbBarsTest, UnboundEventRaisesNothingAndClearsTheChange) {
    // Without a bound handler the release still clears the change; the position is checked within
    // 1 because the nearest row may not hold exactly 20.
    bars->OnColorChanged.Clear();
    Drag(bars->trackRed, 128, 20);
    EXPECT_FALSE(bars->IsChanged());
    EXPECT_NEAR(bars->trackRed->Position(), 20, 1);
}

}  // namespace
