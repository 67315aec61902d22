/*
 * Exercises TColorWheelPanelv2 and its RGB and brightness bars on a page built the way the
 * embedding pages build it. The fixture places the wheel at kPlace on a 420x700 page and sizes it.
 * It records every OnColorChanging and OnColorChanged value and shows the page. Helpers drive the
 * picture widget imgColorWheel and the track bars with QTest or hand-built mouse events. The tests
 * cover layout, ring and square hit tests, hue and point conversions, and programmatic colour
 * setting. They also cover drags that report while moving and again on release, bar interplay,
 * disabling, and themes lacking the frame's art. Colours are compared as Bytes so failures print
 * as r,g,b.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "Uitest.h"
#include "core/Themeconf.h"
#include "platform/Paths.h"
#include "ui/pages/Colorconv.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Gdihelper.h"

namespace {

using uitest::CodeAt;

struct Bytes {
    int r, g, b;
    bool operator==(const Bytes&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Bytes& b) { return out << b.r << "," << b.g << "," << b.b; }

// HslToRgb fills the buffer blue, green, red, so the bytes are read back in reverse; hue is in
// degrees and saturation and lightness run 0 to 1.
Bytes FromHsl(double h, double s, double l) {
    uint8_t out[3];
    HslToRgb(h, s, l, out);
    return {out[2], out[1], out[0]};
}
// Splits a 0xRRGGBB value: 0x3F7FBF gives 63,127,191; Rgb packs it back.
Bytes Of(int32_t rgb) { return {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF}; }
int32_t Rgb(Bytes b) { return b.r << 16 | b.g << 8 | b.b; }

// A page as the embedding pages make it: the wheel at its placeholder's place.
class ColorWheelv2Test : public uitest::UiTest {
protected:
    static constexpr QPoint kPlace{30, 40};
    static constexpr QSize kPage{420, 700};

    // The wheel is moved before ResizeUI because its size is derived from the page and its own
    // place; the callbacks push into the fixture's vectors, which SetUp never clears.
    void SetUp() override {
        UiTest::SetUp();
        page = std::make_unique<QWidget>();
        page->resize(kPage);
        wheel = new TColorWheelPanelv2(page.get());
        wheel->move(kPlace);
        wheel->ResizeUI();
        wheel->OnColorChanging = [this](int32_t c) { changing.push_back(c); };
        wheel->OnColorChanged = [this](int32_t c) { changed.push_back(c); };
        page->show();
    }
    QWidget* Surface() const { return wheel->imgColorWheel; }
    // Coordinates for all these helpers are in the picture widget's space, whose origin is the
    // wheel's own.
    void Press(QPoint at, Qt::MouseButton button = Qt::LeftButton) { QTest::mousePress(Surface(), button, {}, at); }
    void Move(QPoint at) {
        // A move with the button held, as during a drag.
        QMouseEvent event(QEvent::MouseMove, at, Surface()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(Surface(), &event);
    }
    void Release(QPoint at, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseRelease(Surface(), button, {}, at); }
    TRgbTrackPanelv2* Bars() const { return wheel->RgbTrackPanel(); }
    // A user's drag of a bar to the place x along it, released there.
    static void DragBar(kit::TTrackBar* bar, int fromX, int toX) {
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(fromX, 12));
        QTest::mouseMove(bar, QPoint(toX, 12));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(toX, 12));
    }
    // Press and release at one x with no move between, so any report comes from the release alone.
    static void ClickBar(kit::TTrackBar* bar, int x) {
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x, 12));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x, 12));
    }

    std::unique_ptr<QWidget> page;
    TColorWheelPanelv2* wheel = nullptr;
    std::vector<int32_t> changing, changed;
};

TEST_F(ColorWheelv2Test, SizesItselfFromThePageAndPutsTheBarsBelow) {
    // Page minus place, less 1 across and 90 down: 420-30-1 = 389 by 700-40-90 = 570.
    EXPECT_EQ(wheel->size(), QSize(kPage.width() - kPlace.x() - 1, kPage.height() - kPlace.y() - 90));
    // The background sits at minus the wheel's place so its pixels line up with the page's origin.
    EXPECT_EQ(wheel->imgBackground->geometry(), QRect(-kPlace.x(), -kPlace.y(), 950, 535));
    EXPECT_EQ(wheel->imgColorWheel->geometry(), QRect(0, 0, 260, 260));
    EXPECT_FALSE(wheel->imgRgbTrackPanel->isVisible());
    EXPECT_EQ(wheel->imgRgbTrackPanel->pos(), QPoint(0, 290)) << "30 under the wheel";
    EXPECT_EQ(Bars()->pos(), QPoint(0, 290));
    EXPECT_EQ(Bars()->size(), QSize(wheel->width(), wheel->height() - 290));
    // The bars' background lines up with the page two levels up.
    EXPECT_EQ(Bars()->imgBackground->pos(), QPoint(-kPlace.x(), -kPlace.y() - 290));

    struct BarCase {
        kit::TTrackBar* bar;
        QRect place;
        int max;
    };
    // Rows are 31 apart with blue on top; the three colour bars run to 255 and brightness to 100.
    const BarCase bars[] = {{Bars()->trackBlue, {0, 3, 257, 25}, 255},
                            {Bars()->trackGreen, {0, 34, 257, 25}, 255},
                            {Bars()->trackRed, {0, 65, 257, 25}, 255},
                            {Bars()->trackBrightness, {0, 96, 257, 25}, 100}};
    for (const BarCase& c : bars) {
        EXPECT_EQ(c.bar->geometry(), c.place) << c.max;
        EXPECT_EQ(c.bar->Min(), 0);
        EXPECT_EQ(c.bar->Max(), c.max);
    }
}

TEST_F(ColorWheelv2Test, TheColourBecomesRedOnlyWhenSized) {
    QWidget other;
    other.resize(kPage);
    TColorWheelPanelv2 fresh(&other);
    // Before sizing nothing is drawn and the colour is zero; a blue set now is replaced by red
    // once ResizeUI runs, placing the ring point at hue 0 right of the centre (130,130).
    EXPECT_EQ(fresh.Color(), 0) << "the constructor sets no colour";
    EXPECT_EQ(fresh.PictureDraws(), 0);
    fresh.SetColorWheelPanelColor(0, 0, 255, true);
    fresh.ResizeUI();
    EXPECT_EQ(Of(fresh.Color()), (Bytes{255, 0, 0}));
    EXPECT_EQ(fresh.RingPoint(), QPoint(247, 130));
    EXPECT_EQ(fresh.SquarePoint(), QPoint(187, 130));
}

TEST_F(ColorWheelv2Test, RingAndSquareHitTests) {
    struct Case {
        int x, y;
        bool ring, square;
    };
    // Along y=130 the ring covers x 233 to 268, distances 103 to 138 from the centre, and
    // (205,205) at about 106 is inside it. The square covers 74 to 186 on both axes.
    const Case cases[] = {
        {130, 130, false, true}, {232, 130, false, false}, {233, 130, true, false}, {268, 130, true, false},
        {269, 130, false, false}, {130, 27, true, false},  {130, 28, false, false}, {73, 100, false, false},
        {74, 74, false, true},   {186, 186, false, true},  {187, 100, false, false}, {205, 205, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TColorWheelPanelv2::IsOnRing(c.x, c.y), c.ring) << c.x << "," << c.y;
        EXPECT_EQ(wheel->IsInSquare(c.x, c.y), c.square) << c.x << "," << c.y;
    }
    // Clamping uses 73 and 187, one pixel beyond the pressable square on each side.
    EXPECT_EQ(wheel->ClampToSquare(QPoint(-5, 300)), QPoint(73, 187));
    EXPECT_EQ(wheel->ClampToSquare(QPoint(500, 10)), QPoint(187, 73));
}

TEST_F(ColorWheelv2Test, RingPointToHueAndBack) {
    struct Case {
        QPoint point;
        float hue;
        QPoint corner;
    };
    // Hue grows counter-clockwise from the right with y pointing down. The returned corner lies 20
    // up and left of a ring point about 118 out: hue 90 gives (130,12) and so (110,-8).
    const Case cases[] = {
        {{200, 130}, 0, {227, 110}},   {{130, 20}, 90, {110, -8}},  {{10, 130}, 180, {-8, 110}},
        {{130, 250}, 270, {110, 228}}, {{230, 30}, 45, {193, 26}},  {{30, 230}, 225, {26, 193}},
    };
    for (const Case& c : cases) {
        const QPoint corner = wheel->RingPointToHue(c.point);
        EXPECT_NEAR(wheel->Hue(), c.hue, 1e-3) << c.point.x() << "," << c.point.y();
        EXPECT_NEAR(corner.x(), c.corner.x(), 1) << c.point.x() << "," << c.point.y();
        EXPECT_NEAR(corner.y(), c.corner.y(), 1) << c.point.x() << "," << c.point.y();
    }
    const QPoint before = wheel->RingPointToHue(QPoint(230, 30));
    EXPECT_EQ(wheel->RingPointToHue(QPoint(130, 130)), before) << "the centre keeps the hue";
    EXPECT_NEAR(wheel->Hue(), 45, 1e-3);
    for (int32_t rgb : {0x00FF00, 0x0000FF, 0xFFFF00, 0x3F7FBF}) {
        // HueToRingPoint takes bytes in blue, green, red order.
        const uint8_t bgr[3] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
        const QPoint centre = wheel->HueToRingPoint(bgr);
        const float hue = wheel->Hue();
        EXPECT_NEAR(std::hypot(centre.x() - 130, centre.y() - 130), 118, 1.5) << std::hex << rgb;
        wheel->RingPointToHue(centre);
        // Wraps the difference into -180..180 so 359 against 1 counts as 2: (-358+540) mod 360 -
        // 180 = 2.
        EXPECT_NEAR(std::fmod(wheel->Hue() - hue + 360 + 180, 360) - 180, 0, 1.0) << std::hex << rgb;
    }
}

TEST_F(ColorWheelv2Test, SetColourPlacesBothPointsMovesNoBarAndRaisesNothing) {
    const int32_t barsBefore = Bars()->BarsColor();
    struct Case {
        Bytes requested;
        QPoint ring, square;
        Bytes held;
    };
    // The held colour can differ by one from the request: grey 128 reads 129 with the square point
    // on its left edge (saturation 0), and pure blue reads 0,1,255.
    const Case cases[] = {
        {{255, 0, 0}, {247, 130}, {187, 130}, {255, 0, 0}},
        {{128, 128, 128}, {247, 130}, {73, 129}, {129, 129, 129}},
        {{0, 0, 255}, {70, 232}, {187, 130}, {0, 1, 255}},
    };
    for (const Case& c : cases) {
        // Cleared per case so each check sees only this call's log lines.
        testsupport::LogCapture().Clear();
        wheel->SetColorWheelPanelColor(uint8_t(c.requested.r), uint8_t(c.requested.g), uint8_t(c.requested.b), true);
        EXPECT_EQ(wheel->RingPoint(), c.ring) << c.requested;
        EXPECT_EQ(wheel->SquarePoint(), c.square) << c.requested;
        EXPECT_EQ(Of(wheel->Color()), c.held) << c.requested;
        EXPECT_NE(testsupport::LogCapture().Text().find("SetColorWheelPanelColor"), std::string::npos);
        EXPECT_EQ(testsupport::LogCapture().Text().find("SetRgbPanelColor"), std::string::npos);
    }
    EXPECT_TRUE(changing.empty());
    EXPECT_TRUE(changed.empty());
    // The bars show the colour shown, a colour the program set too.
    EXPECT_NE(Bars()->BarsColor(), barsBefore);
    EXPECT_EQ(Bars()->BarsColor(), wheel->Color());
}

// Checks the layers from back to front. The theme art shows at a corner, and the square starts at
// x 72 and rises from y 186, so (172,73) is saturation 100/114 and lightness 113/114. The swatch
// shows the colour at (16,16), and the cursor images sit 11 up and left of each point.
TEST_F(ColorWheelv2Test, DrawnPictureShowsTheLayersAndTheSwatchColour) {
    const QImage shown = wheel->imgColorWheel->Image();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(260, 260));
    EXPECT_EQ(CodeAt(shown, {5, 250}), "ColorWheel/0/Normal");
    const Bytes top = FromHsl(0, 100 / 114.0, 113 / 114.0);
    EXPECT_EQ(Of(shown.pixel(72 + 100, 186 - 113) & 0xFFFFFF), top);
    EXPECT_EQ(Of(shown.pixel(16, 16) & 0xFFFFFF), (Bytes{255, 0, 0}));
    EXPECT_EQ(CodeAt(shown, {247 - 12 + 1, 130 - 12 + 1}), "ColorWheelPanel/1/Selected");
    EXPECT_EQ(CodeAt(shown, {187 - 12 + 1, 130 - 12 + 1}), "ColorWheelPanel/1/Normal");
    wheel->SetColorWheelPanelColor(0, 0, 255, true);
    EXPECT_EQ(Of(wheel->imgColorWheel->Image().pixel(16, 16) & 0xFFFFFF), (Bytes{0, 1, 255}));
}

TEST_F(ColorWheelv2Test, RingDragFollowsTheAngleAndTheReleaseSetsTheBars) {
    // The press starts the drag but reports nothing; each move reports the ring hue at full
    // saturation and half lightness, and a move to the centre repeats the previous hue.
    Press({248, 130});
    EXPECT_TRUE(wheel->IsRingDrag());
    EXPECT_TRUE(changing.empty());
    Move({130, 5});
    Move({130, 130});  // the centre keeps the hue
    Move({10, 130});
    ASSERT_EQ(changing.size(), 3u);
    EXPECT_EQ(Of(changing[0]), FromHsl(90, 1, 0.5));
    EXPECT_EQ(Of(changing[1]), FromHsl(90, 1, 0.5));
    EXPECT_EQ(Of(changing[2]), FromHsl(180, 1, 0.5));
    EXPECT_EQ(wheel->RingPoint(), QPoint(10, 130)) << "the stored point follows the mouse";
    EXPECT_TRUE(changed.empty());
    const int pictureDraws = wheel->PictureDraws();
    Release({10, 130});
    EXPECT_FALSE(wheel->IsRingDrag());
    // The release redraws the picture once, reports cyan for hue 180, and hands it to the bars,
    // whose brightness becomes lightness 0.5 times 100.
    EXPECT_EQ(wheel->PictureDraws(), pictureDraws + 1);
    EXPECT_EQ(changed, (std::vector<int32_t>{0x00FFFF}));
    EXPECT_EQ(Bars()->BarsColor(), 0x00FFFF) << "the release sets the bars";
    EXPECT_EQ(Bars()->trackBrightness->Position(), 50);
}

TEST_F(ColorWheelv2Test, SquareDragStopsAtTheEdgeWhileThePointFollows) {
    Press({130, 130});
    EXPECT_TRUE(wheel->IsSquareDrag());
    // The stored point keeps the raw mouse place while the colour stops at the square's edge: top
    // right is white and bottom left black.
    Move({300, -40});
    EXPECT_EQ(wheel->SquarePoint(), QPoint(300, -40));
    EXPECT_EQ(Of(changing.back()), FromHsl(0, 1, 1));
    Move({73, 187});
    EXPECT_EQ(Of(changing.back()), (Bytes{0, 0, 0}));
    Release({73, 187});
    EXPECT_EQ(changed, (std::vector<int32_t>{0}));
}

TEST_F(ColorWheelv2Test, PressesOutsideTheirAreasAndOtherButtonsDoNothing) {
    // Counts both kinds of draw so any redraw from a stray press, right click or move shows up.
    const int draws = wheel->WindowDraws() + wheel->PictureDraws();
    Press({5, 5});
    Press({248, 130}, Qt::RightButton);
    Move({200, 200});
    Release({5, 5});
    EXPECT_FALSE(wheel->IsRingDrag() || wheel->IsSquareDrag());
    EXPECT_EQ(wheel->WindowDraws() + wheel->PictureDraws(), draws);
    EXPECT_TRUE(changing.empty());
    EXPECT_TRUE(changed.empty());
}

TEST_F(ColorWheelv2Test, AClickWithoutMoveRaisesOnlyChanged) {
    Press({248, 130});
    Release({248, 130});
    EXPECT_TRUE(changing.empty());
    EXPECT_EQ(changed, (std::vector<int32_t>{0xFF0000}));
}

TEST_F(ColorWheelv2Test, ColourBarsSetTheBrightnessBarAndReportThroughChangingOnly) {
    // The bar is 257 wide and a 247-pixel drag from x 5 spans the full 0 to 255.
    DragBar(Bars()->trackRed, 5, 5 + 247);    // red to 255
    DragBar(Bars()->trackGreen, 5, 5 + 247);  // green to 255
    EXPECT_EQ(Bars()->trackRed->Position(), 255);
    EXPECT_EQ(Bars()->trackGreen->Position(), 255);
    // Whatever the blue bar showed, brightness is trunc(lightness x 100) of the bars' colour.
    double hsl[3];
    RgbToHsl(Bars()->BarsColor(), hsl);
    EXPECT_EQ(Bars()->trackBrightness->Position(), static_cast<int>(hsl[2] * 100));
    // One report per drag, and OnColorChanged never fires from the bars.
    ASSERT_EQ(changing.size(), 2u);
    EXPECT_EQ(changing.back(), Bars()->BarsColor()) << "the bars' colour as given, not the recomputed one";
    EXPECT_EQ(Bars()->BaseColor(), Bars()->BarsColor());
    EXPECT_TRUE(changed.empty());
    // The wheel took the colour.
    double wheelHsl[3];
    RgbToHsl(wheel->Color(), wheelHsl);
    EXPECT_NEAR(wheelHsl[0], hsl[0], 1.0);
}

TEST_F(ColorWheelv2Test, BrightnessScalesTheLastColourMadeWithTheColourBars) {
    // The wheel sets the bars to pure red at its release.
    Press({248, 130});
    Release({248, 130});
    ASSERT_EQ(Bars()->BarsColor(), 0xFF0000);
    ASSERT_EQ(Bars()->BaseColor(), 0xFF0000);
    ASSERT_EQ(Bars()->trackBrightness->Position(), 50);
    changed.clear();

    kit::TTrackBar* brightness = Bars()->trackBrightness;
    // The bar's base stays the red the wheel set, so each brightness level is red at that
    // lightness, 0 black and 100 white.
    QTest::mousePress(brightness, Qt::LeftButton, {}, QPoint(130, 12));
    QTest::mouseMove(brightness, QPoint(0, 12));
    EXPECT_EQ(Bars()->BarsColor(), 0x000000) << "brightness 0 is black";
    QTest::mouseMove(brightness, QPoint(257, 12));
    EXPECT_EQ(Bars()->BarsColor(), 0xFFFFFF) << "brightness 100 is white";
    QTest::mouseMove(brightness, QPoint(5 + 247 / 4, 12));
    const int level = brightness->Position();
    EXPECT_EQ(Bars()->BarsColor(), Rgb(FromHsl(0, 1, level / 100.0))) << "still the red it started from";
    EXPECT_TRUE(changing.empty()) << "nothing while the bar moves";
    QTest::mouseRelease(brightness, Qt::LeftButton, {}, QPoint(5 + 247 / 4, 12));
    EXPECT_EQ(changing, (std::vector<int32_t>{Rgb(FromHsl(0, 1, level / 100.0))}));
    EXPECT_EQ(Bars()->BaseColor(), changing.back()) << "the release makes the adjusted colour the base";
    EXPECT_TRUE(changed.empty());
}

TEST_F(ColorWheelv2Test, AfterTheWheelSetTheBarsAnyBarReleaseReportsThem) {
    Press({248, 130});
    Release({248, 130});
    changed.clear();
    // A click on the blue bar at its present place moves nothing.
    ClickBar(Bars()->trackBlue, 5);
    EXPECT_EQ(changing, (std::vector<int32_t>{0xFF0000}));
    changing.clear();
    ClickBar(Bars()->trackBlue, 5);
    EXPECT_TRUE(changing.empty()) << "reported once; nothing changed since";
    // A right-button release reports nothing.
    DragBar(Bars()->trackGreen, 5, 5 + 247);
    changing.clear();
    Bars()->SetRgbPanelColor(0x102030);
    QTest::mousePress(Bars()->trackRed, Qt::RightButton, {}, QPoint(0, 12));
    QTest::mouseRelease(Bars()->trackRed, Qt::RightButton, {}, QPoint(0, 12));
    EXPECT_TRUE(changing.empty());
}

TEST_F(ColorWheelv2Test, SetRgbPanelColorSetsTheBarsAndTheBrightnessAndRaisesNothing) {
    struct Case {
        int32_t rgb;
        int brightness;
    };
    // Brightness truncates lightness times 100: 0x3F7FBF has (191+63)/510 ≈ 0.498, giving 49,
    // while 0x00FF80 has exactly 0.5.
    const Case cases[] = {{0xFF0000, 50}, {0x000000, 0}, {0xFFFFFF, 100}, {0x3F7FBF, 49}, {0x00FF80, 50}};
    for (const Case& c : cases) {
        Bars()->SetRgbPanelColor(c.rgb);
        EXPECT_EQ(Bars()->BarsColor(), c.rgb) << std::hex << c.rgb;
        EXPECT_EQ(Bars()->trackBrightness->Position(), c.brightness) << std::hex << c.rgb;
        EXPECT_EQ(Bars()->BaseColor(), c.rgb) << std::hex << c.rgb;
    }
    EXPECT_TRUE(changing.empty());
    EXPECT_TRUE(changed.empty());
}

TEST_F(ColorWheelv2Test, DisabledWheelIgnoresTheMouseAndKeepsTheRequestedColour) {
    for (int how = 0; how < 2; ++how) {
        // Rebuilds the page and wheel each round; the recorded vectors survive this and are
        // cleared at the loop's end.
        SetUp();
        if (how == 0)
            wheel->SetEnabled(false);
        else
            wheel->SetColorWheelEnabled(false, true);
        EXPECT_EQ(CodeAt(wheel->imgColorWheel->Image()), "ColorWheelPanel/0/Disabled");
        // Disabling the whole frame also disables the bars, while SetColorWheelEnabled leaves them
        // usable.
        EXPECT_EQ(Bars()->trackBrightness->isEnabled(), how == 1);
        EXPECT_EQ(Bars()->trackBlue->isEnabled(), how == 1);
        EXPECT_EQ(wheel->PanelEnabled(), how == 1);
        const int draws = wheel->WindowDraws() + wheel->PictureDraws();
        Press({248, 130});
        Move({10, 130});
        Release({10, 130});
        EXPECT_TRUE(changing.empty());
        EXPECT_TRUE(changed.empty());
        // While disabled the request is stored as given and the square point placed, with no
        // drawing; enabling converts it to 129 and redraws.
        wheel->SetColorWheelPanelColor(128, 128, 128, true);
        EXPECT_EQ(wheel->WindowDraws() + wheel->PictureDraws(), draws) << "nothing drawn";
        EXPECT_EQ(Of(wheel->Color()), (Bytes{128, 128, 128})) << "nothing recomputed";
        EXPECT_EQ(wheel->SquarePoint(), QPoint(73, 129));
        wheel->SetEnabled(true);
        EXPECT_EQ(Of(wheel->Color()), (Bytes{129, 129, 129}));
        EXPECT_EQ(CodeAt(wheel->imgColorWheel->Image(), {5, 250}), "ColorWheel/0/Normal");
        EXPECT_TRUE(Bars()->trackRed->isEnabled());
        changing.clear();
        changed.clear();
    }
}

TEST_F(ColorWheelv2Test, AThemeWithoutTheFramesItemsDrawsNothingAndStillWorks) {
    testsupport::TempDir root;
    platform::SetModuleFileNameOverride(root / "bin/VantorixRGB");
    TThemeConf empty;
    ASSERT_FALSE(empty.IsLoaded());
    // The theme is taken at construction, so it is cleared right after the frame is made.
    TBasePanel::UseThemeForNewFrames(&empty);
    QWidget host;
    host.resize(kPage);
    TColorWheelPanelv2 bare(&host);
    TBasePanel::UseThemeForNewFrames(nullptr);
    bare.ResizeUI();
    host.show();
    const QImage shown = bare.imgColorWheel->Image();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(qAlpha(shown.pixel(5, 250)), 0) << "no wheel, no background: nothing there";
    EXPECT_EQ(Of(shown.pixel(72 + 100, 186 - 113) & 0xFFFFFF), FromHsl(0, 100 / 114.0, 113 / 114.0))
        << "the square is the program's own";
    bare.SetColorWheelPanelColor(0, 255, 0, true);
    EXPECT_EQ(Of(bare.Color()), (Bytes{0, 255, 0}));
    bare.SetEnabled(false);
    EXPECT_FALSE(bare.imgColorWheel->HasPicture());
    bare.SetEnabled(true);
    std::vector<int32_t> released;
    bare.OnColorChanged = [&](int32_t c) { released.push_back(c); };
    // (130,20) is 110 from the centre, on the ring, so a click there still reports without any
    // art.
    QTest::mousePress(bare.imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    QTest::mouseRelease(bare.imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    EXPECT_EQ(released.size(), 1u);
}

TEST_F(ColorWheelv2Test, ScreenshotOnTheShippedTheme) {
    platform::SetModuleFileNameOverride(std::string(TALV_SHIPPED_ROOT) + "/bin/VantorixRGB");
    TThemeConf shipped;
    ASSERT_TRUE(shipped.IsLoaded());
    TBasePanel::UseThemeForNewFrames(&shipped);
    QWidget host;
    host.resize(330, 530);
    TColorWheelPanelv2 shot(&host);
    TBasePanel::UseThemeForNewFrames(nullptr);
    shot.move(20, 20);
    shot.ResizeUI();
    shot.SetColorWheelPanelColor(0x30, 0x90, 0xE0, true);
    host.show();
    const QImage shown = shot.imgColorWheel->Image();
    // 115 from the centre lies within the ring's hit-test band of 103 to 138.
    EXPECT_GT(qAlpha(shown.pixel(130 + 115, 130)), 200) << "the ring lies where the hit test looks";
    QDir().mkpath(TALV_SCREENSHOT_DIR);
    const QString path = QString(TALV_SCREENSHOT_DIR) + "/colorwheelv2.png";
    ASSERT_TRUE(host.grab().toImage().save(path, "PNG")) << path.toStdString();
}

}  // namespace
