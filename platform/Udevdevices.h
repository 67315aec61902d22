#pragma once
// Device arrival and removal on the host: a libudev monitor of the "hidraw"
// and "usb" subsystems. A hidraw node's "add" and "remove" are a HID
// interface's arrival and removal, named by its node (the HID service's path,
// platform/Hidhost.h); a "usb_device"'s are a USB device's, named by its sysfs
// path. Other actions (bind, change, ...) and USB interfaces say nothing.
//
// The monitor's socket is the source's descriptor: nothing runs on a thread,
// and dropping the source stops it. Without udev (udevd not running, no
// netlink socket in a container, no rights) the source is quiet and says why
// once.
//
// A second monitor, of the "pci" subsystem, hears kernel drivers binding to
// PCI functions (platform/Hardware.h, DriverBinds).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hardware.h"
#include "platform/Systemevents.h"

namespace platform {

// One udev event as the monitor gives it.
struct UdevRecord {
    std::string action;     // "add", "remove", "bind", ...
    std::string subsystem;  // "hidraw", "usb", ...
    std::string devtype;    // "usb_device", "usb_interface", or empty
    std::string devnode;    // "/dev/hidraw3", or empty
    std::string syspath;
};

// The monitor the source reads: libudev, or a fake in tests.
class UdevMonitor {
public:
    virtual ~UdevMonitor() = default;
    // Starts monitoring; false with `why` set when it cannot.
    virtual bool Start(std::string* why) = 0;
    // Readable while Receive has something.
    virtual int Fd() = 0;
    // The next record without blocking; nullopt when none is there.
    virtual std::optional<UdevRecord> Receive() = 0;
};

// The control socket udevd listens on while it runs.
constexpr const char* kUdevControl = "/run/udev/control";

// What a monitor hears: a subsystem, and within it one device type or all (empty).
struct UdevMatch {
    const char* subsystem;
    const char* devtype;
};

// The device events' subsystems: hidraw nodes and whole USB devices.
inline const std::vector<UdevMatch> kDeviceEventMatches = {{"hidraw", ""}, {"usb", "usb_device"}};
// Every PCI function.
inline const std::vector<UdevMatch> kPciMatches = {{"pci", ""}};

// libudev's monitor of udevd's events of the `matches`. It starts only while
// udevd runs (its control socket `udevControl` is there): libudev hears
// nothing without it.
std::unique_ptr<UdevMonitor> CreateLibudevMonitor(const std::string& udevControl = kUdevControl,
                                                  const std::vector<UdevMatch>& matches = kDeviceEventMatches);

// The event a record stands for; nullopt for one the program does not hear.
std::optional<DeviceEvent> DeviceEventOf(const UdevRecord& record);

std::unique_ptr<DeviceEvents> CreateUdevDeviceEvents(std::unique_ptr<UdevMonitor> monitor = CreateLibudevMonitor());

// The "bind" events `monitor` (of the "pci" subsystem) hears; null when it
// does not start, so the caller falls back to looking for itself.
std::unique_ptr<DriverBinds> CreateUdevDriverBinds(std::unique_ptr<UdevMonitor> monitor);

}  // namespace platform
