#pragma once
// The graphics-card page for command-packet LED microcontrollers: one button
// per card (at most seven), the selected card's LED channels, the selected
// channel's effect (picked on the mode grid), a colour wheel and, for the
// addressable channels, the LED count and the red/green swap. Every change
// goes to the card through IMcuAdapter; an effect or a colour after a 200 ms
// pause. The page keeps nothing in the settings: each card stores its own
// state when the page is released and before the system sleeps.
//
// Values the page puts into its controls itself (the LED count it shows) are
// never written to a card; a card reporting an effect past the grid's list
// (17 while it is driven directly) shows as Rainbow and is left as it is.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/Combobox.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Pageroles.h"

class TColorWheelPanelv2;
class TVgaNU121ModePanel;

class TTalvVgaNU121Panel : public TBasePanel, public IVgaPage {
public:
    static constexpr int kCardButtons = 7;
    static constexpr int kChannelButtons = 11;
    static constexpr uint8_t kAllChannels = 10;  // the button that sets the sync flag
    static constexpr uint8_t kMusicMode = 6;

    explicit TTalvVgaNU121Panel(QWidget* owner);
    ~TTalvVgaNU121Panel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    // When initialised, every card stores its settings; then the frames go.
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // Page sized to the background; the embedded frames laid out; the mode
    // grid bound to the page and shown the selected card's effect.
    bool ResizeUI() override;

    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override;
    void InitMcuAdapters() override;
    void BackupAdapters() override;

    // The card-button picture of a card's PCI subsystem id.
    static uint8_t CardSkin(uint32_t subsystemId);
    // The channel-button component of the first card.
    static std::string ChannelItemComponent(IMcuAdapter* firstCard);

    bool IsInitialized() const { return m_Initialized; }
    int CurrentCard() const { return m_CurCard; }
    uint8_t CardSelection(size_t card) const { return card < m_CardSelection.size() ? m_CardSelection[card] : 0; }
    const std::string& ChannelComponent() const { return m_ChannelItemComponent; }
    TColorWheelPanelv2* ColorWheel() const { return m_ColorWheel; }
    TVgaNU121ModePanel* ModePanel() const { return m_ModePanel; }

    // Controls, in the form's names.
    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgLine1;
    kit::TThemedImage* imgLine2;
    kit::TThemedImage* imgLine3;
    kit::TSmoothPanel* TCardListPanel;
    kit::TThemedImage* imgVgaCardText;
    kit::TSmoothPanel* TLedColorPanel;
    kit::TThemedImage* imgLedColorText;
    kit::TSmoothPanel* TModePanel;
    kit::TThemedImage* imgLedModeText;
    kit::TThemedImage* imgModeItem;
    kit::TThemedImage* imgColorWheel;
    kit::TSmoothPanel* TParaCtrlPanel;
    kit::TKitLabel* lblAddressableRGSwap;
    kit::TThemedImage* imgSwapOnOff;
    kit::TKitLabel* lblAddressableNum;
    kit::TKitSpinEdit* editADSBLedNum;
    std::array<kit::TThemedImage*, kCardButtons> m_CardItems{};
    // In tag order (VgaMcuChannel; 10 all channels).
    std::array<kit::TThemedImage*, kChannelButtons> m_ChannelItems{};
    kit::TPendingWrite Timer3{200};  // the colour goes to the card and channel it was chosen on
    kit::TReadBack Timer1{200, Timer3};  // the wheel takes the channel's colour, unless the user picked one since

    void imgCardItemClick(kit::TThemedImage* item);
    void imgChannelItemClick(kit::TThemedImage* item);
    void imgModeItemClick();
    void imgSwapOnOffClick();
    void editADSBLedNumChange();
    void ColorWheelChange(int32_t colour);
    void Timer1Timer();
    void Timer3Timer(int target);
    // The current card and its channel selection as one target.
    int CurrentTarget() const;
    IMcuAdapter* CardOf(int target) const;
    // Effect and colour still waiting go to the card and channel they were chosen on.
    void FlushPendingWrites();
    void RefreshAll();
    void RefreshChannelItems(size_t card);

private:
    IMcuAdapter* Card() const;
    void BindModePanel();
    void ShowAddressableControls(uint8_t selection);
    void ShowChannelButtons(uint8_t selection);
    void ShowCurrentMode(uint8_t mode);
    void TakeCardColor();

    std::vector<IMcuAdapter*> m_pAdapters;
    bool m_Initialized = false;
    std::vector<uint8_t> m_CardSelection;
    int m_CurCard = 0;
    std::array<uint8_t, kCardButtons> m_CardSkin{};
    std::string m_ChannelItemComponent;
    uint8_t m_PageColor[3] = {0, 0, 0};  // blue, green, red
    TColorWheelPanelv2* m_ColorWheel = nullptr;
    TVgaNU121ModePanel* m_ModePanel = nullptr;
    // Set while the page puts a channel's LED count into the spin box.
    bool m_ShowingCount = false;
};
