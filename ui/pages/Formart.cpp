/*
 * Paints the pictures that frames use, each into a transparent ARGB image at a fixed size from
 * four shared colours. The page background is a one-pixel column holding a top-to-bottom gradient.
 * It is painted once, and the themed image spreads it across the page width. The board, panel and
 * bar pieces are painted afresh on every call, so a caller may keep or alter its copy.
 */
#include "ui/pages/Formart.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/Themedimage.h"

namespace formart {
namespace {

const QColor kBase(0x16, 0x19, 0x1E);
const QColor kPanel(0x22, 0x26, 0x2D);
const QColor kEdge(0x3A, 0x40, 0x4A);
const QColor kAccent(0xD8, 0x2C, 0x3A);

// Starts transparent so everything outside the drawn shapes, such as the rounded corners, stays
// see-through.
QImage Blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

constexpr QSize kPageBackground(945, 617);

QImage PaintPageBackgroundColumn() {
    QImage image = Blank(1, kPageBackground.height());
    QPainter p(&image);
    // Shades from kPanel on row 0 to kBase on row 617; one pixel wide is enough because every
    // column is the same.
    QLinearGradient shade(0, 0, 0, kPageBackground.height());
    shade.setColorAt(0, kPanel);
    shade.setColorAt(1, kBase);
    p.fillRect(image.rect(), shade);
    return image;
}

}  // namespace

QSize PageBackgroundSize() { return kPageBackground; }

QImage PageBackgroundColumn() {
    // Painted once; every frame shows the same pixels (a QImage copy shares them).
    static const QImage shared = PaintPageBackgroundColumn();
    return shared;
}

void ShowPageBackground(kit::TThemedImage* image) {
    // Hands over the width, 945, as the span the single column is spread across.
    image->SetColumnImage(PageBackgroundColumn(), kPageBackground.width());
}

QColor PageFace() { return kBase; }

QImage CaseBoard() {
    QImage image = Blank(378, 409);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kEdge, 2));
    p.setBrush(QColor(0x1C, 0x20, 0x26));
    p.drawRoundedRect(QRectF(4, 4, 370, 401), 10, 10);
    // Sockets, slots and the LED strip edge of a board seen from above.
    p.setBrush(kPanel);
    p.drawRect(QRectF(150, 60, 90, 90));
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(270 + i * 18, 40, 10, 160));
    for (int i = 0; i < 3; ++i) p.drawRect(QRectF(40, 230 + i * 45, 240, 14));
    p.setPen(QPen(kAccent, 4));
    p.drawLine(QPointF(12, 20), QPointF(12, 390));
    return image;
}

QImage TrackPanel() {
    QImage image = Blank(73, 285);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kEdge, 1));
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(0.5, 0.5, 72, 284), 6, 6);
    return image;
}

QImage BarTrack() {
    QImage image = Blank(6, 237);
    image.fill(kEdge);
    return image;
}

QImage BarDone(int rgb) {
    QImage image = Blank(6, 237);
    // Only the low 24 bits count and the fill comes out opaque, so 0x3070E0 gives a solid strip in
    // that colour, 6 by 237.
    image.fill(QColor::fromRgb(static_cast<QRgb>(rgb & 0xFFFFFF)));
    return image;
}

QImage BarThumb() {
    QImage image = Blank(20, 10);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1));
    p.setBrush(QColor(0xE6, 0xE6, 0xE6));
    p.drawRoundedRect(QRectF(0.5, 0.5, 19, 9), 3, 3);
    return image;
}

}  // namespace formart
