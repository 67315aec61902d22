/*
 * Draws the pictures the Chroma and settings pages own. One is a vertical shade with a one-pixel
 * edge line at the top, stretched across a given width. The other is a ring of hues around a dark
 * disc.
 */
#include "ui/pages/Chromaformart.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/Themedimage.h"

namespace formart {
namespace {

const QColor kBase(0x16, 0x19, 0x1E);
const QColor kPanel(0x22, 0x26, 0x2D);
const QColor kEdge(0x3A, 0x40, 0x4A);

// A shade from top to bottom under an edge line: one column of it, spread over `w`.
void ShowPanel(kit::TThemedImage* image, int w, int h) {
    // Only one pixel wide: the shade varies only from top to bottom, so SetColumnImage spreads
    // this column over `w`.
    QImage column(1, h, QImage::Format_ARGB32);
    column.fill(Qt::transparent);
    {
        QPainter p(&column);
        QLinearGradient shade(0, 0, 0, h);
        shade.setColorAt(0, kPanel);
        shade.setColorAt(1, kBase);
        p.fillRect(column.rect(), shade);
    }
    // Set after the painter has ended, overwriting the top pixel with the edge colour.
    column.setPixelColor(0, 0, kEdge);
    image->SetColumnImage(column, w);
}

}  // namespace

void ShowChromaBackground(kit::TThemedImage* image) { ShowPanel(image, 950, 535); }

QImage ChromaItem() {
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(60, 60);
    // Three rings of broadcast colours around a dark core.
    QConicalGradient hues(c, 90);
    // Angle 90 starts the hues at the top. Seven stops at 0, 60 and so on up to 360 degrees, with
    // 360 wrapping to hue 0, so the circle closes on the colour it began with.
    for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 220, 255));
    QPainterPath ring;
    ring.addEllipse(c, 56, 56);
    // Two ellipses in one path fill only the band between radius 40 and 56 under the default
    // odd-even rule.
    ring.addEllipse(c, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawPath(ring);
    p.setBrush(kPanel);
    p.setPen(QPen(kEdge, 2));
    // The disc of radius 30 leaves a gap up to the band's inner edge at 40.
    p.drawEllipse(c, 30, 30);
    return image;
}

void ShowSettingBackground(kit::TThemedImage* image) { ShowPanel(image, 949, 516); }

}  // namespace formart
