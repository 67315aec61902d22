/*
 * Composes the colour wheel from theme pictures and keeps the ring point, square point, hue and
 * colour in step. A press starts a ring or square drag; each move redraws to the window and raises
 * OnColorChanging, and the release redraws into the stored picture, pushes the colour to the bars
 * and raises OnColorChanged. Every redraw goes through Draw, which also recomputes the hue from
 * the ring point and the colour from the square point, so the colour follows what is drawn. The
 * bars' colour comes back through OnRgbTrackChanged, flagged so it is not pushed back to them.
 */
#include "ui/pages/Colorwheelframe.h"

#include <QPainter>
#include <algorithm>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Gdihelper.h"
#include "ui/pages/Themepicture.h"

namespace {

// Messages go to the shared debug console in red with an empty source.
void Log(const char* message) { TDebugConsole::GetInstance()->WriteLine("", message, LogColour::Red); }

}  // namespace

TColorWheelFrame::TColorWheelFrame(QWidget* owner, const Layout& layout)
    : TBasePanel(owner),
      imgColorWheel(new kit::TThemedImage(this)),
      imgRgbTrackPanel(new kit::TThemedImage(this)),
      layout_(layout),
      backgroundPicture_(new kit::TThemedImage(this)) {
    backgroundPicture_->setGeometry(layout_.background);
    backgroundPicture_->SetAutoSize(false);
    formart::ShowPageBackground(backgroundPicture_);
    // Lowered so the wheel and the bars stay above the page background.
    backgroundPicture_->lower();
    imgColorWheel->setObjectName("imgColorWheel");
    // A first size only: LoadPictures resizes the wheel to its picture when the theme has one.
    imgColorWheel->setGeometry(0, 0, wheelmath::kWheelSize, wheelmath::kWheelSize);
    imgColorWheel->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs& a) { imgColorWheelMouseDown(a); };
    imgColorWheel->OnMouseMove = [this](kit::TThemedImage*, const kit::MouseArgs& a) { imgColorWheelMouseMove(a); };
    imgColorWheel->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs& a) { imgColorWheelMouseUp(a); };
    imgRgbTrackPanel->setGeometry(QRect(layout_.bars, QSize(73, 285)));
    LoadPictures();
}

TColorWheelFrame::~TColorWheelFrame() { ReleaseUI(); }

void TColorWheelFrame::ReleaseUI() { FreePictures(); }

void TColorWheelFrame::PlaceBars(TWheelBars* bars) {
    imgRgbTrackPanel->hide();
    bars_ = bars;
    // The bars take the placeholder's position, which the layout set.
    bars_->move(imgRgbTrackPanel->pos());
}

// Loaded once: a picture already there stays.
void TColorWheelFrame::LoadPictures() {
    if (background_.isNull()) background_ = ThemePictureImage(m_Theme, "MainPanel", 0, "Normal");
    if (wheel_.isNull()) wheel_ = ThemePictureImage(m_Theme, "ColorWheel", 0, "Normal");
    if (ringCursor_.isNull()) ringCursor_ = ThemePictureImage(m_Theme, "ColorWheelPanel", 1, "Selected");
    if (squareCursor_.isNull()) squareCursor_ = ThemePictureImage(m_Theme, "ColorWheelPanel", 1, "Normal");
    if (swatchFrame_.isNull()) swatchFrame_ = ThemePictureImage(m_Theme, "ColorWheelPanel", 2, "Normal");
    if (!wheel_.isNull()) imgColorWheel->resize(wheel_.size());
}

void TColorWheelFrame::FreePictures() { background_ = wheel_ = ringCursor_ = squareCursor_ = swatchFrame_ = QImage(); }

QPoint TColorWheelFrame::Centre() const {
    // Half the width and height, truncated: a 301-pixel wheel has its centre at 150.
    return QPoint(static_cast<int>(imgColorWheel->width() * 0.5), static_cast<int>(imgColorWheel->height() * 0.5));
}

bool TColorWheelFrame::IsOnRing(int x, int y) { return wheelmath::IsOnRing(x, y); }

// Strict bounds: a press on the square's edge counts as outside, though ClampToSquare lets a drag
// reach the edge.
bool TColorWheelFrame::IsInSquare(int x, int y) const { return left_ < x && x < right_ && top_ < y && y < bottom_; }

QPoint TColorWheelFrame::ClampToSquare(QPoint point) const {
    return QPoint(std::clamp(point.x(), left_, right_), std::clamp(point.y(), top_, bottom_));
}

QPoint TColorWheelFrame::RingPointToHue(QPoint point) {
    wheelmath::HueOfPoint(Centre(), point, hue_);
    // The (20, 20) offset plus the (8, 8) Draw adds put the ring cursor 12 pixels up and left of
    // the ring point, as the square cursor sits from its point.
    return wheelmath::PointOnRadius(Centre(), hue_) - QPoint(20, 20);
}

QPoint TColorWheelFrame::HueToRingPoint(const uint8_t bgr[3]) {
    RgbToHsl(::RgbOf(bgr), hsl_);
    hue_ = static_cast<float>(hsl_[0]);
    return wheelmath::PointOnRadius(Centre(), hsl_[0]);
}

void TColorWheelFrame::SetColorWheelPanelColor(uint8_t red, uint8_t green, uint8_t blue, bool redraw) {
    color_[0] = blue;
    color_[1] = green;
    color_[2] = red;
    ring_ = HueToRingPoint(color_);
    const int w = right_ - left_;
    const int h = bottom_ - top_;
    // Saturation runs left to right and lightness bottom to top: saturation 1 and lightness 0.5
    // put the point at right_, halfway up the square.
    square_ = QPoint(static_cast<int>(left_ + w * hsl_[1]), static_cast<int>(bottom_ - h * hsl_[2]));
    Log("SetColorWheelPanelColor");
    // When the wheel is enabled, Draw recomputes color_ from this square point and the ring's hue,
    // so the stored colour is the square's truncated reading of the one given.
    Draw(redraw);
    if ((ringDrag_ != 0 || squareDrag_ != 0) && bars_ != nullptr) Log("SetRgbPanelColor");
    // The bars show the colour the wheel shows, a colour the program sets
    // too, so a bar moved next changes only its own part; a colour the bars
    // made themselves stays as they stand.
    if (bars_ != nullptr && !fromBars_) bars_->SetRgbPanelColor(Color());
}

void TColorWheelFrame::SetColorWheelEnabled(bool wheel, bool bars) {
    wheelEnabled_ = wheel ? 1 : 0;
    barsEnabled_ = bars ? 1 : 0;
    // Enabling redraws into the stored picture; Draw still does nothing while the page itself is
    // disabled.
    if (wheel)
        Draw(true);
    else
        ShowDisabled();
    if (bars_ != nullptr) bars_->SetEnabled(bars);
}

void TColorWheelFrame::SetEnabled(bool enabled) {
    m_Enabled = enabled;
    wheelEnabled_ = barsEnabled_ = enabled ? 1 : 0;
    if (enabled)
        Draw(true);
    else
        ShowDisabled();
    if (bars_ != nullptr) bars_->SetEnabled(enabled);
}

void TColorWheelFrame::ShowDisabled() { imgColorWheel->SetPicture(m_Theme, "ColorWheelPanel", 0, "Disabled"); }

void TColorWheelFrame::ColorFromSquare(QPoint clamped) {
    const double saturation = static_cast<double>(clamped.x() - left_) / (right_ - left_);
    const double lightness = static_cast<double>(bottom_ - clamped.y()) / (bottom_ - top_);
    // The hue is the one Draw last read from the ring point.
    HslToRgb(hue_, saturation, lightness, color_);
}

QImage TColorWheelFrame::MakeSwatch() const {
    return wheelmath::FillSwatch(ThemePictureImage(m_Theme, "ColorWheelPanel", 2, "Selected"), Color());
}

// The wheel composed in the stored picture's own places. Drawing to the
// window during a drag and into the picture at the end give the same pixels,
// so the window always shows what the picture keeps. A missing theme picture
// draws nothing.
void TColorWheelFrame::Draw(bool toPicture) {
    // Returning here leaves the hue and the colour as they were, since neither is recomputed.
    if (!m_Enabled || wheelEnabled_ == 0) return;
    ++(toPicture ? pictureDraws_ : windowDraws_);
    const QSize size = wheel_.isNull() ? QSize(wheelmath::kWheelSize, wheelmath::kWheelSize) : wheel_.size();
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        if (!background_.isNull()) {
            const QPoint sliceFrom(x(), layout_.sliceFromTop ? y() : 0);
            painter.drawImage(layout_.sliceAt, background_, QRect(sliceFrom, background_.size()));
        }
        if (!wheel_.isNull()) painter.drawImage(QPoint(0, 0), wheel_);
        // Also sets hue_ from the ring point, which the square and the swatch below depend on.
        const QPoint corner = RingPointToHue(ring_);
        if (!ringCursor_.isNull()) painter.drawImage(corner + QPoint(8, 8), ringCursor_);
    }
    // Painted after the first painter has ended, so the painters never overlap on the canvas.
    wheelmath::DrawSquare(canvas, hue_, left_, bottom_, QPoint(-1, -1));
    const QPoint clamped = ClampToSquare(square_);
    // Taken from the clamped point, so a drag past the square gives the colour at its edge.
    ColorFromSquare(clamped);
    {
        QPainter painter(&canvas);
        if (!squareCursor_.isNull()) painter.drawImage(clamped - QPoint(12, 12), squareCursor_);
        if (!swatchFrame_.isNull()) painter.drawImage(QPoint(15, 15), swatchFrame_);
        // Built after ColorFromSquare so the swatch shows the colour just chosen.
        const QImage swatch = MakeSwatch();
        if (!swatch.isNull()) painter.drawImage(QPoint(15, 15), swatch);
    }
    // Without the drawing start-up nothing reaches the screen.
    if (TGdiHelper::IsStarted()) imgColorWheel->SetImage(canvas);
}

void TColorWheelFrame::imgColorWheelMouseDown(const kit::MouseArgs& args) {
    if (!m_Enabled || wheelEnabled_ == 0 || args.button != Qt::LeftButton) return;
    // The ring is tested first; a press on neither the ring nor the square starts no drag and
    // draws nothing.
    if (IsOnRing(args.x, args.y)) {
        ringDrag_ = 1;
        ring_ = QPoint(args.x, args.y);
    } else if (IsInSquare(args.x, args.y)) {
        squareDrag_ = 1;
        square_ = QPoint(args.x, args.y);
    } else {
        return;
    }
    // A press draws to the window only; the stored picture is updated on release.
    Draw(false);
}

void TColorWheelFrame::imgColorWheelMouseMove(const kit::MouseArgs& args) {
    if (!m_Enabled || wheelEnabled_ == 0) return;
    if (ringDrag_ != 0)
        ring_ = QPoint(args.x, args.y);
    else if (squareDrag_ != 0)
        square_ = QPoint(args.x, args.y);
    else
        return;
    Draw(false);
    // Raised after Draw, so it carries the colour read at the new point.
    OnColorChanging(Color());
}

// The release ends whatever drag there is: a flag left set would keep the
// wheel following a mouse whose button is up.
void TColorWheelFrame::imgColorWheelMouseUp(const kit::MouseArgs& args) {
    if (!m_Enabled || wheelEnabled_ == 0 || args.button != Qt::LeftButton) return;
    if (ringDrag_ == 0 && squareDrag_ == 0) return;
    ringDrag_ = squareDrag_ = 0;
    Draw(true);
    // Done before OnColorChanged, so its handlers find the bars already showing the colour.
    if (bars_ != nullptr) bars_->SetRgbPanelColor(Color());
    OnColorChanged(Color());
}

void TColorWheelFrame::OnRgbTrackChanged(int32_t color) {
    color_[0] = static_cast<uint8_t>(color);
    color_[1] = static_cast<uint8_t>(color >> 8);
    color_[2] = static_cast<uint8_t>(color >> 16);
    // The flag keeps SetColorWheelPanelColor from handing the colour back to the bars that
    // produced it; it is cleared right after.
    fromBars_ = true;
    SetColorWheelPanelColor(color_[2], color_[1], color_[0], true);
    fromBars_ = false;
    // Reports the bars' value as given, which may differ by truncation from the wheel's recomputed
    // Color().
    OnColorChanging(color);
}
