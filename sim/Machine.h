#pragma once
// The simulated PC: PCI configuration space, I/O ports, sparse physical
// memory with memory-mapped registers, MSRs, control registers, TSC, PMC and
// CPUID per processor, behind the platform's hardware interface.
//
// Behaviour where a real machine leaves a choice, kept simple:
// - An absent PCI function reads all ones and ignores writes (a master abort).
//   Configuration offsets run to 4095; past a function's own space all ones.
// - Ports nobody decodes read all ones and ignore writes. Ports 0xCF8-0xCFF
//   carry configuration mechanism #1 over the same PCI space: only a 32-bit
//   write to 0xCF8 latches the address; bits 24-27 extend the register number.
// - Memory exists only in RAM/ROM regions and memory-mapped windows; a request
//   touching anything else fails whole, nothing moved. Unwritten RAM reads 0.
//   ROM ignores writes. Memory-mapped windows are reached unit by unit, and a
//   unit may not straddle a window's edge.
// - MSRs exist when the profile defines them; others fail both ways. Control
//   registers 0, 2, 3, 4 and 8 read; 0, 3, 4 and 8 write; others fail.
// - TSC = the process clock in ms times the ticks per ms, so it follows
//   virtual time exactly. PMC counter n = its preset plus the number of
//   accesses the machine has served, this read included.
// - CPUID answers an exact (leaf, subleaf) entry, else the leaf's entry for
//   any subleaf, else zeros.
// - The operating system's copy of the firmware tables (what the firmware-table
//   service hands out) is kept apart from memory, as an OS keeps it: changing
//   the tables in memory afterwards does not change the copy.
// Every access counts, can be traced and can be faulted (sim/Faults.h).
// One recursive lock guards everything; fault delays sleep outside it.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Hardware.h"
#include "platform/Serialmachine.h"
#include "sim/Devices.h"
#include "sim/Faults.h"
#include "sim/Trace.h"

namespace sim {

constexpr uint32_t kAllCpus = 0xFFFFFFFF;
constexpr uint32_t kAnySubleaf = 0xFFFFFFFF;
constexpr uint64_t kPageSize = 4096;

enum class MemoryKind { Ram, Rom };

class SmbusBus;
class HidBus;
class EventHub;
class SerialLines;

class Machine final : public platform::HardwareBackend, public platform::SerialMachine {
public:
    explicit Machine(uint32_t processorCount = 1);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // platform::HardwareBackend
    bool PortRead(uint16_t port, unsigned width, uint32_t* value) override;
    bool PortWrite(uint16_t port, unsigned width, uint32_t value) override;
    bool PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                 uint32_t* value) override;
    bool PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                  uint32_t value) override;
    bool MemRead(uint64_t address, void* buffer, uint32_t count, unsigned unit) override;
    bool MemWrite(uint64_t address, const void* buffer, uint32_t count, unsigned unit) override;
    bool MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) override;
    bool MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) override;
    bool ReadTsc(uint32_t cpu, uint64_t* value) override;
    bool ReadPmc(uint32_t cpu, uint32_t counter, uint64_t* value) override;
    bool ReadCr(uint32_t cpu, uint32_t index, uint64_t* value) override;
    bool WriteCr(uint32_t cpu, uint32_t index, uint64_t value) override;
    bool Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override;
    uint32_t ProcessorCount() override { return processorCount_; }
    bool FirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t>* data) override;
    bool FirmwareTableIds(uint32_t provider, std::vector<uint32_t>* ids) override;

    // --- Building the machine (profiles, device models, tests) ---
    // Replaces whatever sat at that location. Stateful functions get the state
    // name "pci-BB-DD-F".
    bool AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, std::shared_ptr<PciFunction> model);
    // The function vanishes from the bus (hot removal); AddPciFunction brings it back.
    void RemovePciFunction(uint8_t bus, uint8_t device, uint8_t function);
    std::shared_ptr<PciFunction> GetPciFunction(uint8_t bus, uint8_t device, uint8_t function);

    // Ports first .. first + count - 1; false when they overlap a claimed range.
    bool AttachPorts(uint16_t first, uint32_t count, std::shared_ptr<PortDevice> model);
    void DetachPorts(const PortDevice* model);

    // False on overlap with a region or window, a zero size or an address wrap.
    bool AddMemory(uint64_t base, uint64_t size, MemoryKind kind);
    bool AttachMmio(uint64_t base, uint64_t size, std::shared_ptr<MmioDevice> model);
    void DetachMmio(const MmioDevice* model);
    // Puts bytes into RAM or ROM regions directly (ROM contents, firmware
    // tables); false, nothing written, when a byte lies outside them.
    bool LoadMemory(uint64_t address, const void* data, size_t size);

    // cpu: one processor or kAllCpus.
    void SetMsr(uint32_t cpu, uint32_t index, uint64_t value);
    void SetCr(uint32_t cpu, uint32_t index, uint64_t value);
    void SetCpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, const std::array<uint32_t, 4>& regs);
    void SetTscTicksPerMs(uint64_t ticks);
    void SetPmcCounters(uint32_t count);
    void SetPmc(uint32_t cpu, uint32_t counter, uint64_t preset);

    // The SMBus the machine's host controllers drive (sim/Smbusslaves.h); null
    // on a machine without one.
    void SetSmbus(std::shared_ptr<SmbusBus> bus);
    std::shared_ptr<SmbusBus> Smbus();

    // The machine's USB HID devices (sim/usb/Hidbus.h); an empty bus until
    // some are added.
    std::shared_ptr<HidBus> Hid();

    // The machine's power and device-change broadcasts (sim/Events.h); its
    // HID devices raise theirs as they come and go.
    std::shared_ptr<EventHub> Events();

    // The operating system's copy of a firmware table (platform/Firmwaretables.h);
    // a new id goes to the end of its provider's list, a known one is replaced.
    void SetFirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t> data);
    void RemoveFirmwareTable(uint32_t provider, uint32_t id);

    // --- Serial ports (sim/serial/Seriallines.h) ---
    // The machine's serial devices; a machine without them lists no port.
    void SetSerialLines(std::shared_ptr<SerialLines> lines);
    std::shared_ptr<SerialLines> Serial();
    // platform::SerialMachine
    bool SerialPorts(std::vector<platform::SerialPortEntry>* ports) override;
    bool SerialOpen(const std::string& name, platform::SerialOpening* opening) override;
    bool SerialWrite(const std::string& name, uint64_t session, uint32_t size) override;
    bool SerialSettle(const std::string& name, uint64_t session, uint64_t written,
                      platform::SerialSettled* settled) override;

    // --- Trace ---
    void SetTracing(bool on);
    // The records since the last call (or since tracing began), cleared.
    std::vector<Access> TakeTrace();
    uint64_t AccessCount();

    // --- Faults ---
    int AddFault(const Fault& fault);
    bool RemoveFault(int id);
    void ClearFaults();

    // --- Devices behind the machine's own paths (SMBus devices behind a host
    // controller) ---
    // The faults that hit one of their accesses, and its trace record. Neither
    // counts as an access of the machine: those are the requests it serves.
    FaultPlan DeviceFaults(Path path, bool write, uint64_t first, uint64_t last, size_t dataSize);
    void DeviceTrace(const Access& access);

    // --- State that outlives a process (talvsim's state folder) ---
    // `name`: [A-Za-z0-9._-]+, the file name stem in the state folder.
    bool AddStateful(const std::string& name, std::shared_ptr<Stateful> model);
    // Written RAM pages, processor registers and every stateful model.
    bool SaveState(const std::string& folder, std::string* error);
    // Missing files are no error (a fresh folder); damaged ones are skipped
    // with an error text, and what they held stays as built.
    bool LoadState(const std::string& folder, std::string* error);

    // The PCI space without trace or faults, for device models and the
    // configuration ports. Absent functions read all ones.
    uint32_t ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width);
    void ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                     uint32_t value);

private:
    struct Window {
        uint64_t size;
        MemoryKind kind;                   // regions
        std::shared_ptr<MmioDevice> mmio;  // windows
    };
    struct PortRange {
        uint32_t count;
        std::shared_ptr<PortDevice> model;
    };
    struct Cpu {
        std::map<uint32_t, uint64_t> msrs;
        std::map<uint32_t, uint64_t> crs;
        std::map<uint64_t, std::array<uint32_t, 4>> cpuid;  // leaf << 32 | subleaf
        std::vector<uint64_t> pmcPresets;
    };
    FaultPlan Begin(Path path, bool write, uint64_t first, uint64_t last, size_t dataSize);
    void Record(const Access& access);
    // Splits [address, address + count) into regions and windows; false when
    // some byte has no backing or a window edge cuts a unit.
    bool Covered(uint64_t address, uint64_t count, unsigned unit);
    bool Transfer(uint64_t address, uint8_t* data, uint64_t count, unsigned unit, bool write);
    // RAM/ROM bytes, page by page; unwritten pages read 0.
    void CopyPages(uint64_t address, uint8_t* data, uint64_t count, bool write);
    const Window* Find(uint64_t address, uint64_t* base);
    bool Overlaps(uint64_t base, uint64_t size);
    uint8_t* Page(uint64_t pageNumber, bool create);
    bool ValidCpu(uint32_t cpu) const { return cpu < processorCount_; }
    std::vector<Cpu*> Targets(uint32_t cpu);

    std::recursive_mutex lock_;
    const uint32_t processorCount_;
    std::vector<Cpu> cpus_;
    std::map<uint32_t, std::shared_ptr<PciFunction>> pci_;  // bus << 8 | device << 3 | function
    std::map<uint16_t, PortRange> ports_;
    std::map<uint64_t, Window> windows_;  // RAM/ROM regions and MMIO windows by base
    std::unordered_map<uint64_t, std::unique_ptr<std::array<uint8_t, kPageSize>>> pages_;
    std::map<std::string, std::shared_ptr<Stateful>> stateful_;
    std::shared_ptr<SmbusBus> smbus_;
    std::shared_ptr<HidBus> hid_;
    std::shared_ptr<EventHub> events_;
    std::shared_ptr<SerialLines> serial_;
    // provider -> tables in the order they were set
    std::map<uint32_t, std::vector<std::pair<uint32_t, std::vector<uint8_t>>>> firmwareTables_;
    uint64_t tscTicksPerMs_ = 1000000;  // 1 GHz
    uint32_t pmcCounters_ = 4;
    uint64_t accesses_ = 0;
    bool tracing_ = false;
    std::vector<Access> trace_;
    FaultTable faults_;
};

}  // namespace sim
