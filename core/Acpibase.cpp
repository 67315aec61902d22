/*
 * Finds the machine's ACPI tables and pulls hardware settings out of them into the shared
 * read-write configuration. The constructor first looks for the root pointer by scanning low
 * memory, or near an address taken from the operating system's copy of the root table. It then
 * walks the list of table addresses, reading each header and then each whole table, and dispatches
 * by signature to handlers. Those handlers may add further addresses to the list, and they fill
 * the SCI, SMI, PM, APIC and EC fields, the DSDT header and the MCFG base. If the root table was
 * not read through memory, the tables are taken by id from the operating system instead, and
 * address following is turned off. One instance lives between GetInstance and FreeInstance.
 */
#include "core/Acpibase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Debugconsole.h"
#include "core/Readwrite.h"
#include "core/Rwconfig.h"
#include "platform/Firmwaretables.h"

namespace {

// The single object that GetInstance creates on first use; FreeInstance deletes it and clears this
// pointer, so a later GetInstance builds and scans anew.
TAcpiBase* instance = nullptr;

// The scan covers 0xE0000 up to, but not including, 0x100000. The anchor is tried at each 16-byte
// boundary in that range.
constexpr uint64_t kScanBase = 0xE0000;
constexpr uint32_t kScanSize = 0x20000;
constexpr char kRsdpAnchor[] = "RSD PTR ";
// 36 bytes is the full root pointer of ACPI 2.0 and later. Only the first 20 bytes, the 1.0 part,
// are checked by checksum, and those 20 bytes are what revision-0 firmware provides.
constexpr uint32_t kRsdpLength = 36;
constexpr uint32_t kRsdpChecksumLength = 20;
constexpr uint32_t kRootTableBuffer = 2048;  // what the system's copy of the root table may take

// Uses memcpy so a value can be read at any offset inside a table without needing alignment; the
// host's byte order is used.
uint32_t Dword(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

uint16_t Word(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// The four signature bytes as text, ending at a zero byte as a C string would.
std::string Signature(const uint8_t* header) {
    // For example, the bytes "FAC" followed by a zero give the three-letter "FAC"; four non-zero
    // bytes give all four and never read beyond them.
    return std::string(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 4));
}

// Must list the same signatures that Handle dispatches. A table whose signature is missing here is
// never read in full.
bool HasHandler(const std::string& signature) {
    for (const char* known : {"RSDT", "FACP", "APIC", "ECDT", "DSDT", "MCFG"})
        if (signature == known) return true;
    return false;
}

// A field is read only when the table's length covers all of it.
bool Covers(uint32_t length, uint32_t offset, uint32_t width) { return offset + width <= length; }

// The operating system's copy of a table, whole; empty when it has none or
// it is larger than `limit`.
std::vector<uint8_t> SystemTable(uint32_t id, uint32_t limit, bool* tooLarge) {
    *tooLarge = false;
    // The first call, with no buffer, only asks for the size. The second call reports how much it
    // actually copied, and a result larger than the buffer is refused.
    const uint32_t size = platform::GetSystemFirmwareTable(platform::kFirmwareAcpi, id, nullptr, 0);
    if (size == 0) return {};
    if (size > limit) {
        *tooLarge = true;
        return {};
    }
    std::vector<uint8_t> data(size);
    const uint32_t got = platform::GetSystemFirmwareTable(platform::kFirmwareAcpi, id, data.data(), size);
    if (got == 0 || got > size) return {};
    data.resize(got);
    return data;
}

}  // namespace

TAcpiBase* TAcpiBase::GetInstance() {
    if (instance == nullptr) instance = new TAcpiBase();
    return instance;
}

void TAcpiBase::FreeInstance() {
    delete instance;
    instance = nullptr;
}

TAcpiBase::TAcpiBase() : TIoObject(0) {
    if (readWrite_->GetConfig() != nullptr) config_ = readWrite_->GetConfig()->GetData();
    // The registry route is tried only if the memory scan finds no root pointer with a valid
    // checksum.
    if (FindRsdp() || FindRsdpFromRegistry()) BuildAcpiTable();
    // A root pointer whose root table cannot be read (a mapping the system
    // refuses, a table out of reach) is no better than none.
    if (!rootTableRead_) BuildFromSystemTables();
    // A table counts as found once any table was handled, including the operating system's root
    // table counted in FindRsdpFromRegistry.
    tablesFound_ = tablesRead_ > 0;
}

TAcpiBase::~TAcpiBase() = default;

bool TAcpiBase::Checksum(const uint8_t* data, uint32_t length) {
    uint8_t sum = 0;
    // The addition wraps around at 256, so a valid block's bytes add up to exactly 0 mod 256.
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum == 0;
}

bool TAcpiBase::FindRsdp() {
    const uint64_t at = readWrite_->FindMemPattern(kScanSize, 16, kScanBase, 0, kRsdpAnchor, 8, false);
    return at != kMemPatternNotFound && AddRsdp(static_cast<uint32_t>(at));
}

bool TAcpiBase::AddRsdp(uint32_t address) {
    uint8_t rsdp[kRsdpLength];
    // tables_ is laid out as follows. Entry 0 is the root pointer itself. Its length is 20 when
    // byte 15, the revision, is 0, and otherwise the length stored at offset 20. Entry 1 is the
    // 32-bit root table address from offset 16, which is why BuildAcpiTable starts its walk at
    // index 1.
    if (!readWrite_->ReadMemBlock(rsdp, sizeof rsdp, address) || !Checksum(rsdp, kRsdpChecksumLength)) return false;
    tables_.push_back({address, rsdp[15] == 0 ? kRsdpChecksumLength : Dword(rsdp + 20)});
    tables_.push_back({Dword(rsdp + 16), 0});
    return true;
}

// In place of the registry's copy of the root table, the operating system's.
bool TAcpiBase::FindRsdpFromRegistry() {
    std::vector<uint8_t> root;
    for (const char* signature : {"RSDT", "XSDT"}) {
        bool tooLarge = false;
        root = SystemTable(platform::AcpiTableId(signature), kRootTableBuffer, &tooLarge);
        // An oversized RSDT stops the search here; it does not go on to try the XSDT.
        if (tooLarge) return false;
        if (!root.empty()) break;
    }
    if (root.size() < 4 || (std::memcmp(root.data(), "RSDT", 4) != 0 && std::memcmp(root.data(), "XSDT", 4) != 0))
        return false;
    ++tablesRead_;
    // The first entry (for an XSDT its low half) lies near the root pointer.
    if (root.size() >= kHeaderLength + 4) {
        const uint32_t hint = Dword(root.data() + kHeaderLength);
        // This steps back 64 KiB and rounds down to a 256-byte boundary. For example, a hint of
        // 0x7FF1E0C0 gives a start of 0x7FF0E000, and 128 KiB is scanned from there.
        const uint32_t start = (hint - 0x10000u) & 0xFFFFFF00u;
        const uint64_t at = readWrite_->FindMemPattern(kScanSize, 16, start, 0, kRsdpAnchor, 8, false);
        if (at != kMemPatternNotFound && AddRsdp(static_cast<uint32_t>(at))) return true;
    }
    // If no pointer is found, the entry has address 0 and only the table's size. The walk starting
    // at index 1 then finds nothing, rootTableRead_ stays false, and the constructor falls back to
    // the system tables.
    tables_.push_back({0, static_cast<uint32_t>(root.size())});
    return true;
}

void TAcpiBase::AddTable(uint32_t address) {
    // There is no following while the system's own copies are in use. Zero addresses and repeats
    // are dropped, and the list is capped at kMaxTables.
    if (!followAddresses_ || address == 0 || tables_.size() >= kMaxTables) return;
    for (const _ACPI_TABLE_ENTRY& entry : tables_)
        if (entry.Address == address) return;
    tables_.push_back({address, 0});
}

void TAcpiBase::BuildAcpiTable() {
    // The count is taken anew on each pass: the handlers append entries.
    for (size_t index = 1; index < tables_.size(); ++index) {
        const uint32_t address = tables_[index].Address;
        uint8_t header[kHeaderLength];
        if (address == 0 || !readWrite_->ReadMemBlock(header, sizeof header, address)) continue;
        const uint32_t length = Dword(header + 4);
        tables_[index].Length = length;
        const std::string signature = Signature(header);
        debugConsole_->WriteLine("BuildAcpiTable", ("Table = " + signature).c_str(), LogColour::Red);
        // A header length that is out of range ends the whole walk, not just this entry.
        if (length < kHeaderLength || length > kMaxTableLength) break;
        if (!HasHandler(signature)) continue;
        std::vector<uint8_t> table(length);
        if (!readWrite_->ReadMemBlock(table.data(), length, address)) continue;
        Handle(signature.c_str(), table.data(), length);
        ++tablesRead_;
        // Only an RSDT in the root slot counts as the root table being read. An XSDT there has no
        // handler, so it still leads to the fallback.
        if (index == 1 && signature == "RSDT") rootTableRead_ = true;
    }
}

void TAcpiBase::BuildFromSystemTables() {
    const uint32_t bytes = platform::EnumSystemFirmwareTables(platform::kFirmwareAcpi, nullptr, 0);
    if (bytes < 4) return;
    std::vector<uint32_t> ids(bytes / 4);
    const uint32_t got = platform::EnumSystemFirmwareTables(platform::kFirmwareAcpi, ids.data(), bytes);
    if (got == 0 || got > bytes) return;
    ids.resize(got / 4);
    // Here the tables arrive by id rather than by address. RSDT and FACP handlers therefore must
    // not queue memory addresses.
    followAddresses_ = false;
    for (const uint32_t id : ids) {
        const std::string text = platform::AcpiSignature(id);
        const std::string signature = Signature(reinterpret_cast<const uint8_t*>(text.data()));
        debugConsole_->WriteLine("BuildAcpiTable", ("Table = " + signature).c_str(), LogColour::Red);
        if (!HasHandler(signature)) continue;
        bool tooLarge = false;
        const std::vector<uint8_t> table = SystemTable(id, kMaxTableLength, &tooLarge);
        if (table.size() < kHeaderLength) continue;
        const uint32_t length = Dword(table.data() + 4);
        // A length larger than the copy that was received stops the enumeration.
        if (length < kHeaderLength || length > table.size()) break;
        Handle(signature.c_str(), table.data(), length);
        ++tablesRead_;
    }
}

// Returns false only for a signature that has no builder.
bool TAcpiBase::Handle(const char* signature, const uint8_t* table, uint32_t length) {
    const std::string s = signature;
    if (s == "RSDT")
        BuildRSDT(table, length);
    else if (s == "FACP")
        BuildFACP(table, length);
    else if (s == "APIC")
        BuildAPIC(table, length);
    else if (s == "ECDT")
        BuildECDT(table, length);
    else if (s == "DSDT")
        BuildDSDT(table, length);
    else if (s == "MCFG")
        BuildMCFG(table, length);
    else
        return false;
    return true;
}

void TAcpiBase::BuildRSDT(const uint8_t* table, uint32_t length) {
    // Each entry is a 32-bit address. For example, a length of 52 minus the 36-byte header leaves
    // 16 bytes, which is 4 entries.
    const uint32_t count = (length - kHeaderLength) / 4;
    for (uint32_t i = 0; i < count; ++i) AddTable(Dword(table + kHeaderLength + 4 * i));
}

void TAcpiBase::BuildFACP(const uint8_t* table, uint32_t length) {
    if (!Covers(length, 40, 4)) return;
    dsdtAddress_ = Dword(table + 40);
    char message[40];
    std::snprintf(message, sizeof message, "DsdtAddress = 0x%08X", dsdtAddress_);
    TDebugConsole::GetInstance(true)->WriteLine("TAcpiBase::BuildFACP", message, LogColour::Green);
    if (config_ != nullptr) {
        _RW_CONFIG_DATA& c = *config_;
        if (Covers(length, 46, 2)) c.SciInterrupt = Word(table + 46);
        if (Covers(length, 48, 4)) c.SmiCommandPort = static_cast<uint16_t>(Dword(table + 48));
        if (Covers(length, 52, 4)) {
            c.AcpiEnableValue = table[52];
            c.AcpiDisableValue = table[53];
            c.S4BiosRequest = table[54];
            c.PstateControl = table[55];
        }
        if (Covers(length, 56, 4)) c.Pm1aEventPort = static_cast<uint16_t>(Dword(table + 56));
        if (Covers(length, 76, 4)) c.PmTimerPort = static_cast<uint16_t>(Dword(table + 76));
        // Flags sit at offset 112; bit 8 (0x100) is set when the PM timer is 32 bits wide.
        if (Covers(length, 112, 2)) c.PmTimer32Bit = Word(table + 112) & 0x100;
    }
    // Firmware that fills only the 64-bit fields leaves these 0: nothing to read there.
    AddTable(Dword(table + 36));  // FACS
    AddTable(dsdtAddress_);
}

void TAcpiBase::BuildAPIC(const uint8_t* table, uint32_t length) {
    if (!Covers(length, 36, 4)) return;
    if (config_ != nullptr) config_->LocalApicAddress = Dword(table + 36);
    uint32_t at = 44;
    // Interrupt controller entries start at offset 44, each beginning with a type byte and a
    // length byte. A length below 2 or one past the table's end stops the loop, which also keeps
    // it from looping forever.
    while (at + 2 <= length) {
        const uint8_t type = table[at], size = table[at + 1];
        if (size < 2 || size > length - at) break;
        // Only an I/O APIC entry (type 1) whose interrupt base at +8 is 0 sets the address. A
        // later entry that also qualifies overwrites the earlier one.
        if (type == 1 && size >= 12 && Dword(table + at + 8) == 0 && config_ != nullptr)
            config_->IoApicAddress = Dword(table + at + 4);
        at += size;
    }
}

void TAcpiBase::BuildECDT(const uint8_t* table, uint32_t length) {
    if (config_ == nullptr) return;
    // Offsets 36 and 48 begin the control and data register descriptors. Their addresses sit 4
    // bytes into each, at 40 and 52.
    if (Covers(length, 36, 1)) config_->EcAddressSpace = table[36];
    if (Covers(length, 40, 4)) config_->EcCommandPort = static_cast<uint16_t>(Dword(table + 40));
    if (Covers(length, 52, 4)) config_->EcDataPort = static_cast<uint16_t>(Dword(table + 52));
}

void TAcpiBase::BuildDSDT(const uint8_t* table, uint32_t length) {
    (void)length;  // at least a header: the walk checked it
    std::memcpy(dsdtHeader_, table, kHeaderLength);
}

void TAcpiBase::BuildMCFG(const uint8_t* table, uint32_t length) {
    if (length < 44) return;
    // Allocation entries start at offset 44 and are 16 bytes each. The base is recorded only when
    // at least one whole entry fits; for example, a length of 60 gives one entry. Only the low 32
    // bits of the base are read.
    if ((length - 44) / 16 != 0) mcfgBase_ = Dword(table + 44);
}
