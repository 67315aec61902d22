#pragma once
// A small in-process machine for tests of the driver path: PCI configuration
// space (also through ports 0xCF8/0xCFC), byte-wide port registers, sparse
// physical memory below a limit, per-processor MSRs, control registers, TSC
// and PMCs, CPUID leaves, and a trace of every access. Thread-safe.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Hardware.h"

namespace testsupport {

class FakeMachine final : public platform::HardwareBackend {
public:
    enum class Kind { PortRead, PortWrite, PciRead, PciWrite, MemRead, MemWrite, Msr, Tsc, Pmc, Cr, Cpuid };
    struct Access {
        Kind kind;
        uint64_t address;  // port, physical address, bdf << 16 | offset, MSR index, ...
        unsigned width;    // bytes (memory: the unit)
        uint64_t value;    // memory: the byte count
        uint32_t cpu;
        bool operator==(const Access&) const = default;
    };

    explicit FakeMachine(uint32_t processors = 4);

    // PCI: a function with its vendor/device id, class code and header type.
    void AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendor, uint16_t deviceId,
                        uint32_t classCode, uint8_t headerType = 0);
    void SetPciByte(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint8_t value);
    uint32_t PciDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) const;

    void SetPort(uint16_t port, uint8_t value);
    uint8_t Port(uint16_t port) const;
    // An index/data pair: the index port selects one of 256 registers.
    void AddIndexPair(uint16_t indexPort, uint16_t dataPort);
    void SetIndexed(uint16_t indexPort, uint8_t index, uint8_t value);
    uint8_t Indexed(uint16_t indexPort, uint8_t index) const;

    // Memory below `limit` reads as written (zero when never written); above it fails.
    void SetMemoryLimit(uint64_t limit);
    void PokeMemory(uint64_t address, const void* data, size_t size);
    std::vector<uint8_t> PeekMemory(uint64_t address, size_t size) const;

    void SetMsr(uint32_t cpu, uint32_t index, uint64_t value);
    uint64_t Msr(uint32_t cpu, uint32_t index) const;
    void SetCr(uint32_t index, uint64_t value);
    uint64_t Cr(uint32_t index) const;
    void SetPmc(uint32_t counter, uint64_t value);
    void SetTsc(uint64_t value);
    void SetCpuid(uint32_t leaf, std::array<uint32_t, 4> regs);

    // Every access fails while set.
    void SetFailing(bool failing);
    // Port writes fail while set.
    void SetPortWritesFail(bool failing);

    std::vector<Access> Trace() const;
    void ClearTrace();

    // HardwareBackend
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
    uint32_t ProcessorCount() override;

private:
    using Bdf = std::tuple<uint8_t, uint8_t, uint8_t>;
    bool PciReadLocked(Bdf bdf, uint16_t offset, unsigned width, uint32_t* value) const;
    void PciWriteLocked(Bdf bdf, uint16_t offset, unsigned width, uint32_t value);
    void Record(Kind kind, uint64_t address, unsigned width, uint64_t value, uint32_t cpu = 0);

    mutable std::mutex lock_;
    uint32_t processors_;
    std::map<Bdf, std::array<uint8_t, 4096>> pci_;
    std::map<uint16_t, uint8_t> ports_;
    std::map<uint16_t, uint16_t> indexPairs_;  // data port -> index port
    std::map<uint16_t, std::array<uint8_t, 256>> indexed_;
    std::map<uint16_t, uint8_t> selected_;  // index port -> selected register
    uint32_t configAddress_ = 0;
    uint64_t memoryLimit_ = 0x100000000ull;
    std::map<uint64_t, uint8_t> memory_;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> msrs_;
    std::map<uint32_t, uint64_t> crs_;
    std::map<uint32_t, uint64_t> pmcs_;
    std::map<uint32_t, std::array<uint32_t, 4>> cpuid_;
    uint64_t tsc_ = 1000;
    bool failing_ = false;
    bool portWritesFail_ = false;
    std::vector<Access> trace_;
};

}  // namespace testsupport

#include "platform/Dialogs.h"

namespace testsupport {

// Makes `machine` the process's machine for the life of the object.
class ScopedHardware {
public:
    explicit ScopedHardware(platform::HardwareBackend* machine) { platform::SetHardware(machine); }
    ~ScopedHardware() { platform::SetHardware(nullptr); }
    ScopedHardware(const ScopedHardware&) = delete;
    ScopedHardware& operator=(const ScopedHardware&) = delete;
};

// Records every dialog shown while it lives.
class ScopedDialogs {
public:
    ScopedDialogs() { platform::SetDialogService(&recorder_); }
    ~ScopedDialogs() { platform::SetDialogService(nullptr); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
    std::vector<platform::DialogRequest> Shown() const { return recorder_.Shown(); }

private:
    platform::DialogRecorder recorder_;
};

}  // namespace testsupport
