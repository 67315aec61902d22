/*
 * Finds the SMBIOS table and answers lookups on it. The constructor first scans physical memory
 * from 0xE0000 up to 0xFFFFF for a checksummed "_SM_" entry point and reads the table it names. If
 * there is no such entry point, or its table cannot be read, the constructor asks the firmware
 * table interface instead. Lookups walk structures in table_ and pick strings by number.
 */
#include "core/Smbiosbase.h"

#include <cstring>
#include <functional>
#include <new>

#include "platform/Text.h"
#include "core/Readwrite.h"
#include "platform/Firmwaretables.h"

namespace {

TSmbiosBase* instance = nullptr;

constexpr uint64_t kScanBase = 0xE0000;
constexpr uint32_t kScanSize = 0x20000;
constexpr uint32_t kRawHeader = 8;
constexpr uint8_t kHeaderLength = 4;  // type, length, handle
constexpr uint8_t kBaseBoard = 2;
constexpr uint8_t kProductOffset = 5;

}  // namespace

// Drops leading and trailing bytes at or below 0x20, compared unsigned so high bytes stay; "
// B450M\t" gives "B450M".
std::string TrimBlanks(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    return text.substr(first, last - first);
}

TSmbiosBase* TSmbiosBase::GetInstance() {
    if (instance == nullptr) instance = new TSmbiosBase();
    return instance;
}

void TSmbiosBase::FreeInstance() {
    delete instance;
    instance = nullptr;
}

TSmbiosBase::TSmbiosBase() : TIoObject(0) {
    if (FindEntryPoint()) {
        table_.assign(tableLength_, 0);
        tableLoaded_ = true;
        // An entry point whose table cannot be read is no better than none.
        if (tableLength_ == 0 || readWrite_->ReadMemBlock(table_.data(), tableLength_, tableAddress_)) return;
        tableLoaded_ = false;
        table_.clear();
        tableLength_ = 0;
    }
    LoadFirmwareTable();
}

TSmbiosBase::~TSmbiosBase() = default;

// Valid when the bytes sum to 0 modulo 256; 0x10 plus 0xF0 is 0x100, which wraps to 0.
bool TSmbiosBase::Checksum(const uint8_t* data, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum == 0;
}

// Tries each "_SM_" match in turn and skips any whose block cannot be read or fails the checksum;
// the address is reset to all ones first so a failed search leaves no stale value.
bool TSmbiosBase::FindEntryPoint() {
    tableAddress_ = 0xFFFFFFFF;
    entryPoint_ = {};
    for (uint32_t n = 0;; ++n) {
        const uint64_t at = readWrite_->FindMemPattern(kScanSize, 1, kScanBase, n, "_SM_", 4, false);
        if (at == kMemPatternNotFound) return false;
        uint8_t bytes[sizeof(_SMBIOS_ENTRY_POINT)];
        if (!readWrite_->ReadMemBlock(bytes, sizeof bytes, at) || !Checksum(bytes, sizeof bytes)) continue;
        std::memcpy(&entryPoint_, bytes, sizeof bytes);
        tableLength_ = entryPoint_.TableLength;
        tableAddress_ = entryPoint_.TableAddress;
        return true;
    }
}

// The first call, with no buffer, only asks for the size. The delivered data starts with an 8-byte
// header whose bytes 4 to 7 hold the table length. With got 0x408 and length 0x500, tableLength_
// becomes 0x400.
bool TSmbiosBase::LoadFirmwareTable() {
    const uint32_t size = platform::GetSystemFirmwareTable(platform::kFirmwareRsmb, 0, nullptr, 0);
    if (size == 0) return false;
    std::vector<uint8_t> raw;
    try {
        raw.resize(size);
    } catch (const std::bad_alloc&) {
        return true;
    }
    const uint32_t got = platform::GetSystemFirmwareTable(platform::kFirmwareRsmb, 0, raw.data(), size);
    // A table that grew between the two calls was not copied.
    if (got == 0 || got > size || got < kRawHeader) return false;
    uint32_t length = 0;
    std::memcpy(&length, raw.data() + 4, 4);
    // Held up to its 16-bit length and never beyond the bytes delivered.
    tableLength_ = static_cast<uint16_t>(std::min<uint32_t>(length & 0xFFFF, got - kRawHeader));
    table_.assign(raw.begin() + kRawHeader, raw.begin() + kRawHeader + tableLength_);
    tableLoaded_ = true;
    return true;
}

// Formatted length plus the string set through its two closing zeros, or 0 when the pointer lies
// outside table_, the header is cut short or the length is below 4 or past the end. std::less
// orders pointers that may not point into table_. Length 0x0F followed by "A\0B\0\0" gives 15 + 5
// = 20.
uint32_t TSmbiosBase::GetStructureSize(const uint8_t* structure) {
    const uint8_t* begin = table_.data();
    const size_t size = table_.size();
    if (structure == nullptr || size == 0 || std::less<const uint8_t*>()(structure, begin) ||
        !std::less<const uint8_t*>()(structure, begin + size))
        return 0;
    const size_t at = static_cast<size_t>(structure - begin);
    if (size - at < kHeaderLength) return 0;
    const uint8_t length = structure[1];
    if (length < kHeaderLength || length > size - at) return 0;
    for (size_t i = at + length; i + 1 < size; ++i)
        if (begin[i] == 0 && begin[i + 1] == 0) return static_cast<uint32_t>(i - at + 2);
    return 0;  // strings not closed before the table's end
}

// n counts matches from 0. The walk stops at the first malformed structure, so structures after it
// are never reached.
const uint8_t* TSmbiosBase::FindStructureNth(uint8_t type, int n) {
    if (!tableLoaded_) return nullptr;
    size_t at = 0;
    while (at < table_.size()) {
        const uint8_t* structure = table_.data() + at;
        const uint32_t size = GetStructureSize(structure);
        if (size == 0) return nullptr;
        if (structure[0] == type) {
            if (n == 0) return structure;
            --n;
        }
        at += size;
    }
    return nullptr;
}

const uint8_t* TSmbiosBase::FindStructure(uint8_t type) { return FindStructureNth(type, 0); }

// Strings are numbered from 1, and 0 means none. With "A\0B\0\0", number 2 skips "A" and answers
// "B". Number 3 lands on the closing zero and answers empty.
std::string TSmbiosBase::GetString(const uint8_t* structure, uint8_t number) {
    if (number == 0 || GetStructureSize(structure) == 0) return std::string();
    const uint8_t* end = table_.data() + table_.size();
    const uint8_t* text = structure + structure[1];
    for (uint8_t i = 1; i < number; ++i) {
        if (*text == 0) return std::string();  // the string set ended first
        while (text < end && *text != 0) ++text;
        ++text;
    }
    if (text >= end || *text == 0) return std::string();
    const uint8_t* stop = text;
    while (stop < end && *stop != 0) ++stop;
    return platform::Windows1252ToUtf8(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(stop - text)));
}

std::string TSmbiosBase::GetBoardProduct() {
    const uint8_t* board = FindStructure(kBaseBoard);
    // The product's string number sits at offset 5, so the formatted length must exceed 5 for that
    // byte to be inside the structure.
    if (board == nullptr || board[1] <= kProductOffset) return std::string();
    return TrimBlanks(GetString(board, board[kProductOffset]));
}

std::string TSmbiosBase::GetBoardModel() {
    std::string model = GetBoardProduct();
    while (!model.empty() && model.back() == '.') model.pop_back();
    return model;
}
