#pragma once
// Who the board is: one of the maker's boards (a valid "$CN1368$" firmware
// data block in 0xE0000-0xFFFFF, or a PCI function with the maker's subsystem
// vendor), and its model name, firmware version and date from that block,
// else from SMBIOS. Every answer is read at construction; nothing is cached
// between instances, nothing is logged.
#include <cstdint>
#include <string>

#include "core/Ioobject.h"

#pragma pack(push, 1)
struct _TALV_BIOS_BLOCK {
    char Anchor[8];  // "$CN1368$"
    uint8_t Reserved1[2];
    char ModelName[32];  // ends at the first zero, if any
    char VersionLetter;
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char VersionSuffix;  // '0' or 0: none
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Reserved2[5];
    uint8_t Extra1;
    uint8_t Extra2;
    uint8_t Reserved3[7];
};
#pragma pack(pop)
static_assert(sizeof(_TALV_BIOS_BLOCK) == 64);

constexpr uint16_t MakerSubsystemVendor = 0x1849;

class TTalv : public TIoObject {
public:
    TTalv();
    ~TTalv() override;

    bool IsMakerBoard();
    // The first occurrence whose 64 bytes sum to zero; the buffer holds the
    // last block read.
    bool ReadBiosBlock(_TALV_BIOS_BLOCK* block);
    static bool Checksum(const uint8_t* data, uint32_t length);
    void ReadSmbiosIdentity();

    bool m_IsMakerBoard = false;
    bool m_BlockFound = false;
    _TALV_BIOS_BLOCK m_Block{};
    std::string m_ModelName;         // block name or SMBIOS base-board product (trimmed)
    std::string m_ModelNameNoDots;   // m_ModelName after TrimTrailingDots
    std::string m_Version;           // "P2.10A"
    std::string m_Date;              // "2021/05/11"
    int32_t m_Extra1 = 0;
    int32_t m_Extra2 = 0;
};

// The text without its trailing '.' characters; spaces stay.
std::string TrimTrailingDots(const std::string& text);
