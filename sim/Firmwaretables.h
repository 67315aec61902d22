#pragma once
// The firmware tables of a simulated board, built from its profile as a
// board's firmware lays them down: the SMBIOS 2.1 entry point "_SM_" and its
// structure table (BIOS, system, base board, end of table), the ACPI root
// pointer "RSD PTR " with its RSDT and XSDT, FACP, APIC, ECDT, MCFG, DSDT and
// FACS, and the maker's 64-byte firmware data block "$CN1368$". Every
// checksum balances. The machine also gets the operating system's copy of the
// tables (raw SMBIOS data and every ACPI table by signature).
//
// Where real firmware leaves a choice, kept simple: the block's balance is in
// its last byte; ACPI tables start on 16-byte boundaries (the FACS on 64);
// strings are stored as Latin-1 (characters beyond become '?').
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Machine.h"
#include "sim/Profile.h"

namespace sim {

constexpr uint64_t kLegacyBiosBase = 0xE0000;
constexpr uint64_t kLegacyBiosSize = 0x20000;
constexpr size_t kSmbiosEntrySize = 31;
constexpr size_t kMakerBlockSize = 64;

// One piece of firmware in physical memory.
struct FirmwareBlob {
    std::string what;  // "SMBIOS entry point", "FACP", ...
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

struct OsFirmwareTable {
    uint32_t provider = 0;
    uint32_t id = 0;
    std::vector<uint8_t> data;
};

struct FirmwareImage {
    std::vector<FirmwareBlob> memory;
    std::vector<OsFirmwareTable> os;
};

// What the profile's firmware keys describe; empty when it has none.
FirmwareImage BuildFirmware(const Profile& profile);
// False, naming the piece, when a blob does not fit the memory regions.
bool InstallFirmware(Machine& machine, const FirmwareImage& image, std::string* error);

// --- Pieces, also for tests that build odd tables ---
// Sum of the bytes modulo 256.
uint8_t ByteSum(const uint8_t* data, size_t length);
// Makes bytes [from, from + length) sum to zero by setting the byte at `at`.
void Balance(std::vector<uint8_t>& bytes, size_t at, size_t from, size_t length);
// A UTF-8 text as 8-bit characters (Latin-1; others become '?').
std::string Latin1(std::string_view utf8);

// An SMBIOS structure: its formatted area (type and length are set from it)
// and its strings; numbers of strings are the caller's.
std::vector<uint8_t> SmbiosStructure(uint8_t type, uint16_t handle, std::vector<uint8_t> formatted,
                                     const std::vector<std::string>& strings);
// The identity texts a profile may give: the ones the structure table carries.
bool IsIdentityKey(std::string_view key);
// The structure table of the identity texts ("board.product" ...).
std::vector<uint8_t> SmbiosTable(const std::map<std::string, std::string>& identity, uint16_t* count,
                                 uint16_t* largest);
std::vector<uint8_t> SmbiosEntryPoint(uint32_t tableAddress, uint16_t tableLength, uint16_t count,
                                      uint16_t largest);
// The operating system's copy: calling method 0, version 2.8, DMI revision 0,
// length, then the table.
std::vector<uint8_t> RawSmbiosData(const std::vector<uint8_t>& table);

// An ACPI table: the 36-byte header (length and checksum filled) and `body`.
std::vector<uint8_t> AcpiTable(std::string_view signature, uint8_t revision, const std::vector<uint8_t>& body,
                               std::string_view oemId = "TALVIK", std::string_view oemTableId = "TALVBRD");
// Revision 0: 20 bytes; else 36 with the XSDT address and the extended checksum.
std::vector<uint8_t> AcpiRootPointer(uint32_t rsdt, uint64_t xsdt, uint8_t revision, std::string_view oemId = "TALVIK");

std::vector<uint8_t> MakerBlock(const BlockSpec& block, std::string_view model);

}  // namespace sim
