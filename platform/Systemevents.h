#pragma once
// The system's power and device-change broadcasts, as the main window asks for
// them: suspend and resume, and the arrival or removal of HID interfaces and
// USB devices.
//
// A source is polled, never called back: Fd() is a descriptor that is
// readable while Take() has something (a program waits on it in its event
// loop), and Take() hands over what arrived without blocking. Nothing runs on
// a thread of its own, so stopping is dropping the object.
//
// Backends: logind and libudev on the host (platform/Logindpower.h,
// platform/Udevdevices.h), the simulated machine in-process (sim/Events.h) or
// through `talvsim`. A backend that cannot start says why once
// (platform/Notice.h) and stays quiet: Fd() -1, Take() empty.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The power broadcast codes the main window tells apart.
enum class PowerEvent : uint32_t {
    Suspend = 4,            // the machine is about to sleep
    ResumeSuspend = 7,      // back from a sleep the user started
    ResumeAutomatic = 18,   // back from sleep, whatever woke it (always first)
};

enum class DeviceChange : uint32_t {
    Arrival = 0x8000,
    RemoveComplete = 0x8004,
};

// The device interface classes the main window registers for.
enum class DeviceClass : uint8_t {
    Hid = 1,        // a HID interface (its name is the HID service's path)
    UsbDevice = 2,  // a whole USB device
};

// The class's interface GUID, "{...}" in upper case.
std::string_view DeviceClassGuid(DeviceClass deviceClass);

struct DeviceEvent {
    DeviceChange change = DeviceChange::Arrival;
    DeviceClass deviceClass = DeviceClass::Hid;
    std::string name;

    bool operator==(const DeviceEvent&) const = default;
};

class PowerEvents {
public:
    virtual ~PowerEvents() = default;
    // Readable while Take() has events; -1 when the source is quiet for good.
    virtual int Fd() = 0;
    virtual std::vector<PowerEvent> Take() = 0;
    // The work before sleep is done: the machine may sleep now. Meaningful
    // after a Suspend; otherwise nothing happens.
    virtual void SuspendReady() = 0;
};

class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    virtual int Fd() = 0;
    virtual std::vector<DeviceEvent> Take() = 0;
};

// Waits up to `timeoutMs` (real time; -1 for good) for `fd` to be readable.
// False on time-out and for fd -1.
bool WaitReadable(int fd, int timeoutMs);

// The sources of this process: the one a test installed, else the one
// TALV_MACHINE names (unset or "host": logind and libudev; "sim:SOCKET":
// talvsim). Never null: a source that cannot start is a quiet one.
PowerEvents* GetPowerEvents();
DeviceEvents* GetDeviceEvents();
// Installs `source` (not owned); nullptr goes back to TALV_MACHINE's choice.
void SetPowerEvents(PowerEvents* source);
void SetDeviceEvents(DeviceEvents* source);

// Sources that never say anything.
std::unique_ptr<PowerEvents> CreateQuietPowerEvents();
std::unique_ptr<DeviceEvents> CreateQuietDeviceEvents();

// The events of the `talvsim` server at `socketPath` (each on a connection of
// its own); quiet, with a notice, when it cannot be reached.
std::unique_ptr<PowerEvents> CreateSimClientPowerEvents(const std::string& socketPath);
std::unique_ptr<DeviceEvents> CreateSimClientDeviceEvents(const std::string& socketPath);

}  // namespace platform
