/*
 * Builds the settings page and keeps its two switches in step with the settings store and the
 * session autostart entry. BuildUI brings the entry in line with the stored choice, shows the
 * sleep switch only on the listed boards, and writes the version line, adding the board LED
 * controller's firmware when it reports support. Clicks go through SwitchAutoRun, which changes
 * the entry first and the stored setting second and puts the entry back when storing fails. The
 * sleep switch turns auto run on before it turns on itself, and turning auto run off also turns
 * the sleep switch off.
 */
#include "ui/pages/Settingpanel.h"

#include <QFont>
#include <algorithm>
#include <iterator>

#include "core/Autorun.h"
#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/Fileversion.h"
#include "core/Smbiosbase.h"
#include "core/System.h"
#include "core/Themeconf.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "platform/Autostart.h"
#include "platform/Dialogs.h"
#include "ui/pages/Chromaformart.h"

namespace {

constexpr const char* kTag = "TSettingPanel";

// Shared look of the page's captions: bold 14-pixel white text that wraps inside the given box.
kit::TKitLabel* Caption(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* label = new kit::TKitLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(14);
    label->setFont(font);
    label->SetFontColor(0xFFFFFF);
    label->setWordWrap(true);
    label->setGeometry(x, y, w, h);
    return label;
}

// Names the autostart path for the executable's base name; on chooses between the text for a
// failed add and a failed removal, and Warn shows it under this page's tag.
void TellAutoRunFailure(bool on) {
    const std::string name = GetExeBaseName();
    platform::DialogRequest request;
    request.caption = "Auto run";
    request.icon = platform::DialogIcon::Warning;
    request.text = on ? "The program cannot start with the session: its autostart entry \"" +
                            platform::AutostartPath(name) + "\" could not be written."
                      : "The program still starts with the session: its autostart entry \"" +
                            platform::AutostartPath(name) + "\" could not be removed.";
    TBasePanel::Warn(kTag, request);
}

}  // namespace

TSettingPanel::TSettingPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      lblVerStr(Caption(this, "Version :", 28, 3, 880, 24)),
      lblSettingStr1(Caption(this, "Auto run when Windows start", 60, 70, 420, 24)),
      imgOnOff(new kit::TThemedImage(this)),
      lblSettingStr2(Caption(this, "Turn off the light effect when entering S3/S4", 60, 125, 420, 24)),
      imgOnOff2(new kit::TThemedImage(this)) {
    imgOnOff->setObjectName("imgOnOff");
    imgOnOff2->setObjectName("imgOnOff2");
    imgBackgroung->setGeometry(0, 0, 949, 516);
    formart::ShowSettingBackground(imgBackgroung);
    // Keeps the background beneath every other child of the page.
    imgBackgroung->lower();
    imgOnOff->setGeometry(500, 66, 60, 35);
    imgOnOff2->setGeometry(500, 121, 60, 35);
    imgOnOff->SetAutoSize(false);
    imgOnOff2->SetAutoSize(false);
    imgOnOff->SetHandCursor(true);
    imgOnOff2->SetHandCursor(true);
    imgOnOff->OnClick = [this](kit::TThemedImage*) { imgOnOffClick(); };
    imgOnOff2->OnClick = [this](kit::TThemedImage*) { imgOnOff2Click(); };
    resize(949, 516);

    TDebugConsole::GetInstance()->WriteLine(kTag, "Create", LogColour::Green);
    // The version line in BuildUI asks this global for its firmware, so it is created here, before
    // BuildUI, when no other page has made it.
    if (g_TalvLedControl == nullptr) g_TalvLedControl = new TTalvLedControl();
    BuildUI();
    AfterBuildUI();
}

TSettingPanel::~TSettingPanel() { ReleaseUI(); }

// Exact, case-sensitive match against the listed names; any other model, an empty one included,
// keeps the sleep switch hidden.
bool TSettingPanel::IsSleepSwitchBoard(const std::string& model) {
    return std::any_of(std::begin(kSleepSwitchBoards), std::end(kSleepSwitchBoards),
                       [&](const char* board) { return model == board; });
}

QString TSettingPanel::GetFileVersionText(const std::string& path) {
    TFileVersion version(path.c_str());
    // The parts stay zero when the file has no valid version block.
    uint16_t parts[4] = {0, 0, 0, 0};
    if (version.IsValid()) {
        parts[0] = version.GetMajorVersion();
        parts[1] = version.GetMinorVersion();
        parts[2] = version.GetReleaseNumber();
        parts[3] = version.GetBuildNumber();
    }
    QString text = QString("%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
    if (parts[3] != 0) text += QString(".%1").arg(parts[3]);
    return text;
}

void TSettingPanel::ShowAutoRun(bool on) {
    // Only the flag and the picture change here; nothing is registered or stored.
    autoRun_ = on ? 1 : 0;
    imgOnOff->SetPicture(Theme(), "ColorSwitchButton", 0, on ? "Selected" : "Normal");
}

void TSettingPanel::ShowSleepOff(bool on) {
    sleepOff_ = on ? 1 : 0;
    imgOnOff2->SetPicture(Theme(), "ColorSwitchButton", 0, on ? "Selected" : "Normal");
}

bool TSettingPanel::RegisterAutoRun(bool on) {
    TAutoRun* autoRun = TAutoRun::GetInstance();
    const std::string name = GetExeBaseName();
    // A true result from Add or Remove counts as success; on false the user is warned and the
    // caller decides what stays.
    if (on ? autoRun->Add(name) : autoRun->Remove(name)) return true;
    TellAutoRunFailure(on);
    return false;
}

bool TSettingPanel::SwitchAutoRun(bool on) {
    if (!RegisterAutoRun(on)) return false;
    // If the setting cannot be stored, the entry is switched back and the switch picture is left
    // as it was.
    if (!SettingStored(kTag, Settings()->SetAutoRun(on ? 1 : 0))) {
        RegisterAutoRun(!on);  // the entry follows the setting that stands
        return false;
    }
    ShowAutoRun(on);
    return true;
}

bool TSettingPanel::BuildUI() {
    // The flags are reset so that a rebuild starts from the stored settings alone.
    autoRun_ = 0;
    sleepOff_ = 0;
    sleepShown_ = 0;

    // The switches show the user's choice. An entry that cannot be brought in
    // line with it is told, never saved as a new choice: the next start tries again.
    bool autoRun = Settings()->GetAutoRun() != 0;  // also -1: the element without its value
    RegisterAutoRun(autoRun);
    ShowAutoRun(autoRun);

    if (IsSleepSwitchBoard(TSmbiosBase::GetInstance()->GetBoardModel())) {
        sleepShown_ = 1;
        // Any nonzero stored value counts as on.
        const bool sleepOff = Settings()->GetUsbHeaderS3Off() != 0;
        // Sleep light-off needs the program running after resume.
        if (sleepOff && !autoRun) SwitchAutoRun(true);
        ShowSleepOff(sleepOff);
    } else {
        // On other boards the sleep caption and switch are hidden and disabled, and sleepShown_
        // stays 0, so turning auto run off never touches the sleep setting.
        lblSettingStr2->setVisible(false);
        lblSettingStr2->setEnabled(false);
        imgOnOff2->setVisible(false);
        imgOnOff2->setEnabled(false);
    }

    QString text = "Version : v" + GetFileVersionText(GetExePath());
    if (g_TalvLedControl != nullptr && g_TalvLedControl->IsSupported()) {
        TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
        // Dimm updates of the hub are paused only for the firmware read and allowed again right
        // after it.
        hub->AllowDimmUpdate(false);
        const uint16_t firmware = g_TalvLedControl->GetFirmwareVersion();
        hub->AllowDimmUpdate(true);
        // The high byte of the firmware word is the major part and the low byte the minor, so
        // 0x0103 shows as v1.3.
        text += QString("    (Firmware) v%1.%2").arg(firmware >> 8).arg(firmware & 0xFF);
    }
    lblVerStr->setText(text);
    m_Built = true;
    return true;
}

bool TSettingPanel::ResizeUI() {
    resize(imgBackgroung->width(), imgBackgroung->height());
    return true;
}

// Turning off: when the entry or the setting cannot change, nothing else changes; once auto run is
// off, a shown sleep switch that is on is turned off through its own click.
void TSettingPanel::imgOnOffClick() {
    if (autoRun_ != 0) {
        if (!SwitchAutoRun(false)) return;  // still registered: the switch stays on
        if (sleepShown_ != 0 && sleepOff_ != 0) imgOnOff2Click();
        return;
    }
    // Turning on touches only auto run; the sleep switch keeps its state.
    SwitchAutoRun(true);
}

void TSettingPanel::imgOnOff2Click() {
    // Turning sleep off only stores the setting; auto run stays on.
    if (sleepOff_ != 0) {
        if (SettingStored(kTag, Settings()->SetUsbHeaderS3Off(0))) ShowSleepOff(false);
        return;
    }
    // Sleep light-off only together with start with the session.
    if (autoRun_ == 0) {
        imgOnOffClick();
        // Still 0 means auto run could not be turned on, so the sleep switch stays off.
        if (autoRun_ == 0) return;
    }
    // The picture changes only once the setting has been stored.
    if (SettingStored(kTag, Settings()->SetUsbHeaderS3Off(1))) ShowSleepOff(true);
}
