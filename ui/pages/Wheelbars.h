#pragma once
// What a colour wheel asks of the bar frame it embeds: enabling (the frame's
// Enabled setter) and showing the wheel's colour. Each wheel generation has
// its own bars; the wheel drives either through this.
#include <cstdint>

#include "ui/pages/Basepanel.h"

class TWheelBars : public TBasePanel {
public:
    using TBasePanel::TBasePanel;

    // Moves the bars to the colour 0x00RRGGBB; raises nothing.
    virtual void SetRgbPanelColor(int32_t rgb) = 0;

    // The bars are all made with the frame: nothing to build or release later.
    bool BuildUI() override { return true; }
    void ReleaseUI() override {}
    bool AfterBuildUI() override { return true; }
};
