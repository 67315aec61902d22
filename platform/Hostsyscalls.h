#pragma once
// The system calls the host backend makes (layer-internal). The backend asks
// the kernel only through this interface, so tests can give it the kernel's
// answers, refusals included, on a machine without the rights or the devices.
// Each call answers as the system call does: -1 (MAP_FAILED for Mmap) with
// errno set on failure.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class HardwareBackend;
class UdevMonitor;

class HostSyscalls {
public:
    virtual ~HostSyscalls() = default;

    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) = 0;
    virtual ssize_t Pwrite(int fd, const void* buffer, size_t size, off_t offset) = 0;
    // A shared mapping of `length` bytes of `fd` from `offset`.
    virtual void* Mmap(size_t length, int prot, int fd, off_t offset) = 0;
    virtual int Munmap(void* address, size_t length) = 0;
    virtual long PageSize() = 0;
    // The target of the symbolic link `path`, not terminated; its length.
    virtual ssize_t Readlink(const char* path, char* buffer, size_t size) = 0;

    // The effective user id: root's rights are what ports, the whole PCI
    // configuration space and /dev/mem need.
    virtual uid_t Geteuid() = 0;

    virtual int Iopl(int level) = 0;
    // Single IN and OUT instructions of 1, 2 or 4 bytes; only after Iopl(3)
    // succeeded.
    virtual uint32_t PortIn(uint16_t port, unsigned width) = 0;
    virtual void PortOut(uint16_t port, unsigned width, uint32_t value) = 0;
};

// The kernel's own answers.
HostSyscalls& SystemHostSyscalls();

// A fresh monitor of the "pci" subsystem's udev events for each driver-bind watch.
using PciMonitorMaker = std::function<std::unique_ptr<UdevMonitor>()>;

// The host backend over `calls` (not owned; it must outlive the backend),
// hearing driver binds through `pciMonitors` (none: it cannot tell).
// CreateHostHardware() is this over SystemHostSyscalls() and libudev.
std::unique_ptr<HardwareBackend> CreateHostHardware(HostSyscalls& calls, PciMonitorMaker pciMonitors = nullptr);

}  // namespace platform
