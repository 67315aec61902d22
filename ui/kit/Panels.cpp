/*
 * Turns the panel's mouse presses into OnMouseDown and keeps the label's text colour in its
 * palette.
 */
#include "ui/kit/Panels.h"

#include <QMouseEvent>
#include <QPalette>

#include "ui/kit/Themedimage.h"

namespace kit {

void TSmoothPanel::mousePressEvent(QMouseEvent* event) { OnMouseDown(this, ToMouseArgs(event)); }

// Applies the default white at once, so palette and color_ agree from the start.
TKitLabel::TKitLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { SetFontColor(color_); }

void TKitLabel::SetFontColor(int rgb) {
    // Masked so FontColor returns 0x00RRGGBB.
    color_ = rgb & 0xFFFFFF;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(static_cast<QRgb>(color_)));
    setPalette(palette);
}

}  // namespace kit
