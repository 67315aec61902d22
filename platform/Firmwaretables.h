#pragma once
// The firmware tables the operating system keeps for programs, with the
// meanings of the Windows firmware-table calls: provider "RSMB" gives the raw
// SMBIOS data (an 8-byte header, then the structure table), provider "ACPI"
// one table by its signature. The tables come from the process's machine
// (platform/Hardware.h): on the host from /sys/firmware/dmi/tables and
// /sys/firmware/acpi/tables, on a simulated machine from the tables it built.
//
// Raw SMBIOS data: byte 0 calling-method flag (0), byte 1 major version,
// byte 2 minor version, byte 3 DMI revision, doubleword 4 the table length,
// the table from byte 8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr uint32_t kFirmwareRsmb = 0x52534D42;  // 'RSMB'
constexpr uint32_t kFirmwareAcpi = 0x41435049;  // 'ACPI'
constexpr uint32_t kErrorNotFound = 1168;

// An ACPI table's id: its four signature bytes as a little-endian doubleword
// ("FACP" is 0x50434146).
constexpr uint32_t AcpiTableId(std::string_view signature) {
    uint32_t id = 0;
    for (size_t i = 0; i < 4 && i < signature.size(); ++i) id |= uint32_t{static_cast<uint8_t>(signature[i])} << (8 * i);
    return id;
}
std::string AcpiSignature(uint32_t id);

// The size of the table; it is copied into `buffer` only when `size` holds it
// all. 0 when there is no such table (last error kErrorNotFound).
uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t id, void* buffer, uint32_t size);
// The provider's table ids, four bytes each, in the machine's order; the byte
// count, the ids copied only when `size` holds them all. 0 when there are none.
uint32_t EnumSystemFirmwareTables(uint32_t provider, void* buffer, uint32_t size);

// The host's sources, by folder so that tests can point them elsewhere.
// `folder` holding "smbios_entry_point" and "DMI": the raw SMBIOS data.
bool ReadDmiTables(const std::string& folder, std::vector<uint8_t>* raw);
// The table file of that signature ("SSDT", else the first of "SSDT1",
// "SSDT2", ...); false when it is missing, unreadable or not that table.
bool ReadAcpiTableFile(const std::string& folder, uint32_t id, std::vector<uint8_t>* table);
// One id per table file, by signature and then instance number.
bool ListAcpiTableFiles(const std::string& folder, std::vector<uint32_t>* ids);

constexpr const char* kHostDmiFolder = "/sys/firmware/dmi/tables";
constexpr const char* kHostAcpiFolder = "/sys/firmware/acpi/tables";

}  // namespace platform
