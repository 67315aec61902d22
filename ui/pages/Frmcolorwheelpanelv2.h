#pragma once
// The colour chooser of the second-generation pages: a hue ring around a
// saturation/lightness square, a swatch, and below them the blue, green, red
// and brightness bars. It keeps one colour (0x00RRGGBB) and reports it to the
// page through two events; it owns no device. The page places it, parents it
// and calls ResizeUI, which sizes it from the page and makes the colour red.
#include <QImage>
#include <QPoint>
#include <cstdint>

#include "ui/kit/Events.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Colorconv.h"
#include "ui/pages/Frmrgbtrackpanelv2.h"

class TColorWheelPanelv2 : public TBasePanel {
public:
    static constexpr int kCursorRadius = 118;
    static constexpr int kSquareSize = 114;

    explicit TColorWheelPanelv2(QWidget* owner);
    ~TColorWheelPanelv2() override;

    // Page-enabled flag, wheel and bars together.
    void SetEnabled(bool enabled) override;
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // Width and height from the parent, background lined up with it, the bars
    // placed; then the colour becomes red.
    bool ResizeUI() override;

    // Puts a colour into the wheel; raises no event. The bars follow only during a wheel drag.
    void SetColorWheelPanelColor(uint8_t red, uint8_t green, uint8_t blue, bool redraw);
    // A disabled wheel shows the disabled picture; the bars follow their own flag.
    void SetColorWheelEnabled(bool wheel, bool bars);

    // Geometry, in frame pixels.
    static bool IsOnRing(int x, int y);
    bool IsInSquare(int x, int y) const;
    QPoint ClampToSquare(QPoint point) const;
    // Sets the hue from a ring point and answers the ring cursor's top-left
    // corner; the wheel's centre leaves the hue, and so the corner, unchanged.
    QPoint RingPointToHue(QPoint point);
    QPoint Centre() const;
    // Stores the colour's hue, saturation and lightness; answers the ring cursor's centre.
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
    TRgbTrackPanelv2* RgbTrackPanel() const { return bars_; }

    // Every mouse move of a wheel drag, and a bar released after a change.
    kit::Event<int32_t> OnColorChanging;
    // The left-button release that ends a wheel drag.
    kit::Event<int32_t> OnColorChanged;

    kit::TThemedImage* imgBackground;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgRgbTrackPanel;

private:
    void LoadPictures();
    void FreePictures();
    void Draw(bool toPicture);
    void ColorFromSquare(QPoint clamped);
    void ShowDisabled();
    void imgColorWheelMouseDown(const kit::MouseArgs& args);
    void imgColorWheelMouseMove(const kit::MouseArgs& args);
    void imgColorWheelMouseUp(const kit::MouseArgs& args);
    void OnRgbTrackChanged(int32_t color);

    float hue_ = 0;
    int left_ = 73, top_ = 73, right_ = 73 + kSquareSize, bottom_ = 73 + kSquareSize;
    uint8_t color_[3] = {0, 0, 0};  // blue, green, red
    double hsl_[3] = {0, 0, 0};
    uint8_t ringDrag_ = 0;
    QPoint ring_;
    uint8_t squareDrag_ = 0;
    QPoint square_;
    TRgbTrackPanelv2* bars_ = nullptr;
    uint8_t wheelEnabled_ = 1;
    uint8_t barsEnabled_ = 1;
    int windowDraws_ = 0;
    int pictureDraws_ = 0;
    QImage background_, wheel_, ringCursor_, squareCursor_, swatchFrame_;
};
