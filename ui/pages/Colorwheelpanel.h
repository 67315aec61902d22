#pragma once
// The colour chooser of the first-generation pages: a hue ring around a
// saturation/lightness square, a swatch, and the red, green and blue bars
// beside it. It keeps one colour (0x00RRGGBB) and reports it to the page
// through two events; it owns no device.
#include <QImage>
#include <QPoint>
#include <cstdint>

#include "ui/kit/Events.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Colorconv.h"
#include "ui/pages/Rgbtrackpanel.h"

class TColorWheelPanel : public TBasePanel {
public:
    static constexpr int kCursorRadius = 118;
    static constexpr int kSquareSize = 114;

    explicit TColorWheelPanel(QWidget* owner);
    ~TColorWheelPanel() override;

    // Page-enabled flag, wheel and bars together.
    void SetEnabled(bool enabled) override;
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    bool ResizeUI() override;

    // Puts a colour into the wheel; raises no event.
    void SetColorWheelPanelColor(uint8_t red, uint8_t green, uint8_t blue, bool redraw);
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
    // How often the wheel was composed for the window (during a drag) and
    // for its stored picture; a disabled wheel composes nothing.
    int WindowDraws() const { return windowDraws_; }
    int PictureDraws() const { return pictureDraws_; }
    TRgbTrackPanel* RgbTrackPanel() const { return bars_; }

    kit::Event<int32_t> OnColorChanging;
    kit::Event<int32_t> OnColorChanged;

    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgRgbTrackPanel;

private:
    void LoadPictures();
    void FreePictures();
    void Draw(bool toPicture);
    void DrawSquare(QImage& target, QPoint origin) const;
    QImage MakeSwatch() const;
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
    TRgbTrackPanel* bars_ = nullptr;
    uint8_t wheelEnabled_ = 1;
    uint8_t barsEnabled_ = 1;
    int windowDraws_ = 0;
    int pictureDraws_ = 0;
    QImage background_, wheel_, ringCursor_, squareCursor_, swatchFrame_;
};
