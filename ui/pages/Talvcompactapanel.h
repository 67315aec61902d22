#pragma once
// The mini-PC's USB LED page: one item per opened controller device, the
// selected device's mode (15 items), colour (the embedded wheel) and speed.
// Music mode feeds the device the level of the default sound output. Every
// change goes to the controller, mostly through 200 ms one-shot timers; the
// settings file is written only by S3TurnOff, which keeps each device's mode
// and colour and switches it off, and read by ResumeS3TurnOn, which gives them
// back. Everything runs on the UI thread.
#include <array>
#include <cstdint>
#include <vector>

#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Pageroles.h"

class TTalvCompactaLedCtrl;
namespace platform {
class AudioMeter;
}

class TTalvCompactaPanel : public TBasePanel, public IUsbPage {
public:
    static constexpr int kDeviceItems = 7;
    static constexpr uint8_t kModeCount = 15;  // HidLedMode 0 Off to 14 Rainbow
    static constexpr uint8_t kMusic = 6;

    // What a mode needs of the page.
    enum class Wheel : uint8_t { Off, On, BarsOnly };
    struct ModeRow {
        Wheel wheel;
        bool speed;      // speed bar shown and the device's speed read
        bool readColour; // the device's colour loaded into the wheel
    };
    static constexpr std::array<ModeRow, kModeCount> kModes = {{
        {Wheel::Off, false, false},      // 0 Off
        {Wheel::On, false, true},        // 1 Static
        {Wheel::On, true, true},         // 2 Breathing
        {Wheel::On, true, true},         // 3 Strobe
        {Wheel::BarsOnly, true, true},   // 4 Cycling
        {Wheel::Off, true, false},       // 5 Random
        {Wheel::Off, false, false},      // 6 Music
        {Wheel::Off, true, false},       // 7 Wave
        {Wheel::On, true, true},         // 8 Spring
        {Wheel::On, true, true},         // 9 Stack
        {Wheel::On, true, true},         // 10 Cram
        {Wheel::On, true, true},         // 11 Scan
        {Wheel::On, true, true},         // 12 Neon
        {Wheel::Off, true, false},       // 13 Water
        {Wheel::Off, true, false},       // 14 Rainbow
    }};

    explicit TTalvCompactaPanel(QWidget* owner);
    ~TTalvCompactaPanel() override;

    // Only records the flag.
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // Page size, and the wheel's (which turns it red).
    bool ResizeUI() override;

    // One item per opened device; device 0 selected and its state shown.
    void RefreshDevices() override;
    // Before sleep and at close: every device's mode and colour into the
    // settings, then its LEDs off. The page keeps showing what it showed.
    void S3TurnOff() override;
    // After resume: every device gets its kept mode and colour back;
    // LastRestoreSucceeded tells whether every mode was taken.
    void ResumeS3TurnOn() override;
    bool LastRestoreSucceeded() const override { return m_Restored; }

    uint8_t CurrentDevice() const { return m_CurrentDevice; }
    uint8_t CurrentMode() const { return m_Mode; }
    int32_t Colour() const { return m_Colour[2] << 16 | m_Colour[1] << 8 | m_Colour[0]; }
    bool AudioReady() const { return m_Meter != nullptr; }
    TColorWheelPanelv2* ColorWheel() const { return m_ColorWheel; }
    kit::TThemedImage* DeviceItem(int device) const { return m_DeviceItems.at(static_cast<size_t>(device)); }
    kit::TThemedImage* ModeItem(uint8_t mode) const { return m_ModeItems.at(mode); }
    kit::TReadBack& ColourReadTimer() { return Timer1; }
    const kit::TPendingWrite& ColourWrite() const { return Timer2; }
    const kit::TPendingWrite& ModeWrite() const { return Timer3; }
    kit::TOneShotTimer& MusicTimer() { return Timer4; }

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
    kit::TSmoothPanel* TLedModePanel;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;

private:
    void AudioInitialize();
    void SetUIProperty(uint8_t mode);
    void SelectMode(uint8_t mode);
    void ShowModePicture(uint8_t mode);
    void MarkModeItems();
    // Sends the mode or colour still waiting for its timer to the device it was chosen for.
    void FlushPendingWrites();

    void imgUsbItemClick(kit::TThemedImage* sender);
    void imgModeItemClick(kit::TThemedImage* sender);
    void trackSpeedChange();
    void ColorWheelChanged(int32_t colour);
    void Timer1Timer();
    void Timer2Timer(uint8_t device);
    void Timer3Timer(uint8_t device);
    void Timer4Timer();

    TTalvCompactaLedCtrl* m_Controller;
    platform::AudioMeter* m_Meter = nullptr;  // null when the sound output cannot be metered
    TColorWheelPanelv2* m_ColorWheel = nullptr;
    uint8_t m_CurrentDevice = 0;
    uint8_t m_Colour[3] = {0, 0, 0};  // blue, green, red
    uint8_t m_Mode = 0;
    bool m_Updating = false;
    int32_t m_Speed = 0;
    bool m_Restored = true;
    std::vector<kit::TThemedImage*> m_DeviceItems;  // the form owns them
    std::vector<kit::TThemedImage*> m_ModeItems;    // in HidLedMode order
    kit::TPendingWrite Timer2{200};  // writes the colour to its device
    kit::TReadBack Timer1{200, Timer2};  // reads the device's colour, unless the user picked one since
    kit::TPendingWrite Timer3{200};  // writes the mode to its device
    kit::TOneShotTimer Timer4{200};  // music level, again and again
};
