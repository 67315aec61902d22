#pragma once
// The service control manager: create, open, start, stop and delete services,
// with the Windows results callers test (1073 the service exists, 1060 no such
// service, 2 the service's file is missing, 1056 already running). Registered
// services persist in StateDir(); which ones run lives in RuntimeDir(), so a
// started driver keeps running until it is stopped or the machine restarts,
// as on Windows. Failures set the last error and answer null or false.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Drvinterface.h"

namespace platform {

constexpr uint32_t kScManagerAllAccess = 0xF003F;
constexpr uint32_t kServiceAllAccess = 0xF01FF;
constexpr uint32_t kServiceKernelDriver = 1;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorNormal = 1;
constexpr uint32_t kServiceControlStop = 1;

constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
constexpr uint32_t kErrorServiceExists = 1073;

struct ServiceConfig {
    std::string name;
    std::string displayName;
    uint32_t type = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    std::string binaryPath;
    bool markedForDelete = false;
};

class Service {
public:
    explicit Service(std::string name) : name_(std::move(name)) {}
    // Loads the service's file and starts it. A driver image that is missing
    // (2), damaged or built for another target (193) does not start.
    bool Start();
    bool Control(uint32_t control);
    // A running service is removed once it stops.
    bool Delete();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

class ServiceManager {
public:
    static std::unique_ptr<ServiceManager> Open(uint32_t access);
    std::unique_ptr<Service> CreateService(const std::string& name, const std::string& displayName, uint32_t access,
                                           uint32_t type, uint32_t startType, uint32_t errorControl,
                                           const std::string& binaryPath);
    std::unique_ptr<Service> OpenService(const std::string& name, uint32_t access);

    // Which file or folder of the table or the running state the last write
    // since this thread's latest Open could not write, and why; empty when none failed.
    static const std::string& WriteFailure();

    // What the table holds (tests, diagnostics).
    static std::optional<ServiceConfig> QueryConfig(const std::string& name);
    static bool IsRunning(const std::string& name);
};

// The device a running driver service created, by device name ("TalvDrv104");
// fills `info` with the running image. Used when "\\.\NAME" is opened.
bool FindRunningDriver(const std::string& deviceName, DriverImageInfo* info);

}  // namespace platform
