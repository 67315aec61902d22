#pragma once
// The effect picker of the command-packet graphics page: sixteen effect
// buttons (HidLedMode 0 to 15) and a speed slider in a sub-frame the page
// shows over its channel area and that hides itself with its Back button.
// It knows no hardware: it reads and writes the effect and the speed through
// events the page binds, and tells the page which colour controls an effect
// uses. An unbound event is skipped; an unbound or failed read leaves the
// value the grid already had, and nothing read that way is written back.
//
// A card can report an effect past the list (17 while it is driven
// directly): the grid keeps that value as the card's effect but shows the
// nearest effect it has (Rainbow), reads no speed for it and sends nothing.
#include <array>
#include <cstdint>
#include <functional>

#include "ui/kit/Events.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"

class TVgaNU121ModePanel : public TBasePanel {
public:
    static constexpr int kModeCount = 16;
    // The effect shown for one past the list.
    static constexpr uint8_t kNearestMode = 14;
    static constexpr int kSpeedMin = 0;
    static constexpr int kSpeedMax = 255;

    explicit TVgaNU121ModePanel(QWidget* owner);
    ~TVgaNU121ModePanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // The frame takes the button panel's size; the background lines up with the page's.
    bool ResizeUI() override;

    // Reads the effect, marks its button and sets up the controls; binds the buttons.
    void RefreshMode();
    // As a click on the effect's button, then sets up the controls again.
    void SelectMode(uint8_t mode);
    // Colour controls, speed controls and the speed read for an effect.
    void SetUIProperty(uint8_t mode);

    // The button index an effect is shown on.
    static int ShownIndex(uint8_t mode) { return mode < kModeCount ? mode : kNearestMode; }
    uint8_t Mode() const { return m_Mode; }
    int Speed() const { return m_Speed; }

    // (wheel, bars): which colour controls the effect uses.
    kit::Event<bool, bool> OnColorEnable;
    kit::Event<uint8_t> OnModeUI;
    kit::Event<uint8_t> OnModeApplied;
    kit::Event<uint8_t> OnSetMode;
    kit::Event<uint8_t, uint8_t, int*> OnSetSpeed;
    // Reads answer whether they read anything.
    std::function<bool(uint8_t* mode)> OnGetMode;
    std::function<bool(uint8_t mode, uint8_t zero, uint8_t* speed)> OnGetSpeed;

    kit::TThemedImage* imgBackground;
    kit::TSmoothPanel* ParaCtrlPanel;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TThemedImage* imgBackItem;
    kit::TKitLabel* lblBack;
    // In tag order; Music lies outside the panel, where the user cannot reach it.
    std::array<kit::TThemedImage*, kModeCount> m_ModeItems{};
    // The effect choice waiting for its timer; the page says where it goes
    // (`Where`) and flushes it before turning to another card or channel.
    kit::TPendingWrite Timer1{200};
    kit::TPendingWrite& ModeWrite() { return Timer1; }

    void Timer1Timer();
    void trackSpeedChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ModeItemClick(kit::TThemedImage* item);
    void ShowSelected(int index);
    void ShowSpeedControls(bool shown);
    void BackItemDown();
    void BackItemUp();

    uint8_t m_Mode = 0;
    bool m_Updating = false;
    int m_Speed = 0;
};
