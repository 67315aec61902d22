#pragma once
// The combo box of the pages. Only the user's pick raises OnUserPick; the
// program setting the index (filling the list, showing a device's state)
// raises nothing, so a page never writes back what it just read.
#include <QComboBox>
#include <QSpinBox>

#include "ui/kit/Events.h"

namespace kit {

class TKitComboBox : public QComboBox {
public:
    explicit TKitComboBox(QWidget* parent = nullptr);
    // Sets the shown item without raising OnUserPick.
    void SetItemIndex(int index);
    // Item caption colour 0x00RRGGBB.
    void SetItemColor(int rgb);

    Event<TKitComboBox*, int> OnUserPick;
};

// A spin edit the user changes by its buttons only: typing is disabled.
class TKitSpinEdit : public QSpinBox {
public:
    explicit TKitSpinEdit(QWidget* parent = nullptr);
    // Raised for every value change, by the buttons or the program.
    Event<TKitSpinEdit*, int> OnChange;
};

}  // namespace kit
