/*
 * Decides whether the board is one of the maker's and reads its identity once, in the constructor.
 * IsMakerBoard tries the first anchored block in the 0xE0000 window, then scans PCI for the
 * maker's subsystem vendor. ReadBiosBlock takes the first block whose bytes sum to zero, and only
 * when none does is ReadSmbiosIdentity used for the name, version and date. On a board that is not
 * the maker's, every string stays empty.
 */
#include "core/Talv.h"

#include <cstdio>
#include <cstring>

#include "platform/Text.h"
#include "core/Readwrite.h"
#include "core/Smbiosbase.h"

namespace {

constexpr uint64_t kScanBase = 0xE0000;
constexpr uint32_t kScanSize = 0x20000;
constexpr char kAnchor[] = "$CN1368$";
constexpr uint32_t kAnchorLength = 8;

constexpr uint8_t kBiosInformation = 0;
constexpr uint8_t kBiosVersionOffset = 5;
constexpr uint8_t kBiosDateOffset = 8;

// The structure's string whose number sits at `offset` of its formatted area.
std::string StringAt(TSmbiosBase* smbios, const uint8_t* structure, uint8_t offset) {
    // Byte 1 of a structure is its formatted-area length, so a field at or past it is absent: with
    // length 8, the date number at offset 8 gives the empty text.
    if (structure == nullptr || structure[1] <= offset) return std::string();
    return TrimBlanks(smbios->GetString(structure, structure[offset]));
}

}  // namespace

// Only dots at the very end go: "A. ." becomes "A. ", since the space stops the loop.
std::string TrimTrailingDots(const std::string& text) {
    std::string out = text;
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

TTalv::TTalv() : TIoObject(0) {
    m_IsMakerBoard = IsMakerBoard();
    if (!m_IsMakerBoard) return;
    m_BlockFound = ReadBiosBlock(&m_Block);
    if (!m_BlockFound) {
        ReadSmbiosIdentity();
        return;
    }
    // The name fills all 32 bytes when it has no zero, so its length is bounded by the field.
    const size_t nameLength = strnlen(m_Block.ModelName, sizeof m_Block.ModelName);
    m_ModelName = platform::Windows1252ToUtf8(std::string(m_Block.ModelName, nameLength));
    m_ModelNameNoDots = TrimTrailingDots(m_ModelName);
    char text[32];
    // Letter 'P', major 2, minor 10 and suffix 'A' give "P2.10A"; a suffix of '0' or zero gives
    // "P2.10".
    if (m_Block.VersionSuffix != '0' && m_Block.VersionSuffix != 0)
        std::snprintf(text, sizeof text, "%c%d.%02d%c", m_Block.VersionLetter, m_Block.VersionMajor,
                      m_Block.VersionMinor, m_Block.VersionSuffix);
    else
        std::snprintf(text, sizeof text, "%c%d.%02d", m_Block.VersionLetter, m_Block.VersionMajor,
                      m_Block.VersionMinor);
    m_Version = platform::Windows1252ToUtf8(text);
    // Year 2021, month 5 and day 11 give "2021/05/11".
    std::snprintf(text, sizeof text, "%d/%02d/%02d", m_Block.Year, m_Block.Month, m_Block.Day);
    m_Date = text;
    m_Extra1 = m_Block.Extra1;
    m_Extra2 = m_Block.Extra2;
}

TTalv::~TTalv() = default;

bool TTalv::Checksum(const uint8_t* data, uint32_t length) {
    uint8_t sum = 0;
    // Sum modulo 256: bytes 0x10 and 0xF0 reach 0x100, which wraps to zero, so they pass.
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum == 0;
}

bool TTalv::IsMakerBoard() {
    // Only the first match is tested here; ReadBiosBlock goes on to later ones.
    const uint64_t at = readWrite_->FindMemPattern(kScanSize, 1, kScanBase, 0, kAnchor, kAnchorLength, false);
    if (at != kMemPatternNotFound) {
        uint8_t block[sizeof(_TALV_BIOS_BLOCK)];
        if (readWrite_->ReadMemBlock(block, sizeof block, at) && Checksum(block, sizeof block)) return true;
    }
    for (unsigned bus = 0; bus < 256; ++bus) {
        for (uint8_t device = 0; device < 32; ++device) {
            const auto b = static_cast<uint8_t>(bus);
            // An all-ones first dword means no device answers at that slot.
            if (readWrite_->ReadPciDword(b, device, 0, 0) == 0xFFFFFFFF) continue;
            // Bit 7 of the header-type byte at 0x0E marks a multi-function device, whose eight
            // functions are each checked; otherwise only function 0 is.
            const uint8_t functions = (readWrite_->ReadPciByte(b, device, 0, 0x0E) & 0x80) != 0 ? 8 : 1;
            // The subsystem vendor ID sits at offset 0x2C of the configuration header.
            for (uint8_t function = 0; function < functions; ++function)
                if (readWrite_->ReadPciWord(b, device, function, 0x2C) == MakerSubsystemVendor) return true;
        }
    }
    return false;
}

bool TTalv::ReadBiosBlock(_TALV_BIOS_BLOCK* block) {
    for (uint32_t n = 0;; ++n) {
        // n grows each pass, so each found anchor is tried in turn until one checksums or none is
        // left.
        const uint64_t at = readWrite_->FindMemPattern(kScanSize, 1, kScanBase, n, kAnchor, kAnchorLength, false);
        if (at == kMemPatternNotFound) return false;
        uint8_t bytes[sizeof(_TALV_BIOS_BLOCK)];
        // A block cut off by the end of readable memory is no block.
        if (!readWrite_->ReadMemBlock(bytes, sizeof bytes, at)) continue;
        // The copy comes before the checksum test, so after a failed test the caller's buffer
        // holds that candidate.
        std::memcpy(block, bytes, sizeof bytes);
        if (Checksum(bytes, sizeof bytes)) return true;
    }
}

void TTalv::ReadSmbiosIdentity() {
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    // The product name keeps its dots here; only the second field drops them.
    m_ModelName = smbios->GetBoardProduct();
    m_ModelNameNoDots = TrimTrailingDots(m_ModelName);
    const uint8_t* bios = smbios->FindStructure(kBiosInformation);
    // Without a BIOS information structure, version and date stay empty.
    if (bios == nullptr) return;
    m_Version = StringAt(smbios, bios, kBiosVersionOffset);
    m_Date = StringAt(smbios, bios, kBiosDateOffset);
}
