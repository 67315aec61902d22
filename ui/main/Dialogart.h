#pragma once
// The two pictures the start-up dialogs carry in their own forms: the
// background (420 x 200) and the progress bar (386 x 10), drawn in the
// shipped look.
#include <QImage>

namespace dialogart {

QImage Background();
QImage Bar();

}  // namespace dialogart
