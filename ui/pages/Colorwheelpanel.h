#pragma once
// The colour chooser of the first-generation pages: the shared wheel with
// the red, green and blue bars beside it. It sizes itself to the wheel and
// the bars and is red from its construction.
#include "ui/kit/Themedimage.h"
#include "ui/pages/Colorwheelframe.h"
#include "ui/pages/Rgbtrackpanel.h"

class TColorWheelPanel : public TColorWheelFrame {
public:
    explicit TColorWheelPanel(QWidget* owner);

    bool BuildUI() override;
    // Width to the bars' right edge, height of the wheel.
    bool ResizeUI() override;

    TRgbTrackPanel* RgbTrackPanel() const { return bars_; }

    kit::TThemedImage* imgBackgroung;

private:
    TRgbTrackPanel* bars_ = nullptr;
};
