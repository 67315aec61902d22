#pragma once
// The Onboard page of boards whose LEDs sit on the first-generation board
// microcontroller: the user picks an LED channel (and, for the PCH and I/O
// cover, one LED or all), a colour on the colour wheel, an effect and speed
// on the mode grid, the addressable header's LED count and red/green swap,
// and which attached components follow the board's effect. The controller
// keeps mode, colour and speed itself; the page stores only each component
// channel's AutoSync entry.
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
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Compsync.h"
#include "ui/pages/Pageroles.h"

class TTalvLedControl;
class TColorWheelPanelv2;
class TLedModePanel;

class TTalvikLedPanel : public TBasePanel, public ISyncPage {
public:
    // The channel-item pictures of a board: "MBChannelItem" on Intel
    // processors, else by board model.
    static std::string ChannelItemKey(bool intel, const std::string& boardModel);

    explicit TTalvikLedPanel(QWidget* owner);
    ~TTalvikLedPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // The background's size; places the colour wheel and the mode grid and
    // binds the grid's events.
    bool ResizeUI() override;

    // ISyncPage
    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override;
    void SetMcuType(McuType type) override;
    void InitCompSyncItems() override;
    bool IsCompSync(CompChannel channel) const override;
    bool IsComponentTabHeld() const override;
    void StopCompSync(CompChannel channel) override;
    void SetCompSyncSupport(bool supported, CompChannel channel) override;
    void SyncCompRestore() override;
    void AutoSync() override;
    void ResumeSync() override;

    // Reads the device state into the controls.
    void InitUIProperty();
    // True while a component follows the board.
    bool IsSyncing() const override;

    uint8_t SelectedChannel() const { return selectedChannel_; }
    uint8_t SelectedLed(uint8_t channel) const { return selectedLed_[channel]; }
    uint32_t KeptColour() const;
    int Section() const { return section_; }
    const std::string& ChannelKey() const { return channelKey_; }
    TCompSync& CompSync() { return *compSync_; }
    TLedModePanel* ModePanel() const { return modePanel_; }
    TColorWheelPanelv2* ColorWheel() const { return colorWheel_; }
    kit::TThemedImage* ChannelItem(uint8_t channel) const { return channelItems_[channel]; }

    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgLine1;
    kit::TThemedImage* imgLine2;
    kit::TThemedImage* imgLine3;
    kit::TSmoothPanel* TModePanel;
    kit::TKitLabel* imgLedModeText;
    kit::TThemedImage* imgModeItem;
    kit::TSmoothPanel* TLedColorPanel;
    kit::TKitLabel* imgLedColorText;
    kit::TThemedImage* imgHeaderItem;
    kit::TThemedImage* imgHeader2Item;
    kit::TThemedImage* imgAudioItem;
    kit::TThemedImage* imgPCHItem;
    kit::TThemedImage* imgIOCoverItem;
    kit::TThemedImage* imgADSBItem;
    kit::TKitComboBox* cmbPCH;
    kit::TKitComboBox* cmbIOCover;
    kit::TSmoothPanel* TCompSyncPanel;
    kit::TKitLabel* imgCompSyncText;
    kit::TThemedImage* imgDramItem;
    kit::TThemedImage* imgHeadsetItem;
    kit::TThemedImage* imgMouseItem;
    kit::TThemedImage* imgKeyboardItem;
    kit::TThemedImage* imgVGAItem;
    kit::TThemedImage* imgSSDItem;
    kit::TThemedImage* imgUSBItem;
    kit::TThemedImage* imgExtHddItem;
    kit::TThemedImage* imgMousePadItem;
    kit::TSmoothPanel* TParaCtrlPanel;
    kit::TKitLabel* lblAddressableRGSwap;
    kit::TThemedImage* imgSwapOnOff;
    kit::TKitLabel* lblAddressableNum;
    kit::TKitSpinEdit* editADSBLedNum;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TPendingWrite Timer3;  // writes the kept colour to the LEDs it was chosen for
    kit::TReadBack Timer1;      // reads the colour back, unless the user picked one since
    kit::TOneShotTimer Timer2;  // never started

private:
    // The board reached with the memory stepping held off.
    template <typename F>
    bool Board(F&& access);
    uint8_t LedCount(uint8_t channel);
    bool IsWhole(uint8_t channel, uint8_t led) const;
    // The chosen LEDs as one target: channel and LED (or the channel's count for all of them).
    int ChosenLeds() const { return selectedChannel_ << 8 | selectedLed_[selectedChannel_]; }
    // A colour still waiting goes to the LEDs it was chosen for.
    void FlushPendingWrites() { Timer3.Flush(); }
    void ShowChannelItem(uint8_t channel, const char* state);
    void ShowAddressable(bool shown);
    void FillList(kit::TKitComboBox* list, uint8_t channel, const char* caption);
    void ShowSelectedChannel();
    void ShowWheelColour();
    void ShowMode(uint8_t mode);

    void ChannelItemClick(kit::TThemedImage* sender);
    void ListSelectionChanged(uint8_t channel, int index);
    void ColorWheelChanged(int32_t colour);
    void Timer1Timer();
    void Timer3Timer(int leds);
    void ModeShown(uint8_t mode);
    void SetColorWheelEnabled(bool wheel, bool sliders);
    void SetChannelItemsEnabled(bool enabled);
    void SetCompSyncItemsEnabled(bool enabled);
    void imgModeItemChange(uint8_t mode);
    void editADSBLedNumChange(int value);
    void imgSwapOnOffClick();
    void CompSyncSwitchedOn(uint8_t channel, bool created);
    void CompSyncSwitchedOff(uint8_t channel, bool last);
    uint8_t BoardMode();

    TColorWheelPanelv2* colorWheel_ = nullptr;
    TTalvLedControl* controller_ = nullptr;
    std::array<kit::TThemedImage*, 6> channelItems_{};
    std::string channelKey_;
    uint8_t selectedChannel_ = 0;
    std::array<uint8_t, 6> selectedLed_{};
    uint8_t colour_[3] = {0, 0, 0};  // blue, green, red
    int section_ = -1;
    TLedModePanel* modePanel_ = nullptr;
    TCOMPLedCtrl* hub_ = nullptr;
    std::unique_ptr<TCompSync> compSync_;
};
