#pragma once
// The firmware's ACPI tables, read once at construction, and the values the
// hardware-access settings record takes from them: embedded-controller ports
// (ECDT), I/O APIC and local APIC addresses (MADT), power-management values
// (FADT). Also kept: the DSDT's address and header and the MCFG base.
//
// Where the tables come from, in order:
//  1. "RSD PTR " on a 16-byte boundary of 0xE0000-0xFFFFF in physical memory,
//     then every table by its physical address;
//  2. the operating system's copy of the root table (RSDT, else XSDT), whose
//     first entry hints where to look for the root pointer in physical memory;
//  3. when neither found a root pointer in memory (no physical memory access,
//     as on a host without /dev/mem, or a pointer outside the areas searched),
//     or the root table it points at cannot be read: every table the
//     operating system keeps, by signature. Addresses inside those tables are
//     not followed: the system's copy lists the DSDT and FACS itself.
//
// TablesFound() answers whether a table was read, from memory or from the
// system's copies; a root pointer or a list of table names alone is not one.
//
// The walk is bounded: a header length below 36 or above kMaxTableLength ends
// it, a table whose header or body cannot be read is passed over, an address
// already in the list or 0 is not queued again (so a list that points back at
// itself cannot grow), the list holds at most kMaxTables entries, and every
// field is read only when the table's length covers it (an interrupt
// controller structure shorter than 2 bytes or running past its table ends
// that table's walk).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Ioobject.h"

struct _RW_CONFIG_DATA;

struct _ACPI_TABLE_ENTRY {
    uint32_t Address;
    uint32_t Length;
};

class TAcpiBase : public TIoObject {
public:
    static constexpr uint32_t kHeaderLength = 36;
    static constexpr uint32_t kMaxTableLength = 16 * 1024 * 1024;
    static constexpr size_t kMaxTables = 1024;

    static TAcpiBase* GetInstance();
    static void FreeInstance();
    ~TAcpiBase() override;

    bool TablesFound() const { return tablesFound_; }
    uint32_t GetDsdtAddress() const { return dsdtAddress_; }
    const uint8_t* GetDsdtHeader() const { return dsdtHeader_; }
    uint32_t GetMcfgBase() const { return mcfgBase_; }
    const std::vector<_ACPI_TABLE_ENTRY>& GetTableList() const { return tables_; }

    static bool Checksum(const uint8_t* data, uint32_t length);

private:
    TAcpiBase();
    bool FindRsdp();
    bool FindRsdpFromRegistry();
    bool AddRsdp(uint32_t address);
    void BuildAcpiTable();
    void BuildFromSystemTables();
    // Calls the table's handler; false when the signature has none.
    bool Handle(const char* signature, const uint8_t* table, uint32_t length);
    void AddTable(uint32_t address);

    void BuildRSDT(const uint8_t* table, uint32_t length);
    void BuildFACP(const uint8_t* table, uint32_t length);
    void BuildAPIC(const uint8_t* table, uint32_t length);
    void BuildECDT(const uint8_t* table, uint32_t length);
    void BuildDSDT(const uint8_t* table, uint32_t length);
    void BuildMCFG(const uint8_t* table, uint32_t length);

    _RW_CONFIG_DATA* config_ = nullptr;
    uint8_t dsdtHeader_[kHeaderLength] = {};
    uint32_t dsdtAddress_ = 0;
    uint32_t mcfgBase_ = 0;
    bool tablesFound_ = false;
    std::vector<_ACPI_TABLE_ENTRY> tables_;
    uint32_t tablesRead_ = 0;     // tables whose bytes were read, from memory or the system's copies
    bool rootTableRead_ = false;  // the root table a root pointer in memory points at
    bool followAddresses_ = true;
};
