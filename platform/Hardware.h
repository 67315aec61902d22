#pragma once
// The machine under the kernel I/O driver: what a driver request finally does.
// Two sides: the host (sysfs, /dev/mem, /dev/port, /dev/cpu/N/msr) and the
// simulated machine, served in-process or by `talvsim` over a Unix socket
// (TALV_MACHINE = "sim:SOCKET"). Every operation answers false when the
// machine cannot carry it out.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The system's word that a kernel driver bound to a PCI function, heard from
// the moment the watch was made.
class DriverBinds {
public:
    virtual ~DriverBinds() = default;
    // Whether a driver bound to some PCI function since the last call; never blocks.
    virtual bool AnyBound() = 0;
};

class HardwareBackend {
public:
    virtual ~HardwareBackend() = default;

    // width: 1, 2 or 4 bytes.
    virtual bool PortRead(uint16_t port, unsigned width, uint32_t* value) = 0;
    virtual bool PortWrite(uint16_t port, unsigned width, uint32_t value) = 0;

    virtual bool PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                         uint32_t* value) = 0;
    virtual bool PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                          uint32_t value) = 0;

    // Physical memory, `count` bytes accessed in units of `unit` bytes (1, 2, 4).
    virtual bool MemRead(uint64_t address, void* buffer, uint32_t count, unsigned unit) = 0;
    virtual bool MemWrite(uint64_t address, const void* buffer, uint32_t count, unsigned unit) = 0;

    // Processor-bound operations run on processor `cpu` (0-based).
    virtual bool MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) = 0;
    virtual bool MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) = 0;
    virtual bool ReadTsc(uint32_t cpu, uint64_t* value) = 0;
    virtual bool ReadPmc(uint32_t cpu, uint32_t counter, uint64_t* value) = 0;
    virtual bool ReadCr(uint32_t cpu, uint32_t index, uint64_t* value) = 0;
    virtual bool WriteCr(uint32_t cpu, uint32_t index, uint64_t value) = 0;
    // regs: EAX, EBX, ECX, EDX.
    virtual bool Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) = 0;

    virtual uint32_t ProcessorCount() = 0;

    // The name of the operating system's driver bound to a PCI function
    // ("i801_smbus"), which may use the function's registers at any time;
    // empty when none is (or the machine has no kernel of its own, as a
    // simulated one).
    virtual std::string PciKernelDriver(uint8_t bus, uint8_t device, uint8_t function) {
        (void)bus;
        (void)device;
        (void)function;
        return {};
    }

    // A watch of driver binds from now on; null when the machine cannot tell
    // (no kernel of its own, or no udev), and PciKernelDriver is then the only
    // way to learn of a bind.
    virtual std::unique_ptr<DriverBinds> WatchDriverBinds() { return nullptr; }

    // Whether this process has the rights raw hardware access needs (root on
    // a host), asked without touching any register; a simulated machine
    // grants them to every process.
    virtual bool HasAccessRights() { return true; }

    // The firmware tables the operating system keeps for programs (what the
    // Windows firmware-table service hands out, see platform/Firmwaretables.h):
    // `provider` kFirmwareRsmb with id 0, the raw SMBIOS data; kFirmwareAcpi,
    // the ACPI table whose signature is `id`. They belong to the machine, so
    // a simulated machine answers with the tables it built in its own memory.
    // False when the machine has no such table; a machine without firmware
    // tables keeps these defaults.
    virtual bool FirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t>* data) {
        (void)provider;
        (void)id;
        (void)data;
        return false;
    }
    // The ids of the provider's tables in the machine's order.
    virtual bool FirmwareTableIds(uint32_t provider, std::vector<uint32_t>* ids) {
        (void)provider;
        (void)ids;
        return false;
    }
};

// The machine of this process: the one a test installed, else the one
// TALV_MACHINE names (unset or "host": the host; "sim:SOCKET": talvsim),
// chosen at the first call and kept for the process, so a request costs two
// atomic reads. Null when the named machine cannot be reached (asked again on
// the next call).
HardwareBackend* GetHardware();
// Installs `machine` (not owned); nullptr goes back to TALV_MACHINE's choice,
// which is then read again.
void SetHardware(HardwareBackend* machine);

std::unique_ptr<HardwareBackend> CreateHostHardware();
std::unique_ptr<HardwareBackend> CreateSimClientHardware(const std::string& socketPath);

}  // namespace platform
