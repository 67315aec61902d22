#include "ui/main/Startupservices.h"

namespace {
constexpr uint32_t kErrorNotSupported = 50;
}

TStartupServices TStartupServices::Default() {
    TStartupServices services;
    services.runChild = [](const std::vector<std::string>& argv, const platform::StartOptions& options,
                           uint32_t limitMs, const std::function<void()>& onStep) {
        return platform::RunChild(argv, limitMs, kChildStepMs, options, onStep);
    };
    services.registerDeviceNotification = [](platform::DeviceClass) -> uint32_t {
        return platform::GetDeviceEvents()->Fd() >= 0 ? 0 : kErrorNotSupported;
    };
    return services;
}
