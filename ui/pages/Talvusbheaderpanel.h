#pragma once
// The USB header page: one button per USB LED header controller (a channel of
// TTalvUSBHeaderLedCtrl) and, for the selected one, its mode, colour, speed,
// addressable LED count and red/green swap. Every change goes to that
// channel's device on the UI thread: mode and colour from 200 ms one-shot
// timers, speed, LED count and swap at once. Nothing is kept in the settings:
// each controller keeps its own state.
//
// A channel reporting a mode outside Off to Rainbow (16 to 30) shows the
// nearest mode picture, reads no speed and sends nothing until the user picks
// a mode. Values the page sets itself (the LED count of a channel it shows)
// are not written back.
#include <array>
#include <cstdint>

#include "ui/kit/Combobox.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Pageroles.h"

class TColorWheelPanelv2;
class TTalvUSBHeaderLedCtrl;

class TTalvUsbHeaderPanel : public TBasePanel, public IUsbPage {
public:
    static constexpr int kChannelButtons = 7;
    static constexpr int kModeCount = 15;
    static constexpr uint8_t kFirstMode = 16;  // LedMode Off
    static constexpr uint8_t kLastMode = 30;   // LedMode Rainbow
    static constexpr int kSpeedMin = 0;
    static constexpr int kSpeedMax = 255;

    explicit TTalvUsbHeaderPanel(QWidget* owner);
    ~TTalvUsbHeaderPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // The page takes the background's size; the colour wheel lays itself out.
    bool ResizeUI() override;

    // One button per channel (at most seven); channel 0 selected and shown.
    void RefreshChannels();
    void RefreshDevices() override { RefreshChannels(); }

    // The mode picture index a mode is shown on: the nearest of Off to Rainbow.
    static int ShownIndex(uint8_t mode);
    int SelectedChannel() const { return m_Channel; }
    uint8_t Mode() const { return m_Mode; }
    TColorWheelPanelv2* ColorWheel() const { return m_ColorWheel; }

    // Controls, in the form's names.
    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgLine1;
    kit::TThemedImage* imgLine2;
    kit::TThemedImage* imgLine3;
    kit::TSmoothPanel* TCardListPanel;
    kit::TThemedImage* imgUsbHeaderText;
    kit::TSmoothPanel* TModePanel;
    kit::TThemedImage* imgLedModeText;
    kit::TThemedImage* imgModeItem;
    kit::TSmoothPanel* TModeListPanel;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TSmoothPanel* TParaCtrlPanel;
    kit::TKitLabel* lblAddressableRGSwap;
    kit::TThemedImage* imgSwapOnOff;
    kit::TKitLabel* lblAddressableNum;
    kit::TKitSpinEdit* editADSBLedNum;
    // The channel buttons in tag order; the mode pictures in LedMode order.
    std::array<kit::TThemedImage*, kChannelButtons> m_ChannelItems{};
    std::array<kit::TThemedImage*, kModeCount> m_ModeItems{};
    kit::TPendingWrite Timer2{200};  // writes the colour to its channel
    kit::TReadBack Timer1{200, Timer2};  // reloads the channel's colour into the wheel, unless the user picked one since
    kit::TPendingWrite Timer3{200};  // writes the mode to its channel

    void ChannelItemClick(kit::TThemedImage* item);
    void ModeItemClick(kit::TThemedImage* item);
    void WheelColorChanging(int32_t colour);
    void WheelColorChanged(int32_t colour);
    void trackSpeedChange();
    void editADSBLedNumChange();
    void imgSwapOnOffClick();
    void Timer1Timer();
    void Timer2Timer(int channel);
    void Timer3Timer(int channel);
    void SetUIProperty(uint8_t mode);
    void SelectMode(uint8_t mode);

private:
    void ShowModeSelected(int index);
    void ShowCurrentMode();
    void ShowChannelSettings();
    void ShowSpeedControls(bool shown);
    void KeepColor(int32_t colour);
    // Mode and colour still waiting go to the channel they were chosen on.
    void FlushPendingWrites();

    TColorWheelPanelv2* m_ColorWheel = nullptr;
    int m_Channel = 0;
    uint8_t m_Color[3] = {0, 0, 0};  // blue, green, red
    TTalvUSBHeaderLedCtrl* m_Driver;
    uint8_t m_Mode = 0;
    bool m_Updating = false;
    // Set while the page puts a channel's LED count into the spin box.
    bool m_ShowingCount = false;
    int m_Speed = 0;
};
