/*
 * Draws the title bar: a background and logo chosen by board model, a row of page tabs, and
 * minimize and close buttons. The constructor creates one tab per kTabPlaces entry and calls
 * BuildUI, which wires handlers and tags. ResizeUI then sets the pictures and records each tab's x
 * position, and HideTab needs those positions before any tab is hidden. A left press on the bar,
 * the logo or the tab panel starts a window move. Tab clicks go through ChooseTab, which skips
 * locked tabs and raises OnTabClick.
 */
#include "ui/pages/Titlepanel.h"

#include <algorithm>

#include "core/Smbiosbase.h"
#include "core/Themeconf.h"
#include "ui/kit/Windowops.h"

namespace {

// Boards whose title bar has its own art: the first list takes background 1
// with the standard logo, the second (the customer edition's desktop and its
// board) background 2 with the edition's logo.
constexpr const char* kFirstModels[] = {"TZ170 Lumen Pro", "TZ270 Lumen", "TX470 Lumen"};
constexpr const char* kSecondModels[] = {"Kovrastar Desktop", "TZ170 Kovrastar"};

}  // namespace

// Matches the whole board model string exactly and case-sensitively; the pair is bar picture then
// logo picture, and a model in neither list gets 0 and 0.
TTitlePanel::TitleItems TTitlePanel::ChooseTitleItems(const std::string& boardModel) {
    auto in = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char* m) { return boardModel == m; });
    };
    if (in(kFirstModels)) return {1, 0};
    if (in(kSecondModels)) return {2, 1};
    return {0, 0};
}

TTitlePanel::TTitlePanel(QWidget* owner)
    : TBasePanel(owner),
      imgRGBTitle(new kit::TThemedImage(this)),
      imgTalvikLogo(new kit::TThemedImage(this)),
      TSysButtonPanel(new kit::TSmoothPanel(this)),
      imgMin(new kit::TThemedImage(TSysButtonPanel)),
      imgClose(new kit::TThemedImage(TSysButtonPanel)),
      TTabButtonPanel(new kit::TSmoothPanel(this)) {
    resize(1019, 295);
    imgRGBTitle->setGeometry(0, 0, 950, 85);
    imgTalvikLogo->setGeometry(9, 5, 290, 25);
    TSysButtonPanel->setGeometry(860, 3, 90, 16);
    imgMin->setGeometry(30, 0, 19, 17);
    imgClose->setGeometry(55, 0, 19, 17);
    TTabButtonPanel->setGeometry(0, 28, 825, 57);
    imgMin->SetHandCursor(true);
    imgClose->SetHandCursor(true);
    for (const TabPlace& place : kTabPlaces) {
        auto* tab = new kit::TThemedImage(TTabButtonPanel);
        tab->setGeometry(place.left, place.top, place.width, place.height);
        tab->SetHandCursor(true);
        tabButtons_.push_back(tab);
    }
    BuildUI();
    AfterBuildUI();
}

TTitlePanel::~TTitlePanel() {
    ReleaseUI();
    tabButtons_.clear();
    sysButtons_.clear();
}

// SysButtonClick relies on tag 0 for minimize and 1 for close. savedLeft_ is zeroed and
// hiddenCount_ reset here, so the positions HideTab uses are the ones a later ResizeUI records.
bool TTitlePanel::BuildUI() {
    imgRGBTitle->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs& a) { TitleMouseDown(a); };
    imgTalvikLogo->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs& a) { TitleMouseDown(a); };
    TTabButtonPanel->OnMouseDown = [this](kit::TSmoothPanel*, const kit::MouseArgs& a) { TitleMouseDown(a); };
    imgRGBTitle->OnMouseMove = [this](kit::TThemedImage*, const kit::MouseArgs&) { imgRGBTitleMouseMove(); };

    for (size_t i = 0; i < tabButtons_.size(); ++i) {
        tabButtons_[i]->SetTag(static_cast<int>(i));
        tabButtons_[i]->OnClick = [this](kit::TThemedImage* sender) { TabButtonClick(sender); };
    }
    imgMin->SetTag(0);
    imgClose->SetTag(1);
    imgMin->setObjectName("imgMin");
    imgClose->setObjectName("imgClose");
    sysButtons_ = {imgMin, imgClose};
    for (kit::TThemedImage* button : sysButtons_) {
        button->OnClick = [this](kit::TThemedImage* sender) { SysButtonClick(sender); };
        button->OnMouseMove = [this](kit::TThemedImage* sender, const kit::MouseArgs&) { SysButtonMouseMove(sender); };
        button->OnMouseDown = [this](kit::TThemedImage* sender, const kit::MouseArgs&) { SysButtonMouseDown(sender); };
        button->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs&) { SysButtonMouseUp(); };
    }
    resize(imgRGBTitle->width(), imgRGBTitle->height());
    savedLeft_.assign(tabButtons_.size(), 0);
    hiddenCount_ = 0;
    m_Built = true;
    return true;
}

void TTitlePanel::ReleaseUI() { ReleaseOwnedPictures(); }

bool TTitlePanel::AfterBuildUI() {
    m_AfterBuilt = true;
    return true;
}

// Tab 0 is painted Selected. savedLeft_ takes the tabs' current x, so calling this after a hide
// would record the shifted positions.
bool TTitlePanel::ResizeUI() {
    const TitleItems items = ChooseTitleItems(TSmbiosBase::GetInstance()->GetBoardModel());
    imgRGBTitle->SetPicture(m_Theme, "TitleBar", items.bar, "Normal");
    imgTalvikLogo->SetPicture(m_Theme, "TitleLogo", items.logo, "Normal");
    for (size_t i = 0; i < tabButtons_.size(); ++i)
        tabButtons_[i]->SetPicture(m_Theme, "TabButton", static_cast<int>(i), i == 0 ? "Selected" : "Normal");
    for (kit::TThemedImage* button : sysButtons_)
        button->SetPicture(m_Theme, "SystemButton", button->Tag(), "Normal");
    resize(imgRGBTitle->width(), imgRGBTitle->height());
    for (size_t i = 0; i < tabButtons_.size(); ++i) savedLeft_[i] = static_cast<int16_t>(tabButtons_[i]->x());
    return true;
}

// Tabs after the hidden one move left by the number hidden so far. Hiding tab 1 first moves tab 2
// to tab 1's saved x and tab 3 to tab 2's; hiding tab 3 next moves tab 4 to tab 2's saved x. An
// out-of-range tab does nothing.
void TTitlePanel::HideTab(int tab) {
    if (tab < 0 || tab >= kPageTabCount) return;
    tabButtons_[static_cast<size_t>(tab)]->hide();
    ++hiddenCount_;
    // The Setting button keeps its place.
    for (int i = tab + 1; i < kPageTabCount - 1; ++i) {
        const int from = i - hiddenCount_;
        if (from < 0) continue;
        kit::TThemedImage* button = tabButtons_[static_cast<size_t>(i)];
        button->move(savedLeft_[static_cast<size_t>(from)], button->y());
    }
}

void TTitlePanel::SetChromaTabVisible(bool visible) { tabButtons_[Chroma]->setVisible(visible); }

// Out-of-range tabs are ignored; a disabled tab shows the Unsupport picture.
void TTitlePanel::SetTabEnabled(bool enabled, int tab) {
    if (tab < 0 || tab >= kPageTabCount) return;
    kit::TThemedImage* button = tabButtons_[static_cast<size_t>(tab)];
    // The tab in front stays shown as selected when it is enabled again.
    const char* state = !enabled ? "Unsupport" : tab == selected_ ? "Selected" : "Normal";
    button->SetPicture(m_Theme, "TabButton", tab, state);
    button->setEnabled(enabled);
}

// Only the theme item's Lock flag locks a tab; with no theme or no item the tab is unlocked.
bool TTitlePanel::IsLocked(int tab) const {
    const TUIItem* item = m_Theme != nullptr ? m_Theme->GetItem("TabButton", tab) : nullptr;
    return item != nullptr && item->Lock;
}

// A locked tab is skipped in the loop, so its own click raises nothing.
void TTitlePanel::TabButtonClick(kit::TThemedImage* sender) { ChooseTab(sender->Tag()); }

void TTitlePanel::SelectTab(int tab) { ChooseTab(tab); }

// selected_ changes only when an unlocked tab is chosen; each other unlocked tab is repainted
// Normal, or Unsupport when disabled.
void TTitlePanel::ChooseTab(int tab) {
    for (int i = 0; i < kPageTabCount; ++i) {
        if (IsLocked(i)) continue;
        kit::TThemedImage* button = tabButtons_[static_cast<size_t>(i)];
        if (i == tab) {
            button->SetPicture(m_Theme, "TabButton", i, "Selected");
            selected_ = i;
            OnTabClick(i);
        } else {
            button->SetPicture(m_Theme, "TabButton", i, button->isEnabled() ? "Normal" : "Unsupport");
        }
    }
}

void TTitlePanel::TitleMouseDown(const kit::MouseArgs& args) {
    if (args.button != Qt::LeftButton) return;
    kit::WindowOps().StartMove(window());
}

// Tag 0 raises OnMinimizeClick and any other tag raises OnCloseClick.
void TTitlePanel::SysButtonClick(kit::TThemedImage* sender) {
    if (sender->Tag() == 0)
        OnMinimizeClick(sender);
    else
        OnCloseClick(sender);
}

void TTitlePanel::SetSysPictures(kit::TThemedImage* hot, const char* state) {
    for (kit::TThemedImage* button : sysButtons_)
        button->SetPicture(m_Theme, "SystemButton", button->Tag(), button == hot ? state : "Normal");
}

// sysHover_ lets imgRGBTitleMouseMove return the buttons to Normal once, when the pointer moves
// back over the title image.
void TTitlePanel::SysButtonMouseMove(kit::TThemedImage* sender) {
    SetSysPictures(sender, "Hot");
    sysHover_ = true;
}

void TTitlePanel::SysButtonMouseDown(kit::TThemedImage* sender) { SetSysPictures(sender, "Selected"); }

// Release returns both buttons to Normal whatever the hover state.
void TTitlePanel::SysButtonMouseUp() { SetSysPictures(nullptr, "Normal"); }

void TTitlePanel::imgRGBTitleMouseMove() {
    if (!sysHover_) return;
    SetSysPictures(nullptr, "Normal");
    sysHover_ = false;
}
