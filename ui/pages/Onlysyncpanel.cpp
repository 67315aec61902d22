/*
 * Builds the sync-only page and routes its two inputs, the mode pick and the colour wheel, into
 * the component sync object, which owns the channel buttons and the thread. The constructor places
 * every control and creates that object with hooks that read the page's mode and colour back. It
 * then loads the theme pictures and the stored mode. A mode click stores the mode first and
 * updates the items and the wheel at once; only when Timer3 fires does the mode reach a running
 * synchronisation and the large mode picture change. Colour changes reach it immediately.
 */
#include "ui/pages/Onlysyncpanel.h"

#include <string>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Titlepanel.h"

namespace {

constexpr const char* kTag = "TOnlySyncPanel";
constexpr int kPageWidth = 950;
constexpr int kPageHeight = 535;
constexpr int kItemWidth = 105;
constexpr int kItemHeight = 50;

void Log(const std::string& tag, const std::string& message) {
    // Every line this page logs is written in green.
    TDebugConsole::GetInstance()->WriteLine(tag, message, LogColour::Green);
}

// Where a mode item sits: in the parameter panel (two rows) or below the
// designed area, where it is built and handled like the others.
struct Place {
    bool panel;
    int x, y;
};
// Indexed by mode minus kFirstMode, so the order must follow the board mode values; Rainbow is
// last because it is the highest of the fifteen.
constexpr Place kModePlaces[TOnlySyncPanel::kModeCount] = {
    {true, 0, 0},      {true, 115, 0},    {true, 230, 0},    {true, 345, 0},    // Off, Static, Breathing, Strobe
    {true, 0, 60},     {true, 115, 60},                                         // Cycling, Random
    {false, 0, 564},   {false, 110, 564}, {false, 220, 564}, {false, 330, 564}, // Music, Wave, Spring, Stack
    {false, 440, 564}, {false, 550, 564}, {false, 660, 564}, {false, 770, 564}, // Cram, Scan, Neon, Water
    {true, 230, 60},                                                            // Rainbow
};
// Indexed by component channel; only the panel entries sit inside TCompSyncPanel, and the rest lie
// below the page.
constexpr Place kCompPlaces[TOnlySyncPanel::kItemCount] = {
    {true, 10, 40},  {false, 0, 620},  {false, 100, 620}, {false, 200, 620}, // Dram, Headset, Mouse, Keyboard
    {true, 10, 90},  {true, 10, 140},  {true, 10, 190},                      // VGA, SSD, USB
    {true, 10, 240}, {true, 10, 290},                                        // ExtHdd, MousePad
};

// What the colour wheel offers per mode.
enum class WheelUse { Disabled, BarsOnly, Enabled, Unchanged };
// Any value outside the fifteen modes gives Unchanged, so SetUIProperty then leaves the wheel as
// it is.
WheelUse WheelUseOf(int mode) {
    switch (mode) {
    case LedModeOff:
    case LedModeRandom:
    case LedModeWave:
    case LedModeRainbow:
        return WheelUse::Disabled;
    case LedModeCycling:
        return WheelUse::BarsOnly;
    case LedModeStatic:
    case LedModeBreathing:
    case LedModeStrobe:
    case LedModeMusic:
    case LedModeSpring:
    case LedModeStack:
    case LedModeCram:
    case LedModeScan:
    case LedModeNeon:
    case LedModeWater:
        return WheelUse::Enabled;
    default:
        return WheelUse::Unchanged;
    }
}

// Relies on the board modes being consecutive values from LedModeOff to LedModeRainbow.
bool IsLedMode(int mode) { return mode >= LedModeOff && mode <= LedModeRainbow; }

}  // namespace

TOnlySyncPanel::TOnlySyncPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      TCompSyncPanel(new kit::TSmoothPanel(this)),
      imgCompSyncText(new kit::TKitLabel("COMPONENT SYNC", TCompSyncPanel)),
      TModePanel(new kit::TSmoothPanel(this)),
      imgLedModeText(new kit::TKitLabel("LED MODE", TModePanel)),
      imgModeItem(new kit::TThemedImage(TModePanel)),
      ParaCtrlPanel(new kit::TSmoothPanel(this)),
      imgColorWheel(new kit::TThemedImage(this)) {
    Log(kTag, "Create");
    hub_ = TCOMPLedCtrl::GetInstance();
    PlaceControls();
    // BuildUI must run before InitModeItems, which sets the colour on the wheel that BuildUI
    // creates.
    BuildUI();
    InitModeItems();
}

TOnlySyncPanel::~TOnlySyncPanel() { ReleaseUI(); }

void TOnlySyncPanel::PlaceControls() {
    resize(kPageWidth, kPageHeight);
    imgBackgroung->SetAutoSize(false);
    imgBackgroung->setGeometry(0, 0, kPageWidth, kPageHeight);
    TCompSyncPanel->setGeometry(20, 20, 130, 340);
    imgCompSyncText->setGeometry(10, 5, 120, 26);
    TModePanel->setGeometry(170, 20, 450, 110);
    imgLedModeText->setGeometry(0, 5, 200, 26);
    imgModeItem->setGeometry(0, 40, 200, 44);
    ParaCtrlPanel->setGeometry(170, 150, 450, 110);
    imgColorWheel->SetAutoSize(false);
    imgColorWheel->setGeometry(638, 19, 260, 260);
    const QRect lines[] = {{160, 20, 1, 340}, {170, 140, 450, 1}, {628, 20, 1, 340}};
    for (size_t i = 0; i < imgLines.size(); ++i) {
        imgLines[i] = new QWidget(this);
        imgLines[i]->setGeometry(lines[i]);
        imgLines[i]->setStyleSheet("background-color: #3C434E;");
    }
    for (int index = 0; index < kModeCount; ++index) {
        const Place& at = kModePlaces[index];
        // Only the parameter-panel items get the hand cursor, but every item routes its click to
        // imgModeItemClick.
        auto* item = new kit::TThemedImage(at.panel ? static_cast<QWidget*>(ParaCtrlPanel) : this);
        item->move(at.x, at.y);
        item->resize(kItemWidth, kItemHeight);
        item->SetHandCursor(at.panel);
        item->OnClick = [this](kit::TThemedImage* sender) { imgModeItemClick(sender); };
        modeItems_[static_cast<size_t>(index)] = item;
    }
    for (int channel = 0; channel < kItemCount; ++channel) {
        const Place& at = kCompPlaces[channel];
        auto* item = new kit::TThemedImage(at.panel ? static_cast<QWidget*>(TCompSyncPanel) : this);
        item->move(at.x, at.y);
        // ExtHdd and MousePad keep the normal cursor even inside the panel.
        item->SetHandCursor(at.panel && channel != CompExtHdd && channel != CompMousePad);
        compItems_[static_cast<size_t>(channel)] = item;
    }
    // The sync object is built only after compItems_ is filled, because it is handed that array.
    TCompSync::Timing timing;
    timing.afterThreadStartMs = kRequestPauseMs;
    timing.afterStopMs = kRequestPauseMs;
    timing.restoreStepMs = kRequestPauseMs;
    timing.autoSyncStepMs = 0;
    TCompSync::Hooks hooks;
    // A stored mode that is no board mode is not handed to the thread.
    hooks.mode = [this] { return IsLedMode(lastMode_) ? lastMode_ : static_cast<uint8_t>(LedModeStatic); };
    hooks.colour = [this] { return Colour(); };
    // Whenever the sync object reports an auto-sync, the page asks for the Sync tab to be brought
    // to the front.
    hooks.autoSynced = [this](uint8_t) { OnSelectTitleTab(Sync); };
    sync_ = std::make_unique<TCompSync>(compItems_, hub_, m_Theme, m_Config, OnEnableTitleTab, kTag, timing,
                                        std::move(hooks));
    Timer3.OnTimer = [this](kit::TOneShotTimer*) { Timer3Timer(); };
}

bool TOnlySyncPanel::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    // The placeholder only gives the wheel its position and is hidden; the wheel panel shows in
    // its place.
    imgColorWheel->hide();
    wheel_ = new TColorWheelPanelv2(this);
    wheel_->move(imgColorWheel->x(), imgColorWheel->y());
    wheel_->OnColorChanging = [this](int32_t colour) { ColorWheelChanged(colour); };
    // Both the dragging and the final colour go through one handler, so a running synchronisation
    // follows the wheel while it moves.
    wheel_->OnColorChanged = [this](int32_t colour) { ColorWheelChanged(colour); };
    for (int index = 0; index < kModeCount; ++index) {
        kit::TThemedImage* item = modeItems_[static_cast<size_t>(index)];
        item->SetPicture(m_Theme, "ModeItem", index, "Normal");
        // The tag carries the mode value and the picture index the table index; the click and init
        // paths compare tags with lastMode_.
        item->SetTag(kFirstMode + index);
    }
    m_Built = true;
    return true;
}

void TOnlySyncPanel::ReleaseUI() {
    // Stops a pending mode hand-over. Nulling wheel_ lets ResizeUI skip the wheel afterwards.
    Timer3.Stop();
    delete wheel_;
    wheel_ = nullptr;
}

bool TOnlySyncPanel::ResizeUI() {
    resize(kPageWidth, kPageHeight);
    if (wheel_ != nullptr) {
        wheel_->ResizeUI();
        // The frame turns red when sized; it keeps showing the page's colour.
        wheel_->SetColorWheelPanelColor(colour_[2], colour_[1], colour_[0], true);
    }
    return true;
}

uint32_t TOnlySyncPanel::Colour() const {
    // Red sits in colour_[2] and goes to bits 16 to 23, so the starting {0, 0, 255} gives
    // 0xFF0000.
    return static_cast<uint32_t>(colour_[2]) << 16 | static_cast<uint32_t>(colour_[1]) << 8 | colour_[0];
}

void TOnlySyncPanel::InitModeItems() {
    colour_[0] = 0;
    colour_[1] = 0;
    colour_[2] = 255;
    // The wheel takes red, green and blue in that order, matching the red set just above. The
    // colour is reset on every call.
    wheel_->SetColorWheelPanelColor(255, 0, 0, true);
    lastMode_ = static_cast<uint8_t>(m_Config->GetLastMode());
    ShowCurrentMode();
    for (int index = 0; index < kModeCount; ++index) {
        kit::TThemedImage* item = modeItems_[static_cast<size_t>(index)];
        // Only the item whose tag equals the stored mode is Selected; a stored value outside the
        // list leaves every item Normal.
        item->SetPicture(m_Theme, "ModeItem", index, item->Tag() == lastMode_ ? "Selected" : "Normal");
    }
}

void TOnlySyncPanel::ShowCurrentMode() {
    // A stored mode outside the list shows no mode.
    if (IsLedMode(lastMode_))
        imgModeItem->SetPicture(m_Theme, "ModeItemSel", lastMode_ - kFirstMode, "Selected");
    else
        imgModeItem->ClearPicture();
}

void TOnlySyncPanel::imgModeItemClick(kit::TThemedImage* item) {
    const int mode = item->Tag();
    // Clicking the current mode again changes nothing and does not restart Timer3.
    if (mode == lastMode_) return;
    // A pick that cannot be stored is not made: the page keeps showing what a restart finds.
    if (!SettingStored(kTag, m_Config->SetLastMode(mode))) return;
    // Logged before lastMode_ is updated, so the line reads old->new.
    Log("USB ModeChanged", std::to_string(lastMode_) + "->" + std::to_string(mode));
    lastMode_ = static_cast<uint8_t>(mode);
    Log("USB Select Mode", " Mode: " + std::to_string(mode));
    for (int index = 0; index < kModeCount; ++index) {
        kit::TThemedImage* other = modeItems_[static_cast<size_t>(index)];
        other->SetPicture(m_Theme, "ModeItem", index, other->Tag() == mode ? "Selected" : "Normal");
    }
    // The mode reaches the synchronisation only when Timer3 fires; the items and the wheel change
    // now.
    Timer3.Start();
    SetUIProperty(mode);
}

void TOnlySyncPanel::Timer3Timer() {
    Timer3.Stop();
    // The mode goes only to a running synchronisation and only if it is a board mode. The large
    // mode picture is refreshed either way.
    if (sync_->IsSyncing() && IsLedMode(lastMode_)) sync_->SetMode(lastMode_);
    ShowCurrentMode();
}

void TOnlySyncPanel::SetUIProperty(int mode) {
    Log(kTag, "SetUIProperty entry");
    switch (WheelUseOf(mode)) {
    case WheelUse::Disabled:
        wheel_->SetEnabled(false);
        break;
    case WheelUse::BarsOnly:
        wheel_->SetEnabled(true);
        wheel_->SetColorWheelEnabled(false, true);
        break;
    case WheelUse::Enabled:
        wheel_->SetEnabled(true);
        break;
    case WheelUse::Unchanged:
        break;
    }
    Log(kTag, "SetUIProperty end");
}

void TOnlySyncPanel::ColorWheelChanged(int32_t colour) {
    // 0x00RRGGBB is unpacked low byte first: 0x123456 gives blue 0x56, green 0x34 and red 0x12.
    colour_[0] = static_cast<uint8_t>(colour);
    colour_[1] = static_cast<uint8_t>(colour >> 8);
    colour_[2] = static_cast<uint8_t>(colour >> 16);
    // A running synchronisation takes the colour at once, as one value.
    sync_->SetColour(Colour());
}

// The ISyncPage calls from here on are handed unchanged to the component sync object, which holds
// the buttons and the thread.
void TOnlySyncPanel::SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) { sync_->SetMcuAdapters(adapters); }

void TOnlySyncPanel::InitCompSyncItems() { sync_->InitCompSyncItems(); }

bool TOnlySyncPanel::IsCompSync(CompChannel channel) const { return sync_->IsCompSync(channel); }

void TOnlySyncPanel::StopCompSync(CompChannel channel) { sync_->StopCompSync(channel); }

void TOnlySyncPanel::SetCompSyncSupport(bool supported, CompChannel channel) {
    sync_->SetCompSyncSupport(supported, channel);
}

void TOnlySyncPanel::SyncCompRestore() { sync_->SyncCompRestore(); }

void TOnlySyncPanel::AutoSync() { sync_->AutoSync(); }

void TOnlySyncPanel::ResumeSync() { sync_->ResumeSync(); }
