#pragma once
// The body both colour-wheel generations share: a hue ring around a
// saturation/lightness square and a swatch, composed from the theme's
// pictures; the drag state and the mouse on the wheel; the colour
// (0x00RRGGBB) and its two events; the wheel and bars enabled flags. It owns
// no device. A generation adds its bar frame and its layout: where the page
// background and the bars lie, how the frame is sized and when it turns red.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>

#include "ui/kit/Events.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Colorconv.h"
#include "ui/pages/Wheelbars.h"
#include "ui/pages/Wheelmath.h"

class TColorWheelFrame : public TBasePanel {
public:
    static constexpr int kCursorRadius = wheelmath::kCursorRadius;
    static constexpr int kSquareSize = wheelmath::kSquareSize;

    // Where a generation puts things.
    struct Layout {
        QRect background;  // the page-background picture, in frame pixels
        QPoint bars;       // the bar placeholder
        // The slice of the theme's page background under the wheel: where it
        // lands in the wheel's picture, and whether it starts at the frame's
        // top in the page (else at the page's top). It always starts at the
        // frame's left.
        QPoint sliceAt;
        bool sliceFromTop;
    };

    ~TColorWheelFrame() override;

    // Page-enabled flag, wheel and bars together.
    void SetEnabled(bool enabled) override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }

    // Puts a colour into the wheel; raises no event. The bars follow only during
    // a wheel drag.
    void SetColorWheelPanelColor(uint8_t red, uint8_t green, uint8_t blue, bool redraw);
    // A disabled wheel shows the disabled picture; the bars follow their own
    // flag.
    void SetColorWheelEnabled(bool wheel, bool bars);

    // Geometry, in frame pixels.
    static bool IsOnRing(int x, int y);
    bool IsInSquare(int x, int y) const;
    QPoint ClampToSquare(QPoint point) const;
    // Sets the hue from a ring point and answers the ring cursor's top-left
    // corner; the wheel's centre leaves the hue, and so the corner, unchanged.
    QPoint RingPointToHue(QPoint point);
    QPoint Centre() const;
    // Stores the colour's hue, saturation and lightness; answers the ring
    // cursor's centre.
    QPoint HueToRingPoint(const uint8_t bgr[3]);

    int32_t Color() const { return ::RgbOf(color_); }
    float Hue() const { return hue_; }
    QPoint RingPoint() const { return ring_; }
    QPoint SquarePoint() const { return square_; }
    bool IsRingDrag() const { return ringDrag_ != 0; }
    bool IsSquareDrag() const { return squareDrag_ != 0; }
    bool IsWheelEnabled() const { return wheelEnabled_ != 0; }
    bool AreBarsEnabled() const { return barsEnabled_ != 0; }
    // How often the wheel was composed for the window (during a drag) and for
    // its stored picture; a disabled wheel composes nothing.
    int WindowDraws() const { return windowDraws_; }
    int PictureDraws() const { return pictureDraws_; }

    // Every mouse move of a wheel drag, and a colour the bars hand back.
    kit::Event<int32_t> OnColorChanging;
    // The left-button release that ends a wheel drag.
    kit::Event<int32_t> OnColorChanged;

    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgRgbTrackPanel;

protected:
    // Builds the wheel, the background and the placeholder and loads the
    // pictures; the generation then builds its bars (BuildUI).
    TColorWheelFrame(QWidget* owner, const Layout& layout);

    // Hides the placeholder and puts `bars` (a child of this frame) in its
    // place; the wheel sets and enables them from then on.
    void PlaceBars(TWheelBars* bars);
    // The generation's handler of the bars' colour: the wheel takes it over
    // and reports it as given through OnColorChanging.
    void OnRgbTrackChanged(int32_t color);
    kit::TThemedImage* BackgroundPicture() const { return backgroundPicture_; }

private:
    void LoadPictures();
    void FreePictures();
    void Draw(bool toPicture);
    void ColorFromSquare(QPoint clamped);
    QImage MakeSwatch() const;
    void ShowDisabled();
    void imgColorWheelMouseDown(const kit::MouseArgs& args);
    void imgColorWheelMouseMove(const kit::MouseArgs& args);
    void imgColorWheelMouseUp(const kit::MouseArgs& args);

    Layout layout_;
    kit::TThemedImage* backgroundPicture_;
    float hue_ = 0;
    int left_ = 73, top_ = 73, right_ = 73 + kSquareSize, bottom_ = 73 + kSquareSize;
    uint8_t color_[3] = {0, 0, 0};  // blue, green, red
    double hsl_[3] = {0, 0, 0};
    uint8_t ringDrag_ = 0;
    QPoint ring_;
    uint8_t squareDrag_ = 0;
    bool fromBars_ = false;  // the colour comes from the bars themselves
    QPoint square_;
    TWheelBars* bars_ = nullptr;
    uint8_t wheelEnabled_ = 1;
    uint8_t barsEnabled_ = 1;
    int windowDraws_ = 0;
    int pictureDraws_ = 0;
    QImage background_, wheel_, ringCursor_, squareCursor_, swatchFrame_;
};
