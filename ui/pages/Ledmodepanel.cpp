/*
 * Runs the first-generation effect grid between the page, the board controller and the
 * synchronisation hub. The constructor lays out the fifteen items and the speed bar, and BuildUI
 * themes them and fills the item lists. InitMode must follow before any item reacts, because only
 * it binds the clicks; it then reads the board's effect and calls SetUIProperty. A click either
 * arms Timer1, whose send writes the effect through Board, or, while OnIsSyncing answers true,
 * hands the effect to the page through the synchronisation events.
 */
#include "ui/pages/Ledmodepanel.h"

#include <algorithm>
#include <string>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Themepicture.h"

namespace {

// One row per effect, in ModeLook's field order: mode, wheel, sliders, channelItems, barMax,
// barMin, compSync. A barMax of 0 hides the speed bar; otherwise SetUIProperty sets the range from
// barMin to barMax, so Strobe gets a bar from 5 to 160 and Breathing one from 2 to 10.
constexpr TLedModePanel::ModeLook kLooks[] = {
    {LedModeOff, false, false, false, 0, 0, true},
    {LedModeStatic, true, true, true, 0, 0, true},
    {LedModeBreathing, true, true, true, 10, 2, true},
    {LedModeStrobe, true, true, true, 160, 5, true},
    {LedModeCycling, false, true, true, 160, 10, true},
    {LedModeRandom, false, false, false, 160, 5, true},
    {LedModeMusic, true, true, false, 0, 0, false},
    {LedModeWave, false, false, false, 6, 1, false},
    {LedModeSpring, true, true, true, 32, 2, false},
    {LedModeStack, true, true, true, 32, 2, false},
    {LedModeCram, true, true, true, 32, 2, false},
    {LedModeScan, true, true, true, 32, 2, false},
    {LedModeNeon, true, true, true, 32, 2, true},
    {LedModeWater, true, true, true, 32, 2, true},
    {LedModeRainbow, false, false, false, 18, 2, true},
};

// The synchronisation thread cannot run these; their items go while it runs.
constexpr uint8_t kUnsyncable[] = {LedModeMusic, LedModeWave, LedModeSpring, LedModeStack, LedModeCram, LedModeScan};

// Effects without a speed property.
bool HasNoSpeed(uint8_t mode) { return mode == LedModeOff || mode == LedModeStatic || mode == LedModeMusic; }

// Item places in the panel: four to a row.
constexpr int kItemLeft[] = {8, 116, 224, 332};
// Rows are indexed by item / 4 and columns by item % 4, so item 14 sits in column 2 of row 3, at
// left 224 and top 160.
constexpr int kItemTop[] = {16, 65, 113, 160};
constexpr int kItemWidth = 105, kItemHeight = 50;

void Log(const char* tag, const std::string& text) {
    TDebugConsole::GetInstance()->WriteLine(tag, text, LogColour::Green);
}

}  // namespace

// A linear search of kLooks; the pointer points into the static table and stays valid for the
// whole run, and an effect with no row gives null.
const TLedModePanel::ModeLook* TLedModePanel::LookOf(uint8_t mode) {
    for (const ModeLook& look : kLooks)
        if (look.mode == mode) return &look;
    return nullptr;
}

TLedModePanel::TLedModePanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackground(new kit::TThemedImage(this)),
      ParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblSpeed(new kit::TKitLabel("Speed", ParaCtrlPanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, ParaCtrlPanel)),
      imgBackItem(new kit::TThemedImage(ParaCtrlPanel)),
      lblBack(new kit::TKitLabel("Back", imgBackItem)),
      Timer1(200) {
    imgBackground->setGeometry(0, 0, 950, 535);
    formart::ShowPageBackground(imgBackground);
    ParaCtrlPanel->setGeometry(0, 0, 445, 360);
    // Item i stands for effect LedModeOff + i, so items_ is indexed by the effect minus LedModeOff
    // throughout this file.
    for (int i = 0; i < kModeCount; ++i) {
        auto* item = new kit::TThemedImage(ParaCtrlPanel);
        item->SetAutoSize(false);
        item->setGeometry(kItemLeft[i % 4], kItemTop[i / 4], kItemWidth, kItemHeight);
        item->SetHandCursor(true);
        item->setObjectName(QString("ModeItem%1").arg(LedModeOff + i));
        items_[static_cast<size_t>(i)] = item;
    }
    trackSpeed->setObjectName("trackSpeed");
    imgBackItem->setObjectName("imgBackItem");
    lblSpeed->move(12, 219);
    trackSpeed->setGeometry(80, 212, 207, 40);
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetInverted(true);
    trackSpeed->SetPosition(100);
    imgBackItem->move(323, 278);
    imgBackItem->SetHandCursor(true);
    // The caption lies on the button; a click on it is the button's.
    lblBack->setAlignment(Qt::AlignCenter);
    lblBack->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The theme's button picture carries its caption; the label only widens the click.
    lblBack->setStyleSheet("color: transparent");
    // The integer argument is ignored; Timer1Timer reads currentMode_ when the send runs, not when
    // the click armed it.
    Timer1.OnSend = [this](int) { Timer1Timer(); };
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    // The board controller is shared through g_TalvLedControl; it is made here only if nothing
    // made it earlier.
    if (g_TalvLedControl == nullptr) g_TalvLedControl = new TTalvLedControl();
    controller_ = g_TalvLedControl;
    hub_ = TCOMPLedCtrl::GetInstance();
    BuildUI();
}

TLedModePanel::~TLedModePanel() {
    ReleaseUI();
    modeItems_.clear();
    unsyncable_.clear();
}

// Reapplies every theme picture from m_Theme. Both item lists are cleared before they are
// refilled, so a second call leaves fifteen items and six unsyncable ones rather than doubles.
bool TLedModePanel::BuildUI() {
    trackSpeed->SetPictures(ThemePictureImage(m_Theme, "TrackBar", 3, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 4, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Selected"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Hot"));
    imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal");
    lblBack->setGeometry(0, 0, imgBackItem->width(), imgBackItem->height());
    modeItems_.clear();
    unsyncable_.clear();
    for (int i = 0; i < kModeCount; ++i) {
        kit::TThemedImage* item = items_[static_cast<size_t>(i)];
        item->SetPicture(m_Theme, "ModeItem", i, "Normal");
        item->SetTag(LedModeOff + i);
        modeItems_.push_back(item);
    }
    for (uint8_t mode : kUnsyncable) unsyncable_.push_back(items_[mode - LedModeOff]);
    imgBackItem->OnClick = [this](kit::TThemedImage*) { hide(); };
    imgBackItem->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs&) {
        imgBackItem->SetPicture(m_Theme, "Button", 0, "Selected");
    };
    imgBackItem->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs&) {
        imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal");
    };
    m_Built = true;
    return true;
}

// Once the controller is dropped, Board returns false, so any later speed or effect write does
// nothing.
void TLedModePanel::ReleaseUI() {
    Timer1.Stop();
    // Borrowed: the main window deletes the board controller once.
    controller_ = nullptr;
}

// The background is moved by minus the panel's own position so its picture lines up with the page
// behind, and it is lowered so the items stay above it.
bool TLedModePanel::ResizeUI() {
    resize(ParaCtrlPanel->width(), ParaCtrlPanel->height());
    imgBackground->move(-x(), -y());
    imgBackground->lower();
    return true;
}

kit::TThemedImage* TLedModePanel::ModeItem(uint8_t mode) const {
    if (mode < LedModeOff || mode > LedModeRainbow) return nullptr;
    return items_[mode - LedModeOff];
}

// Every board access goes through here. Without a controller the access is skipped and false is
// returned; otherwise the hub's dimm updates are off for the duration and switched back on even
// when the access fails, and the access's own result is passed back.
template <typename F>
bool TLedModePanel::Board(F&& access) {
    if (controller_ == nullptr) return false;
    hub_->AllowDimmUpdate(false);
    const bool ok = access(*controller_);
    hub_->AllowDimmUpdate(true);
    return ok;
}

// Each call assigns the click handlers anew. Only the item matching the effect read is set to
// Selected; the others keep the pictures they had.
void TLedModePanel::InitMode() {
    uint8_t mode = 0;
    // A failed read keeps the effect the grid had.
    if (Board([&](TTalvLedControl& board) { return board.GetMode(mode); })) currentMode_ = mode;
    for (kit::TThemedImage* item : modeItems_)
        if (item->Tag() == currentMode_) item->SetPicture(m_Theme, "ModeItem", item->Tag() - LedModeOff, "Selected");
    for (kit::TThemedImage* item : modeItems_) item->OnClick = [this](kit::TThemedImage* sender) { ItemClick(sender); };
    SetUIProperty(currentMode_);
}

void TLedModePanel::ShowSpeed(bool shown) {
    lblSpeed->setVisible(shown);
    trackSpeed->setVisible(shown);
}

// updating_ stays true while the range and visibility change, so a position moved by SetRange does
// not reach trackSpeedChange and write a speed. An effect without a row leaves the wheel, the
// channel items and the bar as they were, but still raises OnModeShown.
void TLedModePanel::SetUIProperty(uint8_t mode) {
    Log("TLedModePanel", "SetUIProperty entry");
    updating_ = true;
    trackSpeed->SetRange(0, 255);
    const ModeLook* look = LookOf(mode);
    if (look != nullptr) {
        OnColorWheelEnable(look->wheel, look->sliders);
        OnChannelItemsEnable(look->channelItems);
        if (look->barMax == 0) {
            ShowSpeed(false);
        } else {
            ShowSpeed(true);
            trackSpeed->SetRange(look->barMin, look->barMax);
        }
    }
    OnModeShown(mode);
    // With OnIsSyncing unbound this part is skipped. While a sync runs, the speed row and the
    // channel items go whatever the effect; otherwise component sync follows compSync and is off
    // for an effect without a row.
    if (OnIsSyncing) {
        if (OnIsSyncing()) {
            ShowSpeed(false);
            OnChannelItemsEnable(false);
        } else {
            OnCompSyncEnable(look != nullptr && look->compSync);
        }
    }
    updating_ = false;
    // An effect outside the list has no speed register to read.
    if (look == nullptr || HasNoSpeed(mode)) {
        Log("TLedModePanel", "SetUIProperty end");
        return;
    }
    uint8_t blue = 0, green = 0, red = 0, speed = 0;
    const bool read = Board([&](TTalvLedControl& board) { return board.GetLedProperty(mode, blue, green, red, speed); });
    if (read) {
        Log("Read Speed", std::to_string(speed));
        Log("Max Speed", std::to_string(trackSpeed->Max()));
        Log("Min Speed", std::to_string(trackSpeed->Min()));
        // A position that moves writes the speed just read back (the bar's
        // change event), as the user's move would.
        trackSpeed->SetValue(speed);
    }
    Log("TLedModePanel", "SetUIProperty end");
}

// Ignored while SetUIProperty adjusts the bar. speed_ keeps every position, but a write happens
// only for listed effects that have a speed, with zeros as the colour, and every change then waits
// 200 ms, written or not.
void TLedModePanel::trackSpeedChange() {
    if (updating_) return;
    Log("TLedModePanel", "trackSpeedChange entry");
    speed_ = static_cast<uint8_t>(trackSpeed->Value());
    if (LookOf(currentMode_) != nullptr && !HasNoSpeed(currentMode_)) {
        Log("Write Speed", std::to_string(speed_));
        Board([&](TTalvLedControl& board) { return board.SetLedProperty(currentMode_, 0, 0, 0, speed_); });
    }
    kit::UiSleep(200);
}

// A click on the effect already shown does nothing. Otherwise only the clicked item is drawn
// Selected, and the effect goes to one of three places: the sync events when a sync runs and
// OnSyncModeChange is bound, Timer1 when no sync runs, or nowhere when OnIsSyncing is unbound.
// SetUIProperty runs in every case.
void TLedModePanel::ItemClick(kit::TThemedImage* sender) {
    const auto mode = static_cast<uint8_t>(sender->Tag());
    if (mode == currentMode_) return;
    TDebugConsole::GetInstance()->WriteLine("ModeChanged", std::to_string(currentMode_) + "->" + std::to_string(mode),
                                            LogColour::Green);
    currentMode_ = mode;
    Log("Select Mode", " Mode: " + std::to_string(mode));
    for (kit::TThemedImage* item : modeItems_)
        item->SetPicture(m_Theme, "ModeItem", item->Tag() - LedModeOff, item == sender ? "Selected" : "Normal");
    if (OnIsSyncing) {
        if (OnIsSyncing()) {
            SetSyncModesEnabled(false);
            if (OnSyncModeChange.IsBound()) {
                OnModeItemChange(mode);
                OnSyncModeChange(mode);
            }
        } else {
            Timer1.Arm();
        }
    }
    SetUIProperty(mode);
}

// OnModeItemChange is raised even when the write fails, since Board's result is not checked.
void TLedModePanel::Timer1Timer() {
    Board([&](TTalvLedControl& board) { return board.SetMode(currentMode_); });
    OnModeItemChange(currentMode_);
}

// Only the unsyncable items change. Disabled ones show Unsupport, and enabled ones return to
// Normal, which replaces a Selected picture on one of them.
void TLedModePanel::SetSyncModesEnabled(bool enabled) {
    for (kit::TThemedImage* item : unsyncable_) {
        item->SetPicture(m_Theme, "ModeItem", item->Tag() - LedModeOff, enabled ? "Normal" : "Unsupport");
        item->setEnabled(enabled);
    }
}
