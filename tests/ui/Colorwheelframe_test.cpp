/*
 * Checks two generations of colour wheel frame through the shared TColorWheelFrame type. Each
 * kGenerations entry builds its wheel on a fresh page and maps a point of the wheel's picture to
 * the page-background pixel it should show. The first test sends mouse events straight to the
 * picture widget imgColorWheel. It checks that one release ends both the ring and the square drag
 * at once and that buttonless moves change nothing. The slice fixture writes a theme whose
 * background encodes each pixel's own coordinates, so a decoded picture pixel names the background
 * slice the wheel copied.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <functional>
#include <memory>
#include <vector>

#include "Uitest.h"
#include "core/Themeconf.h"
#include "platform/Paths.h"
#include "ui/pages/Colorwheelpanel.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/themeart/Themeart.h"

namespace {

// Both makers move their wheel here, and the slice test passes wheel->pos(), which is this point,
// to sliceSource.
constexpr QPoint kPlace{30, 40};

// Each generation as its pages make it: placed, sized, showing red.
struct Generation {
    const char* name;
    // Must return a wheel already placed, sized and showing red, parented by the page so the
    // page's deletion takes it along.
    std::function<TColorWheelFrame*(QWidget* page)> make;
    // The page-background pixel that a point of the wheel's picture shows.
    std::function<QPoint(QPoint frame, QPoint at)> sliceSource;
};

const Generation kGenerations[] = {
    {"first",
     [](QWidget* page) -> TColorWheelFrame* {
         // Its slice source adds (2,2) and only the frame's x: picture point (5,250) with the
         // frame at (30,40) reads page pixel (37,252).
         auto* wheel = new TColorWheelPanel(page);
         wheel->move(kPlace);
         wheel->ResizeUI();
         wheel->SetColorWheelPanelColor(255, 0, 0, true);
         return wheel;
     },
     [](QPoint frame, QPoint at) { return at + QPoint(2, 2) + QPoint(frame.x(), 0); }},
    {"second",
     [](QWidget* page) -> TColorWheelFrame* {
         // No explicit red is set: the second generation turns red when ResizeUI sizes it, as the
         // other wheel test checks. Its slice source adds the whole frame offset, so (5,250) reads
         // page pixel (35,290).
         auto* wheel = new TColorWheelPanelv2(page);
         wheel->move(kPlace);
         wheel->ResizeUI();
         return wheel;
     },
     [](QPoint frame, QPoint at) { return at + frame; }},
};

class ColorWheelFrameTest : public uitest::UiTest {
protected:
    // The page is dropped before the base teardown, so the wheel it parents is deleted while the
    // base fixture's setup still stands.
    void TearDown() override {
        page.reset();
        UiTest::TearDown();
    }
    // A new page with the generation's wheel on it, shown.
    TColorWheelFrame* WheelOnNewPage(const Generation& generation) {
        // Replacing the page deletes the previous page and its wheel, so a returned pointer is
        // only good until the next call or TearDown.
        page = std::make_unique<QWidget>();
        page->resize(420, 700);
        TColorWheelFrame* wheel = generation.make(page.get());
        page->show();
        return wheel;
    }
    // Left-button events on the wheel, and a move with no button held.
    static void Send(TColorWheelFrame* wheel, QEvent::Type type, QPoint at) {
        // A press holds the left button, a release names it but holds nothing, and a move names
        // and holds nothing, which is the button-up case the tests rely on.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, wheel->imgColorWheel->mapToGlobal(at), button, held, {});
        QApplication::sendEvent(wheel->imgColorWheel, &event);
    }

    std::unique_ptr<QWidget> page;
};

TEST_F(ColorWheelFrameTest, AReleaseEndsTheRingAndTheSquareDragAlike) {
    for (const Generation& generation : kGenerations) {
        TColorWheelFrame* wheel = WheelOnNewPage(generation);
        std::vector<int32_t> changing, changed;
        wheel->OnColorChanging = [&](int32_t c) { changing.push_back(c); };
        wheel->OnColorChanged = [&](int32_t c) { changed.push_back(c); };
        // A second press before the release: on the ring, then in the square.
        Send(wheel, QEvent::MouseButtonPress, {248, 130});
        // (248,130) lies on the ring and (130,130) in the square, so without a release between
        // them both drag flags end up set.
        Send(wheel, QEvent::MouseButtonPress, {130, 130});
        ASSERT_TRUE(wheel->IsRingDrag() && wheel->IsSquareDrag()) << generation.name;
        Send(wheel, QEvent::MouseButtonRelease, {130, 130});
        EXPECT_FALSE(wheel->IsRingDrag()) << generation.name;
        EXPECT_FALSE(wheel->IsSquareDrag()) << generation.name;
        EXPECT_EQ(changed.size(), 1u) << generation.name;
        // With the button up the wheel follows the mouse no more.
        const int32_t held = wheel->Color();
        Send(wheel, QEvent::MouseMove, {80, 180});
        EXPECT_TRUE(changing.empty()) << generation.name;
        EXPECT_EQ(wheel->Color(), held) << generation.name;
    }
}

// A theme whose page background tells each pixel's place and whose wheel
// picture lets it through, so the wheel's picture shows which slice it took.
class ColorWheelSliceTest : public ColorWheelFrameTest {
protected:
    // Red carries x's low byte, green y's low byte, and blue x's high bits in its upper nibble and
    // y's in its lower: (300,260) gives 44, 4, 17. PlaceOf inverts this. The 945x617 background
    // stays within one nibble per axis.
    static QRgb PlaceColour(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x >> 8) << 4 | (y >> 8)); }
    static QPoint PlaceOf(QRgb rgb) {
        return QPoint((qBlue(rgb) >> 4) << 8 | qRed(rgb), (qBlue(rgb) & 0xF) << 8 | qGreen(rgb));
    }

    void SetUp() override {
        ColorWheelFrameTest::SetUp();
        const QString themes = QString::fromStdString(root / "Themes");
        ASSERT_TRUE(themeart::WriteTheme(themes + "/BS", true));
        QFile conf(themes + "/ThemeConf.xml");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Themes Name=\"BS\" />\n");
        conf.close();
        QImage background(945, 617, QImage::Format_ARGB32);
        for (int y = 0; y < background.height(); ++y)
            for (int x = 0; x < background.width(); ++x) background.setPixel(x, y, PlaceColour(x, y));
        ASSERT_TRUE(background.save(themes + "/BS/MainPanel_0_Normal.png", "PNG"));
        QImage clear(260, 260, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        ASSERT_TRUE(clear.save(themes + "/BS/ColorWheel_0_Normal.png", "PNG"));
        // Points the program's location into root, beside the Themes folder just written, before
        // TThemeConf is built and loads it.
        platform::SetModuleFileNameOverride(root / "bin/VantorixRGB");
        theme = std::make_unique<TThemeConf>();
        ASSERT_TRUE(theme->IsLoaded());
        // Frames made after this call take the theme; TearDown clears it before the theme member
        // is destroyed.
        TBasePanel::UseThemeForNewFrames(theme.get());
    }
    void TearDown() override {
        TBasePanel::UseThemeForNewFrames(nullptr);
        ColorWheelFrameTest::TearDown();
    }

    testsupport::TempDir root;
    std::unique_ptr<TThemeConf> theme;
};

TEST_F(ColorWheelSliceTest, EachGenerationShowsItsOwnSliceOfThePageBackground) {
    for (const Generation& generation : kGenerations) {
        TColorWheelFrame* wheel = WheelOnNewPage(generation);
        const QImage shown = wheel->imgColorWheel->Image();
        ASSERT_FALSE(shown.isNull()) << generation.name;
        // Corners clear of the square, the cursors and the swatch.
        for (QPoint at : {QPoint(5, 250), QPoint(100, 240), QPoint(250, 5)}) {
            // Full alpha shows the opaque background came through the transparent wheel art.
            EXPECT_EQ(qAlpha(shown.pixel(at)), 255) << generation.name;
            EXPECT_EQ(PlaceOf(shown.pixel(at)), generation.sliceSource(wheel->pos(), at))
                << generation.name << " at " << at.x() << "," << at.y();
        }
    }
}

}  // namespace
