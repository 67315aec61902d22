/*
 * Shows either a theme picture looked up by component, item and state, or an image the program
 * drew. Every setter records the choice in shown_ and hands the image to Apply, which sizes the
 * control and repaints. paintEvent draws the image, stretched when it is a column, then a caption
 * shrunk to fit. Press and release events are turned into MouseArgs and raised as events, with a
 * click derived from them.
 */
#include "ui/kit/Themedimage.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "core/Themeconf.h"
#include "core/picture/Qtpicture.h"

namespace kit {
namespace {
// Caption pixel sizes tried, largest first.
constexpr int kCaptionPixels = 12, kCaptionPixelsMin = 9;
}

MouseArgs ToMouseArgs(const QMouseEvent* event) {
    MouseArgs args;
    args.button = event->button();
    args.buttons = event->buttons();
    // position() is fractional; toPoint rounds it to whole pixels.
    const QPoint at = event->position().toPoint();
    args.x = at.x();
    args.y = at.y();
    return args;
}

TThemedImage::TThemedImage(QWidget* parent) : QWidget(parent) {
    // Hover moves are reported too, as the system buttons' pictures need them.
    setMouseTracking(true);
}

void TThemedImage::SetHandCursor(bool on) { setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor); }

void TThemedImage::SetPicture(const TThemeConf* theme, const std::string& component, int item,
                              const std::string& state) {
    const TPicture* picture = theme != nullptr ? theme->GetPicture(component, item, state) : nullptr;
    // found is false with no theme or with an empty picture, so the image is cleared.
    shown_ = ShownPicture{component, item, state, picture != nullptr && !picture->IsEmpty()};
    Apply(shown_.found ? ToQImage(*picture) : QImage());
}

void TThemedImage::SetImage(const QImage& image) {
    // Item -1 and an empty component mark a picture the program drew.
    shown_ = ShownPicture{std::string(), -1, std::string(), !image.isNull()};
    Apply(image);
}

void TThemedImage::SetColumnImage(const QImage& column, int width) {
    shown_ = ShownPicture{std::string(), -1, std::string(), !column.isNull()};
    // A null column gives a spread of 0, so nothing is stretched over the width.
    Apply(column, column.isNull() ? 0 : width);
}

void TThemedImage::ClearPicture() {
    shown_ = ShownPicture{};
    Apply(QImage());
}

void TThemedImage::Apply(const QImage& image, int spread) {
    image_ = image;
    spread_ = spread;
    // A 1×300 column spread over 800 makes the control 800×300; an empty image leaves the size as
    // it is.
    if (autoSize_ && !image_.isNull()) resize(spread_ > 0 ? QSize(spread_, image_.height()) : image_.size());
    update();
}

void TThemedImage::SetCaption(const QString& text, uint32_t colour) {
    caption_ = text;
    captionColour_ = QColor::fromRgb(static_cast<QRgb>(colour & 0xFFFFFF));
    update();
}

void TThemedImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (spread_ > 0)
        painter.drawImage(QRect(0, 0, spread_, image_.height()), image_);  // unsmoothed: every column the same
    else if (!image_.isNull())
        painter.drawImage(0, 0, image_);
    if (caption_.isEmpty()) return;
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    font.setBold(true);
    // The largest of the buttons' sizes that fits on one line between margins.
    const int room = width() - 8;
    // With width 60 the room is 52; sizes 12, 11, 10 and 9 are tried, and if none fits, 9 stays
    // and word wrap breaks the caption.
    for (int pixels = kCaptionPixels; pixels >= kCaptionPixelsMin; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(caption_) <= room) break;
    }
    painter.setFont(font);
    painter.setPen(captionColour_);
    painter.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap, caption_);
}

void TThemedImage::mousePressEvent(QMouseEvent* event) {
    // Remembers that a left press began on this control, which a click requires.
    if (event->button() == Qt::LeftButton) leftDown_ = true;
    OnMouseDown(this, ToMouseArgs(event));
}

void TThemedImage::mouseReleaseEvent(QMouseEvent* event) {
    const MouseArgs args = ToMouseArgs(event);
    // A drag that leaves the control and is released outside it gives no click, and neither does a
    // release with no left press before it.
    const bool click = event->button() == Qt::LeftButton && leftDown_ && rect().contains(args.x, args.y);
    // Cleared on every left release, so the next click needs a fresh press.
    if (event->button() == Qt::LeftButton) leftDown_ = false;
    // The class library reports the click before the release.
    if (click) OnClick(this);
    OnMouseUp(this, args);
}

void TThemedImage::mouseMoveEvent(QMouseEvent* event) { OnMouseMove(this, ToMouseArgs(event)); }

}  // namespace kit
