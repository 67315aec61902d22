#include "ui/kit/Combobox.h"

#include <QLineEdit>
#include <QPalette>

namespace kit {

TKitComboBox::TKitComboBox(QWidget* parent) : QComboBox(parent) {
    // activated is sent for picks made by the user only.
    QObject::connect(this, &QComboBox::activated, this, [this](int index) { OnUserPick(this, index); });
}

void TKitComboBox::SetItemIndex(int index) { setCurrentIndex(index); }

void TKitComboBox::SetItemColor(int rgb) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, QColor::fromRgb(static_cast<QRgb>(rgb & 0xFFFFFF)));
    palette.setColor(QPalette::ButtonText, QColor::fromRgb(static_cast<QRgb>(rgb & 0xFFFFFF)));
    // The themes' caption colours are light, meant for the pages' dark face:
    // the box and its drop-down list get that face, never the desktop's white.
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        palette.setColor(role, QColor(0x20, 0x24, 0x2B));
    setPalette(palette);
}

TKitSpinEdit::TKitSpinEdit(QWidget* parent) : QSpinBox(parent) {
    lineEdit()->setReadOnly(true);
    QObject::connect(this, &QSpinBox::valueChanged, this, [this](int value) { OnChange(this, value); });
}

}  // namespace kit
