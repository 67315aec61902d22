/*
 * Watches udev through libudev for the host's device and driver events. Libudev owns the udev
 * context and monitor, checks udevd's control socket before starting, and hands out each waiting
 * record as a UdevRecord of plain strings. UdevDeviceEvents starts its monitor on construction
 * and, on each Take, drains every waiting record and keeps those DeviceEventOf maps.
 * UdevDriverBinds drains in the same way and reports only whether a PCI bind went by. Both stay
 * silent without a started monitor.
 */
#include "platform/Udevdevices.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Notice.h"

namespace platform {

namespace {

constexpr const char* kNotice = "device events";

std::string Text(const char* value) { return value ? value : ""; }

class Libudev final : public UdevMonitor {
public:
    Libudev(std::string control, std::vector<UdevMatch> matches)
        : control_(std::move(control)), matches_(std::move(matches)) {}
    ~Libudev() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    bool Start(std::string* why) override {
        // Without udevd libudev still hands out a monitor, but one that never
        // hears anything (it does not pass the kernel's own events on), so
        // the source would be silent without a word.
        if (::access(control_.c_str(), F_OK) != 0) {
            if (why) *why = "udevd is not running: " + control_ + " is missing";
            return false;
        }
        udev_ = udev_new();
        if (!udev_) return Fail(why, "udev_new");
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_) return Fail(why, "udev_monitor_new_from_netlink");
        int r = 0;
        for (const UdevMatch& match : matches_) {
            // Once one call fails, the remaining matches are skipped and r keeps that negative
            // result; an empty devtype passes null, so the whole subsystem is heard.
            if (r >= 0)
                r = udev_monitor_filter_add_match_subsystem_devtype(monitor_, match.subsystem,
                                                                    *match.devtype ? match.devtype : nullptr);
        }
        if (r >= 0) r = udev_monitor_enable_receiving(monitor_);
        if (r < 0) {
            // libudev returns negative errno values, so this restores the positive code for Fail's
            // message.
            errno = -r;
            return Fail(why, "udev_monitor_enable_receiving");
        }
        fd_ = udev_monitor_get_fd(monitor_);
        return fd_ >= 0 || Fail(why, "udev_monitor_get_fd");
    }

    int Fd() override { return fd_; }

    std::optional<UdevRecord> Receive() override {
        // The descriptor is checked first, so an empty socket ends the drain loops of Take and
        // AnyBound instead of reaching the receive call.
        if (!monitor_ || !WaitReadable(fd_, 0)) return std::nullopt;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) return std::nullopt;
        // Text turns absent fields into empty strings, and every field is copied before the device
        // is released.
        UdevRecord record{Text(udev_device_get_action(device)), Text(udev_device_get_subsystem(device)),
                          Text(udev_device_get_devtype(device)), Text(udev_device_get_devnode(device)),
                          Text(udev_device_get_syspath(device))};
        udev_device_unref(device);
        return record;
    }

private:
    static bool Fail(std::string* why, const char* call) {
        // An errno of 0 reads as EPERM, so the message never ends in a success text.
        if (why) *why = std::string(call) + " failed: " + std::strerror(errno ? errno : EPERM);
        return false;
    }

    const std::string control_;
    const std::vector<UdevMatch> matches_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int fd_ = -1;
};

class UdevDeviceEvents final : public DeviceEvents {
public:
    explicit UdevDeviceEvents(std::unique_ptr<UdevMonitor> monitor) : monitor_(std::move(monitor)) {
        std::string why;
        // A failed start is reported once through NoticeOnce and the monitor is dropped, so from
        // then on Fd answers -1 and Take returns nothing.
        if (!monitor_ || !monitor_->Start(&why)) {
            NoticeOnce(kNotice, "no udev monitor (" + (why.empty() ? std::string("none") : why) +
                                    "): devices plugged in or out go unnoticed");
            monitor_.reset();
        }
    }

    int Fd() override { return monitor_ ? monitor_->Fd() : -1; }

    std::vector<DeviceEvent> Take() override {
        std::vector<DeviceEvent> events;
        if (!monitor_) return events;
        while (auto record = monitor_->Receive())
            if (auto event = DeviceEventOf(*record)) events.push_back(std::move(*event));
        return events;
    }

private:
    std::unique_ptr<UdevMonitor> monitor_;
};

// Only a bind tells: an added function has no driver yet, and an unbind
// frees a controller this run no longer uses anyway.
class UdevDriverBinds final : public DriverBinds {
public:
    explicit UdevDriverBinds(std::unique_ptr<UdevMonitor> monitor) : monitor_(std::move(monitor)) {}

    bool AnyBound() override {
        bool bound = false;
        // Draining continues after the first bind, so one call consumes every waiting record.
        while (auto record = monitor_->Receive())
            bound = bound || (record->action == "bind" && record->subsystem == "pci");
        return bound;
    }

private:
    std::unique_ptr<UdevMonitor> monitor_;
};

}  // namespace

std::unique_ptr<UdevMonitor> CreateLibudevMonitor(const std::string& udevControl,
                                                  const std::vector<UdevMatch>& matches) {
    return std::make_unique<Libudev>(udevControl, matches);
}

// Only add and remove count: {"add", "hidraw", "", "/dev/hidraw3", ...} gives a Hid arrival named
// /dev/hidraw3, while a usb_interface, or a record without its node or path, gives nullopt.
std::optional<DeviceEvent> DeviceEventOf(const UdevRecord& record) {
    DeviceEvent event;
    if (record.action == "add")
        event.change = DeviceChange::Arrival;
    else if (record.action == "remove")
        event.change = DeviceChange::RemoveComplete;
    else
        return std::nullopt;
    if (record.subsystem == "hidraw" && !record.devnode.empty()) {
        event.deviceClass = DeviceClass::Hid;
        event.name = record.devnode;
    } else if (record.subsystem == "usb" && record.devtype == "usb_device" && !record.syspath.empty()) {
        event.deviceClass = DeviceClass::UsbDevice;
        event.name = record.syspath;
    } else {
        return std::nullopt;
    }
    return event;
}

std::unique_ptr<DeviceEvents> CreateUdevDeviceEvents(std::unique_ptr<UdevMonitor> monitor) {
    return std::make_unique<UdevDeviceEvents>(std::move(monitor));
}

std::unique_ptr<DriverBinds> CreateUdevDriverBinds(std::unique_ptr<UdevMonitor> monitor) {
    std::string why;
    // Unlike the device events, a failed start here raises no notice; the caller just gets null.
    if (!monitor || !monitor->Start(&why)) return nullptr;
    return std::make_unique<UdevDriverBinds>(std::move(monitor));
}

}  // namespace platform
