#pragma once
// The motherboard page of boards whose LEDs hang on the board's USB LED
// controller (0x26CE:0x01A2): one item per controller channel and one for all
// of them, the mode list, the colour wheel, the red/green swap and the LED
// count of the addressable headers, and the component-sync buttons. The
// controller keeps every channel's state; the page reads it back when it
// starts and whenever the user switches channels.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Combobox.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Compsync.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Ledmodepanelv2.h"
#include "ui/pages/Pageroles.h"

class TTalvUSBLedCtrl;
class TCOMPLedCtrl;

class TTalvikLedPanelv2 : public TBasePanel, public ISyncPage {
public:
    static constexpr int kChannelItems = 9;
    static constexpr uint8_t kAllChannels = 8;
    // No channel is selected: the controller reported none active.
    static constexpr uint8_t kNoChannel = 255;
    static constexpr int kLedNumMax = 100;

    explicit TTalvikLedPanelv2(QWidget* owner);
    ~TTalvikLedPanelv2() override;

    // Records the flag only.
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // Takes the background's size, sizes the colour wheel and the mode list,
    // binds the mode list's slots and shows the current colour again.
    bool ResizeUI() override;

    // Reads the controller: the current channel, its colour, mode and header controls.
    void InitUIProperty();

    // The component synchronisation (ISyncPage).
    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override { sync_->SetMcuAdapters(adapters); }
    void SetMcuType(McuType type) override { sync_->SetMcuType(type); }
    // The buttons afresh from the hub's channels; then the mode list becomes live.
    void InitCompSyncItems() override;
    bool IsCompSync(CompChannel channel) const override { return sync_->IsCompSync(channel); }
    bool IsComponentTabHeld() const override { return sync_->IsComponentTabHeld(); }
    // The same flag under the page's own name.
    bool IsSyncing() const override { return sync_->IsComponentTabHeld(); }
    void StopCompSync(CompChannel channel) override { sync_->StopCompSync(channel); }
    void SetCompSyncSupport(bool supported, CompChannel channel) override {
        sync_->SetCompSyncSupport(supported, channel);
    }
    void SyncCompRestore() override { sync_->SyncCompRestore(); }
    void AutoSync() override { sync_->AutoSync(); }
    void ResumeSync() override { sync_->ResumeSync(); }
    TCompSync& CompSync() { return *sync_; }

    uint8_t CurrentChannel() const { return channel_; }
    int32_t CurrentColor() const;
    const std::string& ChannelItemComponent() const { return channelComponent_; }
    kit::TThemedImage* ChannelItem(int index) const { return channelItems_[static_cast<size_t>(index)]; }
    TColorWheelPanelv2* ColorWheel() const { return wheel_; }
    TLedModePanelv2* ModeList() const { return modeList_; }

    kit::TThemedImage* imgBackgroung;
    kit::TSmoothPanel* TLedColorPanel;
    kit::TThemedImage* imgLedChannelText;
    kit::TSmoothPanel* TModePanel;
    kit::TThemedImage* imgLedModeText;
    kit::TThemedImage* imgModeItem;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgLine1;
    kit::TThemedImage* imgLine2;
    kit::TThemedImage* imgLine3;
    kit::TSmoothPanel* TCompSyncPanel;
    kit::TThemedImage* imgCompSyncText;
    // By CompChannel: Dram, Headset, Mouse, Keyboard, VGA, SSD, USB, ExtHdd, MousePad.
    TCompSync::Buttons compSyncItems{};
    kit::TSmoothPanel* TParaCtrlPanel;
    kit::TKitLabel* lblAddressableRGSwap;
    kit::TThemedImage* imgSwapOnOff;
    kit::TKitLabel* lblAddressableNum;
    kit::TKitSpinEdit* editADSBLedNum;
    kit::TOneShotTimer Timer1;  // read-back after a switch to one channel
    kit::TOneShotTimer Timer2;  // colour read-back for a mode with a colour
    kit::TPendingWrite Timer3;  // colour write, to the channel it was chosen on

protected:
    // Mode list slots.
    void SetColorEnabled(bool wheel, bool bars);
    void RefreshColor(uint8_t mode);
    void SetChannelItemsEnabled(bool enabled);
    void ModeChanged(uint8_t mode);
    void ForwardTitleTab(bool enabled, int tab);
    void SetCompSyncItemsEnabled(bool enabled) { sync_->SetItemsEnabled(enabled); }
    bool IsCompSyncRunning() const { return sync_->IsSyncing(); }
    void SetSyncMode(uint8_t mode);
    // The wheel's colour: to the running sync, else to the controller 200 ms later.
    void ColorWheelChanging(int32_t colour);
    void ColorWheelChanged(int32_t colour) { ColorWheelChanging(colour); }

private:
    void ChannelItemClick(kit::TThemedImage* item);
    void SetHeaderControls(uint8_t channel);
    void ShowChannelColor();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer(int channel);
    // Mode and colour still waiting go to the channel they were chosen on.
    void FlushPendingWrites();
    void editADSBLedNumChange(int value);
    void imgSwapOnOffClick();
    void imgModeItemClick();
    void SetLedNumShown(int count);
    void SyncSwitchedOn(bool created);
    void SyncSwitchedOff(bool last);
    uint8_t BoardLedMode();

    std::string channelComponent_ = "HidMBChannelItem";
    uint8_t channel_ = 0;
    int lastClicked_ = -1;
    int firstActive_ = -1;
    uint8_t color_[3] = {0, 0, 0};  // blue, green, red
    TTalvUSBLedCtrl* ctrl_;
    TCOMPLedCtrl* hub_;
    TColorWheelPanelv2* wheel_ = nullptr;
    TLedModePanelv2* modeList_ = nullptr;
    std::array<kit::TThemedImage*, kChannelItems> channelItems_{};
    std::unique_ptr<TCompSync> sync_;
    // Set while the program puts a value into the count edit: not the user's change.
    bool settingLedNum_ = false;
};
