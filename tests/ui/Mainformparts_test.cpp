// Pieces of the main window and its start-up dialogs: the PCI scan, the tab
// handler, the close order, the detection dialog's timing and the flash
// tool's command, each over the simulated machine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QApplication>
#include <QSocketNotifier>
#include <QFontMetrics>
#include <QImage>
#include <QRegion>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <utility>

#include "Mainwinrig.h"
#include "Pagerig.h"
#include "devices/smbus/Talvledcontrol.h"
#include "platform/Notice.h"
#include "support/Testsupport.h"
#include "ui/pages/Talvikledpanel.h"
#include "ui/kit/Trayicon.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Detectcomponentform.h"
#include "ui/main/Firmwareupdateform.h"
#include "ui/main/Mainform.h"
#include "ui/main/Qtdialogs.h"
#include "ui/main/Sessionend.h"
#include "Placeholderpages.h"

namespace {

using mainwintest::ChildPrograms;
using mainwintest::RecordingPages;
using mainwintest::Trace;
using mainwintest::TraceDialogs;

// The header-intel board with no function of the maker's subsystem vendor,
// plus `lines`.
std::string ForeignBoardWith(const std::string& lines) {
    std::string text = testsupport::ReadFile(std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/header-intel.profile");
    for (size_t at = 0; (at = text.find("0x1849:", at)) != std::string::npos;) text.replace(at, 7, "0x8086:");
    return text + "\n" + lines + "\n";
}

struct PciCase {
    const char* name;
    std::string lines;
    bool found;
};

void PrintTo(const PciCase& c, std::ostream* out) { *out << c.name; }

class MainFormPciScan : public ::testing::TestWithParam<PciCase> {};

TEST_P(MainFormPciScan, FindsTheMakersSubsystemVendorWhereItLooks) {
    pagetest::PageRig rig(pagetest::RigSpec("", ForeignBoardWith(GetParam().lines)));
    TMainForm form(TPageFactory::Default(), TStartupServices::Default());
    EXPECT_EQ(form.HasMakerPciDevice(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, MainFormPciScan,
    ::testing::Values(
        PciCase{"NoMakerFunction", "", false},
        PciCase{"FunctionThreeOfAMultiFunctionDevice",
                "pci = 03:00.0 vendor=0x10EC device=0x8168 class=0x020000 header=0x80 subsystem=0x10EC:0x0123\n"
                "pci = 03:00.3 vendor=0x10EC device=0x8169 class=0x020000 subsystem=0x1849:0x0123",
                true},
        PciCase{"LastBusLastDevice", "pci = ff:1f.0 vendor=0x1022 device=0x1450 class=0x060000 subsystem=0x1849:0x1",
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// A started form on the first-generation board with recording pages.
struct Started {
    explicit Started(const std::string& extra = "")
        : rig(pagetest::RigSpec("gen1-intel.profile", extra)),
          trace(rig.Root()),
          dialogs(trace),
          programs(trace, rig.Root()),
          pages(trace) {
        kit::SetWindowOps(&windowOps);
        kit::SetTrayHost(&tray);
        form = std::make_unique<TMainForm>(pages.Factory(), programs.Services());
        form->ShowMainWindow();
    }
    ~Started() {
        form.reset();
        kit::SetTrayHost(nullptr);
        kit::SetWindowOps(nullptr);
    }
    pagetest::PageRig rig;
    Trace trace;
    TraceDialogs dialogs;
    ChildPrograms programs;
    RecordingPages pages;
    kit::TWindowOpsRecorder windowOps;
    kit::TTrayHostRecorder tray;
    std::unique_ptr<TMainForm> form;
};

TEST(MainFormTabs, ATabWithoutAPageChangesNothing) {
    Started s;
    ASSERT_EQ(s.form->FrontPage(), s.form->Page(Onboard));
    s.form->TitleTabChanged(VgaCard);
    EXPECT_EQ(s.form->FrontPage(), s.form->Page(Onboard));
    // The look-up left an empty entry, as the page map does.
    ASSERT_EQ(s.form->PageMap().count(VgaCard), 1u);
    EXPECT_EQ(s.form->PageMap().at(VgaCard), nullptr);
    // A tab click brings its page to the front; the others stay as they are.
    s.form->Title()->SelectTab(Setting);
    EXPECT_EQ(s.form->FrontPage(), s.form->Page(Setting));
    s.form->Title()->SelectTab(Onboard);
    EXPECT_EQ(s.form->FrontPage(), s.form->Page(Onboard));
}

TEST(MainFormTabs, PagesGreyOutTabsThroughTheMainWindow) {
    Started s;
    auto* board = dynamic_cast<ISyncPage*>(s.form->Page(Onboard));
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->OnEnableTitleTab.IsBound());
    board->OnEnableTitleTab(false, Setting);
    EXPECT_FALSE(s.form->Title()->TabButton(Setting)->isEnabled());
    board->OnEnableTitleTab(true, Setting);
    EXPECT_TRUE(s.form->Title()->TabButton(Setting)->isEnabled());
}

TEST(MainFormTabs, MinimiseAndCloseButtons) {
    Started s;
    s.windowOps.Clear();
    s.form->Title()->OnMinimizeClick(s.form->Title()->imgMin);
    ASSERT_EQ(s.windowOps.Requests().size(), 1u);
    EXPECT_EQ(s.windowOps.Requests()[0].op, "Minimize");
    // Closing hides the window in the tray; the program keeps running.
    s.form->Title()->OnCloseClick(s.form->Title()->imgClose);
    EXPECT_FALSE(s.form->isVisible());
    EXPECT_TRUE(s.tray.Shown());
    EXPECT_FALSE(s.form->IsTerminated());
    EXPECT_TRUE(s.form->HandleInstanceMessage(MsgRestore));
    EXPECT_EQ(s.windowOps.Requests().back().op, "Restore");
}

TEST(MainFormClose, PagesGoBeforeTheSharedBoardController) {
    Started s;
    ASSERT_NE(g_TalvLedControl, nullptr);
    const size_t before = s.trace.Entries().size();
    s.form->CloseCleanup();
    const auto all = s.trace.Entries();
    const std::vector<std::string> closing(all.begin() + static_cast<long>(before), all.end());
    const std::vector<std::string> expected = {"page TTalvikLedPanel.SyncCompRestore", "page TTalvikLedPanel.delete",
                                               "page TChromaPanel.delete", "page TSettingPanel.delete"};
    EXPECT_EQ(closing, expected);
    EXPECT_TRUE(s.form->PageMap().empty());
    EXPECT_EQ(s.form->Title(), nullptr);
    // Deleted once, and nobody is left holding it.
    EXPECT_EQ(g_TalvLedControl, nullptr);
    // A second close does nothing more.
    s.form->CloseCleanup();
    EXPECT_EQ(s.trace.Entries().size(), all.size());
}

TEST(MainFormClose, TheCloseMessageClosesTheWindow) {
    Started s;
    EXPECT_TRUE(s.form->HandleInstanceMessage(MsgClose));
    EXPECT_TRUE(s.form->PageMap().empty());
    EXPECT_FALSE(s.form->HandleInstanceMessage(0x1234));
}

TEST(MainFormClose, ACloseDuringTheStartUpEndsItAtTheNextSafePoint) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    Trace trace(rig.Root());
    TraceDialogs dialogs(trace);
    ChildPrograms programs(trace, rig.Root());
    RecordingPages pages(trace);
    TStartupServices services = programs.Services();
    TMainForm* form = nullptr;
    auto inner = services.runChild;
    // The close message comes while the detection dialog serves messages.
    services.runChild = [&](const std::vector<std::string>& argv, const platform::StartOptions& options, uint32_t limit,
                            const std::function<void()>& onStep) {
        if (argv.size() > 2 && argv[2] == "2") {
            EXPECT_TRUE(form->HandleInstanceMessage(MsgClose));
        }
        return inner(argv, options, limit, onStep);
    };
    TMainForm started(pages.Factory(), services);
    form = &started;
    started.ShowMainWindow();
    EXPECT_TRUE(started.IsTerminated());
    EXPECT_TRUE(started.PageMap().empty());
    const auto entries = trace.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "log TMainForm|closed during the start-up");
    // The run under way finished; no other began, and nothing was built after it.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "run TALVISP/TalvISP /I 2 /AUTO"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "run TALVISP/TalvISP /I 0 /AUTO"), 0);
    EXPECT_EQ(g_TalvLedControl, nullptr);
}

// The program's own lines in what the terminal was told.
std::string ProgramLines(const std::string& said) {
    std::string own;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("VantorixRGB:", 0) == 0) own += line + "\n";
    return own;
}

// A Ctrl+C during the start-up, as the terminal sends it: said on the
// terminal once, naming what runs (the firmware check only while it runs);
// the run under way is never cut short, and the start-up ends at the next
// safe point, without another run and without its fixed waits.
struct CtrlCCase {
    const char* name;
    const char* at;    // the run ("launcher" or the programmer's arguments) the Ctrl+C comes in
    bool afterTheRun;  // it comes just after that run ended
    const char* said;
    std::vector<std::string> runs;  // the programmer's arguments of each run made
};

void PrintTo(const CtrlCCase& c, std::ostream* out) { *out << c.name; }

class MainFormCtrlC : public ::testing::TestWithParam<CtrlCCase> {};

TEST_P(MainFormCtrlC, IsSaidAtOnceAndEndsTheStartUpAtTheNextSafePoint) {
    const CtrlCCase& c = GetParam();
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    Trace trace(rig.Root());
    TraceDialogs dialogs(trace);
    ChildPrograms programs(trace, rig.Root());
    programs.isp = {{"/I 2 /AUTO", 0}, {"/I 3 /AUTO", 1}, {"/I 0 /AUTO", 0}};
    RecordingPages pages(trace);
    TStartupServices services = programs.Services();
    TMainForm* form = nullptr;
    auto inner = services.runChild;
    std::vector<std::string> runs;
    bool capturing = false;
    uint64_t runEnded = 0;  // the end of the run the Ctrl+C came in or after
    auto press = [&] {
        testing::internal::CaptureStderr();
        capturing = true;
        EXPECT_EQ(::raise(SIGINT), 0);
    };
    services.runChild = [&](const std::vector<std::string>& argv, const platform::StartOptions& options, uint32_t limit,
                            const std::function<void()>& onStep) {
        std::string args;
        for (size_t i = 1; i < argv.size(); ++i) args += (i > 1 ? " " : "") + argv[i];
        if (args.empty()) args = "launcher";
        else runs.push_back(args);
        const bool here = args == c.at;
        if (here && !c.afterTheRun) press();
        // Each run takes two wait steps.
        for (int step = 0; step < 2; ++step)
            if (onStep) onStep();
        EXPECT_FALSE(form->IsTerminated()) << "a run was cut short";
        const platform::ChildRun result = inner(argv, options, limit, onStep);
        if (here) runEnded = rig.Clock().NowMs();
        if (here && c.afterTheRun) press();
        return result;
    };
    TMainForm started(pages.Factory(), services);
    form = &started;
    // The signal reaches the window as the program's entry hands it over.
    auto caught = entry::TSessionEndSignals::Install();
    ASSERT_NE(caught, nullptr);
    QSocketNotifier heard(caught->Fd(), QSocketNotifier::Read);
    QObject::connect(&heard, &QSocketNotifier::activated, [&] {
        for (int signal : caught->Take()) {
            if (signal == SIGINT) started.HandleInstanceMessage(MsgClose);
        }
    });
    started.ShowMainWindow();
    caught.reset();
    ASSERT_TRUE(capturing);
    EXPECT_EQ(ProgramLines(testing::internal::GetCapturedStderr()), c.said);
    EXPECT_LT(rig.Clock().NowMs() - runEnded, 1000u) << "the start-up went on waiting";
    EXPECT_EQ(runs, c.runs);
    EXPECT_TRUE(started.IsTerminated());
    EXPECT_TRUE(started.PageMap().empty());
    const auto entries = trace.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "log TMainForm|closed during the start-up");
}

const char* const kSaidDuringTheCheck =
    "VantorixRGB: closing once the firmware check under way has ended (it is not cut short)...\n";

INSTANTIATE_TEST_SUITE_P(
    Moments, MainFormCtrlC,
    ::testing::Values(
        CtrlCCase{"DuringTheLauncher", "launcher", false, "VantorixRGB: closing once LumenweaveLauncher has ended...\n", {}},
        CtrlCCase{"DuringTheFixedWaits", "launcher", true, "VantorixRGB: closing...\n", {}},
        CtrlCCase{"DuringTheFirstCheck", "/I 2 /AUTO", false, kSaidDuringTheCheck, {"/I 2 /AUTO"}},
        CtrlCCase{"BetweenTwoChecks", "/I 2 /AUTO", true, "VantorixRGB: closing...\n", {"/I 2 /AUTO"}},
        CtrlCCase{"DuringTheBoardCheck", "/I 0 /AUTO", false, kSaidDuringTheCheck,
                  {"/I 2 /AUTO", "/I 3 /AUTO", "/I 0 /AUTO"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Real message boxes, as the program shows them, each answer recorded.
class AnsweredBoxes final : public platform::DialogService {
public:
    AnsweredBoxes() { platform::SetDialogService(this); }
    ~AnsweredBoxes() override { platform::SetDialogService(nullptr); }
    int Show(const platform::DialogRequest& request) override {
        const int answer = boxes_.Show(request);
        answers.push_back(request.caption + "|" + std::to_string(answer));
        return answer;
    }
    std::vector<std::string> answers;

private:
    TQtDialogService boxes_;
};

// The shutdown (SIGTERM) while a box of the start-up is up, its user away:
// the box ends as its Cancel (here its only) button would, and the program
// closes without waiting for anyone.
TEST(MainFormClose, AShutdownWhileAStartUpBoxIsUpEndsTheBoxAndCloses) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    Trace trace(rig.Root());
    ChildPrograms programs(trace, rig.Root());
    programs.isp = {{"/I 0 /AUTO", 0}};
    programs.notificationErrors = {{platform::DeviceClass::Hid, 5}};
    RecordingPages pages(trace);
    AnsweredBoxes boxes;
    // An application end that earlier tests asked for outside the
    // application's loop would end every later box at once: a turn of that
    // loop clears it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    TMainForm started(pages.Factory(), programs.Services());
    auto caught = entry::TSessionEndSignals::Install();
    ASSERT_NE(caught, nullptr);
    QSocketNotifier heard(caught->Fd(), QSocketNotifier::Read);
    QObject::connect(&heard, &QSocketNotifier::activated, [&] {
        for (size_t n = caught->Take().size(); n > 0; --n) started.HandleInstanceMessage(MsgClose);
    });
    // The shutdown comes once the box is up. Should the box stay, a user
    // ends it long after: only so a failing run ends.
    const std::string caption = "Can't register device notification";
    bool sent = false, endedByUser = false;
    const auto real = std::chrono::steady_clock::now();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || box->windowTitle().toStdString() != caption) return;
        if (!sent) {
            sent = true;
            EXPECT_EQ(::raise(SIGTERM), 0);
        } else if (std::chrono::steady_clock::now() - real > std::chrono::seconds(20)) {
            endedByUser = true;
            box->close();
        }
    });
    look.start(10);
    testing::internal::CaptureStderr();
    started.ShowMainWindow();
    const std::string said = testing::internal::GetCapturedStderr();
    look.stop();
    caught.reset();
    EXPECT_TRUE(sent) << "the box never showed";
    EXPECT_FALSE(endedByUser) << "the box stayed up";
    EXPECT_EQ(boxes.answers, std::vector<std::string>{caption + "|" + std::to_string(platform::kAnswerOk)});
    EXPECT_EQ(ProgramLines(said), "VantorixRGB: closing...\n");
    EXPECT_TRUE(started.IsTerminated());
    EXPECT_EQ(started.ExitCode(), 0);
}

TEST(MainFormClose, ACloseBeforeTheDetectionSkipsItsWork) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    Trace trace(rig.Root());
    TraceDialogs dialogs(trace);
    ChildPrograms programs(trace, rig.Root());
    RecordingPages pages(trace);
    TStartupServices services = programs.Services();
    TMainForm* form = nullptr;
    auto inner = services.runChild;
    // The message waits until the first dialog serves messages.
    services.runChild = [&](const std::vector<std::string>& argv, const platform::StartOptions& options, uint32_t limit,
                            const std::function<void()>& onStep) {
        EXPECT_TRUE(form->HandleInstanceMessage(MsgClose));
        return inner(argv, options, limit, onStep);
    };
    TMainForm started(pages.Factory(), services);
    form = &started;
    started.ShowMainWindow();
    EXPECT_TRUE(started.IsTerminated());
    const auto entries = trace.Entries();
    // The launcher ran; no programmer run, no hub, no page.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("run ", 0) == 0; }),
              1);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "log TMainForm|closed during the start-up");
    EXPECT_TRUE(started.PageMap().empty());
}

// The detection dialog's runs with the virtual time each started at.
struct TimedRuns {
    explicit TimedRuns(const std::string& extra) : rig(pagetest::RigSpec("", extra)), trace(rig.Root()), programs(trace, rig.Root()) {}
    TStartupServices Services() {
        TStartupServices services = programs.Services();
        auto inner = services.runChild;
        services.runChild = [this, inner](const std::vector<std::string>& argv, const platform::StartOptions& options,
                                          uint32_t limit, const std::function<void()>& onStep) {
            std::string args;
            for (size_t i = 1; i < argv.size(); ++i) args += (i > 1 ? " " : "") + argv[i];
            starts.emplace_back(rig.Clock().NowMs(), args);
            return inner(argv, options, limit, onStep);
        };
        return services;
    }
    pagetest::PageRig rig;
    Trace trace;
    ChildPrograms programs;
    std::vector<std::pair<uint64_t, std::string>> starts;
};

TEST(DetectComponentForm, RawCommandsFollowASuccessfulBoardUpdate) {
    // A board not in the list of three: runs 4 and 6, 2 s and then 1 s apart.
    TimedRuns t(testsupport::ReadFile(std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/gen1-intel.profile"));
    t.programs.isp = {{"/I 2 /AUTO", 0}, {"/I 3 /AUTO", 0}, {"/I 0 /AUTO", 0}};
    TDetectComponentForm dialog(nullptr, t.Services());
    const uint64_t shown = t.rig.Clock().NowMs();
    dialog.ShowModal();
    EXPECT_TRUE(dialog.IsClosed());
    const std::vector<std::string> expected = {"/I 2 /AUTO", "/I 3 /AUTO", "/I 0 /AUTO",
                                               "/I 0 /ID 0x26CE01A2 /CMD 0x00 0x30 0x00 0x01",
                                               "/I 0 /ID 0x26CE01A2 /CMD 0x00 0x12 0x00"};
    ASSERT_EQ(t.starts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(t.starts[i].second, expected[i]);
    // 100 ms, the hub's detection, then 1.5 s before the first run.
    EXPECT_GE(t.starts[0].first, shown + 100 + 1500);
    const std::vector<uint64_t> gaps = {t.starts[1].first - t.starts[0].first, t.starts[2].first - t.starts[1].first,
                                        t.starts[3].first - t.starts[2].first, t.starts[4].first - t.starts[3].first};
    EXPECT_EQ(gaps, (std::vector<uint64_t>{1500, 1500, 2000, 1000}));
    // The dialog closes 1.5 s after the last run: 9 s with every run ending at once.
    EXPECT_EQ(t.rig.Clock().NowMs(), t.starts[4].first + 1500);
    EXPECT_GE(t.rig.Clock().NowMs() - shown, 100u + 9000u);
    TMainForm::ReleaseOutsideDrivers();
}

TEST(DetectComponentForm, AFailedBoardUpdateSkipsTheRawCommands) {
    TimedRuns t(testsupport::ReadFile(std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/gen1-intel.profile"));
    t.programs.isp = {{"/I 0 /AUTO", 1}};
    TDetectComponentForm dialog(nullptr, t.Services());
    const uint64_t shown = t.rig.Clock().NowMs();
    dialog.ShowModal();
    ASSERT_EQ(t.starts.size(), 3u);
    EXPECT_EQ(t.starts.back().second, "/I 0 /AUTO");
    EXPECT_EQ(t.rig.Clock().NowMs(), t.starts.back().first + 1500);
    EXPECT_GE(t.rig.Clock().NowMs() - shown, 100u + 4500u + 1500u);
    TMainForm::ReleaseOutsideDrivers();
}

// The programmer the start-up runs writes to a console of its own: every
// line of its three checks lands in the log, and the terminal gets one line,
// what the board's check found.
struct BoardCheckCase {
    const char* lastLine;  // what the programmer's board run prints last
    const char* found;     // the one line the terminal gets
    const char* noticed = nullptr;  // a cause this process gave in a notice before the check
};
class ProgrammerConsole : public ::testing::TestWithParam<BoardCheckCase> {};

TEST_P(ProgrammerConsole, ItsOutputGoesToTheLogAndOneLineToTheTerminal) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    const std::string programmer = rig.Root() + "/TALVISP/TalvISP";
    std::filesystem::create_directories(rig.Root() + "/TALVISP");
    ASSERT_TRUE(testsupport::WriteFile(programmer,
                                       "#!/bin/sh\n"
                                       "echo \"WARNING! PLEASE DON'T STOP THIS PROGRAM DURING FIRMWARE UPDATING.\"\n"
                                       "if [ \"$2\" = 0 ]; then echo '" + std::string(GetParam().lastLine) + "'; "
                                       "else echo \"Can't find adapter\" >&2; fi\n"
                                       "exit 1\n"));
    std::filesystem::permissions(programmer, std::filesystem::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> said;
    {
        testsupport::NoticeCapture notices;
        if (GetParam().noticed) platform::NoticeOnce("Machine-wide objects", GetParam().noticed);
        TDetectComponentForm dialog(nullptr, TStartupServices::Default());
        dialog.ShowModal();
        said = notices.bySource;
    }

    std::vector<std::string> logged;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag.find("TALVISP") == 0) logged.push_back(line.text);
    const std::string warning = "WARNING! PLEASE DON'T STOP THIS PROGRAM DURING FIRMWARE UPDATING.";
    EXPECT_EQ(logged, (std::vector<std::string>{warning, "Can't find adapter", warning, "Can't find adapter", warning,
                                                GetParam().lastLine}));
    std::vector<std::pair<std::string, std::string>> expected;
    if (GetParam().noticed) expected.emplace_back("Machine-wide objects", GetParam().noticed);
    expected.emplace_back("Firmware check", GetParam().found);
    EXPECT_EQ(said, expected);
    TMainForm::ReleaseOutsideDrivers();
}

INSTANTIATE_TEST_SUITE_P(
    BoardRuns, ProgrammerConsole,
    ::testing::Values(
        BoardCheckCase{"Firmware is up to date: nothing to update",
                       "no update made (TALVISP code 1): Firmware is up to date: nothing to update"},
        // A first-generation board has no USB LED controller: not a failure the user must act on.
        BoardCheckCase{"USB Connection             [ Fail ]",
                       "no update made (TALVISP code 1): no USB LED controller answered"},
        BoardCheckCase{"Update Data Fail (0xE0)", "no update made (TALVISP code 1): Update Data Fail (0xE0)"},
        // A programmer run without root meets the cause this process already gave: it is named, not said again.
        BoardCheckCase{"The instance lock /run/talv/L.mutex cannot be had: /run/talv belongs to root: run this program "
                       "as root (sudo)",
                       "no update made (TALVISP code 1): The instance lock /run/talv/L.mutex cannot be had (see "
                       "\"Machine-wide objects\" above)",
                       "/run/talv belongs to root: run this program as root (sudo)"}));

TEST(DetectComponentForm, TheProgrammersCommandLinesAreArgumentVectors) {
    // A root with a blank stays one path; nothing is split.
    const auto run5 = TDetectComponentForm::ProgrammerRun("/opt/my root", 5);
    const std::vector<std::string> expected = {"/opt/my root/TALVISP/TalvISP", "/I", "0", "/ID", "0x26CE01A2", "/CMD",
                                               "0x00", "0x10", "0x00", "0x00", "0x01", "0x00", "0x33", "0x99", "0xD0",
                                               "0xFF", "0x01", "0x00"};
    EXPECT_EQ(run5, expected);
    EXPECT_TRUE(TDetectComponentForm::GetsRun5("TZ390 Lumen"));
    EXPECT_FALSE(TDetectComponentForm::GetsRun5("tz390 lumen"));
    EXPECT_FALSE(TDetectComponentForm::GetsRun5("TZ170 Lumen"));
}

TEST(DetectComponentForm, TheWholeCaptionStandsInTheDialog) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    TDetectComponentForm dialog(nullptr, TStartupServices{});
    const kit::TKitLabel* caption = dialog.AdvSmoothLabel1;
    EXPECT_EQ(caption->text().toStdString(), "Detecting Peripherals LED Controller");
    // Inside the dialog, with its margin on the right too, and wide enough for all of its text.
    EXPECT_TRUE(QRect(0, 0, dialog.width() - caption->x(), dialog.height()).contains(caption->geometry()))
        << caption->x() << "+" << caption->width() << " in " << dialog.width();
    EXPECT_GE(caption->width(), QFontMetrics(caption->font()).horizontalAdvance(caption->text()));
    pagetest::PageRig::Screenshot(&dialog, "detectcomponentform.png");
}

TEST(MainFormLook, TheSeeThroughPixelsAreTakenWithThePagesBuilt) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    pagetest::ShippedTheme shipped;
    Trace trace(rig.Root());
    ChildPrograms programs(trace, rig.Root());
    // The window system's own colour key, not a recorder.
    kit::SetWindowOps(nullptr);
    TMainForm form(TPageFactory::Default(), programs.Services());
    form.ShowMainWindow();
    ASSERT_FALSE(form.IsTerminated());
    const QImage shown = form.grab().toImage();
    const QRegion kept = form.mask();
    ASSERT_FALSE(kept.isEmpty());
    // Kept: every pixel that is not the key colour; the strip at the window's
    // right and bottom edges was lost to a picture taken before the pages.
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (kept.contains(QPoint(x, y)) != (shown.pixelColor(x, y) != QColor(0xD8, 0xD6, 0xCF))) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(kept.contains(QPoint(947, 660)));
}

TEST(FirmwareUpdateForm, TheFileNameIsOneArgument) {
    const auto argv = TFirmwareUpdateForm::FlashToolRun("/opt/bin", 2, "fw.bin /file=other.bin");
    const std::vector<std::string> expected = {"/opt/bin/wICPFLASHADSB", "/file=fw.bin /file=other.bin"};
    EXPECT_EQ(argv, expected);
}

TEST(FirmwareUpdateForm, WarningBlinksWhileTheToolRunsAndEndsVisible) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    Trace trace(rig.Root());
    ChildPrograms programs(trace, rig.Root());
    TStartupServices services = programs.Services();
    std::vector<bool> shown;
    TFirmwareUpdateForm* dialogPtr = nullptr;
    services.runChild = [&](const std::vector<std::string>&, const platform::StartOptions&, uint32_t,
                            const std::function<void()>& onStep) {
        for (int step = 0; step < 4; ++step) {
            rig.Clock().Advance(kChildStepMs);
            onStep();
            shown.push_back(!dialogPtr->AdvSmoothLabel1->isHidden());
        }
        platform::ChildRun run;
        run.outcome = platform::ChildRun::Outcome::Exited;
        return run;
    };
    TFirmwareUpdateForm dialog(nullptr, services);
    dialogPtr = &dialog;
    dialog.RunFlashTool({"/opt/bin/wICPFLASH", "/file=a.bin"});
    dialog.show();
    rig.Pass(100);
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(dialog.AdvSmoothLabel1->isHidden());
    EXPECT_TRUE(dialog.IsClosed());
}

TEST(FirmwareUpdateForm, NothingToFlashClosesAtOnce) {
    // The shipped settings require no firmware: no tool runs, the dialog ends.
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    Trace trace(rig.Root());
    ChildPrograms programs(trace, rig.Root());
    TFirmwareUpdateForm dialog(nullptr, programs.Services());
    dialog.ShowModal();
    EXPECT_TRUE(dialog.IsClosed());
    EXPECT_TRUE(programs.options.empty());
    delete g_TalvLedControl;
    g_TalvLedControl = nullptr;
}

TEST(MainFormLook, ShippedThemeScreenshot) {
    pagetest::PageRig rig(pagetest::RigSpec("gen1-intel.profile"));
    pagetest::ShippedTheme shipped;
    Trace trace(rig.Root());
    ChildPrograms programs(trace, rig.Root());
    kit::TWindowOpsRecorder windowOps;
    kit::SetWindowOps(&windowOps);
    {
        TMainForm form(TPageFactory::Default(), programs.Services());
        form.ShowMainWindow();
        ASSERT_NE(form.Page(Onboard), nullptr);
        EXPECT_NE(dynamic_cast<TTalvikLedPanel*>(form.Page(Onboard)), nullptr);
        pagetest::PageRig::Screenshot(&form, "mainwindow-gen1-intel.png");
    }
    kit::SetWindowOps(nullptr);
}

}  // namespace
