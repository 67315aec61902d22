#pragma once
// The entry of VantorixRGB: one instance per user and program file, the
// switches "/UNINSTALL" and "/DEBUG", then the windowed application.
#include <memory>
#include <string>
#include <vector>

#include "platform/Singleinstance.h"
#include "ui/main/Mainwindowseam.h"

namespace entry {

struct Switches {
    bool uninstall = false;
    bool debug = false;
};
// The switches as substrings anywhere in the upper-cased command line.
Switches ParseSwitches(const std::string& commandLine);
// The whole command line, program path included, arguments joined by blanks.
std::string CommandLine(int argc, char** argv);

// What the check decided: run with the lock held, or exit with the code.
struct InstanceCheck {
    bool run = false;
    int exitCode = 1;
    std::unique_ptr<platform::InstanceLock> lock;
};

// Runs before the application object exists. With another instance running
// it posts MsgRestore and says so on stderr (exit code 0; 1 when the running
// one cannot be reached), or with "/UNINSTALL" posts MsgUninstall then
// MsgClose and waits 7000 ms on the platform clock (exit code 1);
// "/UNINSTALL" alone exits with 1 creating nothing. Otherwise it creates the
// logger (enabled by "/DEBUG") and takes the instance lock.
InstanceCheck CheckInstance(const std::string& commandLine, const std::string& programFile);

// The application object's settings: titled "TalvikRGBLed", and not ended
// when its last window closes (the window lives in the tray; a dialog closed
// meanwhile must not end the program).
void PrepareApplication();

// The whole program: the check, the application titled "TalvikRGBLed", the
// window from `factory` receiving the instance messages, SIGTERM, SIGHUP and
// SIGINT as a close message (ui/main/Sessionend.h), and the message loop.
// 0 when the loop ends or an error was shown, else the check's exit code.
int Run(int argc, char** argv, const MainWindowFactory& factory);

}  // namespace entry
