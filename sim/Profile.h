#pragma once
// Machine profiles: a small text file that describes one simulated PC, and the
// loader that builds a Machine from it.
//
// One statement per line, "key = value"; blank lines and lines starting with
// '#' are skipped. Numbers are decimal or 0x-hexadecimal. Keys:
//   name = TEXT                      the profile's name
//   board.* / bios.* / system.* = TEXT   identity texts (board name, maker,
//                                    BIOS version...) for the firmware tables
//   cpu.vendor = TEXT                12 characters, CPUID leaf 0 (GenuineIntel)
//   cpu.count = N                    processors, 1 to 256
//   cpu.brand = TEXT                 up to 47 characters, leaves 0x80000002-4
//   cpu.signature = N                leaf 1 EAX (family, model, stepping)
//   cpu.features = EDX ECX           leaf 1 feature words
//   cpu.mhz = N                      TSC rate
//   cpuid = LEAF[.SUB] EAX EBX ECX EDX   a raw answer, for every processor
//   msr = INDEX VALUE [cpu=N]        an MSR that exists (all processors by default)
//   memory = ram|rom BASE SIZE       a physical memory region
//   bytes = ADDRESS HH HH ...        bytes put into a region (ROM contents)
//   pci = BB:DD.F ATTR=VALUE ...     a PCI function; attributes:
//       vendor=, device= (required), class= (24 bits), rev=,
//       subsystem=VVVV:DDDD, header=, irq=, space=256|4096,
//       barN=io:BASE/SIZE | mem:BASE/SIZE | mem64:BASE/SIZE,
//       cfg8|cfg16|cfg32.OFFSET=VALUE (a register's start value),
//       mask8|mask16|mask32.OFFSET=MASK (its writable bits)
//   smbus = FAMILY at=BB:DD.F ATTR=VALUE ...   an SMBus host controller made
//       of the PCI function at= (declared by a pci line), see
//       sim/Smbuschipset.h; attributes: lpc=BB:DD.F (intel: the ICH's LPC
//       bridge; sis: the 962's), disable=f2|fd and hidden=0|1 (intel with
//       lpc=: which function-disable register hides it, and whether it starts
//       hidden), decode=pci|pm2c|pm00 and base=N (amd: which register holds
//       the base, pm00 by default, and the base it starts with),
//       bases=OFFSET,OFFSET (nvidia: its base registers)
//   smbus.slave = ADDRESS KIND ATTR=VALUE ...   a device on the SMBus at an
//       8-bit address (bit 0 clear), see sim/Smbusslaves.h; kinds:
//       registers [block=N] [announce=N] [reg.OFFSET=VALUE ...] (a register
//       file: its block length, a fixed block count, start values), silent
//       (never answers), holding [hold=MS] (holds the bus when addressed)
// Unknown keys and unknown pci attributes are skipped with a warning, so a
// profile written for a later build still loads; a malformed line of a known
// key is an error naming the file and line.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "sim/Smbuschipset.h"

namespace sim {

struct ConfigValue {
    uint16_t offset = 0;
    unsigned width = 1;
    uint32_t value = 0;
};

struct PciBarSpec {
    BarKind kind = BarKind::Io;
    uint64_t base = 0;
    uint64_t size = 0;
};

struct PciSpec {
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t vendor = 0, deviceId = 0;
    uint32_t classCode = 0;
    uint8_t revision = 0;
    uint8_t header = 0;
    uint8_t irq = 0;
    uint16_t space = 256;
    std::optional<std::pair<uint16_t, uint16_t>> subsystem;
    std::array<std::optional<PciBarSpec>, 6> bars;
    std::vector<ConfigValue> values;
    std::vector<ConfigValue> masks;
};

struct MemorySpec {
    MemoryKind kind = MemoryKind::Ram;
    uint64_t base = 0;
    uint64_t size = 0;
};

struct BytesSpec {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

struct MsrSpec {
    uint32_t cpu = kAllCpus;
    uint32_t index = 0;
    uint64_t value = 0;
};

struct CpuidSpec {
    uint32_t leaf = 0;
    uint32_t subleaf = kAnySubleaf;
    std::array<uint32_t, 4> regs{};
};

struct CpuSpec {
    std::string vendor = "GenuineIntel";
    uint32_t count = 1;
    std::string brand;
    uint32_t signature = 0x000506E3;
    uint32_t featuresEdx = 0xBFEBFBFF;
    uint32_t featuresEcx = 0x7FFAFBBF;
    uint32_t mhz = 1000;
};

struct SmbusSlaveSpec {
    enum class Kind { Registers, Silent, Holding };
    uint8_t address = 0;  // 8-bit
    Kind kind = Kind::Registers;
    uint8_t blockLength = 32;
    std::optional<uint8_t> announce;
    uint32_t holdMs = 0;
    std::vector<std::pair<uint8_t, uint8_t>> registers;  // start values
};

struct Profile {
    std::string name;
    std::map<std::string, std::string> identity;  // "board.product" -> text
    CpuSpec cpu;
    std::vector<CpuidSpec> cpuid;
    std::vector<MsrSpec> msrs;
    std::vector<MemorySpec> memory;
    std::vector<BytesSpec> bytes;
    std::vector<PciSpec> pci;
    std::vector<SmbusControllerSpec> smbus;
    std::vector<SmbusSlaveSpec> smbusSlaves;
    std::vector<std::string> warnings;  // "file:line: ..." for skipped keys
};

// `source` names the text in messages (the file name). On failure `error` is
// "source:line: what is wrong" and `profile` is left partly filled.
bool ParseProfile(std::string_view text, const std::string& source, Profile* profile, std::string* error);
bool LoadProfileFile(const std::string& path, Profile* profile, std::string* error);

// A machine as the profile describes it.
std::unique_ptr<Machine> BuildMachine(const Profile& profile);

}  // namespace sim
