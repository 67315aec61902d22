#pragma once
// The settings page: the program's version (and the first-generation board
// microcontroller's firmware when it answers), the switch that starts the
// program with the session and, on a few compact boards, the switch that
// turns the LEDs off for sleep. The sleep switch is on only together with
// start with the session.
//
// The start-with-the-session switch shows what is really in force: when the
// entry cannot be written or removed, the switch and the settings file keep
// the state the entry is in, and a message says why.
#include <QString>
#include <string>

#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Basepanel.h"

class TSettingPanel : public TBasePanel {
public:
    // Boards with the sleep switch (exact product names).
    static constexpr const char* kSleepSwitchBoards[] = {"TC110 Compacta", "TC210 Compacta", "TC310 Compacta",
                                                         "TB250 Core", "TB350 Core"};

    explicit TSettingPanel(QWidget* owner);
    ~TSettingPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override {}
    bool AfterBuildUI() override { return true; }
    bool ResizeUI() override;

    // "major.minor.release[.build]" of a program file; 0.0.0 without a valid version block.
    static QString GetFileVersionText(const std::string& path);
    static bool IsSleepSwitchBoard(const std::string& model);

    bool IsAutoRunOn() const { return autoRun_ != 0; }
    bool IsSleepOffOn() const { return sleepOff_ != 0; }
    bool IsSleepSwitchShown() const { return sleepShown_ != 0; }

    void imgOnOffClick();
    void imgOnOff2Click();

    kit::TThemedImage* imgBackgroung;
    kit::TKitLabel* lblVerStr;
    kit::TKitLabel* lblSettingStr1;
    kit::TThemedImage* imgOnOff;
    kit::TKitLabel* lblSettingStr2;
    kit::TThemedImage* imgOnOff2;

private:
    // Registers or removes the entry; false (and the user told why) when the
    // entry did not end in the asked state.
    bool RegisterAutoRun(bool on);
    // Registers the entry, stores the setting and shows it; false when either
    // fails (the user told why), and then both stay as they were.
    bool SwitchAutoRun(bool on);
    void ShowAutoRun(bool on);
    void ShowSleepOff(bool on);

    uint8_t autoRun_ = 0;
    uint8_t sleepOff_ = 0;
    uint8_t sleepShown_ = 0;
};
