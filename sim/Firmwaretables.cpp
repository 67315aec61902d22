/*
 * Builds the machine's firmware image from its profile and installs it. The image holds the SMBIOS
 * entry point and structure table, an ACPI table set reached from a root pointer, and a maker data
 * block, each as bytes at a physical address. The SMBIOS table and each ACPI table are also
 * registered for the OS to query. Structures are written little endian with Put and PutText and
 * sealed with Balance, which must run after the other bytes of its range.
 */
#include "sim/Firmwaretables.h"

#include <algorithm>
#include <cstring>

#include "platform/Firmwaretables.h"

namespace sim {

namespace {

// Rounds up to a multiple of `to`, which must be non-zero: Align(0xF0024, 16) is 0xF0030.
uint64_t Align(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

// Grows the vector as needed, so writing at bytes.size() appends.
void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Truncates to `width` and pads with spaces.
void PutText(std::vector<uint8_t>& bytes, size_t at, std::string_view text, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (size_t i = 0; i < width; ++i) bytes[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// A generic address structure (12 bytes): system I/O space.
void PutIoAddress(std::vector<uint8_t>& bytes, size_t at, uint8_t bitWidth, uint8_t accessSize, uint64_t address) {
    // Fields in order: address space id, register bit width, bit offset 0, access size, then the
    // 64-bit address.
    Put(bytes, at, 1, 1);
    Put(bytes, at + 1, bitWidth, 1);
    Put(bytes, at + 2, 0, 1);
    Put(bytes, at + 3, accessSize, 1);
    Put(bytes, at + 4, address, 8);
}

// A missing key gives the empty string, which Strings numbers 0.
std::string Text(const std::map<std::string, std::string>& identity, const char* key) {
    auto it = identity.find(key);
    return it == identity.end() ? std::string() : Latin1(it->second);
}

// Strings of one structure, numbered from 1; an empty text is number 0.
class Strings {
public:
    // The number is the text's 1-based place in the list.
    uint8_t Add(const std::string& text) {
        if (text.empty()) return 0;
        list_.push_back(text);
        return static_cast<uint8_t>(list_.size());
    }
    const std::vector<std::string>& List() const { return list_; }

private:
    std::vector<std::string> list_;
};

// Lays the ACPI tables down one after another from `base`.
class AcpiLayout {
public:
    explicit AcpiLayout(uint64_t base) : next_(base) {}
    uint64_t Place(size_t size, uint64_t alignment = 16) {
        next_ = Align(next_, alignment);
        const uint64_t at = next_;
        next_ += size;
        return at;
    }

private:
    uint64_t next_;
};

struct AcpiAddresses {
    uint64_t rsdt = 0, xsdt = 0, facp = 0, apic = 0, ecdt = 0, mcfg = 0, dsdt = 0, facs = 0;
};

std::vector<uint8_t> Fadt(const AcpiSpec& a, const AcpiAddresses& at) {
    // b holds only the body after the 36-byte header that AcpiTable adds; `put` takes offsets
    // within the whole 276-byte table and subtracts 36.
    std::vector<uint8_t> b(276 - 36, 0);
    auto put = [&](size_t offset, uint64_t value, size_t width) { Put(b, offset - 36, value, width); };
    // Only64 zeroes the 32-bit FACS and DSDT pointers, Only32 zeroes the 64-bit ones, and any
    // other value writes both.
    const bool legacy = a.pointers != FadtPointers::Only64, extended = a.pointers != FadtPointers::Only32;
    put(36, legacy ? at.facs : 0, 4);
    put(40, legacy ? at.dsdt : 0, 4);
    put(45, 1, 1);  // desktop
    put(46, a.sci, 2);
    put(48, a.smiCommand, 4);
    put(52, a.acpiEnable, 1);
    put(53, a.acpiDisable, 1);
    put(54, a.s4bios, 1);
    put(55, a.pstate, 1);
    put(56, a.pm1aEvent, 4);
    put(64, a.pm1aEvent + 4u, 4);  // PM1a control
    put(76, a.pmTimer, 4);
    put(80, a.pm1aEvent + 0x20u, 4);  // GPE0
    // Block lengths in bytes: PM1 event 4, PM1 control 2, PM timer 4, GPE0 16. The extended
    // addresses below give the same sizes as bit widths 32, 16, 32 and 128.
    put(88, 4, 1);
    put(89, 2, 1);
    put(91, 4, 1);
    put(92, 16, 1);
    put(96, 101, 2);
    put(98, 1001, 2);
    put(108, 0x32, 1);  // century in CMOS
    put(109, 0x0003, 2);  // legacy devices, 8042
    // WBINVD, C1, sleep button, RTC wakes from S4, reset register; 32-bit timer.
    put(112, 0x04A5u | (a.pmTimer32 ? 0x100u : 0u), 4);
    // The reset register is I/O port 0xCF9, and the byte at offset 128 is the value written to it.
    PutIoAddress(b, 116 - 36, 8, 1, 0xCF9);
    put(128, 0x06, 1);
    put(131, 1, 1);  // minor revision
    put(132, extended ? at.facs : 0, 8);
    put(140, extended ? at.dsdt : 0, 8);
    PutIoAddress(b, 148 - 36, 32, 3, a.pm1aEvent);
    PutIoAddress(b, 172 - 36, 16, 2, a.pm1aEvent + 4u);
    PutIoAddress(b, 208 - 36, 32, 3, a.pmTimer);
    PutIoAddress(b, 220 - 36, 128, 1, a.pm1aEvent + 0x20u);
    return AcpiTable("FACP", 6, b, a.oemId, a.oemTableId);
}

std::vector<uint8_t> Madt(const AcpiSpec& a, uint32_t processors) {
    std::vector<uint8_t> b;
    // The body opens with the local APIC address and flags; each entry after that is appended at
    // the current end.
    Put(b, 0, a.localApic, 4);
    Put(b, 4, 1, 4);  // PC-AT compatible 8259s
    // Processor and APIC ids are single bytes, so at most 255 processors are listed, numbered from
    // 0.
    for (uint32_t cpu = 0; cpu < std::min<uint32_t>(processors, 255); ++cpu) {
        const size_t at = b.size();
        Put(b, at, 0, 1);
        Put(b, at + 1, 8, 1);
        Put(b, at + 2, cpu, 1);  // processor uid
        Put(b, at + 3, cpu, 1);  // APIC id
        Put(b, at + 4, 1, 4);    // enabled
    }
    std::vector<IoApicSpec> ioApics = a.ioApics;
    // With no I/O APICs configured, one is assumed at 0xFEC00000 with GSI base 0.
    if (ioApics.empty()) ioApics.push_back({0xFEC00000, 0});
    // I/O APIC ids follow the processors': with 4 processors the first I/O APIC gets id 4.
    uint8_t id = static_cast<uint8_t>(std::min<uint32_t>(processors, 255));
    for (const IoApicSpec& io : ioApics) {
        const size_t at = b.size();
        Put(b, at, 1, 1);
        Put(b, at + 1, 12, 1);
        Put(b, at + 2, id++, 1);
        Put(b, at + 3, 0, 1);
        Put(b, at + 4, io.address, 4);
        Put(b, at + 8, io.gsiBase, 4);
    }
    // Interrupt source overrides: the timer on 2, the SCI level-triggered, active low.
    const std::pair<uint8_t, uint16_t> overrides[] = {{0, 0x0000}, {static_cast<uint8_t>(a.sci), 0x000F}};
    for (const auto& [irq, flags] : overrides) {
        const size_t at = b.size();
        Put(b, at, 2, 1);
        Put(b, at + 1, 10, 1);
        Put(b, at + 2, 0, 1);
        Put(b, at + 3, irq, 1);
        // IRQ 0 maps to GSI 2, while the SCI keeps its own number as its GSI.
        Put(b, at + 4, irq == 0 ? 2 : irq, 4);
        Put(b, at + 8, flags, 2);
    }
    const size_t at = b.size();  // local APIC NMI on LINT1 of every processor
    Put(b, at, 4, 1);
    Put(b, at + 1, 6, 1);
    Put(b, at + 2, 0xFF, 1);
    Put(b, at + 3, 0x0005, 2);
    Put(b, at + 5, 1, 1);
    return AcpiTable("APIC", 4, b, a.oemId, a.oemTableId);
}

std::vector<uint8_t> Ecdt(const AcpiSpec& a) {
    std::vector<uint8_t> b;
    // The first address is the EC control register and the second its data register; callers must
    // have checked a.ec.
    PutIoAddress(b, 0, 8, 1, a.ec->first);
    PutIoAddress(b, 12, 8, 1, a.ec->second);
    Put(b, 24, 0, 4);     // uid
    Put(b, 28, 0x17, 1);  // GPE bit
    const char id[] = "\\_SB.PCI0.LPCB.EC0";
    // sizeof counts the terminating NUL, so the path is stored NUL-terminated.
    b.insert(b.end(), id, id + sizeof id);
    return AcpiTable("ECDT", 1, b, a.oemId, a.oemTableId);
}

std::vector<uint8_t> Mcfg(const AcpiSpec& a) {
    // Eight reserved bytes, then one 16-byte allocation. With the 36-byte header that makes 60
    // bytes, the size AddAcpi reserves; a.mcfg must be set.
    std::vector<uint8_t> b(8, 0);
    Put(b, 8, *a.mcfg, 8);
    Put(b, 16, 0, 2);    // segment
    Put(b, 18, 0, 1);    // first bus
    Put(b, 19, 255, 1);  // last bus
    Put(b, 20, 0, 4);
    return AcpiTable("MCFG", 1, b, a.oemId, a.oemTableId);
}

std::vector<uint8_t> Dsdt(const AcpiSpec& a) {
    // Scope (\_SB) {}
    return AcpiTable("DSDT", 2, {0x10, 0x06, 0x5C, 0x5F, 0x53, 0x42, 0x5F}, a.oemId, a.oemTableId);
}

std::vector<uint8_t> Facs() {
    // The FACS has no standard header and no checksum; AddAcpi places it on a 64-byte boundary.
    std::vector<uint8_t> b(64, 0);
    std::memcpy(b.data(), "FACS", 4);
    Put(b, 4, 64, 4);
    Put(b, 8, 0x5A3C0F01, 4);  // hardware signature
    Put(b, 32, 2, 1);          // version
    return b;
}

void AddAcpi(const Profile& p, const AcpiSpec& a, FirmwareImage* image) {
    // This order is the order of the RSDT and XSDT entries; the DSDT and FACS are reached through
    // the FADT instead.
    std::vector<std::string> listed = {"FACP", "APIC"};
    if (a.ec) listed.push_back("ECDT");
    if (a.mcfg) listed.push_back("MCFG");
    const size_t n = listed.size();

    // The MADT and ECDT are built before the layout because their sizes set it. The FADT is built
    // last because it holds other tables' addresses.
    const std::vector<uint8_t> madt = Madt(a, p.cpu.count);
    const std::vector<uint8_t> ecdt = a.ec ? Ecdt(a) : std::vector<uint8_t>();
    // Without a configured table address, the tables start right after the 36-byte root pointer.
    // With the pointer at 0xF0000 and two listed tables, the RSDT is at 0xF0030 (44 bytes), the
    // XSDT at 0xF0060 (52 bytes) and the FADT at 0xF00A0.
    AcpiLayout layout(a.tables ? *a.tables : a.rsdp + 36);
    AcpiAddresses at;
    at.rsdt = layout.Place(36 + 4 * n);
    at.xsdt = layout.Place(36 + 8 * n);
    at.facp = layout.Place(276);
    at.apic = layout.Place(madt.size());
    if (a.ec) at.ecdt = layout.Place(ecdt.size());
    if (a.mcfg) at.mcfg = layout.Place(60);
    const std::vector<uint8_t> dsdt = Dsdt(a);
    at.dsdt = layout.Place(dsdt.size());
    at.facs = layout.Place(64, 64);

    std::vector<uint8_t> rsdtBody, xsdtBody;
    for (const std::string& signature : listed) {
        // Anything not FACP, APIC or ECDT is MCFG, the only other signature listed.
        const uint64_t address = signature == "FACP" ? at.facp
                                 : signature == "APIC" ? at.apic
                                 : signature == "ECDT" ? at.ecdt
                                                       : at.mcfg;
        Put(rsdtBody, rsdtBody.size(), address, 4);
        Put(xsdtBody, xsdtBody.size(), address, 8);
    }
    const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> tables = {
        {at.rsdt, AcpiTable("RSDT", 1, rsdtBody, a.oemId, a.oemTableId)},
        {at.xsdt, AcpiTable("XSDT", 1, xsdtBody, a.oemId, a.oemTableId)},
        {at.facp, Fadt(a, at)},
        {at.apic, madt},
        {at.ecdt, ecdt},
        {at.mcfg, a.mcfg ? Mcfg(a) : std::vector<uint8_t>()},
        {at.dsdt, dsdt},
        {at.facs, Facs()},
    };
    // The RSDT address is cut to 32 bits. The root pointer is revision 2, so it carries the XSDT
    // too; it goes into memory only and is not offered to the OS.
    image->memory.push_back(
        {"ACPI root pointer", a.rsdp, AcpiRootPointer(static_cast<uint32_t>(at.rsdt), at.xsdt, 2, a.oemId)});
    for (const auto& [address, bytes] : tables) {
        // An absent ECDT or MCFG is an empty vector at address 0 and is skipped.
        if (bytes.empty()) continue;
        const std::string signature(bytes.begin(), bytes.begin() + 4);
        image->memory.push_back({signature, address, bytes});
        // The OS finds each table by an id made from its signature.
        image->os.push_back({platform::kFirmwareAcpi, platform::AcpiTableId(signature), bytes});
    }
}

}  // namespace

uint8_t ByteSum(const uint8_t* data, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

void Balance(std::vector<uint8_t>& bytes, size_t at, size_t from, size_t length) {
    // The checksum byte is cleared first so its old value does not count, then set so the range
    // sums to 0 modulo 256. If the other bytes sum to 0x37 it becomes 0xC9, and a sum of 0 gives 0
    // because 0x100 wraps.
    bytes[at] = 0;
    bytes[at] = static_cast<uint8_t>(0x100 - ByteSum(bytes.data() + from, length));
}

std::string Latin1(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        // ASCII passes through. A C2 or C3 lead followed by a continuation byte encodes U+0080 to
        // U+00FF, which Latin-1 holds in one byte: C3 A9 gives 0xC0 | 0x29 = 0xE9.
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<uint8_t>(utf8[i + 1]) & 0xC0) == 0x80) {
            out += static_cast<char>((lead & 0x03) << 6 | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F));
            i += 2;
        } else {
            // Any other character becomes one '?' with its continuation bytes skipped. A C2 or C3
            // with no continuation byte after it also gives '?'.
            out += '?';
            ++i;
            while (i < utf8.size() && (static_cast<uint8_t>(utf8[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

std::vector<uint8_t> SmbiosStructure(uint8_t type, uint16_t handle, std::vector<uint8_t> formatted,
                                     const std::vector<std::string>& strings) {
    // The length byte counts the 4-byte header and the formatted area, not the strings; the handle
    // is stored low byte first.
    std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(4 + formatted.size()), static_cast<uint8_t>(handle),
                                  static_cast<uint8_t>(handle >> 8)};
    for (uint8_t byte : formatted) bytes.push_back(byte);
    for (const std::string& text : strings) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    // Each string ends with a NUL and the set with one more, so a structure with no strings still
    // ends in two NULs.
    if (strings.empty()) bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

bool IsIdentityKey(std::string_view key) {
    static constexpr std::string_view kKeys[] = {
        "bios.vendor",    "bios.version",  "bios.date",     "system.maker",  "system.product",
        "system.version", "system.serial", "system.sku",    "system.family", "board.maker",
        "board.product",  "board.version", "board.serial",  "board.asset",   "board.location",
    };
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

std::vector<uint8_t> SmbiosTable(const std::map<std::string, std::string>& identity, uint16_t* count,
                                 uint16_t* largest) {
    std::vector<std::vector<uint8_t>> structures;
    {
        Strings s;
        // Each f is the formatted area after the 4-byte header, so f[i] is structure offset i + 4;
        // the sizes give lengths 0x18, 0x1B and 0x0F for types 0, 1 and 2.
        std::vector<uint8_t> f(0x18 - 4, 0);
        f[0] = s.Add(Text(identity, "bios.vendor"));
        f[1] = s.Add(Text(identity, "bios.version"));
        Put(f, 2, 0xF000, 2);  // starting segment
        f[4] = s.Add(Text(identity, "bios.date"));
        f[5] = 0xFF;                       // 16 MiB ROM
        Put(f, 6, 0x000000000B9A9880, 8);  // PCI, upgradable, shadowing, boot from CD, EDD...
        f[14] = 0x03;                      // ACPI, USB legacy
        f[15] = 0x0D;                      // BIOS boot, targeted distribution, UEFI
        f[16] = 5;                         // release 5.12
        f[17] = 12;
        f[18] = 0xFF;  // no embedded controller firmware release
        f[19] = 0xFF;
        structures.push_back(SmbiosStructure(0, 0x0000, f, s.List()));
    }
    {
        Strings s;
        std::vector<uint8_t> f(0x1B - 4, 0);
        f[0] = s.Add(Text(identity, "system.maker"));
        f[1] = s.Add(Text(identity, "system.product"));
        f[2] = s.Add(Text(identity, "system.version"));
        f[3] = s.Add(Text(identity, "system.serial"));
        for (int i = 0; i < 16; ++i) f[4 + i] = static_cast<uint8_t>(0x30 + i);  // UUID
        f[20] = 6;  // woken by the power switch
        f[21] = s.Add(Text(identity, "system.sku"));
        f[22] = s.Add(Text(identity, "system.family"));
        structures.push_back(SmbiosStructure(1, 0x0001, f, s.List()));
    }
    {
        Strings s;
        std::vector<uint8_t> f(0x0F - 4, 0);
        f[0] = s.Add(Text(identity, "board.maker"));
        f[1] = s.Add(Text(identity, "board.product"));
        f[2] = s.Add(Text(identity, "board.version"));
        f[3] = s.Add(Text(identity, "board.serial"));
        f[4] = s.Add(Text(identity, "board.asset"));
        f[5] = 0x09;  // hosting board, replaceable
        f[6] = s.Add(Text(identity, "board.location"));
        Put(f, 7, 0x0003, 2);  // chassis handle
        f[9] = 0x0A;           // motherboard
        f[10] = 0;
        structures.push_back(SmbiosStructure(2, 0x0002, f, s.List()));
    }
    structures.push_back(SmbiosStructure(127, 0xFEFF, {}, {}));

    std::vector<uint8_t> table;
    size_t big = 0;
    for (const auto& structure : structures) {
        table.insert(table.end(), structure.begin(), structure.end());
        big = std::max(big, structure.size());
    }
    *count = static_cast<uint16_t>(structures.size());
    *largest = static_cast<uint16_t>(big);
    return table;
}

std::vector<uint8_t> SmbiosEntryPoint(uint32_t tableAddress, uint16_t tableLength, uint16_t count,
                                      uint16_t largest) {
    std::vector<uint8_t> e(kSmbiosEntrySize, 0);
    std::memcpy(e.data(), "_SM_", 4);
    e[5] = static_cast<uint8_t>(kSmbiosEntrySize);
    // Version 2.8; the BCD revision at 0x1E gives the same.
    e[6] = 2;
    e[7] = 8;
    Put(e, 8, largest, 2);
    std::memcpy(e.data() + 0x10, "_DMI_", 5);
    Put(e, 0x16, tableLength, 2);
    Put(e, 0x18, tableAddress, 4);
    Put(e, 0x1C, count, 2);
    e[0x1E] = 0x28;
    // The intermediate checksum at 0x15 covers the 15 bytes from 0x10. The entry checksum at 4
    // covers those bytes too, so it is computed last.
    Balance(e, 0x15, 0x10, 0x0F);
    Balance(e, 4, 0, kSmbiosEntrySize);
    return e;
}

std::vector<uint8_t> RawSmbiosData(const std::vector<uint8_t>& table) {
    // Header: calling method 0, version 2.8, DMI revision 0, then the table length as 4 bytes,
    // followed by the table itself.
    std::vector<uint8_t> raw = {0, 2, 8, 0};
    Put(raw, 4, table.size(), 4);
    raw.insert(raw.end(), table.begin(), table.end());
    return raw;
}

std::vector<uint8_t> AcpiTable(std::string_view signature, uint8_t revision, const std::vector<uint8_t>& body,
                               std::string_view oemId, std::string_view oemTableId) {
    // The 36-byte header holds the signature, the length including the header, the revision, the
    // checksum at 9, the OEM ids, OEM revision 1 and the creator fields; the checksum covers
    // header and body.
    std::vector<uint8_t> t(36, 0);
    PutText(t, 0, signature, 4);
    Put(t, 4, 36 + body.size(), 4);
    t[8] = revision;
    PutText(t, 10, oemId, 6);
    PutText(t, 16, oemTableId, 8);
    Put(t, 24, 1, 4);
    PutText(t, 28, "TALV", 4);
    Put(t, 32, 0x20160614, 4);
    t.insert(t.end(), body.begin(), body.end());
    Balance(t, 9, 0, t.size());
    return t;
}

std::vector<uint8_t> AcpiRootPointer(uint32_t rsdt, uint64_t xsdt, uint8_t revision, std::string_view oemId) {
    // Revision 0 gives the 20-byte form with no length or XSDT; any other revision gives 36 bytes.
    std::vector<uint8_t> r(revision == 0 ? 20 : 36, 0);
    PutText(r, 0, "RSD PTR ", 8);
    PutText(r, 9, oemId, 6);
    r[15] = revision;
    Put(r, 16, rsdt, 4);
    if (revision != 0) {
        Put(r, 20, 36, 4);
        Put(r, 24, xsdt, 8);
    }
    Balance(r, 8, 0, 20);
    if (revision != 0) Balance(r, 32, 0, 36);  // covers byte 8 too, so it comes last
    return r;
}

std::vector<uint8_t> MakerBlock(const BlockSpec& block, std::string_view model) {
    // The block is zero-filled, with the model at 10 cut to 32 bytes and the version and date
    // fields from 42. Its checksum in byte 63 covers the whole block.
    std::vector<uint8_t> b(kMakerBlockSize, 0);
    std::memcpy(b.data(), "$CN1368$", 8);
    std::memcpy(b.data() + 10, model.data(), std::min<size_t>(model.size(), 32));
    b[42] = static_cast<uint8_t>(block.letter);
    b[43] = block.major;
    b[44] = block.minor;
    b[45] = static_cast<uint8_t>(block.suffix);
    Put(b, 46, block.year, 2);
    b[48] = block.month;
    b[49] = block.day;
    b[55] = block.extra[0];
    b[56] = block.extra[1];
    Balance(b, 63, 0, kMakerBlockSize);
    return b;
}

FirmwareImage BuildFirmware(const Profile& p) {
    FirmwareImage image;
    const FirmwareSpec& f = p.firmware;
    if (f.smbios) {
        uint16_t count = 0, largest = 0;
        const std::vector<uint8_t> table = SmbiosTable(p.identity, &count, &largest);
        // Without a configured address, the structure table follows the entry point, aligned to
        // 16. Its length is cut to 16 bits.
        const uint64_t tableAt = f.smbios->table ? *f.smbios->table : Align(f.smbios->entry + kSmbiosEntrySize, 16);
        image.memory.push_back({"SMBIOS entry point", f.smbios->entry,
                                SmbiosEntryPoint(static_cast<uint32_t>(tableAt), static_cast<uint16_t>(table.size()),
                                                 count, largest)});
        image.memory.push_back({"SMBIOS structure table", tableAt, table});
        image.os.push_back({platform::kFirmwareRsmb, 0, RawSmbiosData(table)});
    }
    if (f.acpi) AddAcpi(p, *f.acpi, &image);
    if (f.block) {
        auto product = p.identity.find("board.product");
        // The model is the block's own, else the board product identity, else empty, converted to
        // Latin-1.
        const std::string model = Latin1(f.block->model                   ? *f.block->model
                                         : product != p.identity.end() ? product->second
                                                                       : std::string());
        image.memory.push_back({"firmware data block", f.block->address, MakerBlock(*f.block, model)});
    }
    return image;
}

bool InstallFirmware(Machine& machine, const FirmwareImage& image, std::string* error) {
    // Blobs load in order, and the first that does not fit stops the install. Blobs loaded before
    // it stay in memory, and no OS table is registered.
    for (const FirmwareBlob& blob : image.memory)
        if (!machine.LoadMemory(blob.address, blob.bytes.data(), blob.bytes.size())) {
            if (error) *error = "the " + blob.what + " does not fit the memory regions";
            return false;
        }
    for (const OsFirmwareTable& table : image.os) machine.SetFirmwareTable(table.provider, table.id, table.data);
    return true;
}

}  // namespace sim
