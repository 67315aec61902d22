#pragma once
// One record per access the machine served, for tests to compare.
#include <cstdint>
#include <string>

namespace sim {

// The access paths of the machine; faults are scoped by them too.
enum class Path : uint8_t { Port, Pci, Memory, Msr, Cr, Tsc, Pmc, Cpuid, Smbus };

// PCI locations as one number, laid out like an enhanced configuration
// address: bus << 20 | device << 15 | function << 12 | offset.
constexpr uint64_t PciAddress(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset = 0) {
    return (uint64_t{bus} << 20) | (uint64_t{device & 0x1Fu} << 15) | (uint64_t{function & 0x7u} << 12) |
           (offset & 0xFFFu);
}

struct Access {
    Path path = Path::Port;
    bool write = false;
    // Port number, PciAddress, physical address, MSR index, control-register
    // number, counter index, CPUID leaf | subleaf << 32; 0 for the TSC; the
    // device's 8-bit address (bit 0 clear) for an SMBus transaction.
    uint64_t address = 0;
    // Access width in bytes (the unit for memory, 8 for 64-bit registers; the
    // data bytes of an SMBus transaction).
    unsigned width = 0;
    // The value read or written. Memory and SMBus: the first (up to) 8 data
    // bytes, little endian. CPUID: EAX | EBX << 32. Reads that failed: 0.
    uint64_t value = 0;
    uint32_t cpu = 0;    // processor-bound paths
    uint32_t count = 0;  // memory: bytes moved; SMBus: the command code
    bool ok = true;

    bool operator==(const Access&) const = default;
};

// "pci read 00:1f.4+0x000/4 = 0x8086a123", "mem write 0x000e0000 4x1 = 0x..",
// "msr read cpu1 0x000001a2 = 0x..", "smbus write 0xd4 cmd 0x30/1 = 0x55",
// with " FAILED" for a failed access (an SMBus transaction nobody acknowledged).
std::string Describe(const Access& access);

}  // namespace sim
