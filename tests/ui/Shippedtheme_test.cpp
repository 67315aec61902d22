/*
 * Checks the theme the program ships against what its frames ask for, with the fixture pointing
 * the program's own path into the staged root so the theme loads from there and new frames draw
 * from it. It checks that every component, item and state has a picture of the listed size, and
 * that four committed pictures match what the drawing code makes now. It also checks that a coded
 * picture reads back its own name and that unmarked images read as none. Two screenshot tests
 * build the title bar and the colour wheel, check what they show and save a picture of each.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <memory>

#include "Uitest.h"
#include "core/Themeconf.h"
#include "platform/Paths.h"
#include "ui/pages/Colorwheelpanel.h"
#include "ui/pages/Titlepanel.h"
#include "ui/themeart/Themeart.h"

namespace {

// Frames drawn from the theme the program ships (the staged program root).
class ShippedThemeTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The theme's files are found from the program's path, so this must be set before the
        // TThemeConf below is made.
        platform::SetModuleFileNameOverride(std::string(TALV_SHIPPED_ROOT) + "/bin/VantorixRGB");
        theme = std::make_unique<TThemeConf>();
        TBasePanel::UseThemeForNewFrames(theme.get());
    }
    void TearDown() override {
        // Cleared here, before the fixture's `theme` is destroyed, so no frame made later keeps a
        // pointer to a freed theme.
        TBasePanel::UseThemeForNewFrames(nullptr);
        UiTest::TearDown();
    }
    // Writes a picture of the widget for a reviewer, into the build folder.
    static void Screenshot(QWidget* widget, const char* name) {
        QDir().mkpath(TALV_SCREENSHOT_DIR);
        const QString path = QString(TALV_SCREENSHOT_DIR) + "/" + name;
        const QImage shot = widget->grab().toImage();
        // An ASSERT in this void helper returns from the helper only; the calling test still runs
        // on, but is marked failed.
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    }
    std::unique_ptr<TThemeConf> theme;
};

TEST_F(ShippedThemeTest, HasEveryPictureTheFramesAskForAtItsSize) {
    ASSERT_TRUE(theme->IsLoaded());
    for (const themeart::ArtComponent& component : themeart::Components()) {
        for (int item = 0; item < component.items; ++item) {
            for (const char* state : component.states) {
                const TPicture* picture = theme->GetPicture(component.name, item, state);
                ASSERT_NE(picture, nullptr) << component.name << " " << item << " " << state;
                const QSize size = themeart::ItemSize(component, item);
                EXPECT_EQ(picture->Width(), size.width()) << component.name << " " << item << " " << state;
                EXPECT_EQ(picture->Height(), size.height()) << component.name << " " << item << " " << state;
            }
        }
        // One past the last item must have no entry, so the theme holds no item beyond the count
        // the table gives.
        EXPECT_EQ(theme->GetItem(component.name, component.items), nullptr) << component.name;
    }
}

TEST_F(ShippedThemeTest, CommittedPicturesAreTheGeneratorsOwn) {
    // The committed theme is what the drawing code makes today.
    for (const char* name : {"TabButton", "ColorWheel", "SystemButton", "ModeItem"}) {
        for (const themeart::ArtComponent& component : themeart::Components()) {
            if (std::string(component.name) != name) continue;
            const char* state = component.states.front();
            // Both images go to ARGB32 before the compare, so a file saved in another pixel format
            // still matches when the pixels agree.
            const QImage drawn = themeart::DrawShipped(component, 0, state).convertToFormat(QImage::Format_ARGB32);
            const QImage committed =
                QImage(QString(TALV_SHIPPED_THEME) + "/" + QString::fromStdString(themeart::FileName(component, 0, state)))
                    .convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(drawn, committed) << name;
        }
    }
}

TEST_F(ShippedThemeTest, CodedThemeNamesEachPicture) {
    const auto& table = themeart::Components();
    for (size_t n = 0; n < table.size(); ++n) {
        const themeart::ArtComponent& component = table[n];
        const char* state = component.states.back();
        // Each component is coded with its table index and drawn at its last item and last state,
        // the corner least likely to be covered by the other tests.
        const QImage coded = themeart::DrawCoded(static_cast<int>(n), component, component.items - 1, state);
        EXPECT_EQ(uitest::CodeAt(coded, QPoint(coded.width() - 1, coded.height() - 1)),
                  std::string(component.name) + "/" + std::to_string(component.items - 1) + "/" + state);
    }
    // An empty image and a plain red pixel carry no code and must read as an empty string, not as
    // a wrong name.
    EXPECT_EQ(uitest::CodeAt(QImage()), "");
    QImage foreign(1, 1, QImage::Format_ARGB32);
    foreign.fill(qRgb(250, 0, 0));
    EXPECT_EQ(uitest::CodeAt(foreign), "");
}

TEST_F(ShippedThemeTest, ScreenshotOfTheTitleBar) {
    QWidget window;
    TTitlePanel title(&window);
    title.ResizeUI();
    // The Kovrastar tab is disabled and Component selected, so the screenshot shows both a
    // disabled and a selected tab.
    title.SetTabEnabled(false, Kovrastar);
    title.SelectTab(Component);
    window.resize(title.size());
    window.show();
    EXPECT_EQ(title.imgRGBTitle->Shown(), (kit::ShownPicture{"TitleBar", 0, "Normal", true}));
    EXPECT_EQ(title.TabButton(Component)->Shown().state, "Selected");
    Screenshot(&window, "titlebar.png");
}

TEST_F(ShippedThemeTest, ScreenshotOfTheColourWheel) {
    QWidget page;
    TColorWheelPanel wheel(&page);
    wheel.ResizeUI();
    wheel.SetColorWheelPanelColor(0x30, 0x90, 0xE0, true);
    page.resize(wheel.size());
    page.show();
    EXPECT_TRUE(wheel.imgColorWheel->HasPicture());
    // The ring lies where the wheel's hit test looks for it.
    const QImage shown = wheel.imgColorWheel->Image();
    // The point 115 pixels right of (130, 130), that is (245, 130), must be nearly opaque in the
    // drawn picture and also pass the panel's own ring test.
    EXPECT_GT(qAlpha(shown.pixel(130 + 115, 130)), 200);
    EXPECT_TRUE(TColorWheelPanel::IsOnRing(130 + 115, 130));
    Screenshot(&page, "colorwheel.png");
}

}  // namespace
