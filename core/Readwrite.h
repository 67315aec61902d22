#pragma once
// The one object through which the system touches hardware: I/O ports,
// index/data port pairs, PCI configuration space, physical memory, MSRs,
// control registers, TSC, PMC, CPUID and processor affinity. Every privileged
// access is one request to the kernel I/O driver, sealed in an envelope unless
// the plain driver build was chosen. On the Windows 9x family ports and PCI
// configuration space are reached directly and memory through mapped windows.
//
// Request blocks are built per call, so threads never mix their requests.
// Failed reads answer all ones (TSC and PMC 0); writes answer the request's result.
// Callers that must tell a failed read from a register reading all ones use
// the TryRead forms.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Drvinterface.h"
#include "platform/Fileio.h"

class TOsVersion;
class TRwConfig;
class TCryptography;
struct _RW_CONFIG_DATA;

using platform::_CR_REQUEST;
using platform::_MAP_REQUEST;
using platform::_MEM_REQUEST;
using platform::_MSR_REQUEST;
using platform::_PCI_REQUEST;
using platform::_PORT_REQUEST;

// bus << 8 | device << 3 | function; 0xFFFF means not found.
using PciBdf = uint16_t;
constexpr PciBdf kPciBdfNone = 0xFFFF;
constexpr PciBdf MakePciBdf(uint8_t bus, uint8_t device, uint8_t function) {
    return static_cast<PciBdf>(bus << 8 | (device & 0x1F) << 3 | (function & 7));
}

// EAX holds the leaf on input.
struct _CPUID_REGS {
    uint32_t EAX;
    uint32_t EBX;
    uint32_t ECX;
    uint32_t EDX;
};

// FindPciDevice modes.
namespace PciMatch {
constexpr uint8_t Id = 0;
constexpr uint8_t Class = 1;
}  // namespace PciMatch

// ReadMem / WriteMem units.
namespace MemUnit {
constexpr uint32_t Byte = 0;
constexpr uint32_t Word = 1;
constexpr uint32_t Dword = 2;
}  // namespace MemUnit

constexpr uint64_t kMemPatternNotFound = 0x00000000FFFFFFFFull;

class TReadWrite {
public:
    // Created on the first call, which installs and opens the driver; later
    // flags are ignored. Every caller passes false (sealed TalvDrv104).
    static TReadWrite* GetInstance(bool plainDriver = false);
    // Closes the driver handle (the service stays installed and running).
    static void FreeInstance();
    // TalvISP: load TalvDrv103 and always seal. Call before the first GetInstance;
    // false goes back to TalvDrv104 for the next one (tests).
    static void SelectIspDriver(bool isp = true);

    TRwConfig* GetConfig() const { return config_; }
    _RW_CONFIG_DATA* GetConfigData() const { return configData_; }
    platform::Handle GetHandle() const { return device_; }
    bool IsPlainDriver() const { return plainDriver_; }

    // The sender of every request but the two Windows 9x window requests:
    // seals the request (blocks of at most 32 bytes) unless the plain build is
    // used. False when sealing failed (nothing is sent) or the request failed.
    bool DeviceControl(platform::Handle device, uint32_t code, void* input, uint32_t inputSize, void* output,
                       uint32_t outputSize, uint32_t* bytesReturned, void* overlapped);

    // I/O ports.
    uint8_t ReadPortByte(uint16_t port);
    uint16_t ReadPortWord(uint16_t port);
    uint32_t ReadPortDword(uint16_t port);
    bool WritePortByte(uint16_t port, uint8_t value);
    bool WritePortWord(uint16_t port, uint16_t value);
    bool WritePortDword(uint16_t port, uint32_t value);

    // Index/data port pairs; index arithmetic wraps at 8 bits.
    uint8_t ReadIndexByte(uint16_t indexPort, uint16_t dataPort, uint8_t index);
    uint16_t ReadIndexWord(uint16_t indexPort, uint16_t dataPort, uint8_t index);
    uint32_t ReadIndexDword(uint16_t indexPort, uint16_t dataPort, uint8_t index);
    bool WriteIndexByte(uint16_t indexPort, uint16_t dataPort, uint8_t index, uint8_t value);
    bool WriteIndexWord(uint16_t indexPort, uint16_t dataPort, uint8_t index, uint16_t value);

    // PCI configuration space.
    uint8_t ReadPciByte(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
    uint16_t ReadPciWord(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
    uint32_t ReadPciDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
    bool WritePciByte(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint8_t value);
    bool WritePciWord(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint16_t value);
    bool WritePciDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint32_t value);
    uint8_t ReadPciByteBdf(PciBdf bdf, uint16_t offset);
    uint16_t ReadPciWordBdf(PciBdf bdf, uint16_t offset);
    uint32_t ReadPciDwordBdf(PciBdf bdf, uint16_t offset);
    bool WritePciByteBdf(PciBdf bdf, uint16_t offset, uint8_t value);
    bool WritePciWordBdf(PciBdf bdf, uint16_t offset, uint16_t value);
    bool WritePciDwordBdf(PciBdf bdf, uint16_t offset, uint32_t value);

    // Device search. Id: device << 16 | vendor, 0xFFFF in one half is a wild
    // card. Class: 24-bit class code, 0xFF in one or two bytes is a wild card.
    PciBdf FindPciDevice(uint32_t id, uint8_t nth, uint8_t mode);
    bool MatchPciDevice(uint8_t bus, uint8_t device, uint8_t mode, uint32_t id, uint8_t function);
    PciBdf FindPciDeviceById(uint32_t id, uint8_t nth);
    PciBdf FindPciDeviceByClass(uint32_t classCode, uint8_t nth);

    // PCIe: offsets 0 to 255 only (no extended configuration window); reads
    // beyond answer all ones, writes beyond write nothing and answer false.
    uint8_t ReadPcieByte(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
    uint16_t ReadPcieWord(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
    uint32_t ReadPcieDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
    uint8_t ReadPcieByteBdf(PciBdf bdf, uint16_t offset);
    uint16_t ReadPcieWordBdf(PciBdf bdf, uint16_t offset);
    uint32_t ReadPcieDwordBdf(PciBdf bdf, uint16_t offset);
    bool WritePcieByte(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint8_t value);
    bool WritePcieWord(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint16_t value);
    bool WritePcieDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint32_t value);
    bool WritePcieByteBdf(PciBdf bdf, uint16_t offset, uint8_t value);
    bool WritePcieWordBdf(PciBdf bdf, uint16_t offset, uint16_t value);
    bool WritePcieDwordBdf(PciBdf bdf, uint16_t offset, uint32_t value);

    // Reads that tell a failed request from a value: false when a request
    // failed (the value is then all ones), else true with the value read.
    // `width` is 1, 2 or 4 bytes. An index read stops at its first failed
    // request; a PCIe offset above 255 makes no request and reads all ones.
    bool TryReadPort(uint16_t port, unsigned width, uint32_t* value);
    bool TryReadIndex(uint16_t indexPort, uint16_t dataPort, uint8_t index, unsigned width, uint32_t* value);
    bool TryReadPci(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                    uint32_t* value);
    bool TryReadPcie(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                     uint32_t* value);
    bool TryReadMem(uint64_t address, unsigned width, uint32_t* value);

    // Physical memory. `count` is a multiple of the unit's size (MemUnit).
    bool ReadMem(void* buffer, uint32_t count, uint64_t address, uint32_t unit);
    bool WriteMem(const void* buffer, uint32_t count, uint64_t address, uint32_t unit);
    bool ReadMemBlock(void* buffer, uint32_t count, uint64_t address);
    bool ReadMemPage(void* buffer, uint64_t address);  // 256 bytes
    uint8_t ReadMemByte(uint64_t address);             // 0xFF on failure
    uint16_t ReadMemWord(uint64_t address);            // 0xFFFF on failure
    uint32_t ReadMemDword(uint64_t address);           // 0xFFFFFFFF on failure
    bool WriteMemByte(uint8_t value, uint64_t address);
    bool WriteMemWord(uint16_t value, uint64_t address);
    bool WriteMemDword(uint32_t value, uint64_t address);
    // The nth match (from 0) of `pattern` in [start, start + size) stepping by
    // `step` (0 counts as 1), or backward below start; kMemPatternNotFound when
    // there is none. Patterns longer than 4096 bytes are refused.
    uint64_t FindMemPattern(uint32_t size, uint32_t step, uint64_t start, uint32_t nth, const void* pattern,
                            uint32_t length, bool backward);

    // Binds the process (thread false) or the calling thread to one processor,
    // counted from 1. False on a one-processor machine and for processor 0.
    bool SetAffinity(uint32_t cpu, bool thread);

    bool ReadMsr(_MSR_REQUEST* request);
    bool WriteMsr(_MSR_REQUEST* request);
    uint64_t ReadCr(uint32_t index);  // all ones on failure
    bool WriteCr(uint32_t index, uint64_t value);
    uint64_t ReadTsc();                  // 0 on failure
    uint64_t ReadPmc(uint32_t counter);  // 0 on failure
    // CPUID of leaf regs->EAX (sub-leaf 0); always true.
    bool Cpuid(_CPUID_REGS* regs);

    TReadWrite(const TReadWrite&) = delete;
    TReadWrite& operator=(const TReadWrite&) = delete;

private:
    explicit TReadWrite(bool plainDriver);
    ~TReadWrite();

    bool IsWin9x() const { return osType_ < 17; }
    bool PortRequest(uint32_t code, uint16_t port, uint32_t* value);
    bool PciRequest(uint32_t code, uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint32_t* value);
    bool PortOut(uint16_t port, unsigned width, uint32_t value);
    bool PciOut(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width, uint32_t value);
    bool MemTransfer(bool write, void* buffer, uint32_t count, uint64_t address, uint32_t unit);
    bool MemThroughWindows(bool write, uint8_t* buffer, uint32_t count, uint64_t address, uint32_t unit);
    bool Seal(uint32_t code, const void* request, uint32_t size, uint8_t* packet);

    std::unique_ptr<TOsVersion> osVersion_;
    platform::Handle device_ = platform::kInvalidHandleValue;
    uint32_t osType_ = 0;
    TRwConfig* config_ = nullptr;
    _RW_CONFIG_DATA* configData_ = nullptr;
    std::unique_ptr<TCryptography> crypto_;
    bool plainDriver_;
    std::array<uint8_t, platform::kDriverKeyLength> driverKey_{};
    // The Windows 9x configuration address and data port are one pair on the machine.
    std::mutex win9xPciLock_;
};
