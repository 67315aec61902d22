#pragma once
// What the start-up asks of the world outside the process: running the
// companion launcher, the flash tools and the programmer, and registering
// for device notifications. The program uses the platform layer; tests hand
// in their own, so a start-up runs in-process on a simulated machine.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Systemevents.h"

// Every child run is bounded: one that has not ended by its limit is killed
// and counts as failed, so the start-up never hangs on it.
constexpr uint32_t kChildStepMs = 500;
constexpr uint32_t kLauncherLimitMs = 120'000;
constexpr uint32_t kProgrammerLimitMs = 600'000;
constexpr uint32_t kFlashToolLimitMs = 600'000;

struct TStartupServices {
    // Starts `argv` (argv[0] the program's path; each element one argument,
    // never given to a shell) and waits for it in `kChildStepMs` steps on
    // the process clock, at most `limitMs`; `onStep` runs after each step in
    // which the child still runs.
    std::function<platform::ChildRun(const std::vector<std::string>& argv, const platform::StartOptions& options,
                                     uint32_t limitMs, const std::function<void()>& onStep)>
        runChild;
    // Asks for arrival and removal notifications of one device interface
    // class: 0 when registered, else the error number.
    std::function<uint32_t(platform::DeviceClass deviceClass)> registerDeviceNotification;
    // Gives back a registration made above (its handle): 0, else the error number.
    std::function<uint32_t(int handle)> unregisterDeviceNotification;
    // The power and device-change broadcasts the main window listens to
    // (not owned; they outlive the window).
    std::function<platform::PowerEvents*()> powerEvents;
    std::function<platform::DeviceEvents*()> deviceEvents;

    // platform::RunChild; the process's device-event source, which answers
    // error 50 (not supported) when it is quiet for good and has nothing to
    // give back; the process's event sources.
    static TStartupServices Default();
};

// A companion program in a console of its own, as the system starts it: no
// terminal of the user's, and each line it writes in the program's log under `tag`.
platform::StartOptions OwnConsole(const std::string& tag);
