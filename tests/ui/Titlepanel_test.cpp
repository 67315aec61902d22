/*
 * Drives the title panel through real mouse events and checks which pictures it shows, where its
 * tabs sit and which callbacks and window requests follow. The fixture builds a bare parent window
 * holding the panel, sizes the window to the panel and wires the tab, minimise and close callbacks
 * into the clicks and system vectors; Build can be called again to start over. TitleThemeTest
 * writes a private theme into a temporary folder, points new frames at it and rebuilds, so the tab
 * items can differ from the coded theme.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

#include "Uitest.h"
#include "core/Themeconf.h"
#include "platform/Paths.h"
#include "ui/kit/Windowops.h"
#include "ui/pages/Titlepanel.h"

namespace fs = std::filesystem;

namespace {

using uitest::CodeAt;
using uitest::CodeOf;

class TitlePanelTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        kit::SetWindowOps(&ops);
        Build();
    }
    void TearDown() override {
        // The panel goes before its parent window: Qt deletes a widget's children with it, so
        // destroying the window first would leave title owning an already deleted panel.
        title.reset();
        window.reset();
        // Undoes the theme TitleThemeTest installs, so later fixtures build with the default.
        TBasePanel::UseThemeForNewFrames(nullptr);
        kit::SetWindowOps(nullptr);
        UiTest::TearDown();
    }
    void Build() {
        // Dropping the old panel first matters because assigning the new window destroys the old
        // one together with any child still on it.
        title.reset();
        window = std::make_unique<QWidget>();
        title = std::make_unique<TTitlePanel>(window.get());
        title->move(0, 0);
        title->ResizeUI();
        // ResizeUI sets the panel's size, so the window can only be sized after it.
        window->resize(title->size());
        title->OnTabClick = [this](int tab) { clicks.push_back(tab); };
        title->OnMinimizeClick = [this](kit::TThemedImage* sender) { system.push_back(sender->Tag()); };
        // Close tags are shifted by 10 so one vector tells the two buttons apart: the close button
        // with tag 1 records 11.
        title->OnCloseClick = [this](kit::TThemedImage* sender) { system.push_back(10 + sender->Tag()); };
        window->show();
    }
    // Collects every tab's x, hidden ones included, indexed by tab number.
    std::vector<int> Lefts() const {
        std::vector<int> lefts;
        for (int i = 0; i < kPageTabCount; ++i) lefts.push_back(title->TabButton(i)->x());
        return lefts;
    }
    std::string TabState(int tab) const { return title->TabButton(tab)->Shown().state; }
    // A mouse move over the widget, no button held.
    static void Hover(QWidget* widget, QPoint at) {
        // Sends the move straight to the widget, handled before returning; the global position is
        // derived from the local one.
        QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(widget, &event);
    }
    void Click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(widget, button, {}, QPoint(3, 3));
    }

    kit::TWindowOpsRecorder ops;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<TTitlePanel> title;
    std::vector<int> clicks;
    std::vector<int> system;
};

TEST_F(TitlePanelTest, ResizeShowsTheDesignPicturesAndPlaces) {
    EXPECT_EQ(title->size(), QSize(950, 85));
    EXPECT_EQ(CodeOf(title->imgRGBTitle->Shown()), "TitleBar/0/Normal");
    EXPECT_EQ(CodeOf(title->imgTalvikLogo->Shown()), "TitleLogo/0/Normal");
    EXPECT_EQ(CodeAt(title->imgRGBTitle->Image()), "TitleBar/0/Normal");
    EXPECT_EQ(CodeOf(title->TabButton(0)->Shown()), "TabButton/0/Selected");
    for (int tab = 1; tab < kPageTabCount; ++tab)
        EXPECT_EQ(CodeOf(title->TabButton(tab)->Shown()), "TabButton/" + std::to_string(tab) + "/Normal");
    EXPECT_EQ(CodeOf(title->SysButton(0)->Shown()), "SystemButton/0/Normal");
    EXPECT_EQ(CodeOf(title->SysButton(1)->Shown()), "SystemButton/1/Normal");
    // Neighbouring tabs sit 122 apart from 9 up to 741; the last left, 791, lies 10 past the right
    // edge of the 40-wide sync tab.
    EXPECT_EQ(Lefts(), (std::vector<int>{9, 131, 253, 375, 497, 619, 741, 791}));
    EXPECT_EQ(title->TabButton(Sync)->geometry(), QRect(741, 3, 40, 51));
    EXPECT_EQ(title->TabButton(Setting)->geometry(), QRect(791, 17, 27, 27));
    EXPECT_EQ(title->SelectedTab(), 0);
}

TEST_F(TitlePanelTest, BoardModelChoosesBackgroundAndLogo) {
    struct Case {
        const char* model;
        int bar, logo;
    };
    // Matching is exact and case-sensitive: a lower-case name or a trailing space falls back to
    // item 0 for both bar and logo, as an empty model does.
    const Case cases[] = {{"", 0, 0},
                          {"TZ170 Lumen", 0, 0},
                          {"TZ270 Lumen", 1, 0},
                          {"TZ170 Lumen Pro", 1, 0},
                          {"TX470 Lumen", 1, 0},
                          {"Kovrastar Desktop", 2, 1},
                          {"TZ170 Kovrastar", 2, 1},
                          {"tz270 lumen", 0, 0},
                          {"TZ270 Lumen ", 0, 0}};
    for (const Case& c : cases) {
        const TTitlePanel::TitleItems items = TTitlePanel::ChooseTitleItems(c.model);
        EXPECT_EQ(items.bar, c.bar) << c.model;
        EXPECT_EQ(items.logo, c.logo) << c.model;
    }
}

TEST_F(TitlePanelTest, HiddenTabsCloseUpOnTheDesignPlaces) {
    struct Case {
        std::vector<int> hide;  // in rising order
        std::vector<int> lefts;
    };
    // Visible tabs before the last take the design places in order, so each hidden tab pulls the
    // later ones left by 122; for {1, 2}, tabs 3 to 6 land on 131, 253, 375, 497. The settings tab
    // keeps 791 throughout, and hiding tab 6 moves nothing.
    const Case cases[] = {
        {{1, 2}, {9, 131, 253, 131, 253, 375, 497, 791}},
        {{0}, {9, 9, 131, 253, 375, 497, 619, 791}},
        {{5}, {9, 131, 253, 375, 497, 619, 619, 791}},
        {{2, 3, 5}, {9, 131, 253, 375, 253, 619, 375, 791}},
        {{6}, {9, 131, 253, 375, 497, 619, 741, 791}},
    };
    for (const Case& c : cases) {
        // Each case starts from a freshly built panel so earlier hides do not add up.
        Build();
        for (int tab : c.hide) title->HideTab(tab);
        const std::vector<int> lefts = Lefts();
        for (int tab = 0; tab < kPageTabCount; ++tab) {
            const bool hidden = std::find(c.hide.begin(), c.hide.end(), tab) != c.hide.end();
            EXPECT_EQ(title->TabButton(tab)->isVisible(), !hidden) << "tab " << tab;
            if (!hidden) {
                // Only visible tabs' lefts are compared.
                EXPECT_EQ(lefts[static_cast<size_t>(tab)], c.lefts[static_cast<size_t>(tab)]) << "tab " << tab;
            }
        }
    }
}

TEST_F(TitlePanelTest, ChromaTabVisibilityLeavesAGap) {
    // Unlike HideTab, switching the chroma tab off keeps every other tab on its design place.
    title->SetChromaTabVisible(false);
    EXPECT_FALSE(title->TabButton(Chroma)->isVisible());
    EXPECT_EQ(Lefts(), (std::vector<int>{9, 131, 253, 375, 497, 619, 741, 791}));
    title->SetChromaTabVisible(true);
    EXPECT_TRUE(title->TabButton(Chroma)->isVisible());
}

TEST_F(TitlePanelTest, ClicksSelectTabsAndRaiseTheirEvent) {
    Click(title->TabButton(Component));
    // Clicking the already selected tab raises its event again.
    Click(title->TabButton(Component));  // the selected tab again
    Click(title->TabButton(Setting));
    EXPECT_EQ(clicks, (std::vector<int>{Component, Component, Setting}));
    EXPECT_EQ(title->SelectedTab(), Setting);
    for (int tab = 0; tab < kPageTabCount; ++tab) {
        EXPECT_EQ(TabState(tab), tab == Setting ? "Selected" : "Normal") << tab;
        // The image each tab holds must match the picture it reports, so a selection change
        // redraws every tab.
        EXPECT_EQ(CodeAt(title->TabButton(tab)->Image()), CodeOf(title->TabButton(tab)->Shown())) << tab;
    }
    // A right click raises no tab event.
    Click(title->TabButton(VgaCard), Qt::RightButton);
    EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(TitlePanelTest, DisabledTabsIgnoreClicksButNotSelectTab) {
    title->SetTabEnabled(false, UsbHeader);
    // A disabled tab shows its Unsupport picture.
    EXPECT_EQ(TabState(UsbHeader), "Unsupport");
    Click(title->TabButton(UsbHeader));
    EXPECT_TRUE(clicks.empty());
    Click(title->TabButton(Onboard));
    EXPECT_EQ(TabState(UsbHeader), "Unsupport") << "stays unsupported when others are clicked";
    // SelectTab from code selects a disabled tab and raises its event, though a click on it does
    // not.
    title->SelectTab(UsbHeader);
    EXPECT_EQ(clicks, (std::vector<int>{Onboard, UsbHeader}));
    EXPECT_EQ(TabState(UsbHeader), "Selected");
    // Enabled again, the selected tab still shows as selected.
    title->SetTabEnabled(true, UsbHeader);
    EXPECT_EQ(TabState(UsbHeader), "Selected");
    Click(title->TabButton(UsbHeader));
    EXPECT_EQ(clicks.back(), UsbHeader);
}

TEST_F(TitlePanelTest, SystemButtonsRaiseTheirEventsAndShowHoverAndPress) {
    kit::TThemedImage* minimise = title->SysButton(0);
    kit::TThemedImage* close = title->SysButton(1);
    // Joins both buttons' states, minimise first.
    auto states = [&] { return minimise->Shown().state + "," + close->Shown().state; };
    Hover(close, QPoint(4, 4));
    EXPECT_EQ(states(), "Normal,Hot");
    QTest::mousePress(minimise, Qt::LeftButton, {}, QPoint(4, 4));
    // Pressing minimise shows it Selected and takes close from Hot back to Normal.
    EXPECT_EQ(states(), "Selected,Normal");
    QTest::mouseRelease(minimise, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(states(), "Normal,Normal");
    Click(close);
    EXPECT_EQ(system, (std::vector<int>{0, 11}));
    // Both "Normal" again only when the mouse reaches the background.
    Hover(minimise, QPoint(4, 4));
    EXPECT_EQ(states(), "Hot,Normal");
    // Moving over the tab strip past the last tab, or over the logo, leaves the hover picture in
    // place; only the bar background clears it.
    Hover(title->TTabButtonPanel, QPoint(840, 5));
    Hover(title->imgTalvikLogo, QPoint(5, 5));
    EXPECT_EQ(states(), "Hot,Normal");
    Hover(title->imgRGBTitle, QPoint(400, 10));
    EXPECT_EQ(states(), "Normal,Normal");
}

TEST_F(TitlePanelTest, LeftPressOnTheBackgroundMovesTheWindow) {
    // Only the left button starts a move: the right press makes no request.
    QTest::mousePress(title->imgRGBTitle, Qt::RightButton, {}, QPoint(400, 10));
    EXPECT_TRUE(ops.Requests().empty());
    QTest::mousePress(title->imgRGBTitle, Qt::LeftButton, {}, QPoint(400, 10));
    QTest::mousePress(title->imgTalvikLogo, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mousePress(title->TTabButtonPanel, Qt::LeftButton, {}, QPoint(850, 5));
    const auto requests = ops.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.op, "StartMove");
        // Moves are asked for the parent window holding the panel, not for the panel itself.
        EXPECT_EQ(r.window, window.get());
    }
}

// A theme of its own: the coded pictures with the tabs' items changed.
class TitleThemeTest : public TitlePanelTest {
protected:
    void UseTabItems(const std::string& tabItems) {
        // Pictures are copied from the coded theme under the test root; only its XML is rewritten.
        const std::string coded = std::string(TALV_UI_TEST_ROOT) + "/Themes/BS";
        fs::create_directories(root / "Themes/BS");
        fs::create_directories(root / "bin");
        for (const auto& entry : fs::directory_iterator(coded))
            if (entry.path().extension() == ".png") fs::copy(entry.path(), root / "Themes/BS" / entry.path().filename());
        std::ifstream in(coded + "/Theme.xml");
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The lazy [^]*? takes any character, newlines included, up to the first closing tag, so
        // only the TabButton component is replaced.
        xml = std::regex_replace(xml, std::regex("<Component Name=\"TabButton\">[^]*?</Component>"), tabItems);
        // Both theme file names get the same text.
        for (const char* file : {"Theme.xml", "Theme_v1.xml"}) ASSERT_TRUE(testsupport::WriteFile(root / "Themes/BS/" + file, xml));
        ASSERT_TRUE(testsupport::WriteFile(root / "Themes/ThemeConf.xml", "<Themes Name=\"BS\" />"));
        // Places the program under root/bin, beside the Themes folder written above.
        platform::SetModuleFileNameOverride(root / "bin/VantorixRGB");
        theme = std::make_unique<TThemeConf>();
        TBasePanel::UseThemeForNewFrames(theme.get());
        // The theme only applies to frames made after UseThemeForNewFrames, hence the rebuild.
        Build();
    }
    testsupport::TempDir root;
    std::unique_ptr<TThemeConf> theme;
};

TEST_F(TitleThemeTest, LockedTabKeepsItsPictureAndItsClickRaisesNothing) {
    std::string items = "<Component Name=\"TabButton\">";
    for (int i = 0; i < kPageTabCount; ++i) {
        items += "<Item Normal=\"TabButton_" + std::to_string(i) + "_Normal.png\" Selected=\"TabButton_" +
                 std::to_string(i) + "_Selected.png\" Unsupport=\"TabButton_" + std::to_string(i) + "_Unsupport.png\"" +
                 (i == Kovrastar ? " Lock=\"1\"" : "") + " />";
    }
    UseTabItems(items + "</Component>");
    Click(title->TabButton(Kovrastar));
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(TabState(Onboard), "Normal") << "the other tabs are redrawn";
    EXPECT_EQ(TabState(Kovrastar), "Normal");
    // Unlike a disabled tab, a locked one is neither selected nor reported by SelectTab.
    title->SelectTab(Kovrastar);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(TabState(Kovrastar), "Normal");
    Click(title->TabButton(Chroma));
    EXPECT_EQ(clicks, (std::vector<int>{Chroma}));
    EXPECT_EQ(TabState(Kovrastar), "Normal");
}

TEST_F(TitleThemeTest, MissingTabItemsAreDefaultsNotACrash) {
    // Only the first two tabs have items.
    UseTabItems(
        "<Component Name=\"TabButton\"><Item Normal=\"TabButton_0_Normal.png\" Selected=\"TabButton_0_Selected.png\" />"
        "<Item Normal=\"TabButton_1_Normal.png\" Selected=\"TabButton_1_Selected.png\" /></Component>");
    // Setting has no item of its own, so its picture is reported as not found.
    EXPECT_FALSE(title->TabButton(Setting)->Shown().found);
    Click(title->TabButton(Setting));
    title->SelectTab(Sync);
    title->SetTabEnabled(false, Chroma);
    title->HideTab(Component);
    // Clicks and SelectTab still reach the callback for tabs without items, while disabling and
    // hiding raise nothing.
    EXPECT_EQ(clicks, (std::vector<int>{Setting, Sync}));
    EXPECT_EQ(title->SelectedTab(), Sync);
    EXPECT_EQ(CodeOf(title->TabButton(VgaCard)->Shown()), "TabButton/1/Normal");
}

}  // namespace
