#pragma once
// The graphics-card page for cards with the register-map LED microcontroller:
// the card list, the current card's mode (chosen on the embedded mode panel),
// the choice of LEDs in the card's fan-cover section, and the colour wheel.
// Mode and speed go to the current card as a whole, the colour to the chosen
// LEDs of the current card. The cards keep their state: the page only tells
// them to store it, when it is released and (through the main window) before
// the machine sleeps. Everything runs on the UI thread.
#include <array>
#include <cstdint>
#include <vector>

#include "devices/vga/Imcuadapter.h"
#include "ui/kit/Combobox.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Pageroles.h"

class TVgaModePanel;

class TTalvVgaLedPanel : public TBasePanel, public IVgaPage {
public:
    static constexpr int kCardItems = 7;
    static constexpr uint8_t kSections = 5;

    // Creates the form's controls; they are built by InitMcuAdapters.
    explicit TTalvVgaLedPanel(QWidget* owner);
    ~TTalvVgaLedPanel() override;

    // Only records the flag.
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    // When initialised, every card stores its settings; then the frames go.
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // Page size, the frames' sizes, the mode panel's slots, the card's mode.
    bool ResizeUI() override;

    // The cards, in the builder's order (not owned; at least one).
    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override;
    // Per-card tables, the controls, and card 0's state.
    void InitMcuAdapters() override;
    // When initialised: every card's microcontroller stores its settings.
    void BackupAdapters() override;

    bool IsInitialised() const { return m_Initialised; }
    uint8_t CurrentCard() const { return m_CurrentCard; }
    uint8_t SelectedSection(size_t card) const { return m_Sections.at(card); }
    // The chosen item of a section: an LED, or the section's LED count for All Select.
    uint8_t SelectedItem(size_t card, uint8_t section) const { return m_Items.at(card).at(section); }
    // Blue, green, red: the colour last read or chosen.
    int32_t Colour() const { return m_Colour[2] << 16 | m_Colour[1] << 8 | m_Colour[0]; }
    TVgaModePanel* ModePanel() const { return m_ModePanel; }
    TColorWheelPanelv2* ColorWheel() const { return m_ColorWheel; }
    kit::TThemedImage* CardItem(int card) const { return m_CardItems.at(static_cast<size_t>(card)); }
    kit::TReadBack& ReadTimer() { return Timer1; }
    const kit::TPendingWrite& ColourWrite() const { return Timer3; }

    kit::TThemedImage* imgBackgroung;
    kit::TSmoothPanel* TCardListPanel;
    kit::TThemedImage* imgVgaCardText;
    kit::TSmoothPanel* TModePanel;
    kit::TThemedImage* imgLedModeText;
    kit::TThemedImage* imgModeItem;
    kit::TSmoothPanel* TLedColorPanel;
    kit::TThemedImage* imgLedColorText;
    kit::TThemedImage* imgFanCoverItem;
    kit::TKitComboBox* cmbFanCover;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgLine1;
    kit::TThemedImage* imgLine2;
    kit::TThemedImage* imgLine3;

private:
    IMcuAdapter* Card() const;
    uint8_t LedCount(size_t card, uint8_t section) const;
    void LoadCards();
    void RefreshSections(size_t card);
    void RefreshFanCoverList(size_t card);
    void MarkSectionItems(size_t card, bool enabled);
    void ShowModePicture(uint8_t mode);
    void ShowColour();
    void BindModePanel();

    void CardItemClick(kit::TThemedImage* sender);
    void SectionItemClick(kit::TThemedImage* sender);
    void cmbFanCoverItemSelectionChanged(int entry);
    void imgModeItemClick();
    void Timer1Timer();
    void Timer3Timer(int leds);
    // The current card's chosen LEDs as one target: card, section, item.
    int ChosenLeds() const;
    // Mode and colour still waiting go to the card and LEDs they were chosen for.
    void FlushPendingWrites();

    // Slots of the mode panel.
    void SetColorEnabled(bool wheel, bool bars);
    void ModeSelected(uint8_t mode);
    void SetLedSelectEnabled(bool enabled);
    void imgModeItemChange(uint8_t mode);

    void ColorChanged(int32_t colour);

    std::vector<IMcuAdapter*> m_Adapters;
    bool m_Initialised = false;
    uint8_t m_CurrentCard = 0;
    std::vector<uint8_t> m_Sections;                           // per card
    std::vector<std::array<uint8_t, kSections>> m_Items;       // per card and section
    uint8_t m_Colour[3] = {0, 0, 0};                            // blue, green, red
    std::vector<kit::TThemedImage*> m_CardItems;               // the form owns them
    std::vector<kit::TThemedImage*> m_SectionItems;            // section 0 only
    TColorWheelPanelv2* m_ColorWheel = nullptr;
    TVgaModePanel* m_ModePanel = nullptr;
    kit::TPendingWrite Timer3{200};  // writes the colour to the LEDs it was chosen for
    kit::TReadBack Timer1{200, Timer3};  // reads the chosen LEDs' colour, unless the user picked one since
};
