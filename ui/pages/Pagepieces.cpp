/*
 * Paints the section captions and separator lines of the mini-PC and graphics-card forms into
 * in-memory images and loads the speed bar's theme pictures. No state is kept between calls.
 */
#include "ui/pages/Pagepieces.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include "ui/kit/Trackbar.h"
#include "ui/pages/Themepicture.h"

namespace pagepieces {

void LoadSpeedBarPictures(kit::TTrackBar* bar, const TThemeConf* theme) {
    bar->SetPictures(ThemePictureImage(theme, "TrackBar", 3, "Normal"),
                     ThemePictureImage(theme, "TrackBar", 4, "Normal"),
                     ThemePictureImage(theme, "TrackBar", 5, "Normal"),
                     ThemePictureImage(theme, "TrackBar", 5, "Selected"),
                     ThemePictureImage(theme, "TrackBar", 5, "Hot"));
}

QImage SectionCaption(const QString& text, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A 3 px accent bar runs down the left edge, stopping 3 px short of the top and bottom. The
    // text starts at x = 10, clear of the bar, at a fixed 13 px whatever the height.
    p.fillRect(QRect(0, 3, 3, size.height() - 6), QColor(0xE0, 0x32, 0x40));
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xDD, 0xE1, 0xE6));
    p.drawText(QRect(10, 0, size.width() - 10, size.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

QImage SeparatorLine(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A square size counts as horizontal. A 450x1 size fades along its 450 px width and a 1x340
    // size down its height, with full opacity only at the middle.
    const bool horizontal = size.width() >= size.height();
    QLinearGradient fade(0, 0, horizontal ? size.width() : 0, horizontal ? 0 : size.height());
    fade.setColorAt(0, QColor(0x3C, 0x43, 0x4E, 0));
    fade.setColorAt(0.5, QColor(0x3C, 0x43, 0x4E, 255));
    fade.setColorAt(1, QColor(0x3C, 0x43, 0x4E, 0));
    p.fillRect(image.rect(), fade);
    return image;
}

}  // namespace pagepieces
