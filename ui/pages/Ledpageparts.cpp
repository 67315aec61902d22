/*
 * Builds the shared look of the LED pages. It loads the speed slider's pictures from the theme,
 * paints caption and divider pictures in memory, writes numbered captions on device buttons and
 * formats log texts. The functions keep no state and work from their arguments alone.
 */
#include "ui/pages/Ledpageparts.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "ui/pages/Themepicture.h"
#include "core/Themeconf.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Trackbar.h"

namespace ledpageparts {

void SetSpeedBarPictures(kit::TTrackBar* bar, const TThemeConf* theme) {
    bar->SetPictures(ThemePictureImage(theme, "TrackBar", 3, "Normal"), ThemePictureImage(theme, "TrackBar", 4, "Normal"),
                     ThemePictureImage(theme, "TrackBar", 5, "Normal"), ThemePictureImage(theme, "TrackBar", 5, "Selected"),
                     ThemePictureImage(theme, "TrackBar", 5, "Hot"));
}

void NumberDeviceButtons(std::span<kit::TThemedImage* const> buttons, const QString& noun, const TThemeConf* theme) {
    // Without a theme the captions are written in 0xFFFFFF. Numbering starts at 1, so three
    // buttons with the noun "DEVICE" read "DEVICE 1" to "DEVICE 3".
    const uint32_t colour = theme != nullptr ? static_cast<uint32_t>(theme->GetMainColor()) : 0xFFFFFFu;
    for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->SetCaption(QString("%1 %2").arg(noun).arg(i + 1), colour);
}

void LayCaptionOnButton(QLabel* caption, const QWidget* button) {
    // mapTo needs the caption's parent to be an ancestor of the button; the label takes the
    // button's top-left corner in that parent's coordinates and the button's current size.
    caption->setGeometry(QRect(button->mapTo(caption->parentWidget(), QPoint(0, 0)), button->size()));
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet("color: transparent");
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->raise();
}

QImage CaptionPicture(const QString& text, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    // The text height follows the picture: a 26 px picture gets 26*3/5 = 15 px type, rounded down.
    font.setPixelSize(height * 3 / 5);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xDD, 0xE1, 0xE6));
    p.drawText(image.rect(), Qt::AlignVCenter | Qt::AlignLeft, text);
    // A 2 px underline runs along the bottom edge, at most 36 px long and shorter on narrower
    // pictures.
    p.fillRect(QRect(0, height - 2, std::min(width, 36), 2), QColor(0xE0, 0x32, 0x40));
    return image;
}

QImage LinePicture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(0x3C, 0x43, 0x4E));
    return image;
}

std::string ColorText(uint8_t red, uint8_t green, uint8_t blue) {
    return " RED: " + std::to_string(red) + " GREEN: " + std::to_string(green) + " BLUE: " + std::to_string(blue);
}

std::string ChangeText(int from, int to) { return std::to_string(from) + "->" + std::to_string(to); }

}  // namespace ledpageparts
