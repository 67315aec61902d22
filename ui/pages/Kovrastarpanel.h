#pragma once
// The case-edition page's board picture: an empty frame showing the picture
// of its own form over the page background.
#include "ui/kit/Themedimage.h"
#include "ui/pages/Basepanel.h"

class TKovrastarPanel : public TBasePanel {
public:
    explicit TKovrastarPanel(QWidget* owner);
    ~TKovrastarPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override { return true; }
    void ReleaseUI() override {}
    bool AfterBuildUI() override { return true; }
    // Sizes the frame to its board picture.
    bool ResizeUI() override;

    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgMotherboard;
};
