/*
 * Runs the effect grid for the USB LED controller: items whose tag is their mode number, a speed
 * bar, and a Back button whose caption passes clicks on to it. InitModeItems reads the mode, binds
 * the clicks and calls SetUIProperty, which turns the mode's kModes row into page events and reads
 * the speed back under the updating_ guard. A click arms Timer1, which writes the mode to the
 * channel taken when it was armed, or hands the mode to the running sync through the events. For
 * Music, Timer2 repeats every 50 ms and sends the audio meter's level, as long as no sync runs.
 */
#include "ui/pages/Ledmodepanelv2.h"

#include <QEvent>
#include <QMouseEvent>
#include <string>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "devices/usb/Usbledctrl.h"
#include "platform/Audiometer.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Ledpageparts.h"
#include "ui/pages/Themepicture.h"

namespace {

// What each HidLedMode needs of the page's controls.
struct ModeRow {
    bool wheel;          // colour wheel usable
    bool bars;           // RGB bars usable
    bool speed;          // speed bar shown (and the speed read back)
    bool syncExcluded;   // not choosable while a component sync runs
};
// Indexed directly by mode number, so the row order must match the items' tags. Music's row, for
// one, leaves the wheel, the bars and the speed bar off and keeps Music out of a component sync.
constexpr ModeRow kModes[TLedModePanelv2::kModeCount] = {
    {false, false, false, false},  // 0 Off
    {true, true, false, false},    // 1 Static
    {true, true, true, false},     // 2 Breathing
    {true, true, true, false},     // 3 Strobe
    {false, true, true, false},    // 4 Cycling
    {false, false, true, false},   // 5 Random
    {false, false, false, true},   // 6 Music
    {false, false, true, true},    // 7 Wave
    {true, true, true, true},      // 8 Spring
    {true, true, true, true},      // 9 Stack
    {true, true, true, true},      // 10 Cram
    {true, true, true, true},      // 11 Scan
    {true, true, true, false},     // 12 Neon
    {false, false, true, true},    // 13 Water
    {false, false, true, false},   // 14 Rainbow
};

// Item i goes to column i % 4 and row i / 4, so item 14 lands at left 8 + 2 × 104 = 216 and top 8
// + 3 × 48 = 152.
constexpr int kColumns = 4;
constexpr int kItemLeft = 8, kItemTop = 8, kItemStepX = 104, kItemStepY = 48;
constexpr int kItemWidth = 96, kItemHeight = 40;
constexpr int kPanelWidth = 430, kPanelHeight = 300;

void Log(const char* tag, const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// Presses and releases on the Back caption act as on the Back button.
class ClickRelay : public QObject {
public:
    ClickRelay(QObject* parent, std::function<void()> down, std::function<void()> up, std::function<void()> click)
        : QObject(parent), down_(std::move(down)), up_(std::move(up)), click_(std::move(click)) {}

protected:
    // Only left presses and releases are consumed. Other buttons return false so the label handles
    // them as usual, and every other event goes to the base filter. A release runs the up action
    // and then the click, so one click on the caption restores the button picture and hides the
    // panel.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return QObject::eventFilter(watched, event);
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            down_();
        } else {
            up_();
            click_();
        }
        return true;
    }

private:
    std::function<void()> down_, up_, click_;
};

}  // namespace

// Timer1 delays the mode write by 200 ms and Timer2 paces the music level at 50 ms; no item reacts
// to a click until InitModeItems.
TLedModePanelv2::TLedModePanelv2(QWidget* owner)
    : TBasePanel(owner),
      imgBackground(new kit::TThemedImage(this)),
      ParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblSpeed(new kit::TKitLabel("Speed", ParaCtrlPanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, ParaCtrlPanel)),
      imgBackItem(new kit::TThemedImage(ParaCtrlPanel)),
      lblBack(new kit::TKitLabel("Back", ParaCtrlPanel)),
      Timer1(200),
      Timer2(50),
      ctrl_(TTalvUSBLedCtrl::GetInstance()) {
    imgBackground->SetAutoSize(false);
    imgBackground->setGeometry(0, 0, 945, 617);
    formart::ShowPageBackground(imgBackground);
    ParaCtrlPanel->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    for (int i = 0; i < kModeCount; ++i) {
        auto* item = new kit::TThemedImage(ParaCtrlPanel);
        item->setGeometry(kItemLeft + (i % kColumns) * kItemStepX, kItemTop + (i / kColumns) * kItemStepY, kItemWidth,
                          kItemHeight);
        item->SetHandCursor(true);
        item->setObjectName(QString("ModeItem%1").arg(i));
        items_[static_cast<size_t>(i)] = item;
    }
    trackSpeed->setObjectName("trackSpeed");
    imgBackItem->setObjectName("imgBackItem");
    lblSpeed->setGeometry(kItemLeft, 214, 60, 24);
    trackSpeed->setGeometry(kItemLeft + 62, 208, 340, 36);
    trackSpeed->SetThumbLength(14);
    trackSpeed->SetTrackThickness(8);
    trackSpeed->SetInverted(true);
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetPosition(100);
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    imgBackItem->setGeometry(kItemLeft, 256, 90, 30);
    imgBackItem->SetHandCursor(true);
    // A mode goes to the channel selected in the controller when it was chosen.
    Timer1.Where = [this] {
        uint8_t channel = 0;
        return ctrl_->GetChannel(&channel) ? static_cast<int>(channel) : -1;
    };
    Timer1.OnSend = [this](int channel) { Timer1Timer(channel); };
    Timer2.OnTimer = [this](kit::TOneShotTimer*) { Timer2Timer(); };
    BuildUI();
    AudioInitialize();
}

TLedModePanelv2::~TLedModePanelv2() {
    Timer1.Stop();
    Timer2.Stop();
    ReleaseUI();
}

// The relay is made and installed only once, so repeated builds do not stack filters. The pictures
// and tags are reapplied on every call.
bool TLedModePanelv2::BuildUI() {
    trackSpeed->SetPictures(ThemePictureImage(m_Theme, "TrackBar", 3, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 4, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Selected"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Hot"));
    imgBackItem->OnClick = [this](kit::TThemedImage*) { BackClick(); };
    imgBackItem->OnMouseDown = [this](kit::TThemedImage*, const kit::MouseArgs& a) {
        if (a.button == Qt::LeftButton) BackMouseDown();
    };
    imgBackItem->OnMouseUp = [this](kit::TThemedImage*, const kit::MouseArgs& a) {
        if (a.button == Qt::LeftButton) BackMouseUp();
    };
    if (backLabelClicks_ == nullptr) {
        backLabelClicks_ = new ClickRelay(
            this, [this] { BackMouseDown(); }, [this] { BackMouseUp(); }, [this] { BackClick(); });
        lblBack->installEventFilter(backLabelClicks_);
    }
    imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal");
    ledpageparts::LayCaptionOnButton(lblBack, imgBackItem);
    for (int i = 0; i < kModeCount; ++i) {
        kit::TThemedImage* item = items_[static_cast<size_t>(i)];
        item->SetPicture(m_Theme, "ModeItem", i, "Normal");
        item->SetTag(i);
    }
    m_Built = true;
    return true;
}

bool TLedModePanelv2::ResizeUI() {
    resize(ParaCtrlPanel->size());
    imgBackground->move(-x(), -y());
    return true;
}

// A mode out of range, negative ones included, is never excluded.
bool TLedModePanelv2::IsSyncExcluded(int mode) {
    return mode >= 0 && mode < kModeCount && kModes[mode].syncExcluded;
}

// A failed read is only logged: mode_ keeps its earlier value, the item for that value is
// selected, and SetUIProperty runs for it.
void TLedModePanelv2::InitModeItems() {
    if (!ctrl_->usbGetMode(&mode_)) Log("TLedModePanelv2", "Mode not read", LogColour::Red);
    for (kit::TThemedImage* item : items_) {
        if (item->Tag() == mode_) item->SetPicture(m_Theme, "ModeItem", item->Tag(), "Selected");
        item->OnClick = [this](kit::TThemedImage* clicked) { ModeItemClick(clicked); };
    }
    itemsLive_ = true;
    SetUIProperty(mode_);
}

// Every item is redrawn: the chosen one Selected, enabled ones Normal and disabled ones Unsupport,
// so the sync-excluded pictures survive the click. The mode then goes to the sync events, to
// Timer1, or nowhere when OnIsSyncing is unbound, and SetUIProperty follows in every case.
void TLedModePanelv2::ModeItemClick(kit::TThemedImage* item) {
    const int tag = item->Tag();
    if (tag == mode_) return;
    Log("ModeChanged", std::to_string(mode_) + "->" + std::to_string(tag), LogColour::Green);
    Log("Select Mode", " Mode: " + std::to_string(tag), LogColour::Green);
    mode_ = static_cast<uint8_t>(tag);
    for (kit::TThemedImage* each : items_) {
        const char* state = each->Tag() == mode_ ? "Selected" : each->isEnabled() ? "Normal" : "Unsupport";
        each->SetPicture(m_Theme, "ModeItem", each->Tag(), state);
    }
    if (OnIsSyncing) {
        if (OnIsSyncing()) {
            // The running sync takes the mode; the controller is the thread's now.
            SetSyncModesEnabled(false);
            if (OnSyncModeChanged.IsBound()) {
                OnModeChanged(mode_);
                OnSyncModeChanged(mode_);
            }
        } else {
            Timer1.Arm();
        }
    }
    SetUIProperty(mode_);
}

void TLedModePanelv2::SelectMode(uint8_t index) {
    // The controller reports modes 0 to 14; anything else has no item to click.
    if (index >= kModeCount) return;
    ModeItemClick(items_[index]);
}

// updating_ holds off trackSpeedChange for the whole call, the speed read-back included. Timer2 is
// stopped first and restarted only for Music with no sync, so leaving Music ends the level loop. A
// mode at or beyond kModeCount changes no control but still raises OnModeSelected.
void TLedModePanelv2::SetUIProperty(uint8_t mode) {
    Log("TLedModePanelv2", "SetUIProperty entry", LogColour::Green);
    updating_ = 1;
    trackSpeed->SetRange(0, 255);
    Timer2.Stop();
    const bool syncing = Syncing();
    const bool known = mode < kModeCount;
    if (known) {
        const ModeRow& row = kModes[mode];
        OnColorEnable(row.wheel, row.bars);
        lblSpeed->setVisible(row.speed);
        trackSpeed->setVisible(row.speed);
        // The level writes and a running sync never share the controller.
        if (mode == kMusic && !syncing) Timer2.Start();
    }
    OnModeSelected(mode);
    if (OnIsSyncing) {
        if (syncing) {
            lblSpeed->setVisible(false);
            trackSpeed->setVisible(false);
            OnChannelEnable(false);
        } else {
            // A bound listener gets true and then, for an excluded mode, false at once, so the
            // last call decides.
            if (OnCompSyncEnable.IsBound()) {
                OnCompSyncEnable(true);
                if (IsSyncExcluded(mode)) OnCompSyncEnable(false);
            }
            // The channel choice and the chroma tab are switched together, and only when
            // OnChannelEnable has a listener.
            if (OnChannelEnable.IsBound()) {
                // Music keeps the channel fixed: the level goes to the selected one.
                const bool free = mode != kMusic;
                OnChannelEnable(free);
                OnTitleTabEnable(free, kChromaTab);
            }
        }
    }
    if (known && kModes[mode].speed) {
        // The bar shows what the channel holds; showing it writes nothing back.
        uint8_t speed = 0;
        // speed_ and the bar change only on a successful read; after a failed one they keep their
        // old values.
        if (ctrl_->GetSpeed(&speed)) {
            Log("Read Speed", std::to_string(speed), LogColour::Green);
            Log("Max Speed", std::to_string(trackSpeed->Max()), LogColour::Green);
            Log("Min Speed", std::to_string(trackSpeed->Min()), LogColour::Green);
            trackSpeed->SetValue(speed);
            speed_ = speed;
        }
    }
    updating_ = 0;
    Log("TLedModePanelv2", "SetUIProperty end", LogColour::Green);
}

void TLedModePanelv2::SetSyncModesEnabled(bool enabled) {
    for (kit::TThemedImage* item : items_) {
        if (!IsSyncExcluded(item->Tag())) continue;
        item->SetPicture(m_Theme, "ModeItem", item->Tag(), enabled ? "Normal" : "Unsupport");
        item->setEnabled(enabled);
    }
}

// meterOpen_ records whether the meter opened, and Timer2Timer sends silence while it is false.
// This runs at construction and again whenever Music is written, so a meter missing at start can
// be picked up later.
void TLedModePanelv2::AudioInitialize() {
    Log("TLedModePanelv2 ", "AudioInitialize entry", LogColour::Green);
    meterOpen_ = platform::GetAudioMeter()->Open();
    if (!meterOpen_) {
        Log("TLedModePanelv2 ", "GetDefaultAudioEndpoint fail", LogColour::Red);
        return;
    }
    Log("TLedModePanelv2 ", "AudioInitialize end", LogColour::Green);
}

// Changes the channel only when needed. A negative or out-of-range channel is skipped, an already
// selected one is not written again, and a refused change is only logged, so the mode still goes
// to whichever channel is selected.
void SelectWriteChannel(TTalvUSBLedCtrl& ctrl, int channel) {
    if (channel < 0 || channel >= TTalvUSBLedCtrl::kChannelCount) return;
    uint8_t selected = 0;
    if (ctrl.GetChannel(&selected) && selected == channel) return;
    if (!ctrl.SetChannel(static_cast<uint8_t>(channel))) Log("TLedModePanelv2", "Channel not taken", LogColour::Red);
}

// OnModeChanged is raised even when the controller refused the mode.
void TLedModePanelv2::Timer1Timer(int channel) {
    SelectWriteChannel(*ctrl_, channel);
    if (!ctrl_->usbSetMode(mode_)) Log("TLedModePanelv2", "Mode not taken", LogColour::Red);
    if (mode_ == kMusic) AudioInitialize();
    OnModeChanged(mode_);
}

// A one-shot timer that restarts itself after each level it sends. A running sync ends the loop,
// because the early return skips the restart.
void TLedModePanelv2::Timer2Timer() {
    if (Syncing()) return;
    // Without a sound server the music shows silence.
    const int level = meterOpen_ ? platform::MusicLevel(*platform::GetAudioMeter()) : 0;
    // A level not taken is followed by the next one within 50 ms.
    if (!ctrl_->SetMusicLevel(static_cast<uint8_t>(level))) Log("TLedModePanelv2", "Music level not taken", LogColour::Red);
    Timer2.Start();
}

// Skipped while SetUIProperty updates the bar. speed_ takes every position, but Off, Static and
// Music write nothing, and a refused write is only logged.
void TLedModePanelv2::trackSpeedChange() {
    if (updating_ != 0) return;
    Log("TLedModePanelv2", "trackSpeedChange entry", LogColour::Green);
    speed_ = trackSpeed->Value();
    if (mode_ == 0 || mode_ == 1 || mode_ == kMusic) return;
    Log("Write Speed", std::to_string(speed_), LogColour::Green);
    if (!ctrl_->SetSpeed(static_cast<uint8_t>(speed_))) Log("Write Speed", "not taken", LogColour::Red);
}

void TLedModePanelv2::BackClick() { setVisible(false); }

void TLedModePanelv2::BackMouseDown() { imgBackItem->SetPicture(m_Theme, "Button", 0, "Selected"); }

void TLedModePanelv2::BackMouseUp() { imgBackItem->SetPicture(m_Theme, "Button", 0, "Normal"); }
