#pragma once
// The mode chooser of the graphics-card page for register-map cards: one item
// per LedMode, a speed bar whose range and visibility follow the mode, and a
// Back button that hides the panel. It owns no device: the page binds its
// slots, through which the panel reads and writes the card's mode and speed
// and tells the page which colour and LED controls the mode needs.
#include <array>
#include <cstdint>
#include <vector>

#include "ui/kit/Events.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"

class TVgaModePanel : public TBasePanel {
public:
    // What a mode needs of the page and of the speed bar.
    struct ModeRow {
        uint8_t mode;
        bool wheel;      // colour wheel usable
        bool bars;       // RGB bars usable
        bool ledSelect;  // LED choice usable
        bool speed;      // speed bar shown, with its range
        int min;
        int max;
    };
    static constexpr uint8_t kFirstMode = 16;  // Off
    static constexpr uint8_t kLastMode = 30;   // Rainbow
    static constexpr uint8_t kMusic = 22;
    static constexpr size_t kModeCount = 15;
    static constexpr std::array<ModeRow, kModeCount> kModes = {{
        {16, false, false, false, false, 0, 0},  // Off
        {17, true, true, true, false, 0, 0},     // Static
        {18, true, true, true, true, 2, 10},     // Breathing
        {19, true, true, true, true, 5, 160},    // Strobe
        {20, false, true, true, true, 10, 160},  // Cycling
        {21, false, false, false, true, 5, 160}, // Random
        {22, true, true, false, false, 0, 0},    // Music
        {23, false, false, false, true, 1, 6},   // Wave
        {24, true, true, true, true, 2, 32},     // Spring
        {25, true, true, true, true, 2, 32},     // Stack
        {26, true, true, true, true, 2, 32},     // Cram
        {27, true, true, true, true, 2, 32},     // Scan
        {28, true, true, true, true, 2, 32},     // Neon
        {29, true, true, true, true, 2, 32},     // Water
        {30, false, false, false, true, 2, 18},  // Rainbow
    }};
    // The row of a mode; null outside 16 to 30.
    static const ModeRow* FindMode(uint8_t mode);
    // Modes that have no speed: the bar is hidden and no speed is read or written.
    static bool HasNoSpeed(uint8_t mode) { return mode == 16 || mode == 17 || mode == kMusic; }

    explicit TVgaModePanel(QWidget* owner);
    ~TVgaModePanel() override;

    // Only records the flag.
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override {}
    bool AfterBuildUI() override { return true; }
    // The frame takes ParaCtrlPanel's size; the background lines up with the page behind.
    bool ResizeUI() override;

    // Reads the card's mode through OnGetLedMode, marks its item, binds the
    // items' clicks and sets the controls for it.
    void InitModeItems();
    // Shows a mode as if its item had been clicked, then sets the controls
    // for it once more. A mode outside 16 to 30 (a failed read) has no item:
    // it is shown with no item marked and never written back.
    void SelectMode(uint8_t mode);
    // Sets the controls for a mode, then reads its speed and shows it.
    void SetUIProperty(uint8_t mode);

    uint8_t CurrentMode() const { return m_Mode; }
    // The item of a mode, or null outside 16 to 30.
    kit::TThemedImage* ModeItem(uint8_t mode) const;
    // The mode choice waiting for its timer; the page says where it goes
    // (`Where`) and flushes it before turning to another card.
    kit::TPendingWrite& ModeWrite() { return Timer1; }

    // Slots the page binds; an unbound slot is never raised.
    kit::Event<bool, bool> OnColorEnable;  // wheel, RGB bars
    kit::Event<uint8_t> OnModeSelected;
    kit::Event<bool> OnLedSelectEnable;
    kit::Event<uint8_t> OnModeChanged;  // after the mode went to the card
    kit::Event<uint8_t*> OnGetLedMode;
    kit::Event<uint8_t> OnSetLedMode;
    kit::Event<uint8_t, uint32_t, uint8_t*> OnGetLedProperty;        // mode, 0, speed
    kit::Event<uint8_t, uint32_t, const uint8_t*> OnSetLedProperty;  // mode, 0, speed

    kit::TThemedImage* imgBackground;
    kit::TSmoothPanel* ParaCtrlPanel;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TThemedImage* imgBackItem;
    kit::TKitLabel* lblBack;

private:
    void ModeItemClick(kit::TThemedImage* sender);
    void BackClick();
    void BackMouseDown();
    void BackMouseUp();
    void Timer1Timer();
    void trackSpeedChange();
    void ShowSelected();

    std::vector<kit::TThemedImage*> m_ModeItems;  // in LedMode order; the form owns them
    kit::TPendingWrite Timer1{200};
    uint8_t m_Mode = 0;
    bool m_Updating = false;
    int32_t m_Speed = 0;
};
