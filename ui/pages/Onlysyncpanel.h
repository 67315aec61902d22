#pragma once
// The sync-only page of boards without motherboard LEDs: the user picks one
// board mode and a colour and switches on, per component channel, that the
// component follows this effect. The synchronisation thread animates it on
// every synchronised channel; the page creates, feeds and stops the thread,
// keeps the chosen mode in "/Root/LastMode" and each channel's switch in
// "/Root/AutoSync/Component", and switches the saved channels on again at the
// next start (AutoSync). The colour is not kept: every start begins red.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/sync/Syncallthread.h"
#include "ui/pages/Compsync.h"
#include "ui/kit/Events.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Pageroles.h"

class TColorWheelPanelv2;

class TOnlySyncPanel : public TBasePanel, public ISyncPage {
public:
    static constexpr int kModeCount = 15;
    static constexpr int kFirstMode = LedModeOff;
    static constexpr int kItemCount = kCompSyncFlagCount;
    // Pauses of the UI thread after a stop request and after a new thread.
    static constexpr uint32_t kRequestPauseMs = 200;

    explicit TOnlySyncPanel(QWidget* owner);
    // Does not stop a running synchronisation: the main window calls
    // SyncCompRestore first.
    ~TOnlySyncPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    bool ResizeUI() override;

    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override;
    void SetMcuType(McuType type) override { sync_->SetMcuType(type); }
    void InitCompSyncItems() override;
    bool IsCompSync(CompChannel channel) const override;
    bool IsComponentTabHeld() const override { return sync_->IsComponentTabHeld(); }
    void StopCompSync(CompChannel channel) override;
    void SetCompSyncSupport(bool supported, CompChannel channel) override;
    void SyncCompRestore() override;
    void AutoSync() override;
    void ResumeSync() override;

    bool IsSyncing() const override { return sync_->IsSyncing(); }
    SyncAllThread* Thread() const { return sync_->Thread(); }
    // The component sync: tests step its thread through it.
    TCompSync& CompSync() { return *sync_; }
    uint8_t LastMode() const { return lastMode_; }
    // The page's colour, 0x00RRGGBB.
    uint32_t Colour() const;
    TColorWheelPanelv2* ColorWheel() const { return wheel_; }
    kit::TThemedImage* ModeItem(int index) const { return modeItems_[static_cast<size_t>(index)]; }
    kit::TThemedImage* CompItem(int channel) const { return compItems_[static_cast<size_t>(channel)]; }

    kit::TThemedImage* imgBackgroung;
    kit::TSmoothPanel* TCompSyncPanel;
    kit::TKitLabel* imgCompSyncText;
    kit::TSmoothPanel* TModePanel;
    kit::TKitLabel* imgLedModeText;
    kit::TThemedImage* imgModeItem;
    kit::TSmoothPanel* ParaCtrlPanel;
    kit::TThemedImage* imgColorWheel;
    std::array<QWidget*, 3> imgLines{};
    kit::TOneShotTimer Timer3{200};

private:
    void PlaceControls();
    void InitModeItems();
    void SetUIProperty(int mode);
    void ShowCurrentMode();
    void imgModeItemClick(kit::TThemedImage* item);
    void ColorWheelChanged(int32_t colour);
    void Timer3Timer();

    TCOMPLedCtrl* hub_;
    TColorWheelPanelv2* wheel_ = nullptr;
    std::array<kit::TThemedImage*, kModeCount> modeItems_{};
    std::array<kit::TThemedImage*, kItemCount> compItems_{};
    std::unique_ptr<TCompSync> sync_;
    uint8_t lastMode_ = 0;
    uint8_t colour_[3] = {0, 0, 255};  // blue, green, red
};
