#include "ui/pages/Pagepieces.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include "core/Themeconf.h"
#include "core/picture/Qtpicture.h"
#include "ui/kit/Trackbar.h"

namespace pagepieces {

QImage ThemePicture(const TThemeConf* theme, const char* component, int item, const char* state) {
    const TPicture* picture = theme != nullptr ? theme->GetPicture(component, item, state) : nullptr;
    return picture != nullptr && !picture->IsEmpty() ? ToQImage(*picture) : QImage();
}

void LoadSpeedBarPictures(kit::TTrackBar* bar, const TThemeConf* theme) {
    bar->SetPictures(ThemePicture(theme, "TrackBar", 3, "Normal"), ThemePicture(theme, "TrackBar", 4, "Normal"),
                     ThemePicture(theme, "TrackBar", 5, "Normal"), ThemePicture(theme, "TrackBar", 5, "Selected"),
                     ThemePicture(theme, "TrackBar", 5, "Hot"));
}

QImage SectionCaption(const QString& text, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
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
    const bool horizontal = size.width() >= size.height();
    QLinearGradient fade(0, 0, horizontal ? size.width() : 0, horizontal ? 0 : size.height());
    fade.setColorAt(0, QColor(0x3C, 0x43, 0x4E, 0));
    fade.setColorAt(0.5, QColor(0x3C, 0x43, 0x4E, 255));
    fade.setColorAt(1, QColor(0x3C, 0x43, 0x4E, 0));
    p.fillRect(image.rect(), fade);
    return image;
}

}  // namespace pagepieces
