// The host machine under the driver: PCI configuration through sysfs "config"
// files (domain 0), physical memory through /dev/mem, ports through port
// instructions after iopl (or /dev/port for single bytes), MSRs through
// /dev/cpu/N/msr, the TSC and CPUID by instruction, the kernel driver bound
// to a PCI function by its sysfs "driver" link and later binds by udev. What
// this host does not allow the process fails; control registers and PMCs are
// never reachable from user space. Firmware tables come from sysfs (root may read them).
// Every request to the kernel goes through HostSyscalls (platform/Hostsyscalls.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Firmwaretables.h"
#include "platform/Hardware.h"
#include "platform/Hostsyscalls.h"
#include "platform/Udevdevices.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define TALV_HOST_X86 1
#endif

namespace platform {

namespace {

bool ValidWidth(unsigned width) { return width == 1 || width == 2 || width == 4; }

uint32_t WidthMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// A descriptor closed through the calls that opened it.
class HostFd {
public:
    HostFd(HostSyscalls& calls, int fd) : calls_(calls), fd_(fd) {}
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    ~HostFd() {
        if (fd_ >= 0) calls_.Close(fd_);
    }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    HostSyscalls& calls_;
    int fd_;
};

class HostHardware final : public HardwareBackend {
public:
    HostHardware(HostSyscalls& calls, PciMonitorMaker pciMonitors)
        : calls_(calls), pciMonitors_(std::move(pciMonitors)) {}

    ~HostHardware() override {
        if (devPort_ >= 0) calls_.Close(devPort_);
    }

    bool PortRead(uint16_t port, unsigned width, uint32_t* value) override {
        if (!ValidWidth(width)) return false;
        switch (Ports()) {
        case PortRoute::Instructions:
            *value = calls_.PortIn(port, width) & WidthMask(width);
            return true;
        case PortRoute::DevPort: {
            // /dev/port moves bytes one by one: wider accesses are never split.
            uint8_t byte = 0;
            if (width != 1 || !PreadAll(devPort_, &byte, 1, port)) return false;
            *value = byte;
            return true;
        }
        case PortRoute::None:
            break;
        }
        return false;
    }

    bool PortWrite(uint16_t port, unsigned width, uint32_t value) override {
        if (!ValidWidth(width)) return false;
        switch (Ports()) {
        case PortRoute::Instructions:
            calls_.PortOut(port, width, value & WidthMask(width));
            return true;
        case PortRoute::DevPort: {
            const auto byte = static_cast<uint8_t>(value);
            return width == 1 && PwriteAll(devPort_, &byte, 1, port);
        }
        case PortRoute::None:
            break;
        }
        return false;
    }

    bool PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                 uint32_t* value) override {
        if (!ValidWidth(width) || device >= 32 || function >= 8 || offset + width > 4096) return false;
        HostFd config(calls_, calls_.Open(ConfigPath(bus, device, function).c_str(), O_RDONLY | O_CLOEXEC));
        if (!config) {
            // No such function: the bus answers all ones.
            if (errno != ENOENT) return false;
            *value = WidthMask(width);
            return true;
        }
        uint32_t v = 0;
        if (!PreadAll(config.Get(), &v, width, offset)) return false;
        *value = v;
        return true;
    }

    bool PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                  uint32_t value) override {
        if (!ValidWidth(width) || device >= 32 || function >= 8 || offset + width > 4096) return false;
        HostFd config(calls_, calls_.Open(ConfigPath(bus, device, function).c_str(), O_WRONLY | O_CLOEXEC));
        return config && PwriteAll(config.Get(), &value, width, offset);
    }

    bool MemRead(uint64_t address, void* buffer, uint32_t count, unsigned unit) override {
        return MemCopy(address, buffer, count, unit, false);
    }

    bool MemWrite(uint64_t address, const void* buffer, uint32_t count, unsigned unit) override {
        return MemCopy(address, const_cast<void*>(buffer), count, unit, true);
    }

    bool MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) override {
        HostFd msr(calls_, calls_.Open(MsrPath(cpu).c_str(), O_RDONLY | O_CLOEXEC));
        return msr && PreadAll(msr.Get(), value, sizeof(*value), index);
    }

    bool MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) override {
        HostFd msr(calls_, calls_.Open(MsrPath(cpu).c_str(), O_WRONLY | O_CLOEXEC));
        return msr && PwriteAll(msr.Get(), &value, sizeof(value), index);
    }

    bool ReadTsc(uint32_t cpu, uint64_t* value) override {
        (void)cpu;  // the counters of all processors run in step on the machines we serve
#ifdef TALV_HOST_X86
        *value = __rdtsc();
        return true;
#else
        (void)value;
        return false;
#endif
    }

    bool ReadPmc(uint32_t, uint32_t, uint64_t*) override { return false; }
    bool ReadCr(uint32_t, uint32_t, uint64_t*) override { return false; }
    bool WriteCr(uint32_t, uint32_t, uint64_t) override { return false; }

    bool Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
        (void)cpu;
#ifdef TALV_HOST_X86
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid_count(leaf, subleaf, a, b, c, d);
        regs[0] = a;
        regs[1] = b;
        regs[2] = c;
        regs[3] = d;
        return true;
#else
        (void)leaf;
        (void)subleaf;
        (void)regs;
        return false;
#endif
    }

    uint32_t ProcessorCount() override {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<uint32_t>(online) : 1;
    }

    // The sysfs "driver" link of the function names the bound driver.
    std::string PciKernelDriver(uint8_t bus, uint8_t device, uint8_t function) override {
        if (device >= 32 || function >= 8) return {};
        char target[4096];
        const ssize_t n = calls_.Readlink(FunctionPath(bus, device, function, "driver").c_str(), target, sizeof target);
        if (n <= 0) return {};
        const std::string link(target, static_cast<size_t>(n));
        const size_t slash = link.find_last_of('/');
        return slash == std::string::npos ? link : link.substr(slash + 1);
    }

    // udev says "bind" once the driver's probe finished: the moment it may use the function's registers.
    std::unique_ptr<DriverBinds> WatchDriverBinds() override {
        return pciMonitors_ ? CreateUdevDriverBinds(pciMonitors_()) : nullptr;
    }

    bool HasAccessRights() override { return calls_.Geteuid() == 0; }

    bool FirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t>* data) override {
        if (provider == kFirmwareRsmb) return id == 0 && ReadDmiTables(kHostDmiFolder, data);
        if (provider == kFirmwareAcpi) return ReadAcpiTableFile(kHostAcpiFolder, id, data);
        return false;
    }

    bool FirmwareTableIds(uint32_t provider, std::vector<uint32_t>* ids) override {
        if (provider == kFirmwareRsmb) {
            std::vector<uint8_t> raw;
            if (!ReadDmiTables(kHostDmiFolder, &raw)) return false;
            ids->assign(1, 0);
            return true;
        }
        return provider == kFirmwareAcpi && ListAcpiTableFiles(kHostAcpiFolder, ids);
    }

private:
    enum class PortRoute { Instructions, DevPort, None };

    static std::string FunctionPath(uint8_t bus, uint8_t device, uint8_t function, const char* entry) {
        char path[80];
        std::snprintf(path, sizeof(path), "/sys/bus/pci/devices/0000:%02x:%02x.%x/%s", bus, device, function, entry);
        return path;
    }

    static std::string ConfigPath(uint8_t bus, uint8_t device, uint8_t function) {
        return FunctionPath(bus, device, function, "config");
    }

    static std::string MsrPath(uint32_t cpu) { return "/dev/cpu/" + std::to_string(cpu) + "/msr"; }

    bool PreadAll(int fd, void* buffer, size_t size, off_t offset) {
        return WholeTransfer(static_cast<uint8_t*>(buffer), size, offset,
                             [&](uint8_t* at, size_t left, off_t from) { return calls_.Pread(fd, at, left, from); });
    }

    bool PwriteAll(int fd, const void* buffer, size_t size, off_t offset) {
        return WholeTransfer(static_cast<const uint8_t*>(buffer), size, offset, [&](const uint8_t* at, size_t left,
                                                                                   off_t from) {
            return calls_.Pwrite(fd, at, left, from);
        });
    }

    // Repeats a positioned transfer until every byte moved; interrupted calls are retried.
    template <typename Byte, typename Call>
    static bool WholeTransfer(Byte* bytes, size_t size, off_t offset, Call call) {
        while (size > 0) {
            const ssize_t n = call(bytes, size, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }

    // Decided once: iopl, else /dev/port kept open, else no port access at
    // all. A host that refuses them (no rights, a locked-down kernel) refuses
    // them for the whole run, so every later request fails at once instead of
    // asking the kernel again.
    PortRoute Ports() {
        std::call_once(portsOnce_, [this] {
            if (calls_.Iopl(3) == 0) {
                portRoute_ = PortRoute::Instructions;
                return;
            }
            devPort_ = calls_.Open("/dev/port", O_RDWR | O_CLOEXEC);
            portRoute_ = devPort_ >= 0 ? PortRoute::DevPort : PortRoute::None;
        });
        return portRoute_;
    }

    // One access of the cell's width, so device registers see what was asked for.
    template <typename T>
    static void CopyCell(volatile uint8_t* at, uint8_t* bytes, bool write) {
        auto* cell = reinterpret_cast<volatile T*>(at);
        T value;
        if (write) {
            std::memcpy(&value, bytes, sizeof(T));
            *cell = value;
        } else {
            value = *cell;
            std::memcpy(bytes, &value, sizeof(T));
        }
    }

    // A mapping of /dev/mem, or MAP_FAILED; `refused` tells whether the
    // device opened and the kernel refused the mapping itself.
    void* MapMem(uint64_t start, size_t length, bool write, bool uncached, bool* refused) {
        *refused = false;
        const int flags = (write ? O_RDWR : O_RDONLY) | (uncached ? O_SYNC : 0) | O_CLOEXEC;
        HostFd mem(calls_, calls_.Open("/dev/mem", flags));
        if (!mem) return MAP_FAILED;
        void* map =
            calls_.Mmap(length, write ? PROT_READ | PROT_WRITE : PROT_READ, mem.Get(), static_cast<off_t>(start));
        *refused = map == MAP_FAILED;
        return map;
    }

    // Maps the pages that cover the range and copies in units, so device
    // registers see accesses of the width asked for. Mappings are uncached;
    // the kernel refuses that for a page it already maps write-back (ACPI
    // tables in reserved memory, for one), and a read then takes a cached
    // mapping, which gives the same bytes. Writes go uncached or not at all.
    bool MemCopy(uint64_t address, void* buffer, uint32_t count, unsigned unit, bool write) {
        if (!ValidWidth(unit) || count % unit != 0) return false;
        if (count == 0) return true;
        const long page = calls_.PageSize();
        if (page <= 0 || address > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - count) return false;
        const uint64_t start = address & ~static_cast<uint64_t>(page - 1);
        const size_t length = static_cast<size_t>(address + count - start);
        bool refused = false;
        void* map = MapMem(start, length, write, true, &refused);
        if (map == MAP_FAILED && refused && !write) map = MapMem(start, length, false, false, &refused);
        if (map == MAP_FAILED) return false;
        auto* at = static_cast<volatile uint8_t*>(map) + (address - start);
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; i += unit) {
            if (unit == 1)
                CopyCell<uint8_t>(at + i, bytes + i, write);
            else if (unit == 2)
                CopyCell<uint16_t>(at + i, bytes + i, write);
            else
                CopyCell<uint32_t>(at + i, bytes + i, write);
        }
        calls_.Munmap(map, length);
        return true;
    }

    HostSyscalls& calls_;
    const PciMonitorMaker pciMonitors_;
    std::once_flag portsOnce_;
    PortRoute portRoute_ = PortRoute::None;
    int devPort_ = -1;
};

}  // namespace

std::unique_ptr<HardwareBackend> CreateHostHardware(HostSyscalls& calls, PciMonitorMaker pciMonitors) {
    return std::make_unique<HostHardware>(calls, std::move(pciMonitors));
}

std::unique_ptr<HardwareBackend> CreateHostHardware() {
    return CreateHostHardware(SystemHostSyscalls(), [] { return CreateLibudevMonitor(kUdevControl, kPciMatches); });
}

}  // namespace platform
