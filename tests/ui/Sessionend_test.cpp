// How the whole program meets the end of a session and its first moments,
// with the real main window and pages on a simulated machine: the mini-PC
// over sleep and close while its channel is synchronised, its placeholder
// settings at start-up, Chroma against the saved component syncs, and a
// dialog closed while the window is in the tray.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "Scenerig.h"
#include "Uitest.h"
#include "core/Config.h"
#include "devices/sync/Comphub.h"
#include "sim/usb/Compactacontroller.h"
#include "platform/Clock.h"
#include "sessionprobe/Sessionprobe.h"
#include "support/Terminaljob.h"
#include "support/Testsupport.h"
#include "ui/main/Programentry.h"
#include "ui/main/Sessionend.h"
#include "ui/pages/Chromapanel.h"
#include "ui/pages/Onlysyncpanel.h"
#include "ui/pages/Talvikledpanel.h"

namespace {

using scenetest::Eventually;
using scenetest::SceneRig;

// The mini-PC's controller with a look of its own before the program starts.
sim::usbled::UsbLedChannel MiniPcLook() {
    sim::usbled::UsbLedChannel look;
    look.mode = 3;  // Strobe
    look.red = 0x20;
    look.green = 0xA0;
    look.blue = 0x40;
    return look;
}

void ExpectLook(const sim::usbled::UsbLedChannel& shown, const sim::usbled::UsbLedChannel& look,
                const char* what) {
    EXPECT_EQ(shown.mode, look.mode) << what;
    EXPECT_EQ(shown.red, look.red) << what;
    EXPECT_EQ(shown.green, look.green) << what;
    EXPECT_EQ(shown.blue, look.blue) << what;
}

void ExpectKept(const sim::usbled::UsbLedChannel& look) {
    TConfig saved;
    const _USBHEADER_CHANNEL kept = saved.GetUsbHeaderChannel(0);
    EXPECT_TRUE(kept.Saved);
    EXPECT_EQ(kept.LastMode, look.mode);
    EXPECT_EQ(kept.Red, look.red);
    EXPECT_EQ(kept.Green, look.green);
    EXPECT_EQ(kept.Blue, look.blue);
}

std::array<int, 2> SavedAutoSync(uint8_t channel) {
    TConfig saved;
    int entry[2] = {-1, -1};
    saved.GetAutoSync(channel, entry);
    return {entry[0], entry[1]};
}

// The mini-PC synchronised by the sync-only page, with its lights off in
// sleep: the sync lets go of it first, so the controller stores and the
// settings keep the user's look, not a frame of the sync; after resume the
// sync takes it over again, and the close leaves the user's look stored.
TEST(SessionEndMiniPcSyncThreads, SleepAndCloseKeepTheUsersLookNotTheSyncs) {
    SceneRig s(pagetest::RigSpec("minipc-intel.profile"));
    s.SetSetting("UsbHeaderS3Off", R"(OnOff="1")");
    auto* controller = s.Rig().HidModel<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    const sim::usbled::UsbLedChannel look = MiniPcLook();
    controller->SetSettings(look);
    s.Start();
    auto* page = s.PageAt<TOnlySyncPanel>(Sync);
    ASSERT_NE(page, nullptr);
    s.Form().Title()->SelectTab(Sync);
    QTest::mouseClick(page->CompSync().Button(CompUSB), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(page->IsCompSync(CompUSB));
    ASSERT_TRUE(Eventually([&] { return controller->Settings().mode != look.mode; })) << "the sync drives it";

    const uint32_t stores = controller->StoreCount();
    s.Sleep();
    EXPECT_EQ(s.SuspendAcknowledged(), 1u);
    EXPECT_EQ(controller->Settings().mode, 0) << "dark in sleep";
    EXPECT_GT(controller->StoreCount(), stores);
    ExpectLook(controller->Stored(), look, "stored for power-on");
    ExpectKept(look);
    // The user's choice to synchronise is kept.
    EXPECT_EQ(SavedAutoSync(CompUSB)[0], 1);

    s.Resume();
    EXPECT_TRUE(page->IsCompSync(CompUSB)) << "the sync takes the mini-PC over again";
    EXPECT_TRUE(Eventually([&] { return controller->Settings().mode != 0; }));

    s.Form().close();
    EXPECT_EQ(controller->Settings().mode, 0) << "dark after the close";
    ExpectLook(controller->Stored(), look, "stored at the close");
    ExpectKept(look);
    EXPECT_EQ(SavedAutoSync(CompUSB)[0], 1);
    s.EndProgram();
}

// On the first automatic start with the lights-off switch on, the start-up
// gives the mini-PC what the last session kept, and leaves it as it is when
// nothing was ever kept (the shipped file's placeholder entries).
struct StartCase {
    const char* name;
    const char* entry;  // the settings file's first mini-PC entry
    bool applied;
};

class SessionStartMiniPc : public ::testing::TestWithParam<StartCase> {};

TEST_P(SessionStartMiniPc, OnlyAKeptEntryIsApplied) {
    SceneRig s(pagetest::RigSpec("minipc-intel.profile"));
    s.SetSetting("UsbHeaderS3Off", R"(OnOff="1")");
    s.SetSetting("AutoRun", R"(OnOff="1")");
    {
        const std::string path = s.Rig().SettingsPath();
        std::string text = testsupport::ReadFile(path);
        const std::string shipped = R"(<Channel Index="0" LastMode="0" Red="0xFF" Green="0x00" Blue="0x00" />)";
        const size_t at = text.find(shipped);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, shipped.size(), std::string("<Channel ") + GetParam().entry + " />");
        ASSERT_TRUE(testsupport::WriteFile(path, text));
    }
    auto* controller = s.Rig().HidModel<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    const sim::usbled::UsbLedChannel look = MiniPcLook();
    controller->SetSettings(look);
    s.Start();
    ASSERT_TRUE(s.Form().AutoRunStart());
    if (GetParam().applied) {
        EXPECT_EQ(controller->Settings().mode, 5);
        EXPECT_EQ(controller->Settings().red, 0x11);
    } else {
        ExpectLook(controller->Settings(), look, "untouched");
    }
    s.EndProgram();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SessionStartMiniPc,
    ::testing::Values(
        StartCase{"ShippedPlaceholder", R"(Index="0" LastMode="0" Red="0xFF" Green="0x00" Blue="0x00")", false},
        StartCase{"KeptBySleep", R"(Index="0" LastMode="5" Red="0x11" Green="0x22" Blue="0x33" Saved="1")", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Chroma saved on and a component sync saved on: Chroma drives the board and
// the memory, and the sync stays off (its saved choice kept), as the pages
// allow only one of them; without Chroma the sync starts.
struct ChromaCase {
    const char* name;
    bool chroma;
};

class SessionStartChromaThreads : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(SessionStartChromaThreads, ChromaOrTheSavedSyncNeverBoth) {
    const bool chroma = GetParam().chroma;
    SceneRig s(pagetest::RigSpec("gen1-intel.profile", scenetest::kOutsideParts));
    s.SetBoardMode(LedModeStatic);
    s.SetSetting("RazerChroma", chroma ? R"(OnOff="1")" : R"(OnOff="0")");
    s.SetSetting("Component", R"(Channel="0" Sync="1" Type="6")");
    s.Start();
    auto* board = s.PageAt<TTalvikLedPanel>(Onboard);
    auto* chromaPage = s.PageAt<TChromaPanel>(Chroma);
    ASSERT_TRUE(board && chromaPage);
    EXPECT_EQ(chromaPage->IsChromaOn(), chroma);
    EXPECT_EQ(board->IsCompSync(CompDram), !chroma);
    EXPECT_EQ(board->CompSync().Thread() != nullptr, !chroma);
    EXPECT_EQ(SavedAutoSync(CompDram), (std::array<int, 2>{1, 6}));
    s.Form().close();
    s.EndProgram();
}

INSTANTIATE_TEST_SUITE_P(Settings, SessionStartChromaThreads,
                         ::testing::Values(ChromaCase{"ChromaOn", true}, ChromaCase{"ChromaOff", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Logout and shutdown signals reach the event loop instead of ending the
// process. Signals that come within a second of the first are one close
// request: the loop hears it once, whichever signals and however many (a
// signal to a whole process group reaches the program twice under talvsim; a
// logout sends SIGHUP and SIGTERM, sometimes 150 ms apart). Afterwards the
// signals act as before. The times are the test's own, on the handlers' clock.
struct FirstSignalCase {
    const char* name;
    int first;
};

void PrintTo(const FirstSignalCase& c, std::ostream* out) { *out << c.name; }

class SessionSignals : public ::testing::TestWithParam<FirstSignalCase> {};

sighandler_t HandlerOf(int signal) {
    struct sigaction now = {};
    EXPECT_EQ(::sigaction(signal, nullptr, &now), 0);
    return now.sa_handler;
}

// The handlers' clock, moved by the test.
std::atomic<int64_t> g_handlerNow{5000};
int64_t HandlerNow() { return g_handlerNow.load(); }

// The first signal at 5000 ms, then the same one at once (passed on by
// talvsim) and every one 150 ms and 900 ms later: one request, heard once.
// In a child of its own: a signal taken for a later request ends it.
[[noreturn]] void CaughtThenTheSameRequest(int first) {
    g_handlerNow = 5000;
    entry::TSessionEndSignals::SetHandlerClock(&HandlerNow);
    auto caught = entry::TSessionEndSignals::Install();
    if (!caught) std::_Exit(2);
    ::raise(first);
    if (caught->Take() != std::vector<int>{first}) std::_Exit(3);
    for (const int64_t later : {0, 150, 900}) {
        g_handlerNow = 5000 + later;
        for (int signal : entry::TSessionEndSignals::kSignals) ::raise(signal);
    }
    std::_Exit(caught->Take().empty() ? 0 : 4);
}

TEST_P(SessionSignals, SignalsWithinASecondAreOneRequest) {
    const int first = GetParam().first;
    g_handlerNow = 5000;
    entry::TSessionEndSignals::SetHandlerClock(&HandlerNow);
    std::map<int, sighandler_t> before;
    for (int signal : entry::TSessionEndSignals::kSignals) before[signal] = HandlerOf(signal);
    auto caught = entry::TSessionEndSignals::Install();
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(entry::TSessionEndSignals::Install(), nullptr) << "one at a time";
    EXPECT_TRUE(caught->Take().empty());
    for (int signal : entry::TSessionEndSignals::kSignals) EXPECT_NE(HandlerOf(signal), SIG_DFL) << signal;

    ASSERT_EQ(::raise(first), 0);
    pollfd ready{caught->Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    EXPECT_EQ(caught->Take(), std::vector<int>{first});
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    caught.reset();
    entry::TSessionEndSignals::SetHandlerClock(nullptr);
    for (int signal : entry::TSessionEndSignals::kSignals) EXPECT_EQ(HandlerOf(signal), before[signal]) << signal;

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CaughtThenTheSameRequest(first), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(First, SessionSignals,
                         ::testing::Values(FirstSignalCase{"Shutdown", SIGTERM}, FirstSignalCase{"Logout", SIGHUP},
                                           FirstSignalCase{"CtrlC", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request of its own, 1.5 s after the first, ends the process at once (a
// close that hangs needs no SIGKILL), whichever signal it is.
[[noreturn]] void CaughtThenEndedBy(int later) {
    g_handlerNow = 5000;
    entry::TSessionEndSignals::SetHandlerClock(&HandlerNow);
    auto caught = entry::TSessionEndSignals::Install();
    if (!caught) std::_Exit(2);
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    if (caught->Take() != std::vector<int>{SIGHUP}) std::_Exit(3);
    g_handlerNow = 6500;
    ::raise(later);
    std::_Exit(4);  // still alive: the later one was taken as the same request
}

class SessionSignalsEnd : public ::testing::TestWithParam<FirstSignalCase> {};

TEST_P(SessionSignalsEnd, ARequestOneAndAHalfSecondsLaterEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CaughtThenEndedBy(GetParam().first), ::testing::KilledBySignal(GetParam().first), "");
}

INSTANTIATE_TEST_SUITE_P(Later, SessionSignalsEnd,
                         ::testing::Values(FirstSignalCase{"Shutdown", SIGTERM}, FirstSignalCase{"Logout", SIGHUP},
                                           FirstSignalCase{"CtrlC", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's entry once its loop has ended, in an exit that hangs (the
// probe stays there until let go): the handlers are still there, so a signal
// of the request that closed it is still that request and changes nothing,
// and a request of its own, 1.5 s after the first, ends the process at once.
// A close the window made itself (the tray's Exit) counts as no signal: the
// first one in the exit is the request, a later one ends it.
struct Sent {
    int signal;
    int64_t atMs;  // on the probe's handler clock
};

struct ExitCase {
    const char* name;
    bool endsItself;          // the loop ends without a signal
    std::vector<Sent> sent;   // without endsItself, the first one ends the loop
    int code;                 // 0: still running when let go, which it then returns
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class SessionEndAfterTheLoop : public ::testing::TestWithParam<ExitCase> {};

// Polls `done` until it holds or `limitMs` of real time pass (only so that a
// probe that never gets there cannot hang the test); whether it held.
bool Within(int limitMs, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_P(SessionEndAfterTheLoop, TheHandlersStayWhileTheProcessExits) {
    const ExitCase& c = GetParam();
    constexpr int kBoundMs = 60000;
    testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    testsupport::TempDir folder;
    const std::string file = folder / "shared";
    {
        const std::string zeros(sizeof(sessionprobe::Shared), '\0');
        ASSERT_TRUE(testsupport::WriteFile(file, zeros));
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, sizeof(sessionprobe::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* shared = new (mapped) sessionprobe::Shared();
    struct Unmap {
        void* at;
        ~Unmap() { ::munmap(at, sizeof(sessionprobe::Shared)); }
    } unmap{mapped};

    std::vector<std::string> argv = {TALV_SESSION_PROBE_PATH, file};
    if (c.endsItself) argv.push_back("--ends-itself");
    testsupport::TerminalJob probe(argv, folder / "probe.out");
    ASSERT_TRUE(probe.Started());
    ASSERT_TRUE(Within(kBoundMs, [&] { return shared->stage.load() >= sessionprobe::Looping; }))
        << testsupport::ReadFile(folder / "probe.out");
    const bool ended = probe.Wait(0).has_value();
    ASSERT_FALSE(ended) << testsupport::ReadFile(folder / "probe.out");

    for (size_t i = 0; i < c.sent.size(); ++i) {
        const Sent& sent = c.sent[i];
        // Each signal but the one that ends the loop comes while the probe exits.
        if (i > 0 || c.endsItself) {
            ASSERT_TRUE(Within(kBoundMs, [&] { return shared->stage.load() == sessionprobe::Exiting; }))
                << "the loop did not end";
        }
        shared->nowMs = sent.atMs;
        const int64_t reads = shared->clockReads.load();
        ASSERT_TRUE(probe.Signal(sent.signal)) << "signal " << sent.signal << " at " << sent.atMs;
        // Its handler has taken the time before the clock moves on.
        ASSERT_TRUE(Within(kBoundMs, [&] { return shared->clockReads.load() > reads; }))
            << "no handler heard signal " << sent.signal << " at " << sent.atMs;
    }
    if (c.code == 0) shared->letGo = 1;
    EXPECT_EQ(probe.Wait(kBoundMs), std::optional<int>(c.code)) << testsupport::ReadFile(folder / "probe.out");
}

INSTANTIATE_TEST_SUITE_P(
    Exits, SessionEndAfterTheLoop,
    ::testing::Values(
        ExitCase{"AStopsHangUpWhileItExits", false, {{SIGTERM, 5000}, {SIGHUP, 5150}}, 0},
        ExitCase{"ALaterRequestEndsAnExitThatHangs", false, {{SIGTERM, 5000}, {SIGHUP, 5150}, {SIGINT, 6500}},
                 128 + SIGINT},
        ExitCase{"AfterTheWindowsOwnCloseTheSecondRequestEndsIt", true, {{SIGTERM, 5000}, {SIGTERM, 6500}},
                 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// A handler on another thread that took the pipe's writing end just before
// the signals were handed back: the pipe stays open until it has written, so
// its byte never lands in a file opened meanwhile under the same number.
std::atomic<bool> g_handlerHeld{false};
std::atomic<bool> g_handlerGoes{false};
void HoldHandler() {
    g_handlerHeld = true;
    while (!g_handlerGoes) {
    }
}

TEST(SessionSignalsThreads, ThePipeStaysOpenWhileAHandlerStillWritesToIt) {
    platform::Clock& previous = platform::GetClock();
    platform::VirtualClock clock(1000);
    platform::SetClock(&clock);
    g_handlerHeld = false;
    g_handlerGoes = false;
    auto caught = entry::TSessionEndSignals::Install();
    ASSERT_NE(caught, nullptr);
    entry::TSessionEndSignals::SetHandlerStep(&HoldHandler);
    std::thread signalled([] { ::pthread_kill(::pthread_self(), SIGHUP); });
    ASSERT_TRUE(scenetest::Eventually([] { return g_handlerHeld.load(); }));

    std::atomic<bool> gone{false};
    std::thread closing([&] {
        caught.reset();
        gone = true;
    });
    // Either the pipe went at once, or the close waits on the clock for the handler.
    ASSERT_TRUE(scenetest::Eventually([&] { return gone.load() || clock.NowMs() > 1000; }));
    EXPECT_FALSE(gone.load()) << "the pipe was closed under a handler about to write to it";
    g_handlerGoes = true;
    signalled.join();
    closing.join();
    EXPECT_TRUE(gone.load());
    entry::TSessionEndSignals::SetHandlerStep(nullptr);
    platform::SetClock(&previous);
}

// The window hidden in the tray and a dialog closed meanwhile: the program
// goes on (it ends through its own close only). Whether the application was
// asked to quit is seen in its event stream.
class QuitWatch final : public QObject {
public:
    bool quitAsked = false;
    bool eventFilter(QObject* target, QEvent* event) override {
        if (target == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            quitAsked = true;
            return true;  // the test ends the loop itself
        }
        return false;
    }
};

TEST(SessionTray, ADialogClosedWhileTheWindowIsInTheTrayDoesNotEndTheProgram) {
    uitest::App();
    entry::PrepareApplication();
    QuitWatch watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    QWidget window;
    window.show();
    window.hide();  // in the tray
    QDialog dialog;
    dialog.show();
    bool closed = false;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.close();
        closed = true;
        // Whatever the close set off is served in the turns before these.
        QTimer::singleShot(0, [] { QTimer::singleShot(0, [] { QCoreApplication::exit(7); }); });
    });
    EXPECT_EQ(QApplication::exec(), 7);
    QCoreApplication::instance()->removeEventFilter(&watch);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(watch.quitAsked);
}

}  // namespace
