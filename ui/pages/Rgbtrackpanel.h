#pragma once
// Three vertical bars for red, green and blue. The colour wheel sets them
// when its colour changes and takes the colour back when the user lets go of
// a bar after a change.
#include <cstdint>

#include "ui/kit/Events.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Wheelbars.h"

class TRgbTrackPanel : public TWheelBars {
public:
    explicit TRgbTrackPanel(QWidget* owner);
    ~TRgbTrackPanel() override;

    // Stores the flag and enables or disables the three bars.
    void SetEnabled(bool enabled) override;
    // Sizes the frame to the bar panel picture.
    bool ResizeUI() override;

    // Sets red, green and blue bars, in that order, to the bytes of
    // 0x00RRGGBB; a bar that moves marks the colour changed. Raises nothing.
    void SetRgbPanelColor(int32_t rgb) override;
    // The bars' colour as 0x00RRGGBB.
    int Color() const { return color_[2] << 16 | color_[1] << 8 | color_[0]; }
    bool IsDragging() const { return dragging_; }
    bool IsChanged() const { return changed_; }

    // Never raised by this frame; the colour wheel binds it.
    kit::Event<int> OnColorChanging;
    // Raised when the left button is released on a bar after a change.
    kit::Event<int> OnColorChanged;

    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgTrackPanel;
    kit::TTrackBar* trackRed;
    kit::TTrackBar* trackGreen;
    kit::TTrackBar* trackBlue;

private:
    void OnTrackBarChange(kit::TTrackBar* bar);
    void OnTrackBarMouseDown(kit::TTrackBar* bar, const kit::MouseArgs& args);
    void OnTrackBarMouseUp(kit::TTrackBar* bar, const kit::MouseArgs& args);
    void StoreColor();

    uint8_t color_[3] = {0, 0, 0};  // blue, green, red
    bool dragging_ = false;
    bool changed_ = false;
};
