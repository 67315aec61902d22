#pragma once
// The firmware's SMBIOS structure table, read once per instance: from the
// "_SM_" entry point in physical memory (every byte of 0xE0000-0xFFFFF is a
// candidate), else from the operating system's raw SMBIOS data ("RSMB"). The
// base-board product name is the board's model name for the whole system.
//
// Every walk stays inside the table held: a structure whose formatted area is
// shorter than its 4-byte header or runs past the table, or whose strings
// are not closed before the table's end, ends the walk; a string number past
// the structure's strings gives the empty text. The reader logs nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Ioobject.h"

#pragma pack(push, 1)
struct _SMBIOS_ENTRY_POINT {
    char Anchor[4];
    uint8_t Checksum;
    uint8_t Length;
    uint8_t MajorVersion;
    uint8_t MinorVersion;
    uint16_t MaxStructureSize;
    uint8_t EntryPointRevision;
    uint8_t FormattedArea[5];
    char IntermediateAnchor[5];
    uint8_t IntermediateChecksum;
    uint16_t TableLength;
    uint32_t TableAddress;
    uint16_t NumberOfStructures;
    uint8_t BcdRevision;
};
#pragma pack(pop)
static_assert(sizeof(_SMBIOS_ENTRY_POINT) == 31);

class TSmbiosBase : public TIoObject {
public:
    // Created (and the table read) on the first call after none or a FreeInstance.
    static TSmbiosBase* GetInstance();
    static void FreeInstance();
    ~TSmbiosBase() override;

    // Base-board product name, trimmed (codes up to 0x20 at both ends), then
    // without trailing dots; empty without a base board.
    std::string GetBoardModel();
    // The same name, trimmed, dots kept.
    std::string GetBoardProduct();
    // The n-th structure (from 0) of the type in table order, or null.
    const uint8_t* FindStructure(uint8_t type);
    const uint8_t* FindStructureNth(uint8_t type, int n);
    // String `number` (from 1) of the structure, as UTF-8; empty for 0 or
    // past its last string.
    std::string GetString(const uint8_t* structure, uint8_t number);
    // Formatted area, strings and the two closing zero bytes; 0 when the
    // structure is not in the table or is malformed.
    uint32_t GetStructureSize(const uint8_t* structure);

    bool IsTableLoaded() const { return tableLoaded_; }
    const std::vector<uint8_t>& GetTable() const { return table_; }
    uint32_t GetTableAddress() const { return tableAddress_; }
    const _SMBIOS_ENTRY_POINT& GetEntryPoint() const { return entryPoint_; }

    static bool Checksum(const uint8_t* data, uint32_t length);

private:
    TSmbiosBase();
    bool FindEntryPoint();
    bool LoadFirmwareTable();

    bool tableLoaded_ = false;
    std::vector<uint8_t> table_;
    uint16_t tableLength_ = 0;
    uint32_t tableAddress_ = 0xFFFFFFFF;
    _SMBIOS_ENTRY_POINT entryPoint_{};
};

// Leading and trailing characters with a code of 0x20 or less removed.
std::string TrimBlanks(const std::string& text);
