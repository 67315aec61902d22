/*
 * Draws the start-up dialogs' two pictures in code: a dark vertical gradient with a blue outline,
 * and a horizontal blue gradient bar.
 */
#include "ui/main/Dialogart.h"

#include <QLinearGradient>
#include <QPainter>

namespace dialogart {

QImage Background() {
    QImage image(420, 200, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, 200);
    fill.setColorAt(0, QColor(0x2A, 0x2D, 0x34));
    fill.setColorAt(1, QColor(0x12, 0x13, 0x17));
    painter.fillRect(image.rect(), fill);
    painter.setPen(QColor(0x4A, 0x90, 0xC8));
    // The outline's far corner at 419 by 199 keeps its right and bottom edges inside the 420 by
    // 200 image.
    painter.drawRect(0, 0, 419, 199);
    return image;
}

QImage Bar() {
    QImage image(386, 10, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 386, 0);
    fill.setColorAt(0, QColor(0x1C, 0x5D, 0x99));
    fill.setColorAt(1, QColor(0x38, 0xC8, 0xF0));
    painter.fillRect(image.rect(), fill);
    return image;
}

}  // namespace dialogart
