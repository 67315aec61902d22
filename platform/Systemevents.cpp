/*
 * Picks this process's power and device event sources. A source a test installed wins; otherwise
 * one is made once from TALV_MACHINE and kept for the life of the process. A choice that is
 * unknown or fails to start falls back, after a single notice, to a quiet source with no
 * descriptor and no events. WaitReadable lets an event loop block on a source's descriptor.
 */
#include "platform/Systemevents.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/Logindpower.h"
#include "platform/Notice.h"
#include "platform/Udevdevices.h"

namespace platform {

namespace {

constexpr std::string_view kSim = "sim:";

// These hold test overrides and do not own them; they are atomic, so a Get on one thread sees a
// Set made on another.
std::atomic<PowerEvents*> installedPower{nullptr};
std::atomic<DeviceEvents*> installedDevices{nullptr};

class QuietPower final : public PowerEvents {
public:
    int Fd() override { return -1; }
    std::vector<PowerEvent> Take() override { return {}; }
    void SuspendReady() override {}
};

class QuietDevices final : public DeviceEvents {
public:
    int Fd() override { return -1; }
    std::vector<DeviceEvent> Take() override { return {}; }
};

std::string Machine() {
    const char* env = std::getenv("TALV_MACHINE");
    return env != nullptr ? env : "";
}

// The sources TALV_MACHINE names, made once and kept to the end of the
// process: a program's loop waits on their descriptors.
template <typename Source>
Source* Named(std::unique_ptr<Source> (*host)(), std::unique_ptr<Source> (*sim)(const std::string&),
              std::unique_ptr<Source> (*quiet)()) {
    // Each template instance has its own statics, so there is one mutex and one pointer per Source
    // type.
    static std::mutex lock;
    static Source* made = nullptr;
    std::lock_guard guard(lock);
    if (made) return made;
    const std::string choice = Machine();
    std::unique_ptr<Source> source;
    // Only an empty value, "host", or "sim:" followed by at least one character is understood;
    // "sim:" on its own falls through to the quiet source.
    if (choice.empty() || choice == "host")
        source = host();
    else if (choice.size() > kSim.size() && choice.compare(0, kSim.size(), kSim) == 0)
        source = sim(choice.substr(kSim.size()));
    if (!source) {
        NoticeOnce("system events", "no event source for TALV_MACHINE '" + choice + "'");
        source = quiet();
    }
    // The source is released and never deleted, so the pointer handed out stays valid to the end
    // of the process.
    made = source.release();
    return made;
}

std::unique_ptr<PowerEvents> HostPower() { return CreateLogindPowerEvents(); }
std::unique_ptr<DeviceEvents> HostDevices() { return CreateUdevDeviceEvents(); }

}  // namespace

std::string_view DeviceClassGuid(DeviceClass deviceClass) {
    switch (deviceClass) {
    case DeviceClass::Hid: return "{4D1E55B2-F16F-11CF-88CB-001111000030}";
    case DeviceClass::UsbDevice: return "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
    }
    // Reached only for a value outside the enum.
    return "";
}

bool WaitReadable(int fd, int timeoutMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        // A signal that interrupts poll restarts the wait with the full timeout.
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

PowerEvents* GetPowerEvents() {
    if (PowerEvents* source = installedPower.load()) return source;
    return Named<PowerEvents>(HostPower, CreateSimClientPowerEvents, CreateQuietPowerEvents);
}

DeviceEvents* GetDeviceEvents() {
    if (DeviceEvents* source = installedDevices.load()) return source;
    return Named<DeviceEvents>(HostDevices, CreateSimClientDeviceEvents, CreateQuietDeviceEvents);
}

void SetPowerEvents(PowerEvents* source) { installedPower.store(source); }
void SetDeviceEvents(DeviceEvents* source) { installedDevices.store(source); }

std::unique_ptr<PowerEvents> CreateQuietPowerEvents() { return std::make_unique<QuietPower>(); }
std::unique_ptr<DeviceEvents> CreateQuietDeviceEvents() { return std::make_unique<QuietDevices>(); }

}  // namespace platform
