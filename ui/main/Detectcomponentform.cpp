#include "ui/main/Detectcomponentform.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <array>

#include "core/Debugconsole.h"
#include "core/Smbiosbase.h"
#include "core/System.h"
#include "devices/sync/Comphub.h"
#include "platform/Clock.h"
#include "platform/Notice.h"
#include "platform/Paths.h"
#include "ui/main/Dialogart.h"
#include "ui/main/Modalloop.h"

namespace {

constexpr const char* kTag = "TDetectComponentForm ";

// The programmer's runs: its arguments, and the line logged before it.
struct ProgrammerCommand {
    std::vector<std::string> args;
    const char* log;
};
const std::array<ProgrammerCommand, 6>& Commands() {
    static const std::array<ProgrammerCommand, 6> commands = {{
        {{"/I", "2", "/AUTO"}, "NUC121 VGA FW Check & reflash"},
        {{"/I", "3", "/AUTO"}, "RX590 NUC121 VGA FW Check & reflash"},
        {{"/I", "0", "/AUTO"}, "NUC121 MB FW Check & reflash"},
        {{"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x30", "0x00", "0x01"}, nullptr},
        {{"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x10", "0x00", "0x00", "0x01", "0x00", "0x33", "0x99",
          "0xD0", "0xFF", "0x01", "0x00"},
         nullptr},
        {{"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x12", "0x00"}, nullptr},
    }};
    return commands;
}

// The boards whose USB LED controller also gets run 5 (exact model names).
constexpr std::array<const char*, 3> kRun5Boards = {"TZ390 Lumen", "TZ390 Lumen Pro", "TZ390 Lumen WiFi"};

void Log(const char* tag, const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

}  // namespace

TDetectComponentForm::TDetectComponentForm(QWidget* owner, TStartupServices services)
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint), services_(std::move(services)) {
    setWindowTitle("DetectComponentForm");
    setWindowModality(Qt::ApplicationModal);
    Image1 = new kit::TThemedImage(this);
    Image1->SetImage(dialogart::Background());
    Image1->move(0, 0);
    AdvSmoothLabel1 = new kit::TKitLabel("Detecting Peripherals LED Controller", this);
    AdvSmoothLabel1->SetFontColor(0xC0C0C0);
    AdvSmoothLabel1->move(kCaptionLeft, 66);
    FitCaption(Image1->width() - 2 * kCaptionLeft);
    Image2 = new kit::TThemedImage(this);
    Image2->SetImage(dialogart::Bar());
    Image2->move(16, 149);
    Timer1.OnTimer = [this](kit::TOneShotTimer*) { Timer1Timer(); };
    resize(Image1->size());
}

TDetectComponentForm::~TDetectComponentForm() = default;

void TDetectComponentForm::FitCaption(int room) {
    // The caption's font is Tahoma 19 bold where it fits; the font the
    // machine has instead may be wider, so the size steps down until the whole
    // caption stands between the margins.
    QFont font("Tahoma", kCaptionPoints, QFont::Bold);
    while (font.pointSize() > kSmallestCaptionPoints &&
           QFontMetrics(font).horizontalAdvance(AdvSmoothLabel1->text()) > room)
        font.setPointSize(font.pointSize() - 1);
    AdvSmoothLabel1->setFont(font);
    AdvSmoothLabel1->adjustSize();
}

void TDetectComponentForm::ShowModal(const std::function<bool()>& cancelled) {
    if (parentWidget()) {
        // Centred on the screen: the main window is not placed yet.
        move(parentWidget()->screen()->geometry().center() - rect().center());
    }
    cancelled_ = cancelled;
    FormShow();
    RunModal(this, [this] { return closed_ || (cancelled_ && Timer1.IsActive() && cancelled_()); });
    Timer1.Stop();
    cancelled_ = {};
}

void TDetectComponentForm::FormShow() { Timer1.Start(); }

std::vector<std::string> TDetectComponentForm::ProgrammerRun(const std::string& rootDir, int run) {
    std::vector<std::string> argv{rootDir + platform::NativePath("\\TALVISP\\TalvISP.exe")};
    const auto& args = Commands().at(static_cast<size_t>(run - 1)).args;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool TDetectComponentForm::GetsRun5(const std::string& boardModel) {
    for (const char* board : kRun5Boards)
        if (boardModel == board) return true;
    return false;
}

bool TDetectComponentForm::StartAndWait(int run, platform::ChildRun* result) {
    const char* log = Commands().at(static_cast<size_t>(run - 1)).log;
    if (log) Log(kTag, log, LogColour::Green);
    // The programmer gets a console of its own: the user's terminal is never
    // cleared or locked by it, a Ctrl+C there never reaches it, and should
    // this program end meanwhile (a second Ctrl+C, a kill, a crash) it still
    // finishes its write and goes on writing its lines to the log itself.
    platform::StartOptions options = OwnConsole("TALVISP");
    lastLine_.clear();
    options.output = [this, toLog = options.output](const std::string& line) {
        toLog(line);
        lastLine_ = line;
    };
    // The window's messages are served while the programmer runs, so a close
    // or a Ctrl+C is heard (and answered) at once, and acted on after the check.
    const platform::ChildRun outcome =
        services_.runChild(ProgrammerRun(GetRootDir(), run), options, kProgrammerLimitMs, ServeMessages);
    if (outcome.outcome == platform::ChildRun::Outcome::TimedOut)
        Log("TDetectComponentForm", "TALVISP did not end in time and was stopped", LogColour::Red);
    if (result) *result = outcome;
    return outcome.outcome != platform::ChildRun::Outcome::NotStarted;
}

bool TDetectComponentForm::Pause(uint32_t ms) { return WaitServing(ms, cancelled_); }

void TDetectComponentForm::Timer1Timer() {
    Timer1.Stop();
    TCOMPLedCtrl::GetInstance();

    // Between two runs is a safe point: a close asked for meanwhile ends the work there.
    const bool finished = [this] {
        if (!Pause(1500)) return false;
        StartAndWait(1);
        if (!Pause(1500)) return false;
        StartAndWait(2);
        if (!Pause(1500)) return false;
        platform::ChildRun boardRun;
        const bool boardRunStarted = StartAndWait(3, &boardRun);
        TellBoardCheck(boardRun);
        if (boardRunStarted) {
            // A run stopped at its limit has no exit code of its own: it failed.
            const uint32_t code = boardRun.outcome == platform::ChildRun::Outcome::Exited ? boardRun.exitCode : 255;
            Log("TDetectComponentForm", "TALVISP ExitCode = " + std::to_string(code), LogColour::Yellow);
            if (code == 0) {
                if (!Pause(2000)) return false;
                StartAndWait(4);
                if (GetsRun5(TSmbiosBase::GetInstance()->GetBoardModel())) {
                    if (!Pause(1000)) return false;
                    StartAndWait(5);
                }
                if (!Pause(1000)) return false;
                StartAndWait(6);
            }
        }
        return Pause(1500);
    }();
    if (!finished) Log("TDetectComponentForm", "closing: the rest of the check is left out", LogColour::Yellow);
    Close();
}

void TDetectComponentForm::TellBoardCheck(const platform::ChildRun& run) const {
    std::string found;
    switch (run.outcome) {
        case platform::ChildRun::Outcome::Exited: {
            // The programmer lines its results up in columns: one blank is enough here.
            std::string said;
            for (char c : lastLine_)
                if (c != ' ' || (!said.empty() && said.back() != ' ')) said += c;
            found = run.exitCode == 0 ? "firmware updated"
                                      : "no update made (TALVISP code " + std::to_string(run.exitCode) + ")";
            // A board without the USB LED controller ends the check this way
            // too: nothing is wrong, there was nothing to update.
            if (run.exitCode != 0 && said.rfind("USB Connection [ Fail ]", 0) == 0)
                said = "no USB LED controller answered";
            if (!said.empty()) found += ": " + said;
            break;
        }
        case platform::ChildRun::Outcome::TimedOut:
            found = "TALVISP did not end in time and was stopped";
            break;
        case platform::ChildRun::Outcome::NotStarted:
            found = "TALVISP could not be started (error " + std::to_string(run.error) + ")";
            break;
    }
    // A cause this process gave already (the machine's objects a programmer
    // without root cannot have either) is named, not said again.
    platform::NoticeOnce("Firmware check", platform::NamingNoticedCause(found));
}

void TDetectComponentForm::Close() {
    closed_ = true;
    hide();
}
