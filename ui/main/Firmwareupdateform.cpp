#include "ui/main/Firmwareupdateform.h"

#include <QCoreApplication>
#include <QFont>
#include <QScreen>
#include <array>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/System.h"
#include "devices/smbus/Talvledcontrol.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "ui/main/Dialogart.h"
#include "ui/main/Modalloop.h"

namespace {

constexpr const char* kTag = "TFirmwareUpdateForm";

// The flash tool of each MCU kind (1 to 3); a silent MCU gets kind 3's.
constexpr std::array<const char*, 3> kFlashTools = {"\\wICPFLASH.exe", "\\wICPFLASHADSB.exe",
                                                    "\\wICPFLASHADSBv2.exe"};
constexpr int kSilentKind = 3;
constexpr const char* kFileSwitch = "/file=";

kit::TKitLabel* NewLabel(QWidget* parent, const char* text, int rgb, int size, bool bold, int left, int top) {
    auto* label = new kit::TKitLabel(text, parent);
    label->setFont(QFont("Tahoma", size, bold ? QFont::Bold : QFont::Normal));
    label->SetFontColor(rgb);
    label->move(left, top);
    label->adjustSize();
    return label;
}

}  // namespace

TFirmwareUpdateForm::TFirmwareUpdateForm(QWidget* owner, TStartupServices services)
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint), services_(std::move(services)) {
    setWindowTitle("FirmwareUpdateForm");
    setWindowModality(Qt::ApplicationModal);
    Image1 = new kit::TThemedImage(this);
    Image1->SetImage(dialogart::Background());
    Image1->move(0, 0);
    lblSpeed = NewLabel(this, "Updating RGB LED Firmware", 0xC0C0C0, 19, true, 71, 26);
    AdvSmoothLabel1 = NewLabel(this, "DO NOT turn off your system", 0xFF0000, 19, true, 71, 77);
    Image2 = new kit::TThemedImage(this);
    Image2->SetImage(dialogart::Bar());
    Image2->move(16, 149);
    // Below the visible area, as the form has them.
    Label1 = NewLabel(this, "Updating RGB LED Firmware", 0x00FFFF, 16, false, 112, 212);
    Label2 = NewLabel(this, "DO NOT turn off your system.", 0xFF0000, 16, false, 100, 245);
    Label3 = NewLabel(this, "100 %", 0x00FF00, 16, false, 184, 274);
    Timer1.OnTimer = [this](kit::TOneShotTimer*) { Timer1Timer(); };
    resize(Image1->size());
}

TFirmwareUpdateForm::~TFirmwareUpdateForm() = default;

void TFirmwareUpdateForm::ShowModal() {
    if (parentWidget()) move(parentWidget()->screen()->geometry().center() - rect().center());
    show();
    FormShow();
    // Nothing to flash, or a tool that did not start: nothing would ever
    // close the dialog, so it closes at once.
    if (!started_) {
        Close();
        return;
    }
    RunModal(this, [this] { return closed_; });
}

std::vector<std::string> TFirmwareUpdateForm::FlashToolRun(const std::string& exeDir, int kind,
                                                           const std::string& file) {
    // The file name travels as one argument: a name with blanks or switches
    // in it never becomes more arguments.
    return {exeDir + platform::NativePath(kFlashTools.at(static_cast<size_t>(kind - 1))), kFileSwitch + file};
}

void TFirmwareUpdateForm::FormShow() {
    TDebugConsole::GetInstance()->WriteLine(kTag, "FormShow entry", LogColour::Yellow);
    if (!g_TalvLedControl) g_TalvLedControl = new TTalvLedControl();
    int kind = kSilentKind;
    _FIRMWARE_CHK entry;
    if (g_TalvLedControl->IsSupported()) {
        const uint16_t version = g_TalvLedControl->GetFirmwareVersion();
        kind = version >> 8;
        entry = *TConfig::GetInstance()->GetFirmwareInfo(kind);
        for (int step = 0; step < 5; ++step) platform::SleepMs(100);
        if (entry.Check == 0xFFFF || entry.File.empty() || version >= entry.Check) return;
    } else {
        entry = *TConfig::GetInstance()->GetFirmwareInfo(kSilentKind);
        if (entry.Check == 0xFFFF || entry.File.empty()) return;
    }
    // A kind without a tool of its own has nothing to be flashed with.
    if (kind < 1 || kind > static_cast<int>(kFlashTools.size())) return;
    started_ = RunFlashTool(FlashToolRun(GetExeDir(), kind, entry.File));
}

bool TFirmwareUpdateForm::RunFlashTool(const std::vector<std::string>& argv) {
    argv_ = argv;
    // The start happens when the timer runs: the child is started and
    // waited for in one bounded run.
    Timer1.Start();
    return true;
}

void TFirmwareUpdateForm::Timer1Timer() {
    Timer1.Stop();
    platform::StartOptions options = OwnConsole("FLASHTOOL");
    options.hidden = true;
    bool first = true;
    const platform::ChildRun run = services_.runChild(argv_, options, kFlashToolLimitMs, [&] {
        // The warning blinks in the wait's rhythm while the tool runs.
        AdvSmoothLabel1->setVisible(first || !AdvSmoothLabel1->isVisible());
        first = false;
        QCoreApplication::processEvents();
    });
    if (run.outcome == platform::ChildRun::Outcome::TimedOut)
        TDebugConsole::GetInstance()->WriteLine(kTag, "the flash tool did not end in time and was stopped",
                                                LogColour::Red);
    if (run.outcome == platform::ChildRun::Outcome::NotStarted)
        TDebugConsole::GetInstance()->WriteLine(kTag, "the flash tool did not start, error " + std::to_string(run.error),
                                                LogColour::Red);
    AdvSmoothLabel1->setVisible(true);
    Close();
}

void TFirmwareUpdateForm::Close() {
    closed_ = true;
    hide();
}
