#pragma once
// The components page: the effect, colour and speed of every component the
// hub found (memory, a vendor-library graphics card, SSD, external drive,
// mouse pad). The user picks a channel, switches its own effect on or off,
// picks an effect from the brand's list, a colour, the device's own colours
// or the picked one (the hub-wide colour switch), and on the one brand that
// has it a speed. Every choice goes to the hub, which keeps the channel's
// record, saves it and applies it; the page talks to no device itself.
//
// Writes are merged by one-shot timers: colour and speed 100 ms, channel
// change 200 ms, effect pick 200 ms; the on/off and colour switches act at once.
// A pick made while the page still waits to show a newly clicked channel
// shows that channel first and then goes to it: the item highlighted is the
// one that takes the pick. A click on another channel sends what still waits
// to the channel it was picked on.
#include <array>
#include <cstdint>
#include <map>

#include "ui/kit/Combobox.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Compeffectlist.h"
#include "ui/pages/Pageroles.h"

class TCOMPLedCtrl;
class TColorWheelPanel;

class TComponentPanel : public TBasePanel, public IComponentPage {
public:
    static constexpr int kItemCount = 9;
    static constexpr int kNoChannel = -1;
    // The speed bar's range once a channel is shown.
    static constexpr int kSpeedMax = 5;

    explicit TComponentPanel(QWidget* owner);
    ~TComponentPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    // Frees the colour wheel and ends the hub's life: every record written,
    // the memory stepping stopped. The page asks the hub nothing afterwards.
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // The page keeps the size of its form.
    bool ResizeUI() override { return true; }

    // Supported: the item becomes clickable and the page shows that channel
    // 200 ms later. Not supported: the item is disabled; the page goes on
    // showing what it shows.
    void SetChannelSupport(bool supported, uint8_t channel) override;
    // Shows the channel as the hub now holds it, 200 ms later.
    void RefreshChannel(uint8_t channel) override;

    int SelectedChannel() const { return selected_; }
    int HighlightedItem() const { return highlighted_; }
    bool IsOn() const { return on_; }
    int CurrentMode() const { return mode_; }
    int Speed() const { return speed_; }
    // The page's colour, 0x00RRGGBB.
    uint32_t Colour() const;
    TColorWheelPanel* ColorWheel() const { return wheel_; }
    kit::TThemedImage* ChannelItem(int channel) const { return items_[static_cast<size_t>(channel)]; }
    bool IsChannelClickable(int channel) const { return clickable_[static_cast<size_t>(channel)]; }

    kit::TThemedImage* imgBackgroung;
    kit::TSmoothPanel* TComponentChannelPanel;
    kit::TThemedImage* ImgDramItem;
    kit::TThemedImage* ImgHeadsetItem;
    kit::TThemedImage* ImgMouseItem;
    kit::TThemedImage* ImgKeyboardItem;
    kit::TThemedImage* ImgVGAItem;
    kit::TThemedImage* ImgSSDItem;
    kit::TThemedImage* ImgUSBItem;
    kit::TThemedImage* ImgExtHDDItem;
    kit::TThemedImage* ImgMousePadItem;
    kit::TSmoothPanel* TParaCtrlPanel;
    kit::TThemedImage* imgOnOff;
    kit::TKitLabel* lblEffect;
    kit::TThemedImage* imgDot1;
    kit::TKitComboBox* cmbEffect;
    kit::TThemedImage* imgDot2;
    kit::TKitLabel* lblStyle;
    kit::TKitComboBox* cmbStyle;
    kit::TKitLabel* lblSetColorSwitch;
    kit::TThemedImage* imgSwitchOnOff;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TThemedImage* imgColorWheel;
    kit::TPendingWrite Timer1{100};  // colour and speed, to the channel they were picked on
    kit::TReadBack Timer2{200, Timer1};  // shows the channel clicked last
    kit::TPendingWrite Timer3{200};  // the effect, to the channel it was picked on

private:
    void PlaceControls();
    void InitChannelState();
    // Reads on/off and the mode of the selected channel from the hub.
    void ReadChannelState();
    // Rebuilds the effect list of the selected channel.
    void StyleItemFlash();
    void SetUIProperty(int mode);
    void ApplyEffect(const CompEffect& effect);
    void ShowStoredColour();
    void SetOnOffState(bool on);
    void ShowSpeedBar();
    bool HasChannel() const { return selected_ != kNoChannel && hub_ != nullptr; }

    void imgChannelItemClick(kit::TThemedImage* sender);
    void imgOnOffClick();
    void cmbStyleItemSelectionChanged(int position);
    void imgSwitchOnOffClick();
    void trackSpeedChange();
    void ColorWheelChanged(int32_t colour);
    void Timer1Timer(int channel);
    void Timer2Timer();
    void Timer3Timer(int channel);
    // Writes still waiting go to the channel they were picked on.
    void FlushPendingWrites();

    TCOMPLedCtrl* hub_;
    TColorWheelPanel* wheel_ = nullptr;
    std::array<kit::TThemedImage*, kItemCount> items_{};
    std::array<bool, kItemCount> clickable_{};
    int selected_ = kNoChannel;
    int highlighted_ = kNoChannel;
    bool on_ = true;
    int mode_ = 0;
    uint8_t colour_[3] = {0, 0, 0};  // blue, green, red
    int speed_ = 0;
    bool updatingSpeedBar_ = false;
    bool speedShown_ = false;
    std::map<int, int> positions_;  // mode -> list position
    int lastClicked_ = kNoChannel;
    int lastPicked_ = -1;
};
