/*
 * Turns one Access record into a line of text. PathName gives the path's short word, and Describe
 * formats the location in the way that path encodes it, then adds the direction, the value and a "
 * FAILED" mark for an access that failed.
 */
#include "sim/Trace.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

namespace {

const char* PathName(Path path) {
    switch (path) {
    case Path::Port: return "port";
    case Path::Pci: return "pci";
    case Path::Memory: return "mem";
    case Path::Msr: return "msr";
    case Path::Cr: return "cr";
    case Path::Tsc: return "tsc";
    case Path::Pmc: return "pmc";
    case Path::Cpuid: return "cpuid";
    case Path::Smbus: return "smbus";
    }
    // Reached only for a value outside the enum's named members.
    return "?";
}

}  // namespace

std::string Describe(const Access& a) {
    char where[64];
    switch (a.path) {
    case Path::Port:
        std::snprintf(where, sizeof where, "0x%04" PRIx64 "/%u", a.address, a.width);
        break;
    case Path::Pci:
        // Unpacks the PciAddress layout: bus from bits 20 to 27, device from 15 to 19, function
        // from 12 to 14 and offset from 0 to 11. For example, 0xFC000 prints as 00:1f.4+0x000.
        std::snprintf(where, sizeof where, "%02x:%02x.%x+0x%03x/%u", unsigned(a.address >> 20) & 0xFF,
                      unsigned(a.address >> 15) & 0x1F, unsigned(a.address >> 12) & 0x7,
                      unsigned(a.address) & 0xFFF, a.width);
        break;
    case Path::Memory:
        std::snprintf(where, sizeof where, "0x%08" PRIx64 " %ux%u", a.address, a.count, a.width);
        break;
    case Path::Tsc:
        std::snprintf(where, sizeof where, "cpu%u", a.cpu);
        break;
    case Path::Cpuid:
        // The leaf is in the low 32 bits and the subleaf in the high 32.
        std::snprintf(where, sizeof where, "cpu%u 0x%08x.%u", a.cpu, unsigned(a.address & 0xFFFFFFFF),
                      unsigned(a.address >> 32));
        break;
    case Path::Smbus:
        // For SMBus, count carries the command code.
        std::snprintf(where, sizeof where, "0x%02" PRIx64 " cmd 0x%02x/%u", a.address, a.count, a.width);
        break;
    // Msr, Cr and Pmc accesses print the CPU and the index.
    default:
        std::snprintf(where, sizeof where, "cpu%u 0x%08" PRIx64, a.cpu, a.address);
        break;
    }
    char line[160];
    // A 160-byte buffer; snprintf cuts off any longer text.
    std::snprintf(line, sizeof line, "%s %s %s = 0x%" PRIx64 "%s", PathName(a.path), a.write ? "write" : "read", where,
                  a.value, a.ok ? "" : " FAILED");
    return line;
}

}  // namespace sim
