/*
 * Builds and runs the mode chooser for register-map cards. The constructor places one item per
 * kModes row on a grid, and BuildUI tags each item with its mode number. A click stores the mode
 * and repaints the marks, then arms Timer1. When the timer fires, the mode is sent through
 * OnSetLedMode. SetUIProperty sets the page's colour and LED controls from the mode's row and
 * reads the speed. The speed bar runs backwards: a position shows as max + min - position.
 * m_Updating keeps the bar's own change event from writing back while SetUIProperty moves it.
 */
#include "ui/pages/Vgamodepanel.h"

#include <string>

#include "core/Debugconsole.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Ledpageparts.h"

namespace {

constexpr int kItemWidth = 96;
constexpr int kItemHeight = 40;
// Each step is the item size plus an 8-pixel gap. For example, column 3, row 2 lands at left 10 +
// 312 = 322 and top 10 + 96 = 106.
constexpr int kColumnStep = 104;
constexpr int kRowStep = 48;
constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 330;

// Grid places (column, row) of the items in LedMode order. Music lies below
// the panel, outside the frame's size: the user never sees or clicks it.
struct GridPlace {
    int column;
    int row;
};
// Indexed like kModes. Music's row 8 puts it at top 10 + 384 = 394, below the 330-pixel frame that
// ResizeUI sets.
constexpr GridPlace kGrid[TVgaModePanel::kModeCount] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0},  // Off, Static, Breathing, Strobe
    {0, 1}, {1, 1}, {0, 8},          // Cycling, Random, Music (out of sight)
    {2, 1}, {3, 1},                  // Wave, Spring
    {0, 2}, {1, 2}, {2, 2}, {3, 2},  // Stack, Cram, Scan, Neon
    {0, 3}, {1, 3},                  // Water, Rainbow
};

void Log(const char* tag, const std::string& message) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, LogColour::Green);
}

}  // namespace

// kModes holds modes 16 to 30 in order, so the index is mode - 16. For example, Music (22) gives
// index 6.
const TVgaModePanel::ModeRow* TVgaModePanel::FindMode(uint8_t mode) {
    if (mode < kFirstMode || mode > kLastMode) return nullptr;
    return &kModes[static_cast<size_t>(mode - kFirstMode)];
}

TVgaModePanel::TVgaModePanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackground(new kit::TThemedImage(this)),
      ParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblSpeed(new kit::TKitLabel("Speed", ParaCtrlPanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, ParaCtrlPanel)),
      imgBackItem(new kit::TThemedImage(ParaCtrlPanel)),
      lblBack(new kit::TKitLabel("Back", ParaCtrlPanel)) {
    imgBackground->SetAutoSize(false);
    formart::ShowPageBackground(imgBackground);
    imgBackground->resize(formart::PageBackgroundSize());
    ParaCtrlPanel->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    // Items are pushed in kModes order, so index i always matches mode kFirstMode + i. ModeItem
    // depends on this.
    for (size_t i = 0; i < kModeCount; ++i) {
        // The Music item sits in the frame, below the panel.
        QWidget* parent = kModes[i].mode == kMusic ? static_cast<QWidget*>(this) : ParaCtrlPanel;
        auto* item = new kit::TThemedImage(parent);
        item->setGeometry(10 + kGrid[i].column * kColumnStep, 10 + kGrid[i].row * kRowStep, kItemWidth,
                          kItemHeight);
        item->SetHandCursor(true);
        // Named by mode number, for example "ModeItem22" for Music.
        item->setObjectName(QString("ModeItem%1").arg(kModes[i].mode));
        m_ModeItems.push_back(item);
    }
    lblSpeed->setGeometry(12, 212, 120, 20);
    trackSpeed->setGeometry(10, 236, 400, 24);
    trackSpeed->SetThumbLength(14);
    trackSpeed->SetTrackThickness(8);
    // This range and position hold only until the first SetUIProperty resets them for a mode.
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetPosition(100);
    imgBackItem->setGeometry(10, 286, 90, 30);
    imgBackItem->SetHandCursor(true);
    trackSpeed->setObjectName("trackSpeed");
    imgBackItem->setObjectName("imgBackItem");
    lblBack->setGeometry(imgBackItem->geometry());
    lblBack->setAlignment(Qt::AlignCenter);
    // A click on the caption is a click on the button under it. The shipped
    // button picture carries its own caption, so the label stays hidden.
    lblBack->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblBack->setVisible(false);
    imgBackground->lower();
    Timer1.OnSend = [this](int) { Timer1Timer(); };
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    // Item clicks are not bound here; InitModeItems binds them.
    BuildUI();
}

TVgaModePanel::~TVgaModePanel() {
    ReleaseUI();
    Timer1.Stop();
    m_ModeItems.clear();
}

bool TVgaModePanel::BuildUI() {
    ledpageparts::SetSpeedBarPictures(trackSpeed, m_Theme);
    imgBackItem->OnClick = [this](kit::TThemedImage*) { BackClick(); };
    imgBackItem->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs&) { BackMouseDown(); };
    imgBackItem->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs&) { BackMouseUp(); };
    // Every item starts as "Normal". InitModeItems only marks the selected one and relies on this
    // for the rest.
    imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal");
    for (size_t i = 0; i < m_ModeItems.size(); ++i) {
        m_ModeItems[i]->SetPicture(m_Theme, "ModeItem", static_cast<int>(i), "Normal");
        // The tag carries the mode number. ModeItemClick and ShowSelected compare against it.
        m_ModeItems[i]->SetTag(kModes[i].mode);
    }
    m_Built = true;
    return true;
}

bool TVgaModePanel::ResizeUI() {
    resize(ParaCtrlPanel->width(), ParaCtrlPanel->height());
    imgBackground->move(-x(), -y());
    return true;
}

// Uses the same mode - 16 index as FindMode.
kit::TThemedImage* TVgaModePanel::ModeItem(uint8_t mode) const {
    if (FindMode(mode) == nullptr) return nullptr;
    return m_ModeItems[static_cast<size_t>(mode - kFirstMode)];
}

// When m_Mode is outside 16 to 30, no tag matches, so every item shows "Normal".
void TVgaModePanel::ShowSelected() {
    for (size_t i = 0; i < m_ModeItems.size(); ++i)
        m_ModeItems[i]->SetPicture(m_Theme, "ModeItem", static_cast<int>(i),
                                   m_ModeItems[i]->Tag() == m_Mode ? "Selected" : "Normal");
}

void TVgaModePanel::InitModeItems() {
    // An unbound slot leaves m_Mode at its last value. Before the first read that value is 0, so
    // no item is marked.
    OnGetLedMode(&m_Mode);
    for (size_t i = 0; i < m_ModeItems.size(); ++i) {
        if (m_ModeItems[i]->Tag() == m_Mode)
            m_ModeItems[i]->SetPicture(m_Theme, "ModeItem", static_cast<int>(i), "Selected");
        // Assigning the handler replaces any earlier one, so repeated calls never stack handlers.
        m_ModeItems[i]->OnClick = [this](kit::TThemedImage* sender) { ModeItemClick(sender); };
    }
    SetUIProperty(m_Mode);
}

void TVgaModePanel::ModeItemClick(kit::TThemedImage* sender) {
    const auto mode = static_cast<uint8_t>(sender->Tag());
    // Reclicking the current mode does nothing here: no timer and no SetUIProperty.
    if (mode == m_Mode) return;
    Log("VGA ModeChanged", std::to_string(m_Mode) + "->" + std::to_string(mode));
    Log("VGA Select Mode", " Mode: " + std::to_string(mode));
    m_Mode = mode;
    ShowSelected();
    // The mode reaches the card only when Timer1 fires, through Timer1Timer.
    Timer1.Arm();
    SetUIProperty(mode);
}

void TVgaModePanel::SelectMode(uint8_t mode) {
    if (kit::TThemedImage* item = ModeItem(mode)) {
        ModeItemClick(item);
    } else if (mode != m_Mode) {
        // No item to mark and nothing to send: the card keeps what it has.
        Log("VGA ModeChanged", std::to_string(m_Mode) + "->" + std::to_string(mode));
        m_Mode = mode;
        ShowSelected();
    }
    SetUIProperty(mode);
}

// m_Updating is raised before the range changes, because SetRange can move the thumb and fire
// trackSpeedChange.
void TVgaModePanel::SetUIProperty(uint8_t mode) {
    Log("TVgaModePanel", "SetUIProperty entry");
    m_Updating = true;
    // A mode without a row keeps the full 0 to 255 range. Modes 16, 17 and 22 end below before any
    // read.
    trackSpeed->SetRange(0, 255);
    if (const ModeRow* row = FindMode(mode)) {
        OnColorEnable(row->wheel, row->bars);
        OnLedSelectEnable(row->ledSelect);
        lblSpeed->setVisible(row->speed);
        trackSpeed->setVisible(row->speed);
        // Example: Wave narrows the range to 1 to 6.
        if (row->speed) trackSpeed->SetRange(row->min, row->max);
    }
    OnModeSelected(mode);
    m_Updating = false;
    // Only 16, 17 and 22 stop here. A mode outside 16 to 30 still reads its speed against the 0 to
    // 255 range.
    if (HasNoSpeed(mode)) {
        Log("TVgaModePanel", "SetUIProperty end");
        return;
    }
    const int max = trackSpeed->Max();
    const int min = trackSpeed->Min();
    // A read that fails leaves the speed the bar shows, so nothing is written back.
    auto speed = static_cast<uint8_t>(max + min - trackSpeed->Position());
    OnGetLedProperty(mode, 0, &speed);
    Log("Read Speed", std::to_string(speed));
    Log("Max Speed", std::to_string(max));
    Log("Min Speed", std::to_string(min));
    // A speed outside the range lands on the nearest end; when that moves the
    // thumb, the change event writes the clamped speed back.
    trackSpeed->SetPosition(max + min - speed);
    Log("TVgaModePanel", "SetUIProperty end");
}

// Sends the mode held when the timer fires, not the one held when it was armed.
void TVgaModePanel::Timer1Timer() {
    OnSetLedMode(m_Mode);
    OnModeChanged(m_Mode);
}

void TVgaModePanel::trackSpeedChange() {
    if (m_Updating) return;
    Log("TVgaModePanel", "trackSpeedChange entry");
    // The same inversion as in SetUIProperty.
    m_Speed = trackSpeed->Max() + trackSpeed->Min() - trackSpeed->Position();
    if (!HasNoSpeed(m_Mode)) {
        Log("VGA Write Speed", std::to_string(m_Speed));
        // The speed comes from a range of at most 0 to 255, so the mask keeps its value whole.
        const auto low = static_cast<uint8_t>(m_Speed & 0xFF);
        OnSetLedProperty(m_Mode, 0, &low);
    }
    // Runs after every change that passes the m_Updating guard, including changes in modes without
    // a speed.
    kit::UiSleep(200);
}

// Only hides the panel. The mode and any armed timer are left alone.
void TVgaModePanel::BackClick() { setVisible(false); }

void TVgaModePanel::BackMouseDown() { imgBackItem->SetPicture(m_Theme, "Button", 0, "Selected"); }

void TVgaModePanel::BackMouseUp() { imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal"); }
