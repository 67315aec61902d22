#pragma once
// The first-generation motherboard's effect grid: fifteen effect pictures, a
// speed bar whose range and direction follow the effect, and Back. It reads
// the board's effect and the effect's speed back from the LED
// microcontroller, writes a new effect 200 ms after a click (or hands it to
// the running synchronisation through the page), and raises what the page
// around it must adjust as events; it knows nothing of that page.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/kit/Events.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"

class TTalvLedControl;
class TCOMPLedCtrl;

class TLedModePanel : public TBasePanel {
public:
    static constexpr int kModeCount = 15;

    // What one effect asks of the page and how its speed bar looks (`barMax`
    // 0: no speed bar).
    struct ModeLook {
        uint8_t mode;
        bool wheel, sliders, channelItems;
        int barMax, barMin;
        bool compSync;  // components can follow it
    };
    // The look of a LedMode; null outside 16 to 30.
    static const ModeLook* LookOf(uint8_t mode);

    explicit TLedModePanel(QWidget* owner);
    ~TLedModePanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // The panel's size; the background lined up with the page behind.
    bool ResizeUI() override;

    // Reads the board's effect, selects its item, makes the items clickable
    // and sets the controls for it.
    void InitMode();
    void SetUIProperty(uint8_t mode);
    void RefreshUIProperty() { SetUIProperty(currentMode_); }
    // The effects the synchronisation cannot run: available or not.
    void SetSyncModesEnabled(bool enabled);

    uint8_t CurrentMode() const { return currentMode_; }
    uint8_t Speed() const { return speed_; }
    kit::TThemedImage* ModeItem(uint8_t mode) const;

    kit::Event<bool, bool> OnColorWheelEnable;  // wheel, sliders
    kit::Event<uint8_t> OnModeShown;
    kit::Event<bool> OnChannelItemsEnable;
    kit::Event<bool> OnCompSyncEnable;
    kit::Event<uint8_t> OnModeItemChange;
    // Asked: a synchronisation runs. Unbound, a click neither writes nor hands on.
    std::function<bool()> OnIsSyncing;
    kit::Event<uint8_t> OnSyncModeChange;

    kit::TThemedImage* imgBackground;
    kit::TSmoothPanel* ParaCtrlPanel;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TThemedImage* imgBackItem;
    kit::TKitLabel* lblBack;
    kit::TPendingWrite Timer1;  // the picked effect, to the board

private:
    void ItemClick(kit::TThemedImage* sender);
    void Timer1Timer();
    void trackSpeedChange();
    void ShowSpeed(bool shown);
    // The board reached with the memory stepping held off.
    template <typename F>
    bool Board(F&& access);

    std::array<kit::TThemedImage*, kModeCount> items_{};
    std::vector<kit::TThemedImage*> modeItems_;
    std::vector<kit::TThemedImage*> unsyncable_;
    TTalvLedControl* controller_ = nullptr;
    TCOMPLedCtrl* hub_ = nullptr;
    uint8_t currentMode_ = 0;
    bool updating_ = false;
    uint8_t speed_ = 0;
};
