#pragma once
// The colour chooser of the second-generation pages: the shared wheel with
// the blue, green, red and brightness bars below it. The page places it,
// parents it and calls ResizeUI, which sizes it from the page and makes the
// colour red.
#include "ui/kit/Themedimage.h"
#include "ui/pages/Colorwheelframe.h"
#include "ui/pages/Frmrgbtrackpanelv2.h"

class TColorWheelPanelv2 : public TColorWheelFrame {
public:
    explicit TColorWheelPanelv2(QWidget* owner);

    bool BuildUI() override;
    // Width and height from the parent, background lined up with it, the bars
    // placed; then the colour becomes red.
    bool ResizeUI() override;

    TRgbTrackPanelv2* RgbTrackPanel() const { return bars_; }

    kit::TThemedImage* imgBackground;

private:
    TRgbTrackPanelv2* bars_ = nullptr;
};
