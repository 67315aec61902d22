#include "ui/pages/Frmcolorwheelpanelv2.h"

namespace {

// The bars 30 pixels under the wheel; the page-background slice from the
// frame's own place in the page, so that it lines up with the page.
const TColorWheelFrame::Layout kLayout{
    .background = QRect(-20, -20, 950, 535),
    .bars = QPoint(0, wheelmath::kWheelSize + 30),
    .sliceAt = QPoint(0, 0),
    .sliceFromTop = true,
};

}  // namespace

TColorWheelPanelv2::TColorWheelPanelv2(QWidget* owner)
    : TColorWheelFrame(owner, kLayout), imgBackground(BackgroundPicture()) {
    BuildUI();
}

bool TColorWheelPanelv2::BuildUI() {
    bars_ = new TRgbTrackPanelv2(this);
    PlaceBars(bars_);
    bars_->OnRgbChanged = [this](int32_t color) { OnRgbTrackChanged(color); };
    m_Built = true;
    return true;
}

bool TColorWheelPanelv2::ResizeUI() {
    if (const QWidget* parent = parentWidget()) resize(parent->width() - x() - 1, parent->height() - y() - 90);
    imgBackground->move(-x(), -y());
    bars_->ResizeUI();
    SetColorWheelPanelColor(255, 0, 0, true);
    return true;
}
