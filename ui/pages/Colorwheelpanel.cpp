#include "ui/pages/Colorwheelpanel.h"

#include <QCoreApplication>

namespace {

// The bars to the right of the wheel; the page-background slice taken from
// the page's top and drawn two pixels up and left of the picture's corner.
const TColorWheelFrame::Layout kLayout{
    .background = QRect(-20, -20, 949, 516),
    .bars = QPoint(300, -12),
    .sliceAt = QPoint(-2, -2),
    .sliceFromTop = false,
};

}  // namespace

TColorWheelPanel::TColorWheelPanel(QWidget* owner)
    : TColorWheelFrame(owner, kLayout), imgBackgroung(BackgroundPicture()) {
    BuildUI();
    SetColorWheelPanelColor(255, 0, 0, true);
}

bool TColorWheelPanel::BuildUI() {
    bars_ = new TRgbTrackPanel(this);
    PlaceBars(bars_);
    bars_->ResizeUI();
    bars_->OnColorChanging = [](int) { QCoreApplication::processEvents(); };
    bars_->OnColorChanged = [this](int color) { OnRgbTrackChanged(color); };
    m_Built = true;
    return true;
}

bool TColorWheelPanel::ResizeUI() {
    resize(imgRgbTrackPanel->x() + imgRgbTrackPanel->width(), imgColorWheel->height());
    return true;
}
