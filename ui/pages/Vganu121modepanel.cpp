/*
 * Runs the effect chooser for the NU121 card. An effect's number is its index here, 0 to 15, in
 * kModePlaces, kModeControls and m_ModeItems. A click stores the effect and repaints the marks,
 * then arms Timer1. Timer1Timer later sends the effect through OnSetMode and reports it through
 * OnModeApplied. SetUIProperty sets the colour controls and speed visibility from kModeControls
 * and reads the speed through OnGetSpeed. The speed range is always kSpeedMin to kSpeedMax, and
 * the bar runs backwards. The Back caption is wired to the button through eventFilter.
 */
#include "ui/pages/Vganu121modepanel.h"

#include <QEvent>
#include <QMouseEvent>
#include <string>

#include "core/Debugconsole.h"
#include "ui/pages/Ledpageparts.h"

namespace {

constexpr const char* kTag = "TVgaNU121ModePanel";

// Where each effect button sits: rows of four on the panel; Music below it.
struct ModePlace {
    int row;
    int column;
};
// Music sits on row 4 and gets top kPanelHeight + kItemTop = 372. That is below the 360-pixel
// frame that ResizeUI sets, so the user never sees it.
constexpr ModePlace kModePlaces[TVgaNU121ModePanel::kModeCount] = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3},  // Off, Static, Breathing, Strobe
    {1, 0}, {1, 1}, {4, 0}, {1, 2},  // Cycling, Random, Music (outside), Wave
    {1, 3}, {2, 0}, {2, 1}, {2, 2},  // Spring, Stack, Cram, Scan
    {2, 3}, {3, 0}, {3, 1}, {3, 2},  // Neon, Water, Rainbow, Rainbow2
};
constexpr int kPanelWidth = 445;
constexpr int kPanelHeight = 360;
// Example: row 3, column 2 (Rainbow) is placed at left 12 + 212 = 224 and top 12 + 156 = 168.
constexpr int kItemLeft = 12, kItemTop = 12, kItemStepX = 106, kItemStepY = 52;

// What an effect uses: the colour controls (wheel, bars) and the speed controls.
struct ModeControls {
    bool wheel;
    bool bars;
    bool speed;
};
// Indexed by effect number. SetUIProperty consults it only for effects below kModeCount.
constexpr ModeControls kModeControls[TVgaNU121ModePanel::kModeCount] = {
    {false, false, false},  // 0 Off
    {true, true, false},    // 1 Static
    {true, true, true},     // 2 Breathing
    {true, true, true},     // 3 Strobe
    {false, true, true},    // 4 Cycling
    {false, false, true},   // 5 Random
    {true, true, false},    // 6 Music
    {false, false, true},   // 7 Wave
    {true, true, true},     // 8 Spring
    {true, true, true},     // 9 Stack
    {true, true, true},     // 10 Cram
    {true, true, true},     // 11 Scan
    {true, true, true},     // 12 Neon
    {false, false, true},   // 13 Water
    {false, false, true},   // 14 Rainbow
    {false, false, true},   // 15 Rainbow2
};

// Off, Static and Music keep no speed.
constexpr bool HasSpeed(uint8_t mode) { return mode != 0 && mode != 1 && mode != 6; }

void Log(const std::string& tag, const std::string& message) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, LogColour::Green);
}

}  // namespace

TVgaNU121ModePanel::TVgaNU121ModePanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackground(new kit::TThemedImage(this)),
      ParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblSpeed(new kit::TKitLabel("Speed", ParaCtrlPanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, ParaCtrlPanel)),
      imgBackItem(new kit::TThemedImage(ParaCtrlPanel)),
      lblBack(new kit::TKitLabel("Back", ParaCtrlPanel)) {
    ParaCtrlPanel->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    lblSpeed->setGeometry(kItemLeft, 236, 60, 24);
    trackSpeed->setGeometry(80, 234, 340, 28);
    trackSpeed->SetThumbLength(14);
    // Every effect uses the same speed range. SetUIProperty resets the bar to it on each call.
    trackSpeed->SetRange(kSpeedMin, kSpeedMax);
    imgBackItem->setGeometry(343, 314, 90, 30);
    imgBackItem->SetHandCursor(true);
    for (int tag = 0; tag < kModeCount; ++tag) {
        const ModePlace place = kModePlaces[tag];
        // Music is built like the others, below the panel.
        QWidget* parent = place.row < 4 ? static_cast<QWidget*>(ParaCtrlPanel) : this;
        auto* item = new kit::TThemedImage(parent);
        const int top = place.row < 4 ? kItemTop + place.row * kItemStepY : kPanelHeight + kItemTop;
        // Only the position is set here; the item gets no explicit size.
        item->move(kItemLeft + place.column * kItemStepX, top);
        item->SetHandCursor(true);
        item->setObjectName(QString("ModeItem%1").arg(tag));
        m_ModeItems[static_cast<size_t>(tag)] = item;
    }
    trackSpeed->setObjectName("trackSpeed");
    imgBackItem->setObjectName("imgBackItem");
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    Timer1.OnSend = [this](int) { Timer1Timer(); };
    BuildUI();
}

TVgaNU121ModePanel::~TVgaNU121ModePanel() {
    // Stops the pending effect write before the UI is released.
    Timer1.Stop();
    ReleaseUI();
}

bool TVgaNU121ModePanel::BuildUI() {
    imgBackground->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    // Lowered so the background stays behind ParaCtrlPanel and the Music item.
    imgBackground->lower();
    ledpageparts::SetSpeedBarPictures(trackSpeed, m_Theme);
    imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal");
    // Back only hides the panel. The effect and any armed timer are left alone.
    imgBackItem->OnClick = [this](kit::TThemedImage*) { hide(); };
    imgBackItem->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs&) { BackItemDown(); };
    imgBackItem->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs&) { BackItemUp(); };
    // The label answers as the button does.
    ledpageparts::LayCaptionOnButton(lblBack, imgBackItem);
    // Without this filter, presses on the caption would stop at the label and never reach the
    // button.
    lblBack->installEventFilter(this);
    for (int tag = 0; tag < kModeCount; ++tag) {
        kit::TThemedImage* item = m_ModeItems[static_cast<size_t>(tag)];
        // The tag is the effect number itself, which ModeItemClick reads back.
        item->SetTag(tag);
        item->SetPicture(m_Theme, "ModeItem", tag, "Normal");
    }
    m_Built = true;
    return true;
}

void TVgaNU121ModePanel::ReleaseUI() {}

bool TVgaNU121ModePanel::ResizeUI() {
    // The Music item at top 372 falls outside this 445 by 360 frame.
    resize(ParaCtrlPanel->size());
    imgBackground->move(-x(), -y());
    return true;
}

bool TVgaNU121ModePanel::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    // Presses and releases on the caption are handled here; everything else goes to the base
    // filter.
    if (watched != lblBack || (!press && !release)) return TBasePanel::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A button other than the left one is not consumed, so the label still receives it.
    if (mouse->button() != Qt::LeftButton) return false;
    if (press) {
        BackItemDown();
    } else {
        BackItemUp();
        // Releasing the button after dragging off the caption restores the picture but does not
        // hide the panel.
        if (lblBack->rect().contains(mouse->position().toPoint())) hide();
    }
    return true;
}

void TVgaNU121ModePanel::BackItemDown() { imgBackItem->SetPicture(m_Theme, "Button", 0, "Selected"); }

void TVgaNU121ModePanel::BackItemUp() { imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal"); }

void TVgaNU121ModePanel::RefreshMode() {
    uint8_t mode = m_Mode;
    // Reads into a copy, so an unbound slot or a failed read keeps m_Mode unchanged.
    if (OnGetMode && OnGetMode(&mode)) m_Mode = mode;
    ShowSelected(ShownIndex(m_Mode));
    // Each call replaces the click handlers rather than adding more.
    for (kit::TThemedImage* item : m_ModeItems) item->OnClick = [this](kit::TThemedImage* sender) { ModeItemClick(sender); };
    SetUIProperty(m_Mode);
}

void TVgaNU121ModePanel::SelectMode(uint8_t mode) {
    if (mode < kModeCount) {
        // Effect numbers index m_ModeItems directly, so the click path applies, including arming
        // the timer.
        ModeItemClick(m_ModeItems[mode]);
    } else if (mode != m_Mode) {
        // Past the list: the card keeps its effect; the nearest button shows it.
        Log("VGA ModeChanged", ledpageparts::ChangeText(m_Mode, mode));
        m_Mode = mode;
        ShowSelected(ShownIndex(mode));
    }
    SetUIProperty(mode);
}

void TVgaNU121ModePanel::ModeItemClick(kit::TThemedImage* item) {
    const auto tag = static_cast<uint8_t>(item->Tag());
    // Reclicking the shown effect returns early: nothing is armed and no controls change.
    if (tag == m_Mode) return;
    Log("VGA ModeChanged", ledpageparts::ChangeText(m_Mode, tag));
    m_Mode = tag;
    Log("VGA Select Mode", " Mode: " + std::to_string(tag));
    ShowSelected(tag);
    Timer1.Arm();
    SetUIProperty(m_Mode);
}

// An index outside 0 to 15 marks no button.
void TVgaNU121ModePanel::ShowSelected(int index) {
    for (int tag = 0; tag < kModeCount; ++tag)
        m_ModeItems[static_cast<size_t>(tag)]->SetPicture(m_Theme, "ModeItem", tag, tag == index ? "Selected" : "Normal");
}

void TVgaNU121ModePanel::ShowSpeedControls(bool shown) {
    lblSpeed->setVisible(shown);
    trackSpeed->setVisible(shown);
}

void TVgaNU121ModePanel::Timer1Timer() {
    OnSetMode(m_Mode);
    OnModeApplied(m_Mode);
}

// An effect of 16 or above raises no OnColorEnable and leaves speed visibility as it was. Only
// OnModeUI is raised for it.
void TVgaNU121ModePanel::SetUIProperty(uint8_t mode) {
    Log(kTag, "SetUIProperty entry");
    m_Updating = true;
    trackSpeed->SetRange(kSpeedMin, kSpeedMax);
    if (mode < kModeCount) {
        const ModeControls& controls = kModeControls[mode];
        OnColorEnable(controls.wheel, controls.bars);
        ShowSpeedControls(controls.speed);
    }
    // Raised for every effect, while m_Updating is still set.
    OnModeUI(mode);
    // An effect past the list has no speed to read.
    if (mode >= kModeCount || !HasSpeed(mode)) {
        m_Updating = false;
        Log(kTag, "SetUIProperty end");
        return;
    }
    // The speed starts as the slider shows it, so a read that gives nothing
    // leaves the slider and the device as they are.
    auto speed = static_cast<uint8_t>(trackSpeed->Max() + trackSpeed->Min() - trackSpeed->Position());
    // An unbound OnGetSpeed counts as a failed read.
    const bool read = OnGetSpeed && OnGetSpeed(mode, 0, &speed);
    if (!read) {
        Log(kTag, "SetUIProperty end");
        m_Updating = false;
        return;
    }
    m_Updating = false;
    Log("Read Speed", std::to_string(speed));
    Log("Max Speed", std::to_string(trackSpeed->Max()));
    Log("Min Speed", std::to_string(trackSpeed->Min()));
    // Set with the updating flag clear: a moved slider writes the speed read.
    trackSpeed->SetPosition(trackSpeed->Max() + trackSpeed->Min() - speed);
    Log(kTag, "SetUIProperty end");
}

void TVgaNU121ModePanel::trackSpeedChange() {
    if (m_Updating) return;
    Log(kTag, "trackSpeedChange entry");
    // The same max + min - position inversion as the read in SetUIProperty.
    m_Speed = trackSpeed->Max() + trackSpeed->Min() - trackSpeed->Position();
    if (HasSpeed(m_Mode) && m_Mode < kModeCount) {
        Log("VGA Write Speed", std::to_string(m_Speed));
        OnSetSpeed(m_Mode, 0, &m_Speed);
    }
    // Pauses 200 after every slider change that passes the m_Updating guard, whether or not a
    // speed was written.
    kit::UiSleep(200);
}
