/*
 * Tests the HSL and RGB conversions and the colour wheel panel. They cover its ring and square
 * geometry, hit tests and clamping, the mapping between ring points and hue, and the picture it
 * draws. They also cover mouse drags and the two change callbacks, the bars beside it, the
 * disabled state, and drawing with no drawing helper or an empty theme. The fixture puts a resized
 * wheel in a host widget and records each value passed to OnColorChanging and OnColorChanged.
 * Press, Move and Release send mouse events to the wheel's picture.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "Uitest.h"
#include "ui/pages/Colorconv.h"
#include "ui/pages/Colorwheelpanel.h"
#include "core/Themeconf.h"
#include "platform/Paths.h"
#include "ui/pages/Gdihelper.h"
#include "ui/pages/Titlepanel.h"

namespace {

using uitest::CodeAt;

// Three channel values compared as a whole and printed as r,g,b when a check fails.
struct Bytes {
    int r, g, b;
    bool operator==(const Bytes&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Bytes& b) { return out << b.r << "," << b.g << "," << b.b; }

// HslToRgb writes blue, green, red, so the bytes are reversed into red, green, blue here.
Bytes FromHsl(double h, double s, double l) {
    uint8_t out[3];
    HslToRgb(h, s, l, out);
    return {out[2], out[1], out[0]};
}
// Unpacks 0xRRGGBB; for example 0x3F7FBF gives 63, 127, 191.
Bytes Of(int32_t rgb) { return {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF}; }

TEST(ColorConversion, HslToRgbTruncates) {
    struct Case {
        double h, s, l;
        Bytes rgb;
    };
    // Channels are truncated, not rounded: grey at lightness 0.5 gives 127 (0.5 * 255 = 127.5),
    // and hue 30 gives green 127. Hue 360 matches hue 0.
    const Case cases[] = {
        {0, 0, 0.5, {127, 127, 127}},  {210, 0.5, 0.5, {63, 127, 191}}, {360, 1, 0.5, {255, 0, 0}},
        {0, 1, 0.5, {255, 0, 0}},      {120, 1, 0.5, {0, 255, 0}},      {240, 1, 0.5, {0, 0, 255}},
        {60, 1, 0.5, {255, 255, 0}},   {300, 1, 0.25, {127, 0, 127}},   {90, 1, 1, {255, 255, 255}},
        {90, 1, 0, {0, 0, 0}},         {30, 1, 0.5, {255, 127, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(FromHsl(c.h, c.s, c.l), c.rgb) << c.h << " " << c.s << " " << c.l;
    // The bytes come out blue, green, red.
    uint8_t out[3];
    HslToRgb(240, 1, 0.5, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 0);
}

TEST(ColorConversion, RgbToHsl) {
    struct Case {
        int32_t rgb;
        double h, s, l;
    };
    // Output is hue in degrees, then saturation and lightness from 0 to 1. Greys have hue and
    // saturation 0, and 0x808080 has lightness 128/255.
    const Case cases[] = {
        {0x0000FF, 240, 1, 0.5},      {0xFFFFFF, 0, 0, 1},          {0x000000, 0, 0, 0},
        {0x808080, 0, 0, 128 / 255.0}, {0xFF0000, 0, 1, 0.5},       {0x00FF00, 120, 1, 0.5},
        {0xFF00FF, 300, 1, 0.5},      {0x3F7FBF, 210, 0.5039370078740157, 0.4980392156862745},
        {0xFF0080, 329.88235294117646, 1, 0.5},
    };
    for (const Case& c : cases) {
        double out[3];
        RgbToHsl(c.rgb, out);
        EXPECT_NEAR(out[0], c.h, 1e-9) << std::hex << c.rgb;
        EXPECT_NEAR(out[1], c.s, 1e-9) << std::hex << c.rgb;
        EXPECT_NEAR(out[2], c.l, 1e-9) << std::hex << c.rgb;
    }
}

class ColorWheelTest : public uitest::UiTest {
protected:
    // The wheel is a child of page, so a new page, as a second SetUp makes, drops the old wheel.
    void SetUp() override {
        UiTest::SetUp();
        page = std::make_unique<QWidget>();
        wheel = new TColorWheelPanel(page.get());
        wheel->ResizeUI();
        wheel->OnColorChanging = [this](int32_t c) { changing.push_back(c); };
        wheel->OnColorChanged = [this](int32_t c) { changed.push_back(c); };
        page->show();
    }
    QWidget* Surface() const { return wheel->imgColorWheel; }
    void Press(QPoint at, Qt::MouseButton button = Qt::LeftButton) { QTest::mousePress(Surface(), button, {}, at); }
    // The event carries no button of its own but has the left button held, which is what the wheel
    // sees during a drag.
    void Move(QPoint at) {
        // A move with the button held, as during a drag.
        QMouseEvent event(QEvent::MouseMove, at, Surface()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(Surface(), &event);
    }
    void Release(QPoint at, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseRelease(Surface(), button, {}, at); }

    std::unique_ptr<QWidget> page;
    TColorWheelPanel* wheel = nullptr;
    std::vector<int32_t> changing, changed;
};

TEST_F(ColorWheelTest, StartsRedWithItsBarsBeside) {
    // At start the wheel is 373 by 260. Red (hue 0) puts the ring point 117 right of the centre
    // (130,130), and the square point at the square's right edge at centre height. The bar panel
    // sits at (300,-12), 73 by 285.
    EXPECT_EQ(wheel->size(), QSize(373, 260));
    EXPECT_EQ(Of(wheel->Color()), (Bytes{255, 0, 0}));
    EXPECT_EQ(wheel->RingPoint(), QPoint(247, 130));
    EXPECT_EQ(wheel->SquarePoint(), QPoint(187, 130));
    EXPECT_FALSE(wheel->imgRgbTrackPanel->isVisible());
    EXPECT_EQ(wheel->RgbTrackPanel()->pos(), QPoint(300, -12));
    EXPECT_EQ(wheel->RgbTrackPanel()->size(), QSize(73, 285));
    EXPECT_TRUE(changing.empty());
    EXPECT_TRUE(changed.empty());
}

TEST_F(ColorWheelTest, RingHitTest) {
    struct Case {
        int x, y;
        bool on;
    };
    // The centre is (130,130) and the ring spans roughly 103 to 138 pixels from it. (233,130) is
    // 103 away and on, (232,130) is 102 away and off, and (269,130) is 139 away and off. (205,205)
    // is about 106 away and on; (180,180) is about 71 and off.
    const Case cases[] = {
        {130, 130, false}, {232, 130, false}, {233, 130, true},  {268, 130, true},  {269, 130, false},
        {130, 27, true},   {130, 28, false},  {130, 233, true},  {130, 234, true},  {130, 269, false}, {27, 130, true},
        {28, 130, false}, {-9, 130, false},   {205, 205, true},  {204, 56, true},   {180, 180, false}, {0, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(TColorWheelPanel::IsOnRing(c.x, c.y), c.on) << c.x << "," << c.y;
}

TEST_F(ColorWheelTest, SquareHitAndClamp) {
    struct Case {
        int x, y;
        bool in;
        QPoint clamped;
    };
    // IsInSquare accepts 74 to 186 on both axes, but ClampToSquare keeps 73 to 187. (-5,300)
    // clamps to (73,187) and (500,10) to (187,73).
    const Case cases[] = {
        {73, 100, false, {73, 100}},  {74, 74, true, {74, 74}},      {186, 186, true, {186, 186}},
        {187, 100, false, {187, 100}}, {100, 187, false, {100, 187}}, {-5, 300, false, {73, 187}},
        {500, 10, false, {187, 73}},  {130, 130, true, {130, 130}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wheel->IsInSquare(c.x, c.y), c.in) << c.x << "," << c.y;
        EXPECT_EQ(wheel->ClampToSquare(QPoint(c.x, c.y)), c.clamped) << c.x << "," << c.y;
    }
}

TEST_F(ColorWheelTest, RingPointToHueAndBack) {
    struct Case {
        QPoint point;
        float hue;
        QPoint corner;
    };
    // Right 0, up 90, left 180, down 270; the cursor corner sits at radius 118 less 20.
    const Case cases[] = {
        {{200, 130}, 0, {227, 110}},     {{130, 20}, 90, {110, -8}},    {{10, 130}, 180, {-8, 110}},
        {{130, 250}, 270, {110, 228}},   {{230, 30}, 45, {193, 26}},    {{30, 30}, 135, {26, 26}},
        {{30, 230}, 225, {26, 193}},     {{230, 230}, 315, {193, 193}},
    };
    // The angle is measured with up as smaller y. For (130,20) the hue is 90, and the corner is
    // (130-20, 130-118-20) = (110,-8).
    for (const Case& c : cases) {
        const QPoint corner = wheel->RingPointToHue(c.point);
        EXPECT_NEAR(wheel->Hue(), c.hue, 1e-3) << c.point.x() << "," << c.point.y();
        EXPECT_NEAR(corner.x(), c.corner.x(), 1) << c.point.x() << "," << c.point.y();
        EXPECT_NEAR(corner.y(), c.corner.y(), 1) << c.point.x() << "," << c.point.y();
    }
    // The centre has no direction: the hue stays.
    wheel->RingPointToHue(QPoint(230, 30));
    const QPoint before = wheel->RingPointToHue(QPoint(230, 30));
    EXPECT_EQ(wheel->RingPointToHue(QPoint(130, 130)), before);
    EXPECT_NEAR(wheel->Hue(), 45, 1e-3);

    // A colour's hue gives the cursor centre on radius 118, and that point gives the hue back.
    for (int32_t rgb : {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x3F7FBF}) {
        // HueToRingPoint takes blue, green, red bytes. The hue difference is folded into -180 to
        // 180, so 359 against 1 counts as 2 degrees.
        const uint8_t bgr[3] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
        const QPoint centre = wheel->HueToRingPoint(bgr);
        const float hue = wheel->Hue();
        EXPECT_NEAR(std::hypot(centre.x() - 130, centre.y() - 130), 118, 1.5) << std::hex << rgb;
        wheel->RingPointToHue(centre);
        EXPECT_NEAR(std::fmod(wheel->Hue() - hue + 360 + 180, 360) - 180, 0, 1.0) << std::hex << rgb;
    }
}

TEST_F(ColorWheelTest, SetColourPlacesBothPointsAndRaisesNothing) {
    struct Case {
        Bytes requested;
        QPoint ring, square;
        Bytes held;
    };
    // The held colour comes from the placed points, so it can differ from the request. Grey 128
    // gives saturation 0, so the square point is at x 73 and the colour is 129; pure blue comes
    // back as 0,1,255.
    const Case cases[] = {
        {{255, 0, 0}, {247, 130}, {187, 130}, {255, 0, 0}},
        {{128, 128, 128}, {247, 130}, {73, 129}, {129, 129, 129}},
        {{0, 0, 255}, {70, 232}, {187, 130}, {0, 1, 255}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture().Clear();
        wheel->SetColorWheelPanelColor(uint8_t(c.requested.r), uint8_t(c.requested.g), uint8_t(c.requested.b), true);
        EXPECT_EQ(wheel->RingPoint(), c.ring) << c.requested;
        EXPECT_EQ(wheel->SquarePoint(), c.square) << c.requested;
        EXPECT_EQ(Of(wheel->Color()), c.held) << c.requested;
        // Each call is logged under the method's name, while neither callback fires.
        EXPECT_NE(testsupport::LogCapture().Text().find("SetColorWheelPanelColor"), std::string::npos);
    }
    EXPECT_TRUE(changing.empty());
    EXPECT_TRUE(changed.empty());
    // The bars show the colour shown, a colour the program set too.
    EXPECT_EQ(wheel->RgbTrackPanel()->Color(), wheel->Color());
}

TEST_F(ColorWheelTest, MovingOneBarKeepsTheOtherPartsOfTheColourShown) {
    // A device's colour shown by the program, then the user moves the red bar.
    wheel->SetColorWheelPanelColor(0x20, 0x80, 0xC0, true);
    const int32_t shown = wheel->Color();
    kit::TTrackBar* red = wheel->RgbTrackPanel()->trackRed;
    QTest::mousePress(red, Qt::LeftButton, {}, QPoint(11, 12));
    QTest::mouseMove(red, QPoint(11, 130));
    QTest::mouseRelease(red, Qt::LeftButton, {}, QPoint(11, 130));
    ASSERT_EQ(changing.size(), 1u);
    // Only the red byte changes; green and blue stay those of the colour shown.
    EXPECT_NE(changing[0] >> 16, shown >> 16);
    EXPECT_EQ(changing[0] & 0x00FFFF, shown & 0x00FFFF) << std::hex << changing[0] << " from " << shown;
}

TEST_F(ColorWheelTest, DrawnPictureShowsTheLayersAndTheSwatchColour) {
    const QImage shown = wheel->imgColorWheel->Image();
    ASSERT_FALSE(shown.isNull());
    // The picture is 260 by 260 with the background code at (5,250).
    EXPECT_EQ(shown.size(), QSize(260, 260));
    EXPECT_EQ(CodeAt(shown, {5, 250}), "ColorWheel/0/Normal");
    // The square: column i, row j is HslToRgb(hue, i/114, j/114), one pixel up and left.
    const Bytes top = FromHsl(0, 100 / 114.0, 113 / 114.0);
    const Bytes bottomRight = FromHsl(0, 113 / 114.0, 30 / 114.0);
    EXPECT_EQ(Of(shown.pixel(72 + 100, 186 - 113) & 0xFFFFFF), top);
    EXPECT_EQ(Of(shown.pixel(72 + 113, 186 - 30) & 0xFFFFFF), bottomRight);
    // The swatch takes the colour; the ring cursor sits at its corner + 8.
    EXPECT_EQ(Of(shown.pixel(16, 16) & 0xFFFFFF), (Bytes{255, 0, 0}));
    EXPECT_EQ(CodeAt(shown, {247 - 12 + 1, 130 - 12 + 1}), "ColorWheelPanel/1/Selected");
    wheel->SetColorWheelPanelColor(0, 0, 255, true);
    EXPECT_EQ(Of(wheel->imgColorWheel->Image().pixel(16, 16) & 0xFFFFFF), Of(wheel->Color()));
    EXPECT_EQ(Of(wheel->Color()), (Bytes{0, 1, 255})) << "what the cursor places give, truncated";
}

TEST_F(ColorWheelTest, RingDragFollowsTheAngleOnRadius118) {
    // A press on the ring starts a ring drag but raises nothing until the mouse moves.
    Press({248, 130});
    EXPECT_TRUE(wheel->IsRingDrag());
    EXPECT_TRUE(changing.empty());
    // Three moves give three changing values: 90, 90 again because the centre keeps the hue, then
    // 180.
    Move({130, 5});  // far outside the ring: only the angle counts
    Move({130, 130});  // the centre keeps the hue
    Move({10, 130});
    EXPECT_EQ(changing.size(), 3u);
    EXPECT_NEAR(wheel->Hue(), 180, 1e-3);
    EXPECT_EQ(wheel->RingPoint(), QPoint(10, 130)) << "the stored point follows the mouse";
    EXPECT_EQ(Of(changing[0]), FromHsl(90, 1, 0.5));
    EXPECT_EQ(Of(changing[1]), FromHsl(90, 1, 0.5));
    EXPECT_EQ(Of(changing[2]), FromHsl(180, 1, 0.5));
    EXPECT_TRUE(changed.empty());
    // The release draws the picture once, raises changed once with cyan (hue 180), and hands the
    // colour to the bars.
    const int pictureDraws = wheel->PictureDraws();
    Release({10, 130});
    EXPECT_FALSE(wheel->IsRingDrag());
    EXPECT_EQ(wheel->PictureDraws(), pictureDraws + 1);
    EXPECT_EQ(changed, (std::vector<int32_t>{wheel->Color()}));
    EXPECT_EQ(Of(changed[0]), (Bytes{0, 255, 255}));
    EXPECT_EQ(wheel->RgbTrackPanel()->Color(), wheel->Color()) << "the release sets the bars";
}

TEST_F(ColorWheelTest, SquareDragStopsAtTheEdgeWhileThePointFollows) {
    Press({130, 130});
    EXPECT_TRUE(wheel->IsSquareDrag());
    // The stored point is the raw mouse position, but the colour comes from the clamped point: the
    // top right corner gives saturation 1 and lightness 1.
    Move({300, -40});
    EXPECT_EQ(wheel->SquarePoint(), QPoint(300, -40));
    EXPECT_EQ(Of(changing.back()), FromHsl(0, 1, 1));  // top right corner
    // (73,187) is the bottom left corner: lightness 0, so black.
    Move({73, 187});
    EXPECT_EQ(Of(changing.back()), (Bytes{0, 0, 0}));
    Release({73, 187});
    EXPECT_EQ(changed.size(), 1u);
}

TEST_F(ColorWheelTest, PressesOutsideTheirAreasAndOtherButtonsDoNothing) {
    // The draw counts show that neither press started anything: (5,5) is outside both areas and
    // the right button is ignored.
    const int draws = wheel->WindowDraws() + wheel->PictureDraws();
    Press({5, 5});          // neither ring nor square
    Press({248, 130}, Qt::RightButton);
    Move({200, 200});
    Release({5, 5});
    EXPECT_FALSE(wheel->IsRingDrag() || wheel->IsSquareDrag());
    EXPECT_EQ(wheel->WindowDraws() + wheel->PictureDraws(), draws);
    EXPECT_TRUE(changing.empty());
    EXPECT_TRUE(changed.empty());
}

TEST_F(ColorWheelTest, AClickWithoutMoveRaisesOnlyChanged) {
    // Without a move no changing value is raised, and the release reports the current red.
    Press({248, 130});
    Release({248, 130});
    EXPECT_TRUE(changing.empty());
    EXPECT_EQ(changed, (std::vector<int32_t>{0xFF0000}));
}

TEST_F(ColorWheelTest, BarsReportThroughChangingOnly) {
    // The bars are set at the release of a wheel drag, so a click on a bar
    // that moves nothing still hands the bars' colour on.
    Press({248, 130});
    Release({248, 130});
    changed.clear();
    kit::TTrackBar* red = wheel->RgbTrackPanel()->trackRed;
    QTest::mousePress(red, Qt::LeftButton, {}, QPoint(11, 12));
    QTest::mouseRelease(red, Qt::LeftButton, {}, QPoint(11, 12));
    // The bars were set to red at the release, so the bar click reports 0xFF0000 through changing
    // and nothing through changed.
    EXPECT_EQ(changing, (std::vector<int32_t>{0xFF0000}));
    EXPECT_TRUE(changed.empty());
    // A bar moved by the user: the wheel takes the colour and reports it as given.
    changing.clear();
    QTest::mousePress(red, Qt::LeftButton, {}, QPoint(11, 12));
    QTest::mouseMove(red, QPoint(11, 130));
    QTest::mouseRelease(red, Qt::LeftButton, {}, QPoint(11, 130));
    ASSERT_EQ(changing.size(), 1u);
    EXPECT_EQ(changing[0], wheel->RgbTrackPanel()->Color());
    // The bar colour began as pure red, so after the drag green and blue are still 0.
    EXPECT_EQ(changing[0] & 0x00FFFF, 0);
    EXPECT_TRUE(changed.empty());
}

TEST_F(ColorWheelTest, DisabledWheelIgnoresTheMouseAndKeepsTheRequestedColour) {
    // Each pass calls SetUp afresh. Pass 0 uses SetEnabled, which also disables the bars; pass 1
    // uses SetColorWheelEnabled, which leaves the red bar enabled.
    for (int how = 0; how < 2; ++how) {
        SetUp();
        if (how == 0)
            wheel->SetEnabled(false);
        else
            wheel->SetColorWheelEnabled(false, true);
        EXPECT_EQ(CodeAt(wheel->imgColorWheel->Image()), "ColorWheelPanel/0/Disabled");
        EXPECT_EQ(wheel->RgbTrackPanel()->trackRed->isEnabled(), how == 1);
        Press({248, 130});
        Move({10, 130});
        Release({10, 130});
        EXPECT_TRUE(changing.empty());
        EXPECT_TRUE(changed.empty());
        wheel->SetColorWheelPanelColor(128, 128, 128, true);
        // While disabled the requested 128 grey is held exactly; enabling recomputes from the
        // points and gives 129, as in the enabled case.
        EXPECT_EQ(Of(wheel->Color()), (Bytes{128, 128, 128})) << "nothing drawn, nothing recomputed";
        EXPECT_EQ(wheel->SquarePoint(), QPoint(73, 129));
        // Enabling draws from the current points again.
        wheel->SetEnabled(true);
        EXPECT_EQ(Of(wheel->Color()), (Bytes{129, 129, 129}));
        EXPECT_EQ(CodeAt(wheel->imgColorWheel->Image(), {5, 250}), "ColorWheel/0/Normal");
        changing.clear();
        changed.clear();
    }
}

TEST_F(ColorWheelTest, NothingReachesTheScreenBeforeTheDrawingStarts) {
    // With the drawing helper freed, a new panel has no picture yet but already holds red.
    TGdiHelper::FreeInstance();
    QWidget other;
    TColorWheelPanel early(&other);
    EXPECT_FALSE(early.imgColorWheel->HasPicture());
    EXPECT_EQ(Of(early.Color()), (Bytes{255, 0, 0}));
    // GetInstance makes a new helper and returns the same one on the next call; setting a colour
    // then draws the picture.
    TGdiHelper* helper = TGdiHelper::GetInstance();
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(TGdiHelper::GetInstance(), helper);
    early.SetColorWheelPanelColor(0, 255, 0, true);
    EXPECT_TRUE(early.imgColorWheel->HasPicture());
}

TEST_F(ColorWheelTest, AThemeWithoutTheFramesItemsGivesEmptyPicturesNotACrash) {
    testsupport::TempDir root;
    // The module path points into a temporary folder, so the theme loads nothing there.
    platform::SetModuleFileNameOverride(root / "bin/VantorixRGB");
    TThemeConf empty;
    ASSERT_FALSE(empty.IsLoaded());
    // The unloaded theme applies only to frames made until the reset to nullptr, so later panels
    // are unaffected.
    TBasePanel::UseThemeForNewFrames(&empty);
    QWidget host;
    TColorWheelPanel bare(&host);
    TTitlePanel title(&host);
    TBasePanel::UseThemeForNewFrames(nullptr);
    title.ResizeUI();
    title.SelectTab(Chroma);
    title.HideTab(VgaCard);
    EXPECT_FALSE(title.TabButton(Chroma)->Shown().found);
    bare.ResizeUI();
    host.show();
    // Without theme items the wheel still gets its size, holds the exact colour, has no picture
    // while disabled, and a click on the ring still raises changed once.
    EXPECT_EQ(bare.size(), QSize(373, 260));
    bare.SetColorWheelPanelColor(0, 255, 0, true);
    EXPECT_EQ(Of(bare.Color()), (Bytes{0, 255, 0}));
    bare.SetEnabled(false);
    EXPECT_FALSE(bare.imgColorWheel->HasPicture());
    bare.SetEnabled(true);
    std::vector<int32_t> released;
    bare.OnColorChanged = [&](int32_t c) { released.push_back(c); };
    QTest::mousePress(bare.imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    QTest::mouseRelease(bare.imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    EXPECT_EQ(released.size(), 1u);
}

}  // namespace
