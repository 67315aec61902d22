/*
 * Checks that a tray icon hands its hint and menu to the tray host, relays double clicks and item
 * picks through its two callbacks, leaves the tray when hidden or destroyed, and stays hidden
 * where the host reports no tray. The fixture installs a recording host before each test and
 * removes it afterwards. Both callbacks push into one `events` vector, so a single comparison
 * checks the kind and the order of everything the user did.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Uitest.h"
#include "ui/kit/Trayicon.h"

namespace {

class TrayIconTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The recorder becomes the host for every TTrayIcon, including the extra icon made inside
        // GoneIconLeavesTheTray.
        kit::SetTrayHost(&host);
        // The second argument is the item's tag; Activate(tag) picks the item with that tag, and
        // the separator's tag 1 is refused.
        icon.AddItem("Open", 0);
        icon.AddSeparator(1);
        icon.AddItem("Exit", 2);
        icon.SetHint("TalvikRGBLed");
        icon.OnDblClick = [this] { events.push_back(kit::kTrayDoubleClick); };
        icon.OnItemClick = [this](int tag) { events.push_back(tag); };
    }
    void TearDown() override {
        // The icon is hidden while the recorder is still the host, because the host is cleared
        // next and the `icon` member outlives TearDown.
        icon.SetVisible(false);
        kit::SetTrayHost(nullptr);
        UiTest::TearDown();
    }
    kit::TTrayHostRecorder host;
    std::vector<int> events;
    kit::TTrayIcon icon;
};

TEST_F(TrayIconTest, ShownIconCarriesHintAndMenuAndReportsTheUser) {
    ASSERT_TRUE(icon.SetVisible(true));
    EXPECT_TRUE(icon.Visible());
    ASSERT_TRUE(host.Shown());
    EXPECT_EQ(host.Hint(), "TalvikRGBLed");
    ASSERT_EQ(host.Menu().size(), 3u);
    EXPECT_TRUE(host.Menu()[1].separator);

    EXPECT_TRUE(host.Activate(kit::kTrayDoubleClick));
    EXPECT_TRUE(host.Activate(2));
    EXPECT_TRUE(host.Activate(0));
    // The separator and unknown tags are not items one can pick.
    EXPECT_FALSE(host.Activate(1));
    EXPECT_FALSE(host.Activate(7));
    EXPECT_EQ(events, (std::vector<int>{kit::kTrayDoubleClick, 2, 0}));
}

TEST_F(TrayIconTest, HiddenIconTakesNoClicks) {
    ASSERT_TRUE(icon.SetVisible(true));
    ASSERT_TRUE(icon.SetVisible(false));
    EXPECT_FALSE(host.Shown());
    EXPECT_FALSE(host.Activate(kit::kTrayDoubleClick));
    EXPECT_TRUE(events.empty());
}

TEST_F(TrayIconTest, HandlerMayHideTheIconItWasCalledFrom) {
    // The handler hides its own icon during Activate; Activate must still return true and leave
    // the host showing nothing.
    icon.OnDblClick = [this] { icon.SetVisible(false); };
    ASSERT_TRUE(icon.SetVisible(true));
    EXPECT_TRUE(host.Activate(kit::kTrayDoubleClick));
    EXPECT_FALSE(host.Shown());
    EXPECT_FALSE(icon.Visible());
}

TEST_F(TrayIconTest, DesktopWithoutTrayKeepsTheIconHidden) {
    host.SetAvailable(false);
    EXPECT_FALSE(icon.SetVisible(true));
    EXPECT_FALSE(icon.Visible());
    EXPECT_FALSE(host.Shown());
}

TEST_F(TrayIconTest, CaptionChangeReachesTheNextShow) {
    icon.SetCaption(0, "Open VantorixSYNC");
    // Tag 1 is the separator, so this caption is ignored and its menu entry keeps an empty
    // caption.
    icon.SetCaption(1, "not a caption of a separator");
    ASSERT_TRUE(icon.SetVisible(true));
    EXPECT_EQ(host.Menu()[0].caption, "Open VantorixSYNC");
    EXPECT_EQ(host.Menu()[1].caption, "");
}

TEST_F(TrayIconTest, GoneIconLeavesTheTray) {
    {
        kit::TTrayIcon other;
        ASSERT_TRUE(other.SetVisible(true));
        EXPECT_TRUE(host.Shown());
    }
    // Leaving the scope destroys a shown icon, and the destructor withdraws it from the host.
    EXPECT_FALSE(host.Shown());
}

// The offscreen desktop of the tests has no tray: the Qt host says so and the
// icon stays hidden instead of vanishing into nowhere.
TEST(TrayIconQt, OffscreenDesktopHasNoTray) {
    uitest::App();
    kit::TQtTrayHost qt;
    EXPECT_FALSE(qt.Available());
    kit::TTrayIcon icon;
    EXPECT_FALSE(icon.SetVisible(true));
    EXPECT_FALSE(icon.Visible());
}

}  // namespace
