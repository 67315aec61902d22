#pragma once
// The case LED page of the system-builder edition: one style, one speed and
// one colour for the whole case, sent to the serial case controller 100 ms
// after the last change and kept in the settings' case record. The page
// shows the case picture and the colour wheel; the wheel reports only at the
// release on it.
//
// A settings file without a case record gets the record's defaults (kept for
// the run), and every style the user picks is applied, the first one too.
#include <array>
#include <cstdint>
#include <memory>

#include "ui/kit/Combobox.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"

class TColorWheelPanel;
class TKovrastarPanel;
class TKovraLEDControl;
struct _KOVRASTAR_CONF;
struct _COMPONENT_MODE;

class TKovraLedPanel : public TBasePanel {
public:
    // One row per list item: the device mode it sends, and whether the wheel
    // and the speed row are in use.
    struct Style {
        const char* caption;
        int deviceMode;
        bool wheel;
        bool speedRow;
    };
    static constexpr std::array<Style, 5> kStyles = {{{"  Static", 1, true, false},
                                                      {"  Breathing", 2, true, true},
                                                      {"  Marquee Left", 3, true, true},
                                                      {"  Marquee Right", 4, true, true},
                                                      {"  Rainbow", 6, false, true}}};
    static constexpr int kSpeedMax = 4;
    static constexpr uint32_t kApplyDelayMs = 100;

    // The style number (list item + 1) of a device mode: 0 for off.
    static int StyleOfMode(int mode);

    explicit TKovraLedPanel(QWidget* owner);
    ~TKovraLedPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override;
    bool ResizeUI() override;

    bool IsOn() const { return on_ != 0; }
    int Mode() const { return mode_; }
    int Speed() const { return speed_; }
    // 0x00RRGGBB.
    int32_t Colour() const;
    TColorWheelPanel* ColorWheel() const { return wheel_; }
    TKovrastarPanel* CasePicture() const { return casePicture_; }

    // The form's handlers.
    void imgOnOffClick();
    void cmbStyleItemSelectionChanged(int item);
    void trackSpeedChange();
    void trackSpeedMouseUp(const kit::MouseArgs& args);
    void Timer1Timer();
    void OnWheelColorChanged(int32_t colour);

    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* imgColorWheel;
    kit::TThemedImage* imgOnOff;
    kit::TKitLabel* lblStyle;
    kit::TKitComboBox* cmbStyle;
    kit::TKitLabel* lblSpeed;
    kit::TTrackBar* trackSpeed;
    kit::TThemedImage* imgDot1;
    kit::TThemedImage* imgDot2;
    kit::TKitLabel* lblChannel;
    kit::TPendingWrite Timer1{kApplyDelayMs};

private:
    void RestoreState();
    void LoadStyleSettings(int mode);
    void SaveState();
    void ApplyStyle(int style);
    void SetOnOffUI(bool on);
    void ScheduleApply();
    void ShowSpeedRow(bool shown);
    // The saved entry of a device mode, made with the shipped defaults when missing.
    _COMPONENT_MODE& Entry(int mode);

    uint8_t on_ = 1;
    uint8_t colour_[3] = {0, 0, 0};  // blue, green, red
    int mode_ = 0;
    int speed_ = 0;
    int lastStyleItem_ = -1;  // the list item of the style applied last
    TKovraLEDControl* controller_ = nullptr;
    _KOVRASTAR_CONF* saved_ = nullptr;
    TColorWheelPanel* wheel_ = nullptr;
    TKovrastarPanel* casePicture_ = nullptr;
    bool released_ = false;
};
