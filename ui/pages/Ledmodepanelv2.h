#pragma once
// The mode list of the second-generation motherboard page: one item per
// HidLedMode 0 to 14, the speed bar and Back. It reads and writes the mode,
// speed and music level of the channel the page selected in the board's USB
// LED controller; everything else it asks of the page goes through its event
// slots. While Music is shown, a 50 ms timer sends the sound level (0 to 100)
// of the default output to the controller.
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

#include "ui/kit/Events.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"

class TTalvUSBLedCtrl;

// Before a waiting write goes out: selects its channel in the controller unless
// it is selected already (or stands for all channels, which the sync flag covers).
void SelectWriteChannel(TTalvUSBLedCtrl& ctrl, int channel);

class TLedModePanelv2 : public TBasePanel {
public:
    static constexpr int kModeCount = 15;
    static constexpr uint8_t kNoMode = 255;
    static constexpr uint8_t kMusic = 6;
    static constexpr int kChromaTab = 5;

    explicit TLedModePanelv2(QWidget* owner);
    ~TLedModePanelv2() override;

    // Records the flag only.
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override {}
    bool AfterBuildUI() override { return true; }
    // Takes the control panel's size; lines the background up with the page.
    bool ResizeUI() override;

    // Reads the controller's mode, makes the items clickable and sets the controls for it.
    void InitModeItems();
    // The click path of the item `index` (0 to 14; other values do nothing).
    void SelectMode(uint8_t index);
    void RefreshUI() { SetUIProperty(mode_); }
    // Music, Wave, Spring, Stack, Cram, Scan and Water: usable or not.
    void SetSyncModesEnabled(bool enabled);
    void SetUIProperty(uint8_t mode);
    // (Re)opens the sound meter on the default output.
    void AudioInitialize();

    uint8_t CurrentMode() const { return mode_; }
    int Speed() const { return speed_; }
    bool IsMeterOpen() const { return meterOpen_; }
    kit::TThemedImage* ModeItem(int index) const { return items_[static_cast<size_t>(index)]; }
    static bool IsSyncExcluded(int mode);

    // Slots the page binds; an unbound slot is never raised.
    kit::Event<bool, bool> OnColorEnable;  // wheel, RGB bars
    kit::Event<uint8_t> OnModeSelected;
    kit::Event<bool> OnChannelEnable;
    kit::Event<bool> OnCompSyncEnable;
    kit::Event<uint8_t> OnModeChanged;
    std::function<bool()> OnIsSyncing;
    kit::Event<uint8_t> OnSyncModeChanged;
    kit::Event<bool, int> OnTitleTabEnable;  // enabled, PageTab

    kit::TThemedImage* imgBackground;
    kit::TSmoothPanel* ParaCtrlPanel;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TThemedImage* imgBackItem;
    kit::TKitLabel* lblBack;
    // The mode write, to the channel selected in the controller when the mode
    // was chosen; the page flushes it before it selects another.
    kit::TPendingWrite Timer1;
    kit::TPendingWrite& ModeWrite() { return Timer1; }
    kit::TOneShotTimer Timer2;  // the music level; re-armed while Music is shown

private:
    void ModeItemClick(kit::TThemedImage* item);
    void BackClick();
    void BackMouseDown();
    void BackMouseUp();
    void Timer1Timer(int channel);
    void Timer2Timer();
    void trackSpeedChange();
    bool Syncing() const { return OnIsSyncing && OnIsSyncing(); }

    TTalvUSBLedCtrl* ctrl_;
    std::array<kit::TThemedImage*, kModeCount> items_{};
    QObject* backLabelClicks_ = nullptr;
    uint8_t mode_ = kNoMode;
    uint8_t updating_ = 0;
    int speed_ = 0;
    bool itemsLive_ = false;
    bool meterOpen_ = false;
};
