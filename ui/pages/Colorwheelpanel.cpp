#include "ui/pages/Colorwheelpanel.h"

#include <QCoreApplication>
#include <QPainter>
#include <algorithm>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Gdihelper.h"
#include "ui/pages/Themepicture.h"
#include "ui/pages/Wheelmath.h"

namespace {

constexpr int kWheelSize = wheelmath::kWheelSize;

QImage ThemeImage(const TThemeConf* theme, const char* component, int item, const char* state) {
    return ThemePictureImage(theme, component, item, state);
}

void Log(const char* message) { TDebugConsole::GetInstance()->WriteLine("", message, LogColour::Red); }

}  // namespace

TColorWheelPanel::TColorWheelPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      imgColorWheel(new kit::TThemedImage(this)),
      imgRgbTrackPanel(new kit::TThemedImage(this)) {
    imgBackgroung->setGeometry(-20, -20, 949, 516);
    imgBackgroung->SetAutoSize(false);
    imgBackgroung->SetImage(formart::PageBackground());
    imgColorWheel->setGeometry(0, 0, kWheelSize, kWheelSize);
    imgColorWheel->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs& a) { imgColorWheelMouseDown(a); };
    imgColorWheel->OnMouseMove = [this](kit::TThemedImage*, const kit::MouseArgs& a) { imgColorWheelMouseMove(a); };
    imgColorWheel->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs& a) { imgColorWheelMouseUp(a); };
    imgRgbTrackPanel->setGeometry(300, -12, 73, 285);
    BuildUI();
    LoadPictures();
    SetColorWheelPanelColor(255, 0, 0, true);
}

TColorWheelPanel::~TColorWheelPanel() { ReleaseUI(); }

bool TColorWheelPanel::BuildUI() {
    imgRgbTrackPanel->hide();
    bars_ = new TRgbTrackPanel(this);
    bars_->move(imgRgbTrackPanel->x(), imgRgbTrackPanel->y());
    bars_->ResizeUI();
    bars_->OnColorChanging = [](int) { QCoreApplication::processEvents(); };
    bars_->OnColorChanged = [this](int color) { OnRgbTrackChanged(color); };
    m_Built = true;
    return true;
}

void TColorWheelPanel::ReleaseUI() { FreePictures(); }

bool TColorWheelPanel::ResizeUI() {
    resize(imgRgbTrackPanel->x() + imgRgbTrackPanel->width(), imgColorWheel->height());
    return true;
}

void TColorWheelPanel::LoadPictures() {
    if (background_.isNull()) background_ = ThemeImage(m_Theme, "MainPanel", 0, "Normal");
    if (wheel_.isNull()) wheel_ = ThemeImage(m_Theme, "ColorWheel", 0, "Normal");
    if (ringCursor_.isNull()) ringCursor_ = ThemeImage(m_Theme, "ColorWheelPanel", 1, "Selected");
    if (squareCursor_.isNull()) squareCursor_ = ThemeImage(m_Theme, "ColorWheelPanel", 1, "Normal");
    if (swatchFrame_.isNull()) swatchFrame_ = ThemeImage(m_Theme, "ColorWheelPanel", 2, "Normal");
    if (!wheel_.isNull()) imgColorWheel->resize(wheel_.size());
}

void TColorWheelPanel::FreePictures() {
    background_ = wheel_ = ringCursor_ = squareCursor_ = swatchFrame_ = QImage();
}

QPoint TColorWheelPanel::Centre() const {
    return QPoint(static_cast<int>(imgColorWheel->width() * 0.5), static_cast<int>(imgColorWheel->height() * 0.5));
}

bool TColorWheelPanel::IsOnRing(int x, int y) { return wheelmath::IsOnRing(x, y); }

bool TColorWheelPanel::IsInSquare(int x, int y) const { return left_ < x && x < right_ && top_ < y && y < bottom_; }

QPoint TColorWheelPanel::ClampToSquare(QPoint point) const {
    return QPoint(std::clamp(point.x(), left_, right_), std::clamp(point.y(), top_, bottom_));
}

QPoint TColorWheelPanel::RingPointToHue(QPoint point) {
    wheelmath::HueOfPoint(Centre(), point, hue_);
    return wheelmath::PointOnRadius(Centre(), hue_) - QPoint(20, 20);
}

QPoint TColorWheelPanel::HueToRingPoint(const uint8_t bgr[3]) {
    RgbToHsl(::RgbOf(bgr), hsl_);
    hue_ = static_cast<float>(hsl_[0]);
    return wheelmath::PointOnRadius(Centre(), hsl_[0]);
}

void TColorWheelPanel::SetColorWheelPanelColor(uint8_t red, uint8_t green, uint8_t blue, bool redraw) {
    color_[0] = blue;
    color_[1] = green;
    color_[2] = red;
    ring_ = HueToRingPoint(color_);
    const int w = right_ - left_;
    const int h = bottom_ - top_;
    square_ = QPoint(static_cast<int>(left_ + w * hsl_[1]), static_cast<int>(h - h * hsl_[2] + top_));
    Log("SetColorWheelPanelColor");
    Draw(redraw);
    if (ringDrag_ != 0 || squareDrag_ != 0) {
        Log("SetRgbPanelColor");
        bars_->SetRgbPanelColor(Color());
    }
}

void TColorWheelPanel::SetColorWheelEnabled(bool wheel, bool bars) {
    wheelEnabled_ = wheel ? 1 : 0;
    barsEnabled_ = bars ? 1 : 0;
    if (wheel)
        Draw(true);
    else
        ShowDisabled();
    bars_->SetEnabled(bars);
}

void TColorWheelPanel::SetEnabled(bool enabled) {
    m_Enabled = enabled;
    wheelEnabled_ = barsEnabled_ = enabled ? 1 : 0;
    if (enabled)
        Draw(true);
    else
        ShowDisabled();
    bars_->SetEnabled(enabled);
}

void TColorWheelPanel::ShowDisabled() { imgColorWheel->SetPicture(m_Theme, "ColorWheelPanel", 0, "Disabled"); }

void TColorWheelPanel::ColorFromSquare(QPoint clamped) {
    const double saturation = static_cast<double>(clamped.x() - left_) / (right_ - left_);
    const double lightness = static_cast<double>(bottom_ - clamped.y()) / (bottom_ - top_);
    HslToRgb(hue_, saturation, lightness, color_);
}

void TColorWheelPanel::DrawSquare(QImage& target, QPoint origin) const {
    wheelmath::DrawSquare(target, hue_, left_, bottom_, origin);
}

QImage TColorWheelPanel::MakeSwatch() const {
    return wheelmath::FillSwatch(ThemeImage(m_Theme, "ColorWheelPanel", 2, "Selected"), Color());
}

// The wheel composed in the stored picture's own pixels. Drawing to the
// window during a drag and into the picture at the end give the same pixels
// here, so both show what the picture keeps.
void TColorWheelPanel::Draw(bool toPicture) {
    if (!m_Enabled || wheelEnabled_ == 0) return;
    ++(toPicture ? pictureDraws_ : windowDraws_);
    const QSize size = wheel_.isNull() ? QSize(kWheelSize, kWheelSize) : wheel_.size();
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        if (!background_.isNull())
            painter.drawImage(QPoint(-2, -2), background_, QRect(x(), 0, background_.width(), background_.height()));
        if (!wheel_.isNull()) painter.drawImage(QPoint(0, 0), wheel_);
        const QPoint corner = RingPointToHue(ring_);
        if (!ringCursor_.isNull()) painter.drawImage(corner + QPoint(8, 8), ringCursor_);
    }
    DrawSquare(canvas, QPoint(-1, -1));
    const QPoint clamped = ClampToSquare(square_);
    ColorFromSquare(clamped);
    {
        QPainter painter(&canvas);
        if (!squareCursor_.isNull()) painter.drawImage(clamped - QPoint(12, 12), squareCursor_);
        if (!swatchFrame_.isNull()) painter.drawImage(QPoint(15, 15), swatchFrame_);
        const QImage swatch = MakeSwatch();
        if (!swatch.isNull()) painter.drawImage(QPoint(15, 15), swatch);
    }
    // Without the drawing start-up nothing reaches the screen.
    if (TGdiHelper::IsStarted()) imgColorWheel->SetImage(canvas);
}

void TColorWheelPanel::imgColorWheelMouseDown(const kit::MouseArgs& args) {
    if (!m_Enabled || wheelEnabled_ == 0 || args.button != Qt::LeftButton) return;
    if (IsOnRing(args.x, args.y)) {
        ringDrag_ = 1;
        ring_ = QPoint(args.x, args.y);
    } else if (IsInSquare(args.x, args.y)) {
        squareDrag_ = 1;
        square_ = QPoint(args.x, args.y);
    } else {
        return;
    }
    Draw(false);
}

void TColorWheelPanel::imgColorWheelMouseMove(const kit::MouseArgs& args) {
    if (!m_Enabled || wheelEnabled_ == 0) return;
    if (ringDrag_ != 0)
        ring_ = QPoint(args.x, args.y);
    else if (squareDrag_ != 0)
        square_ = QPoint(args.x, args.y);
    else
        return;
    Draw(false);
    OnColorChanging(Color());
}

void TColorWheelPanel::imgColorWheelMouseUp(const kit::MouseArgs& args) {
    if (!m_Enabled || wheelEnabled_ == 0 || args.button != Qt::LeftButton) return;
    if (ringDrag_ != 0)
        ringDrag_ = 0;
    else if (squareDrag_ != 0)
        squareDrag_ = 0;
    else
        return;
    Draw(true);
    bars_->SetRgbPanelColor(Color());
    OnColorChanged(Color());
}

void TColorWheelPanel::OnRgbTrackChanged(int32_t color) {
    color_[0] = static_cast<uint8_t>(color);
    color_[1] = static_cast<uint8_t>(color >> 8);
    color_[2] = static_cast<uint8_t>(color >> 16);
    SetColorWheelPanelColor(color_[2], color_[1], color_[0], true);
    OnColorChanging(color);
}
