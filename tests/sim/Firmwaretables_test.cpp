/*
 * Checks the firmware tables that a machine built from the shipped profile lays into memory: the
 * SMBIOS entry point and its structures, the ACPI root pointer and each table it reaches, and the
 * maker's block, with every checksum balanced to zero. Small helpers read fields out of byte
 * vectors and whole tables out of machine memory. Later tests build machines from inline profiles
 * to check the FADT pointer choices and byte patches, and call the table builders directly. The
 * last two fetch the same tables through the platform's Windows-style calls on an installed
 * machine, and through a client of the simulation server.
 */
#include "sim/Firmwaretables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Firmwaretables.h"
#include "platform/Lasterror.h"
#include "platform/Simclient.h"
#include "sim/Server.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace {

// Copies four bytes starting at `at` into a host-order integer; memcpy avoids an unaligned load,
// and the caller must keep at + 4 within the vector.
uint32_t Dword(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Works like Dword but for eight bytes, used for the 64-bit addresses in the RSDP, XSDT and FADT.
uint64_t Qword(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// Builds the 16-bit value explicitly low byte first, so it does not depend on host byte order.
uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The load is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value, so BuildMachine still runs on whatever was parsed.
std::unique_ptr<sim::Machine> Shipped() {
    sim::Profile profile;
    std::string error;
    EXPECT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile", &profile, &error)) << error;
    return sim::BuildMachine(profile);
}

// Reports the failing address in hex; the vector keeps its requested size either way.
std::vector<uint8_t> Read(sim::Machine& m, uint64_t address, uint32_t count) {
    std::vector<uint8_t> bytes(count);
    EXPECT_TRUE(m.MemRead(address, bytes.data(), count, 1)) << std::hex << address;
    return bytes;
}

// The ACPI table at `address`, whole, by its own length.
std::vector<uint8_t> Table(sim::Machine& m, uint64_t address) {
    // Reads the first eight bytes to get the length field at offset 4 of the ACPI header, then
    // reads again that many bytes, so the vector spans the whole table.
    return Read(m, address, Dword(Read(m, address, 8), 4));
}

// True when the bytes from `from` sum to zero modulo 256, the ACPI and SMBIOS checksum rule;
// length is clipped to what remains, so the default means to the end, and `from` must not exceed
// the size.
bool Sums(const std::vector<uint8_t>& bytes, size_t from = 0, size_t length = SIZE_MAX) {
    return sim::ByteSum(bytes.data() + from, std::min(length, bytes.size() - from)) == 0;
}

TEST(SimFirmware, ShippedBoardHasItsSmbiosTablesInTheBiosArea) {
    auto m = Shipped();
    // The 31-byte SMBIOS 2.x entry point: the whole checksum covers all 31 bytes, and the
    // intermediate checksum covers the 15 bytes from the anchor at 0x10.
    const std::vector<uint8_t> entry = Read(*m, 0xF0450, 31);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 4), "_SM_");
    EXPECT_TRUE(Sums(entry));
    EXPECT_EQ(std::string(entry.begin() + 0x10, entry.begin() + 0x15), "_DMI_");
    EXPECT_TRUE(Sums(entry, 0x10, 0x0F));
    // The structure table sits just past the entry point, and its length is the word at 0x16.
    EXPECT_EQ(Dword(entry, 0x18), 0xF0470u);
    const std::vector<uint8_t> table = Read(*m, 0xF0470, Word(entry, 0x16));

    // Walk it: BIOS, system, base board, end of table, each closed by two zeros.
    std::vector<uint8_t> types;
    size_t at = 0;
    std::string product;
    while (at < table.size()) {
        types.push_back(table[at]);
        // table[at + 1] is the formatted length, so end first points at the string set after the
        // fixed part.
        size_t end = at + table[at + 1];
        // strings keeps where the first string begins while end scans on to the double zero that
        // closes the string set.
        const size_t strings = end;
        while (!(table[end] == 0 && table[end + 1] == 0)) ++end;
        if (table[at] == 2) {
            // Product is string number table[at + 5].
            const char* s = reinterpret_cast<const char*>(&table[strings]);
            // String numbers count from 1: for number 2 the loop skips one string and its
            // terminator, and number 1 leaves s at the first string.
            for (int n = 1; n < table[at + 5]; ++n) s += std::strlen(s) + 1;
            product = s;
        }
        // Steps over the two closing zeros to the next structure's type byte.
        at = end + 2;
    }
    // Landing exactly on the declared length proves the walk neither stopped short nor ran past
    // the last structure.
    EXPECT_EQ(at, table.size());
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 2, 127}));
    EXPECT_EQ(Word(entry, 0x1C), 4u);
    EXPECT_EQ(product, "TZ170 Lumen");

    // The system's copy: the same table behind the 8-byte header.
    std::vector<uint8_t> raw;
    // The system's copy has the 8-byte RSMB header, with version bytes at offsets 1 and 2 and the
    // table length as a dword at offset 4, then the same structure bytes.
    ASSERT_TRUE(m->FirmwareTable(platform::kFirmwareRsmb, 0, &raw));
    EXPECT_EQ(raw[1], 2);
    EXPECT_EQ(raw[2], 8);
    EXPECT_EQ(Dword(raw, 4), table.size());
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 8, raw.end()), table);
}

TEST(SimFirmware, ShippedBoardHasBalancedAcpiTablesReachableFromTheRootPointer) {
    auto m = Shipped();
    // The 36-byte ACPI 2.0 root pointer: the first 20 bytes carry the 1.0 checksum, the whole 36
    // carry the extended one, the revision is at 15, the RSDT address at 16 and the XSDT address
    // at 24.
    const std::vector<uint8_t> rsdp = Read(*m, 0xF05B0, 36);
    EXPECT_EQ(std::string(rsdp.begin(), rsdp.begin() + 8), "RSD PTR ");
    EXPECT_TRUE(Sums(rsdp, 0, 20));
    EXPECT_TRUE(Sums(rsdp));
    EXPECT_EQ(rsdp[15], 2);
    EXPECT_EQ(Dword(rsdp, 16), 0x7FFE0000u);

    const std::vector<uint8_t> rsdt = Table(*m, Dword(rsdp, 16));
    const std::vector<uint8_t> xsdt = Table(*m, Qword(rsdp, 24));
    EXPECT_TRUE(Sums(rsdt));
    EXPECT_TRUE(Sums(xsdt));
    std::vector<std::string> listed;
    // RSDT entries are 4-byte addresses after the 36-byte header, and XSDT entries are 8 bytes
    // each, so 36 + 2 * (at - 36) gives the matching XSDT offset; for example at = 40 gives 44.
    for (size_t at = 36; at < rsdt.size(); at += 4) {
        const uint32_t address = Dword(rsdt, at);
        EXPECT_EQ(Qword(xsdt, 36 + 2 * (at - 36)), address);
        const std::vector<uint8_t> table = Table(*m, address);
        EXPECT_TRUE(Sums(table)) << std::string(table.begin(), table.begin() + 4);
        listed.emplace_back(table.begin(), table.begin() + 4);
        // Bytes 10 to 15 of each header are the OEM id.
        EXPECT_EQ(std::string(table.begin() + 10, table.begin() + 16), "TALVIK");
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"FACP", "APIC", "ECDT", "MCFG"}));

    const std::vector<uint8_t> facp = Table(*m, Dword(rsdt, 36));
    EXPECT_EQ(facp.size(), 276u);
    EXPECT_EQ(Word(facp, 46), 9);
    EXPECT_EQ(Dword(facp, 48), 0xB2u);
    EXPECT_EQ(Dword(facp, 56), 0x1800u);
    EXPECT_EQ(Dword(facp, 76), 0x1808u);
    EXPECT_EQ(Word(facp, 112) & 0x100, 0x100);
    EXPECT_EQ(Qword(facp, 140), Dword(facp, 40));  // both DSDT fields
    // The DSDT is reached only through the FADT, which is why it is not among the four the RSDT
    // lists.
    const std::vector<uint8_t> dsdt = Table(*m, Dword(facp, 40));
    EXPECT_EQ(std::string(dsdt.begin(), dsdt.begin() + 4), "DSDT");
    EXPECT_TRUE(Sums(dsdt));
    // The FACS is read as a fixed 64 bytes rather than by a length, and only its signature and
    // 64-byte alignment are checked.
    const std::vector<uint8_t> facs = Read(*m, Dword(facp, 36), 64);
    EXPECT_EQ(std::string(facs.begin(), facs.begin() + 4), "FACS");
    EXPECT_EQ(Dword(facp, 36) % 64, 0u);

    // One local APIC per processor, then the I/O APIC.
    const std::vector<uint8_t> apic = Table(*m, Dword(rsdt, 40));
    // Offset 36 holds the local APIC address, and entries begin at 44, after that address and the
    // flags dword.
    EXPECT_EQ(Dword(apic, 36), 0xFEE00000u);
    int processors = 0;
    bool ioApic = false;
    // Each entry starts with a type byte and a length byte, and the loop steps by that length.
    for (size_t at = 44; at < apic.size(); at += apic[at + 1]) {
        // A length under 2 would stall the loop or misread the next entry, so the test stops at
        // once.
        ASSERT_GE(apic[at + 1], 2);
        if (apic[at] == 0) ++processors;
        // A type 1 entry is checked for address 0xFEC00000 at offset 4 and interrupt base 0 at
        // offset 8.
        if (apic[at] == 1) ioApic = Dword(apic, at + 4) == 0xFEC00000u && Dword(apic, at + 8) == 0;
    }
    EXPECT_EQ(processors, 8);
    EXPECT_TRUE(ioApic);
    const std::vector<uint8_t> ecdt = Table(*m, Dword(rsdt, 44));
    EXPECT_EQ(ecdt[36], 1);  // system I/O
    EXPECT_EQ(Dword(ecdt, 40), 0x66u);
    EXPECT_EQ(Dword(ecdt, 52), 0x62u);
    const std::vector<uint8_t> mcfg = Table(*m, Dword(rsdt, 48));
    // 60 bytes are the 36-byte header, 8 reserved bytes and one 16-byte allocation, whose base
    // address is at offset 44.
    EXPECT_EQ(mcfg.size(), 60u);
    EXPECT_EQ(Qword(mcfg, 44), 0xE0000000u);

    // The system keeps a copy of every table, by signature.
    std::vector<uint32_t> ids;
    // Ids come back with the RSDT and XSDT first, then the listed tables, then the DSDT and FACS.
    ASSERT_TRUE(m->FirmwareTableIds(platform::kFirmwareAcpi, &ids));
    std::vector<std::string> kept;
    for (uint32_t id : ids) kept.push_back(platform::AcpiSignature(id));
    EXPECT_EQ(kept, (std::vector<std::string>{"RSDT", "XSDT", "FACP", "APIC", "ECDT", "MCFG", "DSDT", "FACS"}));
    std::vector<uint8_t> copy;
    ASSERT_TRUE(m->FirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("FACP"), &copy));
    EXPECT_EQ(copy, facp);
    // A table the machine lacks is reported as a failure.
    EXPECT_FALSE(m->FirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("SSDT"), &copy));
}

TEST(SimFirmware, ShippedBoardHasTheMakersBlockAndPciFunctions) {
    auto m = Shipped();
    const std::vector<uint8_t> block = Read(*m, 0xF7A13, 64);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "$CN1368$");
    // The block's checksum covers all 64 bytes, and its name string starts at offset 10.
    EXPECT_TRUE(Sums(block));
    EXPECT_STREQ(reinterpret_cast<const char*>(&block[10]), "TZ170 Lumen");
    EXPECT_EQ(block[42], 'P');
    EXPECT_EQ(block[43], 1);
    EXPECT_EQ(block[44], 20);
    EXPECT_EQ(Word(block, 46), 2016);
    EXPECT_EQ(block[48], 6);
    EXPECT_EQ(block[49], 14);
    uint32_t subsystem = 0;
    // Reads two bytes at offset 0x2C of the configuration space of bus 0, device 0x1F, function 0.
    ASSERT_TRUE(m->PciRead(0, 0x1F, 0, 0x2C, 2, &subsystem));
    EXPECT_EQ(subsystem, 0x1849u);
}

TEST(SimFirmware, FadtPointerFieldsFollowTheProfile) {
    // Each choice says whether the 32-bit FACS and DSDT fields (offsets 36 and 40) and the 64-bit
    // ones (132 and 140) should both be filled.
    const std::pair<const char*, std::pair<bool, bool>> cases[] = {
        {"both", {true, true}}, {"32", {true, false}}, {"64", {false, true}}};
    for (const auto& [pointers, fields] : cases) {
        SCOPED_TRACE(pointers);
        sim::Profile p;
        std::string error;
        // The ACPI root pointer goes at the start of the ROM, so reading 20 bytes at 0xE0000 gets
        // its RSDT address at offset 16.
        ASSERT_TRUE(sim::ParseProfile(std::string("memory = rom 0xE0000 0x20000\nacpi = 0xE0000\nacpi.fadt = pointers=") +
                                          pointers + "\n",
                                      "t", &p, &error))
            << error;
        auto m = sim::BuildMachine(p);
        const std::vector<uint8_t> rsdt = Table(*m, Dword(Read(*m, 0xE0000, 20), 16));
        const std::vector<uint8_t> facp = Table(*m, Dword(rsdt, 36));
        EXPECT_EQ(Dword(facp, 36) != 0 && Dword(facp, 40) != 0, fields.first);
        EXPECT_EQ(Qword(facp, 132) != 0 && Qword(facp, 140) != 0, fields.second);
        // The RSDT length is the 36-byte header plus two 4-byte entries.
        EXPECT_EQ(Dword(rsdt, 4), 36u + 4 * 2);  // no ECDT or MCFG without their keys
    }
}

TEST(SimFirmware, BytesLinesPatchTheTablesAfterwards) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile("memory = rom 0xE0000 0x20000\nblock = 0xE0100\nbytes = 0xE0100 00\n", "t", &p,
                                  &error))
        << error;
    auto m = sim::BuildMachine(p);
    // The 'C' still in the second byte shows the block was laid first and the bytes line then
    // changed only its first byte.
    EXPECT_EQ(Read(*m, 0xE0100, 2), (std::vector<uint8_t>{0x00, 'C'}));
}

TEST(SimFirmware, PiecesBalanceTheirChecksums) {
    sim::BlockSpec block;
    block.suffix = 'A';
    // The 32-character name fills offsets 10 to 41 with no room for a terminator, so the byte at
    // 42 shows whether it overflowed.
    const std::vector<uint8_t> b = sim::MakerBlock(block, "Thirty-two characters long name!");
    EXPECT_TRUE(Sums(b));
    EXPECT_EQ(std::string(b.begin() + 10, b.begin() + 42), "Thirty-two characters long name!");
    EXPECT_EQ(b[42], 'P');  // the name does not run into the version
    // Revision 0 gives the 20-byte form; with revision 2 both the 20-byte and the 36-byte
    // checksums must balance.
    EXPECT_TRUE(Sums(sim::AcpiRootPointer(0x1000, 0, 0)));
    EXPECT_EQ(sim::AcpiRootPointer(0x1000, 0, 0).size(), 20u);
    const std::vector<uint8_t> r2 = sim::AcpiRootPointer(0x1000, 0x2000, 2);
    EXPECT_TRUE(Sums(r2, 0, 20));
    EXPECT_TRUE(Sums(r2));
    EXPECT_TRUE(Sums(sim::AcpiTable("SSDT", 2, {1, 2, 3})));
    // Characters inside Latin-1 become one byte each, and one outside it becomes '?'.
    EXPECT_EQ(sim::Latin1("Lumen\xC2\xAE \xE2\x82\xAC"), "Lumen\xAE ?");
}

// --- the platform's firmware-table calls over the process's machine

TEST(SimFirmware, WindowsStyleCallsReachTheInstalledMachine) {
    auto m = Shipped();
    // Makes this machine the one that the platform calls in this process reach until the end of
    // the test.
    testsupport::ScopedHardware installed(m.get());
    // A null buffer returns the size needed, which must exceed the 8-byte header.
    const uint32_t size = platform::GetSystemFirmwareTable(platform::kFirmwareRsmb, 0, nullptr, 0);
    ASSERT_GT(size, 8u);
    std::vector<uint8_t> small(size - 1, 0xAA);
    // A buffer one byte short still returns the full size needed.
    EXPECT_EQ(platform::GetSystemFirmwareTable(platform::kFirmwareRsmb, 0, small.data(), size - 1), size);
    EXPECT_EQ(small, std::vector<uint8_t>(size - 1, 0xAA));  // nothing copied into a buffer too small
    std::vector<uint8_t> raw(size);
    EXPECT_EQ(platform::GetSystemFirmwareTable(platform::kFirmwareRsmb, 0, raw.data(), size), size);
    std::vector<uint8_t> expected;
    m->FirmwareTable(platform::kFirmwareRsmb, 0, &expected);
    EXPECT_EQ(raw, expected);

    // The error is cleared first, so the check below shows the failing call set it.
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetSystemFirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("SSDT"), nullptr, 0), 0u);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotFound);
    // An unknown provider also returns 0.
    EXPECT_EQ(platform::GetSystemFirmwareTable(0x12345678, 0, nullptr, 0), 0u);

    // Enumeration returns a byte count at four per id: eight ACPI ids give 32, and the single RSMB
    // id gives 4.
    const uint32_t bytes = platform::EnumSystemFirmwareTables(platform::kFirmwareAcpi, nullptr, 0);
    EXPECT_EQ(bytes, 8u * 4);
    std::vector<uint32_t> ids(bytes / 4);
    EXPECT_EQ(platform::EnumSystemFirmwareTables(platform::kFirmwareAcpi, ids.data(), bytes), bytes);
    EXPECT_EQ(ids[2], platform::AcpiTableId("FACP"));
    EXPECT_EQ(platform::EnumSystemFirmwareTables(platform::kFirmwareRsmb, nullptr, 0), 4u);
}

TEST(SimFirmware, TablesTravelOverTheServerInPieces) {
    testsupport::TempDir dir;
    auto m = Shipped();
    // Larger than one protocol chunk.
    std::vector<uint8_t> big(200 * 1024);
    // One term changes every byte and the other shifts every 977 bytes, so pieces joined out of
    // order or repeated would not compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + i / 977);
    // Added before the server starts, so the client sees it on its first call.
    m->SetFirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("SSDT"), big);
    sim::Server server(*m);
    std::string error;
    ASSERT_TRUE(server.Listen(dir / "m.sock", &error)) << error;
    server.Start();
    auto client = platform::ConnectSimMachine(dir / "m.sock", &error);
    ASSERT_TRUE(client) << error;

    std::vector<uint8_t> got, expected;
    ASSERT_TRUE(client->FirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("SSDT"), &got));
    EXPECT_EQ(got, big);
    ASSERT_TRUE(client->FirmwareTable(platform::kFirmwareRsmb, 0, &got));
    m->FirmwareTable(platform::kFirmwareRsmb, 0, &expected);
    EXPECT_EQ(got, expected);
    // Missing tables and unknown providers fail through the client as they do on the machine.
    EXPECT_FALSE(client->FirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("BERT"), &got));
    std::vector<uint32_t> ids, local;
    ASSERT_TRUE(client->FirmwareTableIds(platform::kFirmwareAcpi, &ids));
    m->FirmwareTableIds(platform::kFirmwareAcpi, &local);
    EXPECT_EQ(ids, local);
    EXPECT_FALSE(client->FirmwareTableIds(0x12345678, &ids));
    server.Stop();
}

}  // namespace
