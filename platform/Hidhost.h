#pragma once
// The host side of the HID service: hidraw nodes, found through hidapi (udev
// over sysfs) and driven through their file descriptors directly, so a read
// can wait for the report, the abort and the handle's cancel in one poll.
//
// hidraw hands a device without numbered reports its input reports without a
// report number; the backend puts 0 back in front, so callers see the Windows
// layout. Whether a device numbers its reports comes from its report
// descriptor (a Report ID item); a descriptor that cannot be read counts as
// unnumbered. Writes pass through as they are: byte 0 is the report number
// and the kernel drops a 0 for unnumbered devices.
//
// Without hidraw nodes enumeration is empty; without rights Open fails with
// error 5. Nothing here waits on the process clock: the host runs in real time.
#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Hid.h"

namespace platform {

// The system calls of the backend, as a seam: tests fake a hidraw device with
// one end of a socket pair (a packet socket keeps report boundaries, as
// hidraw does) and answer the enumeration and descriptor calls themselves.
class HidrawSystem {
public:
    virtual ~HidrawSystem() = default;
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // A descriptor, or -1 with errno set. `flags` are open(2) flags.
    virtual int Open(const std::string& path, int flags) = 0;
    // The device's report descriptor; false when it cannot be read.
    virtual bool ReportDescriptor(int fd, std::vector<uint8_t>* descriptor) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* buffer, size_t size);
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
    virtual void Close(int fd);
};

// The real calls: hidapi's enumeration, open(2), the hidraw descriptor ioctls.
std::unique_ptr<HidrawSystem> CreateHidrawSystem();

std::unique_ptr<HidService> CreateHostHid(std::unique_ptr<HidrawSystem> system);

// Whether a report descriptor declares report numbers (a Report ID item).
bool HidReportsNumbered(const std::vector<uint8_t>& descriptor);

// Orders paths as people read them: "/dev/hidraw2" before "/dev/hidraw10".
bool HidPathLess(const std::string& a, const std::string& b);

}  // namespace platform
