#include "ui/main/Programentry.h"

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "core/Debugconsole.h"
#include "core/System.h"
#include "core/picture/Qtpicture.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Simclient.h"
#include "platform/Timescale.h"
#include "ui/main/Modalloop.h"
#include "ui/main/Qtdialogs.h"
#include "ui/main/Sessionend.h"
#include "ui/main/Testdriver.h"

namespace entry {
namespace {

constexpr const char* kApplicationTitle = "TalvikRGBLed";
constexpr uint32_t kUninstallWaitMs = 7000;

// The application object's error box.
void ShowException(const std::string& message) {
    platform::DialogRequest request;
    request.caption = kApplicationTitle;
    request.text = message;
    request.icon = platform::DialogIcon::Error;
    platform::ShowDialog(request);
}

}  // namespace

Switches ParseSwitches(const std::string& commandLine) {
    std::string upper = commandLine;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    Switches switches;
    switches.uninstall = upper.find("/UNINSTALL") != std::string::npos;
    switches.debug = upper.find("/DEBUG") != std::string::npos;
    return switches;
}

std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    return line;
}

InstanceCheck CheckInstance(const std::string& commandLine, const std::string& programFile) {
    const Switches switches = ParseSwitches(commandLine);
    InstanceCheck check;
    auto signalRunning = [&] {
        if (switches.uninstall) {
            // Nothing to wait for when the running instance cannot be reached.
            if (platform::PostInstanceMessage(programFile, MsgUninstall)) {
                platform::PostInstanceMessage(programFile, MsgClose);
                platform::SleepMs(kUninstallWaitMs);
            }
            return;
        }
        // The user started the program again: the one running comes forward,
        // and this start has done what was asked.
        if (platform::PostInstanceMessage(programFile, MsgRestore)) {
            std::fprintf(stderr, "%s is already running: its window was brought forward.\n", programFile.c_str());
            check.exitCode = 0;
        } else {
            std::fprintf(stderr, "%s is already running but does not answer yet (still starting?); try again.\n",
                         programFile.c_str());
        }
    };
    if (platform::InstanceLock::IsHeld(programFile)) {
        signalRunning();
        return check;
    }
    if (switches.uninstall) return check;

    TDebugConsole::GetInstance(switches.debug);
    bool otherRuns = false;
    check.lock = platform::InstanceLock::Acquire(programFile, &otherRuns);
    if (!check.lock && otherRuns) {
        // Another start won the race for the lock since the first look.
        signalRunning();
        return check;
    }
    if (!check.lock) {
        // No runtime folder to lock in: run anyway, unreachable by later starts.
        TDebugConsole::GetInstance()->WriteLine("SingleInstance", "no instance lock", LogColour::Red);
    }
    check.run = true;
    check.exitCode = 0;
    return check;
}

void PrepareApplication() {
    QApplication::setApplicationName(kApplicationTitle);
    // The program lives in the tray: a dialog closed while the window is
    // hidden there is no reason to end it. The program ends through its close.
    QApplication::setQuitOnLastWindowClosed(false);
}

int Run(int argc, char** argv, const MainWindowFactory& factory) {
    // Simulated runs may shorten the fixed waits, as every process of the run does.
    platform::ScopedTimeScale timeScale;
    InstanceCheck check = CheckInstance(CommandLine(argc, argv), GetExeFileName());
    if (!check.run) return check.exitCode;
    // From here on, logout and shutdown close the program in order. The
    // handlers stay while the process ends: a late signal of the request that
    // closed it (talvsim's copy, a logout's second one) is still that request,
    // and a later request still ends an exit that hangs.
    TSessionEndSignals* sessionEnd = TSessionEndSignals::InstallForTheProcess();

    try {
        QApplication application(argc, argv);
        PrepareApplication();
        InstallQtPictureDecoder();
        TQtDialogService dialogs;
        platform::SetDialogService(&dialogs);
        struct DialogsOff {
            ~DialogsOff() { platform::SetDialogService(nullptr); }
        } dialogsOff;
        try {
#ifdef TALV_TEST_DRIVER
            // Made before the window and gone after it: it plays the tray the window uses.
            std::unique_ptr<testdriver::TTestDriver> driver = testdriver::TTestDriver::FromEnvironment();
#endif
            // The window's making may show a box (the driver that cannot be
            // loaded): the messages and signals are heard from before it, and
            // a close that comes meanwhile ends that box as its Cancel would.
            std::unique_ptr<IMainWindow> window;
            bool closedBeforeWindow = false;
            const auto deliver = [&](uint32_t message) {
                if (window) {
                    window->HandleInstanceMessage(message);
                    return;
                }
                if (message != MsgClose && message != MsgUninstall) return;  // nothing to bring forward yet
                if (!closedBeforeWindow) {
                    std::fputs("VantorixRGB: closing...\n", stderr);
                    std::fflush(stderr);
                }
                closedBeforeWindow = true;
                EndModalDialogs();
            };
            std::unique_ptr<QSocketNotifier> notifier;
            if (check.lock && check.lock->ListenFd() >= 0) {
                notifier = std::make_unique<QSocketNotifier>(check.lock->ListenFd(), QSocketNotifier::Read);
                QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
                    for (uint32_t message : check.lock->TakeMessages()) deliver(message);
                });
            }
            std::unique_ptr<QSocketNotifier> sessionNotifier;
            if (sessionEnd) {
                sessionNotifier = std::make_unique<QSocketNotifier>(sessionEnd->Fd(), QSocketNotifier::Read);
                QObject::connect(sessionNotifier.get(), &QSocketNotifier::activated, [&] {
                    for (int signal : sessionEnd->Take()) {
                        TDebugConsole::GetInstance()->WriteLine(
                            "Session", "signal " + std::to_string(signal) + ": closing", LogColour::Yellow);
                        deliver(MsgClose);
                    }
                });
            }
            // A simulated machine whose server went away leaves nothing to
            // drive: said once, and the program closes, so a new start finds none running.
            std::unique_ptr<platform::SimMachineWatch> machine = platform::SimMachineWatch::FromEnvironment();
            std::unique_ptr<QSocketNotifier> machineNotifier;
            if (machine) {
                machineNotifier = std::make_unique<QSocketNotifier>(machine->Fd(), QSocketNotifier::Read);
                QObject::connect(machineNotifier.get(), &QSocketNotifier::activated, [&] {
                    if (!machine->Gone()) return;
                    machineNotifier->setEnabled(false);
                    platform::NoticeSimMachineGone(machine->SocketPath());
                    TDebugConsole::GetInstance()->WriteLine("Machine", "the simulated machine is gone: closing",
                                                            LogColour::Red);
                    deliver(MsgClose);
                });
            }
            window = factory();
            if (closedBeforeWindow) {
                // Nothing of the start-up ran: nothing to store or give back.
                TDebugConsole::GetInstance()->WriteLine("Session", "closed before the start-up", LogColour::Yellow);
                return 0;
            }
            window->ShowMainWindow();
#ifdef TALV_TEST_DRIVER
            if (driver) driver->SetStarted(true);
#endif
            return QApplication::exec();
        } catch (const std::exception& error) {
            ShowException(error.what());
        } catch (...) {
            ShowException(std::string());
        }
    } catch (const std::exception& error) {
        ShowException(error.what());
    } catch (...) {
        ShowException(std::string());
    }
    return 1;
}

}  // namespace entry
