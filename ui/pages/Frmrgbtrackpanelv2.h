#pragma once
// The bars under the second colour wheel: blue, green, red and brightness,
// horizontal. Brightness scales the last colour made with the three colour
// bars; the wheel takes the colour back when the user lets go of a bar after
// a change.
#include <cstdint>

#include "ui/kit/Events.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Wheelbars.h"

class TRgbTrackPanelv2 : public TWheelBars {
public:
    explicit TRgbTrackPanelv2(QWidget* owner);
    ~TRgbTrackPanelv2() override;

    // Stores the flag and enables or disables the four bars alike.
    void SetEnabled(bool enabled) override;
    // Lines the background up with the page two levels up; sized by the parent.
    bool ResizeUI() override;

    // Red, green and blue bars from the bytes of 0x00RRGGBB, then the
    // brightness bar from the colour's lightness. Raises nothing.
    void SetRgbPanelColor(int32_t rgb) override;

    // The colour the three colour bars made last, and the one brightness made from it (0x00RRGGBB).
    int32_t BaseColor() const;
    int32_t AdjustedColor() const;
    // The three colour bars' positions as 0x00RRGGBB.
    int32_t BarsColor() const;
    bool IsChanged() const { return changed_ != 0; }

    // Raised at the left-button release on a bar after any change of a bar.
    kit::Event<int32_t> OnRgbChanged;

    kit::TThemedImage* imgBackground;
    kit::TTrackBar* trackBlue;
    kit::TTrackBar* trackGreen;
    kit::TTrackBar* trackRed;
    kit::TTrackBar* trackBrightness;

private:
    void OnTrackBarChange(kit::TTrackBar* bar);
    void OnTrackBarMouseDown(kit::TTrackBar* bar, const kit::MouseArgs& args);
    void OnTrackBarMouseUp(kit::TTrackBar* bar, const kit::MouseArgs& args);
    void BindChange(bool bound);

    kit::TTrackBar* bars_[4];          // by Tag: blue, green, red, brightness
    uint8_t base_[3] = {0, 0, 0};      // blue, green, red
    uint8_t adjusted_[3] = {0, 0, 0};  // blue, green, red
    uint8_t changed_ = 0;
};
