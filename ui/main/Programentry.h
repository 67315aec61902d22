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
// it posts MsgRestore, or MsgUninstall then MsgClose and waits 7000 ms on the
// platform clock ("/UNINSTALL"), and answers exit code 1; "/UNINSTALL" alone
// exits with 1 creating nothing. Otherwise it creates the logger (enabled
// by "/DEBUG") and takes the instance lock.
InstanceCheck CheckInstance(const std::string& commandLine, const std::string& programFile);

// The whole program: the check, the application titled "TalvikRGBLed", the
// window from `factory` receiving the instance messages, and the message
// loop. 0 when the loop ends or an error was shown, 1 from the check.
int Run(int argc, char** argv, const MainWindowFactory& factory);

}  // namespace entry
