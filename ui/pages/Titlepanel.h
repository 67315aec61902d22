#pragma once
// The title bar across the top of the borderless main window: a background
// and logo chosen by the board model, one tab button per page in PageTab
// order, minimise and close. It reports tab clicks and the two system buttons
// to the main window; the main window tells it which tabs to hide, disable
// or select. Dragging its background moves the window.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/Events.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Basepanel.h"

// The title-bar tab of each page, also the key of the main window's page map.
enum PageTab : int { Onboard = 0, VgaCard, UsbHeader, Kovrastar, Component, Chroma, Sync, Setting };
constexpr int kPageTabCount = 8;

class TTitlePanel : public TBasePanel {
public:
    struct TabPlace {
        int left, top, width, height;
    };
    static constexpr std::array<TabPlace, kPageTabCount> kTabPlaces = {{{9, 7, 120, 42},
                                                                        {131, 7, 120, 42},
                                                                        {253, 7, 120, 42},
                                                                        {375, 7, 120, 42},
                                                                        {497, 7, 120, 42},
                                                                        {619, 7, 120, 42},
                                                                        {741, 3, 40, 51},
                                                                        {791, 17, 27, 27}}};
    // "TitleBar" and "TitleLogo" items for a board model (whole-text match).
    struct TitleItems {
        int bar;
        int logo;
    };
    static TitleItems ChooseTitleItems(const std::string& boardModel);

    explicit TTitlePanel(QWidget* owner);
    ~TTitlePanel() override;

    // Only records the flag; tabs and system buttons stay as they are.
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override;
    // Background and logo by board model, tab pictures, saved tab positions.
    bool ResizeUI() override;

    // Hides the tab; the tabs after it, except the Setting button, close up
    // on the design places. Tabs are hidden in rising order.
    void HideTab(int tab);
    // Shows or hides the Chroma tab without moving any tab.
    void SetChromaTabVisible(bool visible);
    // Disabled: picture "Unsupport", clicks ignored.
    void SetTabEnabled(bool enabled, int tab);
    // As a click on that tab, also for a disabled tab.
    void SelectTab(int tab);

    int SelectedTab() const { return selected_; }
    kit::TThemedImage* TabButton(int tab) const { return tabButtons_[static_cast<size_t>(tab)]; }
    kit::TThemedImage* SysButton(int index) const { return sysButtons_[static_cast<size_t>(index)]; }

    kit::Event<int> OnTabClick;
    kit::Event<kit::TThemedImage*> OnMinimizeClick;
    kit::Event<kit::TThemedImage*> OnCloseClick;

    kit::TThemedImage* imgRGBTitle;
    kit::TThemedImage* imgTalvikLogo;
    kit::TSmoothPanel* TSysButtonPanel;
    kit::TThemedImage* imgMin;
    kit::TThemedImage* imgClose;
    kit::TSmoothPanel* TTabButtonPanel;

private:
    void TitleMouseDown(const kit::MouseArgs& args);
    void TabButtonClick(kit::TThemedImage* sender);
    void ChooseTab(int tab);
    void SysButtonClick(kit::TThemedImage* sender);
    void SysButtonMouseMove(kit::TThemedImage* sender);
    void SysButtonMouseDown(kit::TThemedImage* sender);
    void SysButtonMouseUp();
    void imgRGBTitleMouseMove();
    void SetSysPictures(kit::TThemedImage* hot, const char* state);
    // A theme without the item counts as its defaults: not locked.
    bool IsLocked(int tab) const;

    std::vector<kit::TThemedImage*> tabButtons_;
    std::vector<kit::TThemedImage*> sysButtons_;
    int selected_ = 0;
    bool sysHover_ = false;
    std::vector<int16_t> savedLeft_;
    uint8_t hiddenCount_ = 0;
};
