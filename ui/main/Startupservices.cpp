/*
 * Builds the platform-backed services the start-up uses, and the start options for a companion
 * program that runs in its own console.
 */
#include "ui/main/Startupservices.h"

#include "core/Debugconsole.h"

namespace {
// Answered by registerDeviceNotification when the process's device source has no descriptor.
constexpr uint32_t kErrorNotSupported = 50;
}

platform::StartOptions OwnConsole(const std::string& tag) {
    platform::StartOptions options;
    options.newConsole = true;
    // Each line the child writes goes to the debug console under `tag` in the default colour;
    // `tag` is copied into the lambda, so it outlives the caller's string.
    options.output = [tag](const std::string& line) {
        TDebugConsole::GetInstance()->WriteLine(tag, line, LogColour::Default);
    };
    // Should this program go first, the child writes its lines there itself.
    options.logFd = TDebugConsole::GetInstance()->LogFd();
    options.logTag = tag;
    return options;
}

TStartupServices TStartupServices::Default() {
    TStartupServices services;
    services.runChild = [](const std::vector<std::string>& argv, const platform::StartOptions& options,
                           uint32_t limitMs, const std::function<void()>& onStep) {
        // platform::RunChild takes the limit before the step length; every run here steps in
        // kChildStepMs.
        return platform::RunChild(argv, limitMs, kChildStepMs, options, onStep);
    };
    services.registerDeviceNotification = [](platform::DeviceClass) -> uint32_t {
        // The device class is ignored: success depends only on whether the process's device source
        // has a descriptor.
        return platform::GetDeviceEvents()->Fd() >= 0 ? 0 : kErrorNotSupported;
    };
    // The source stays the process's own: a registration holds nothing to release.
    services.unregisterDeviceNotification = [](int) -> uint32_t { return 0; };
    services.powerEvents = [] { return platform::GetPowerEvents(); };
    services.deviceEvents = [] { return platform::GetDeviceEvents(); };
    return services;
}
