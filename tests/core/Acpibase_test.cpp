/*
 * Tests how TAcpiBase finds the ACPI root pointer, walks the tables it leads to and fills the
 * read/write settings from them, on simulated boards and on the real host. The helpers build table
 * images byte by byte, and the fixture pokes them into simulated memory at fixed addresses. Each
 * test then calls GetInstance, which does the reading when it creates the instance, and checks the
 * table list, the logged table names and the settings. Tests that read more than once free the
 * TAcpiBase, TReadWrite and TRwConfig singletons in between, so the next GetInstance reads the
 * changed board afresh. Later groups cover reading through the operating system's copies of the
 * tables, backends that wrap or refuse requests, and the host's own tables.
 */
#include "core/Acpibase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "core/Debugconsole.h"
#include "core/Rwconfig.h"
#include "platform/Firmwaretables.h"
#include "platform/Hostsyscalls.h"
#include "tests/core/Boardfixture.h"
#include "tests/platform/Fakehostsyscalls.h"

namespace {

using boardtest::BoardFixture;
using boardtest::kBareBoard;
using Line = platform::CaptureConsole::Line;

// Writes `value` little-endian, low byte first, growing the vector when it is too short. For
// example, Put(b, 0, 0x1234, 2) gives 0x34 0x12. Width is at most 8 here, so the largest shift is
// 56.
void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads four bytes at `at` in the host's byte order, with no bounds check: the caller must make
// sure at + 4 fits, as the size tests in the host test do.
uint32_t Dword(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The body is the 4-byte entries in the given order, and sim::AcpiTable adds the 36-byte header,
// so three entries give 36 + 12 = 48 bytes, as one system-copy test expects.
std::vector<uint8_t> Rsdt(const std::vector<uint32_t>& entries) {
    std::vector<uint8_t> body;
    for (uint32_t entry : entries) Put(body, body.size(), entry, 4);
    return sim::AcpiTable("RSDT", 1, body);
}

// A FADT whose every field the reader takes differs from the settings' defaults.
std::vector<uint8_t> Fadt(uint32_t facs, uint32_t dsdt, uint16_t flags = 0x04A5, uint32_t length = 276,
                          const char* signature = "FACP") {
    // The body starts after the 36-byte header, so `put` subtracts 36 to let each field be written
    // at its offset within the whole table.
    std::vector<uint8_t> body(276 - 36, 0);
    auto put = [&](size_t offset, uint64_t value, size_t width) { Put(body, offset - 36, value, width); };
    put(36, facs, 4);
    put(40, dsdt, 4);
    // The SCI interrupt, 11, which differs from the board's value of 9.
    put(46, 11, 2);
    // The SMI command field has 0x0001 in its high half so that a reader keeping only the low 16
    // bits gives 0x00B0.
    put(48, 0x000100B0, 4);
    put(52, 0xE0, 1);
    put(53, 0xE1, 1);
    put(54, 0x03, 1);
    put(55, 0x80, 1);
    // The S4BIOS request value and the P-state control value, checked later as 0x03 and 0x80.
    put(56, 0x00010804, 4);
    // The PM timer port, again with a high half that only a 16-bit read drops, giving 0x0808.
    put(76, 0x00010808, 4);
    // Bit 0x100 of the flags is the one the reader stores as PmTimer32Bit: the default 0x04A5
    // lacks it and 0x01A5 has it.
    put(112, flags, 2);
    // Trims or pads the body to `length`. With a length of 56, the fields at offsets below 56
    // survive (SCI, SMI, enable values), while the PM1a port at 56 and everything after it are cut
    // off.
    body.resize(length - 36);
    return sim::AcpiTable(signature, 6, body);
}

// MADT structures: {type, length, bytes after the two}.
std::vector<uint8_t> IoApic(uint32_t address, uint32_t gsiBase) {
    // A type 1 structure of length 12. After the two fixed bytes, the address goes at offset 4 and
    // the interrupt base at offset 8.
    std::vector<uint8_t> s = {1, 12, 5, 0};
    Put(s, 4, address, 4);
    Put(s, 8, gsiBase, 4);
    return s;
}

// The local APIC address comes first in the body, at offset 36 of the table, where the host test
// reads it. A flags dword of 1 follows, and then the structures back to back.
std::vector<uint8_t> Madt(uint32_t localApic, const std::vector<std::vector<uint8_t>>& structures) {
    std::vector<uint8_t> body;
    Put(body, 0, localApic, 4);
    Put(body, 4, 1, 4);
    for (const auto& s : structures) body.insert(body.end(), s.begin(), s.end());
    return sim::AcpiTable("APIC", 4, body);
}

// The body offsets 0, 4, 12 and 16 are table offsets 36, 40, 48 and 52. With a length of 44, only
// 8 body bytes remain: the space and the command port survive, while the data port is cut. The
// malformed-ECDT case checks exactly this.
std::vector<uint8_t> Ecdt(uint8_t space, uint16_t command, uint16_t data, uint32_t length = 84) {
    std::vector<uint8_t> body(48, 0);
    Put(body, 0, space, 1);
    Put(body, 4, command, 4);
    Put(body, 12, space, 1);
    Put(body, 16, data, 4);
    body.resize(length - 36);
    return sim::AcpiTable("ECDT", 1, body);
}

// Eight reserved bytes come first, then one 16-byte entry per base: the base, then 0xFF000000 in
// the next eight bytes. The first base therefore sits at table offset 44, which the host test
// reads.
std::vector<uint8_t> Mcfg(const std::vector<uint64_t>& bases) {
    std::vector<uint8_t> body(8, 0);
    for (uint64_t base : bases) {
        const size_t at = body.size();
        Put(body, at, base, 8);
        Put(body, at + 8, 0xFF000000, 8);
    }
    return sim::AcpiTable("MCFG", 1, body);
}

// A revision 2 DSDT with a short body. The tests only look at its signature.
std::vector<uint8_t> Dsdt() { return sim::AcpiTable("DSDT", 2, {0x10, 0x06, 0x5C, 0x5F, 0x53, 0x42, 0x5F}); }

// Built without sim::AcpiTable: only the signature and a length of 64 are written, and the rest
// stays zero.
std::vector<uint8_t> Facs() {
    std::vector<uint8_t> b(64, 0);
    std::memcpy(b.data(), "FACS", 4);
    Put(b, 4, 64, 4);
    return b;
}

// Fixed places for hand-built tables: the root pointer in the BIOS area,
// the tables in RAM above 1 MiB.
constexpr uint32_t kRsdp = 0xF0000;
// Each table gets its own 4 KiB slot, so no table overlaps the next.
constexpr uint32_t kRsdt = 0x200000;
constexpr uint32_t kFacp = 0x201000;
constexpr uint32_t kApic = 0x202000;
constexpr uint32_t kEcdt = 0x203000;
constexpr uint32_t kMcfg = 0x204000;
constexpr uint32_t kDsdt = 0x205000;
constexpr uint32_t kFacs = 0x206000;
constexpr uint32_t kNowhere = 0xC0000000;  // no memory there

// Fixture that lays hand-built tables or shipped profiles and then reads them through the
// singletons.
class AcpiTest : public BoardFixture {
protected:
    // Clears the shared log capture so that TablesLogged sees only this test's lines.
    AcpiTest() { testsupport::LogCapture().Clear(); }

    // A board with the root pointer and an RSDT listing `entries`, and the
    // standard tables at their places.
    void BuildTables(const std::vector<uint32_t>& entries, uint8_t rsdpRevision = 2) {
        Build(kBareBoard);
        // The second argument is the wide root table's address. It is 0 here, so only the RSDT is
        // named.
        Poke(kRsdp, sim::AcpiRootPointer(kRsdt, 0, rsdpRevision));
        Poke(kRsdt, Rsdt(entries));
        // The FACS and DSDT are never listed in the RSDT: the walk reaches them only through the
        // FADT's pointers.
        Poke(kFacp, Fadt(kFacs, kDsdt));
        Poke(kApic, Madt(0xFEE00000, {IoApic(0xFEC08000, 0)}));
        Poke(kEcdt, Ecdt(1, 0x6C, 0x68));
        Poke(kMcfg, Mcfg({0xF0000000}));
        Poke(kDsdt, Dsdt());
        Poke(kFacs, Facs());
    }

    // The first call creates the instance and reads the tables. Later calls return the same
    // instance until FreeInstance.
    TAcpiBase* Read() { return TAcpiBase::GetInstance(); }
    // The settings the reader fills. Fields it never sets keep their defaults, such as a
    // Pm1aEventPort of 0x800.
    _RW_CONFIG_DATA& Config() { return *TReadWrite::GetInstance()->GetConfigData(); }

    // Table addresses in list order. The list order is the order the walk added them.
    static std::vector<uint32_t> Addresses(const TAcpiBase* acpi) {
        std::vector<uint32_t> addresses;
        for (const _ACPI_TABLE_ENTRY& e : acpi->GetTableList()) addresses.push_back(e.Address);
        return addresses;
    }
    // True only when a memory access begins exactly at `address`. A read that merely covers it
    // from below does not count.
    static bool StartsAt(const std::vector<sim::Access>& trace, uint64_t address) {
        for (const sim::Access& a : trace)
            if (a.path == sim::Path::Memory && a.address == address) return true;
        return false;
    }
    // The text of each "BuildAcpiTable" log line in order, such as "Table = RSDT". The root
    // pointer gets no such line.
    static std::vector<std::string> TablesLogged() {
        std::vector<std::string> tables;
        for (const Line& line : testsupport::LogCapture().Lines())
            if (line.tag == "BuildAcpiTable") tables.push_back(line.text);
        return tables;
    }
};

TEST_F(AcpiTest, ShippedBoardFillsTheSettingsFromItsTables) {
    BuildShipped("gen1-intel.profile");
    TAcpiBase* acpi = Read();
    EXPECT_TRUE(acpi->TablesFound());
    const _RW_CONFIG_DATA& c = Config();
    EXPECT_EQ(c.EcCommandPort, 0x66);
    EXPECT_EQ(c.EcDataPort, 0x62);
    EXPECT_EQ(c.EcAddressSpace, 1);
    EXPECT_EQ(c.IoApicAddress, 0xFEC00000u);
    EXPECT_EQ(c.LocalApicAddress, 0xFEE00000u);
    EXPECT_EQ(c.Pm1aEventPort, 0x1800);
    EXPECT_EQ(c.SciInterrupt, 9u);
    EXPECT_EQ(c.PmTimerPort, 0x1808);
    EXPECT_EQ(c.PmTimer32Bit, 0x100);
    EXPECT_EQ(c.SmiCommandPort, 0xB2);
    EXPECT_EQ(c.AcpiEnableValue, 0xA0);
    EXPECT_EQ(c.AcpiDisableValue, 0xA1);
    EXPECT_EQ(acpi->GetMcfgBase(), 0xE0000000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(acpi->GetDsdtHeader()), 4), "DSDT");

    // The RSDT's order, then the FACS and the DSDT the FADT adds.
    const auto& list = acpi->GetTableList();
    // The root pointer, the RSDT, its five tables, and the FACS and DSDT: 2 + 4 + 2 = 8.
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].Address, 0xF05B0u);
    // The root pointer's length is 36 because the shipped profile gives it revision 2.
    EXPECT_EQ(list[0].Length, 36u);
    EXPECT_EQ(list[1].Address, 0x7FFE0000u);
    EXPECT_EQ(list[7].Address, acpi->GetDsdtAddress());
    EXPECT_EQ(list[4].Length, 84u);  // the ECDT with its controller's name
    EXPECT_EQ(TablesLogged(), (std::vector<std::string>{"Table = RSDT", "Table = FACP", "Table = APIC",
                                                        "Table = ECDT", "Table = MCFG", "Table = FACS",
                                                        "Table = DSDT"}));
    // Room for "DsdtAddress = 0x" (16 characters), 8 hex digits and the terminator.
    char dsdt[40];
    std::snprintf(dsdt, sizeof dsdt, "DsdtAddress = 0x%08X", acpi->GetDsdtAddress());
    bool logged = false;
    for (const Line& line : testsupport::LogCapture().Lines())
        if (line.tag == "TAcpiBase::BuildFACP") {
            EXPECT_EQ(line.text, dsdt);
            EXPECT_EQ(line.colour, LogColour::Green);
            logged = true;
        } else if (line.tag == "BuildAcpiTable") {
            // Every table line is logged in red; only the FADT's DSDT line is green.
            EXPECT_EQ(line.colour, LogColour::Red);
        }
    EXPECT_TRUE(logged);
}

TEST_F(AcpiTest, RootPointerLengthFollowsItsRevision) {
    BuildTables({kFacp}, 0);
    // Revision 0 gives the 20-byte root pointer.
    EXPECT_EQ(Read()->GetTableList().at(0).Length, 20u);
    // Freed so that the next Read walks the re-poked root pointer rather than returning the first
    // result.
    TAcpiBase::FreeInstance();
    Poke(kRsdp, sim::AcpiRootPointer(kRsdt, 0x12345678, 2));
    EXPECT_EQ(Read()->GetTableList().at(0).Length, 36u);
}

TEST_F(AcpiTest, RootPointerWithABadChecksumEndsTheMemorySearch) {
    BuildTables({kFacp, kApic});
    // Changing one byte after the signature breaks the checksum while keeping the signature.
    Poke(kRsdp + 9, {'X'});  // the OEM id no longer balances
    // A valid one later is not looked for.
    Poke(kRsdp + 0x100, sim::AcpiRootPointer(kRsdt, 0, 0));
    TAcpiBase* acpi = Read();
    // The search stops at the first signature found, even though its checksum fails, so nothing is
    // found and the local APIC address keeps its default of 0.
    EXPECT_FALSE(acpi->TablesFound());
    EXPECT_TRUE(acpi->GetTableList().empty());
    EXPECT_EQ(Config().LocalApicAddress, 0u);
}

TEST_F(AcpiTest, ZeroEntriesAreSkippedAndTheWalkFollowsTheListOrder) {
    BuildTables({kApic, 0, kFacp, kMcfg});
    TAcpiBase* acpi = Read();
    // The zero entry is skipped. The RSDT's own entries come first in their listed order, and the
    // FACS and DSDT that the FADT names follow after the MCFG.
    EXPECT_EQ(Addresses(acpi), (std::vector<uint32_t>{kRsdp, kRsdt, kApic, kFacp, kMcfg, kFacs, kDsdt}));
    EXPECT_EQ(acpi->GetDsdtAddress(), kDsdt);
    // Only the allocation's base is kept.
    EXPECT_EQ(acpi->GetMcfgBase(), 0xF0000000u);
    const _RW_CONFIG_DATA& c = Config();
    EXPECT_EQ(c.SciInterrupt, 11u);
    EXPECT_EQ(c.SmiCommandPort, 0x00B0);  // low 16 bits
    EXPECT_EQ(c.Pm1aEventPort, 0x0804);
    EXPECT_EQ(c.PmTimerPort, 0x0808);
    EXPECT_EQ(c.AcpiEnableValue, 0xE0);
    EXPECT_EQ(c.AcpiDisableValue, 0xE1);
    EXPECT_EQ(c.S4BiosRequest, 0x03);
    EXPECT_EQ(c.PstateControl, 0x80);
    EXPECT_EQ(c.PmTimer32Bit, 0);  // flags 0x4A5: no 32-bit timer
    EXPECT_EQ(c.IoApicAddress, 0xFEC08000u);
}

TEST_F(AcpiTest, ThirtyTwoBitTimerFlagGivesItsBitValue) {
    BuildTables({kFacp});
    // Flags 0x01A5 set bit 0x100, and the setting takes the bit's value, 0x100, rather than 1.
    Poke(kFacp, Fadt(kFacs, kDsdt, 0x01A5));
    Read();
    EXPECT_EQ(Config().PmTimer32Bit, 0x100);
}

// One MADT layout: a label for the trace, its structures, and the I/O APIC address expected from
// them.
struct ApicCase {
    const char* what;
    std::vector<std::vector<uint8_t>> structures;
    uint32_t ioApic;
};

TEST_F(AcpiTest, IoApicIsTheOneWhoseInterruptsStartAtZero) {
    // A type 0 structure of length 8, which the reader must step over to reach the I/O APIC
    // entries.
    const std::vector<uint8_t> processor = {0, 8, 0, 0, 1, 0, 0, 0};
    const ApicCase cases[] = {
        {"bases 24 and 0", {processor, IoApic(0xFEC01000, 24), IoApic(0xFEC08000, 0)}, 0xFEC08000},
        {"bases 0 and 24", {IoApic(0xFEC08000, 0), processor, IoApic(0xFEC01000, 24)}, 0xFEC08000},
        {"two of base 0: the last wins", {IoApic(0xFEC08000, 0), IoApic(0xFEC09000, 0)}, 0xFEC09000},
        {"none of base 0: the default stays", {IoApic(0xFEC01000, 24)}, 0xFEC00000},
    };
    // Each case builds a fresh board and frees all three singletons at the end, so the next case
    // starts from default settings.
    for (const ApicCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuildTables({kApic});
        Poke(kApic, Madt(0xFEE00000, c.structures));
        Read();
        EXPECT_EQ(Config().IoApicAddress, c.ioApic);
        EXPECT_EQ(Config().LocalApicAddress, 0xFEE00000u);
        TAcpiBase::FreeInstance();
        TReadWrite::FreeInstance();
        TRwConfig::FreeInstance();
    }
}

TEST_F(AcpiTest, McfgKeepsTheFirstAllocationOnly) {
    BuildTables({kMcfg});
    // An MCFG with no allocation entries gives a base of 0.
    Poke(kMcfg, Mcfg({}));
    EXPECT_EQ(Read()->GetMcfgBase(), 0u);
    TAcpiBase::FreeInstance();
    // With two allocations, the first base wins and the second is ignored.
    Poke(kMcfg, Mcfg({0xE0000000, 0xD0000000}));
    EXPECT_EQ(Read()->GetMcfgBase(), 0xE0000000u);
}

TEST_F(AcpiTest, SignaturesAreComparedWithTheirCase) {
    BuildTables({kFacp});
    // The only change is a lower-case signature.
    Poke(kFacp, Fadt(kFacs, kDsdt, 0x04A5, 276, "facp"));
    TAcpiBase* acpi = Read();
    // The table is still logged, but it is not taken as the FADT: the port keeps its default, no
    // DSDT address is set, and no FACS or DSDT line follows.
    EXPECT_EQ(TablesLogged(), (std::vector<std::string>{"Table = RSDT", "Table = facp"}));
    EXPECT_EQ(Config().Pm1aEventPort, 0x800);  // the default
    EXPECT_EQ(acpi->GetDsdtAddress(), 0u);
}

TEST_F(AcpiTest, FirmwareWithOnlyTheWideFadtPointersIsNeverReadAtAddressZero) {
    BuildTables({kFacp, kApic});
    // Both 32-bit pointers are zero.
    Poke(kFacp, Fadt(0, 0));
    Machine().SetTracing(true);
    TAcpiBase* acpi = Read();
    const auto trace = Machine().TakeTrace();
    // A zero FACS or DSDT pointer must not become a read at address 0. The list then ends with the
    // RSDT's own tables, while the FADT's other fields are still read.
    EXPECT_FALSE(Touches(trace, 0));
    EXPECT_EQ(Addresses(acpi), (std::vector<uint32_t>{kRsdp, kRsdt, kFacp, kApic}));
    EXPECT_EQ(acpi->GetDsdtAddress(), 0u);
    EXPECT_EQ(Config().Pm1aEventPort, 0x0804);
}

TEST_F(AcpiTest, ShippedTablesWithWidePointersOnlyAreNotReadAtZeroEither) {
    std::string profile;
    {
        // Reads the shipped profile as text so that one setting can be changed before the board is
        // built.
        std::ifstream in(std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile");
        profile.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string fadt = "acpi.fadt = ";
    // Puts "pointers=64 " first among the options of the profile's FADT line.
    profile.insert(profile.find(fadt) + fadt.size(), "pointers=64 ");
    Build(profile);
    Machine().SetTracing(true);
    TAcpiBase* acpi = Read();
    EXPECT_FALSE(Touches(Machine().TakeTrace(), 0));
    EXPECT_EQ(acpi->GetDsdtAddress(), 0u);
    // No FACS or DSDT is listed, and the DSDT address stays 0, yet the FADT's own fields are still
    // taken.
    EXPECT_EQ(acpi->GetTableList().size(), 6u);  // root pointer, RSDT, FACP, APIC, ECDT, MCFG
    EXPECT_EQ(Config().Pm1aEventPort, 0x1800);
}

// --- the operating system's copy of the root table (the registry's, on Windows)

class AcpiSystemCopyTest : public AcpiTest {
protected:
    // Tables near the top of RAM and the root pointer 64 KiB below them, out of
    // the BIOS area, as firmware that boots without a legacy area lays them.
    void BuildHighTables() {
        // The first number is where the root pointer lies and the second where the tables start.
        // The ECDT line gives command port 0x6C and data port 0x68, which the tests check.
        Build(std::string(kBareBoard) +
              "acpi = 0x3FF00000 0x3FF10000\n"
              "acpi.ecdt = 0x6C 0x68\n");
    }
};

TEST_F(AcpiSystemCopyTest, RootTableHintFindsARootPointerOutsideTheBiosArea) {
    BuildHighTables();
    TAcpiBase* acpi = Read();
    EXPECT_TRUE(acpi->TablesFound());
    ASSERT_GE(acpi->GetTableList().size(), 2u);
    // The root pointer at 0x3FF00000 is outside the BIOS area, so it can only have been found by
    // searching near the hint the system's root table gives.
    EXPECT_EQ(acpi->GetTableList()[0].Address, 0x3FF00000u);
    EXPECT_EQ(Config().EcCommandPort, 0x6C);
    EXPECT_EQ(Config().LocalApicAddress, 0xFEE00000u);
}

TEST_F(AcpiSystemCopyTest, AnXsdtGivesTheLowHalfOfItsFirstEntryAsHint) {
    BuildHighTables();
    // With the RSDT copy gone, only the XSDT can give the hint.
    Machine().RemoveFirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("RSDT"));
    std::vector<uint8_t> xsdt;
    ASSERT_TRUE(Machine().FirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("XSDT"), &xsdt));
    // A high half that would point far away if it were used.
    Put(xsdt, 36 + 4, 0x7, 4);
    Machine().SetFirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("XSDT"), xsdt);
    TAcpiBase* acpi = Read();
    ASSERT_FALSE(acpi->GetTableList().empty());
    EXPECT_EQ(acpi->GetTableList()[0].Address, 0x3FF00000u);
    EXPECT_EQ(Config().EcDataPort, 0x68);
}

TEST_F(AcpiSystemCopyTest, RootTableLargerThanItsBufferIsNotUsedForTheHint) {
    BuildHighTables();
    // 600 entries make a root table of 36 + 600 × 4 = 2436 bytes, which this test expects to be
    // too large to serve as a hint.
    std::vector<uint32_t> many(600, 0x3FF10000);
    Machine().SetFirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("RSDT"), Rsdt(many));
    TAcpiBase* acpi = Read();
    // No root pointer was taken from memory: the settings come from the
    // system's tables themselves.
    EXPECT_TRUE(acpi->GetTableList().empty());
    // Although nothing was found in memory, the settings still come from the system's own table
    // copies, so TablesFound is true.
    EXPECT_TRUE(acpi->TablesFound());
    EXPECT_EQ(Config().EcCommandPort, 0x6C);
}

TEST_F(AcpiSystemCopyTest, NoRootPointerNearTheHintLeavesThePlaceholderAndUsesTheSystemsTables) {
    BuildHighTables();
    std::vector<uint8_t> gone(36, 0);
    // Zeroes the 36 bytes where the root pointer lay, so no signature is found near the hint.
    Poke(0x3FF00000, gone);
    Machine().SetTracing(true);
    TAcpiBase* acpi = Read();
    const auto trace = Machine().TakeTrace();
    // The single entry stands for the system's root table copy: address 0 and that copy's length.
    ASSERT_EQ(acpi->GetTableList().size(), 1u);
    EXPECT_EQ(acpi->GetTableList()[0].Address, 0u);
    EXPECT_EQ(acpi->GetTableList()[0].Length, 36u + 4 * 3);  // RSDT of FACP, APIC, ECDT
    EXPECT_TRUE(acpi->TablesFound());
    EXPECT_EQ(Config().EcCommandPort, 0x6C);
    // The DSDT address comes from the FADT copy, and its header from the system's DSDT copy. The
    // trace checks below show that memory at that address was never read.
    EXPECT_NE(acpi->GetDsdtAddress(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(acpi->GetDsdtHeader()), 4), "DSDT");
    // Nothing at the addresses inside the tables was read.
    EXPECT_FALSE(StartsAt(trace, acpi->GetDsdtAddress()));
    EXPECT_FALSE(StartsAt(trace, acpi->GetDsdtAddress() - 0x10));
}

TEST_F(AcpiSystemCopyTest, SystemTablesAloneServeAMachineWithoutReachableMemory) {
    // Like a host without /dev/mem: every memory request fails.
    BuildHighTables();
    // A fault with only its path set covers every memory request.
    sim::Fault fault;
    fault.path = sim::Path::Memory;
    fault.kind = sim::FaultKind::Fail;
    Machine().AddFault(fault);
    // The FADT copy now has zero pointers, so the FACS that still gets logged must come from the
    // system's own FACS copy, not from memory.
    Machine().SetFirmwareTable(platform::kFirmwareAcpi, platform::AcpiTableId("FACP"), Fadt(0, 0));
    Machine().SetTracing(true);
    TAcpiBase* acpi = Read();
    EXPECT_TRUE(acpi->TablesFound());
    EXPECT_FALSE(Touches(Machine().TakeTrace(), 0));
    EXPECT_EQ(Config().SciInterrupt, 11u);
    EXPECT_EQ(Config().EcCommandPort, 0x6C);
    EXPECT_EQ(Config().LocalApicAddress, 0xFEE00000u);
    const std::vector<std::string> logged = TablesLogged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Table = FACS"), logged.end());
}

// A machine that passes every request on to another.
class Forwarding : public platform::HardwareBackend {
public:
    // Must be called before any request, because inner_ starts null and each override calls
    // through it.
    void Forward(platform::HardwareBackend* inner) { inner_ = inner; }
    bool PortRead(uint16_t p, unsigned w, uint32_t* v) override { return inner_->PortRead(p, w, v); }
    bool PortWrite(uint16_t p, unsigned w, uint32_t v) override { return inner_->PortWrite(p, w, v); }
    bool PciRead(uint8_t b, uint8_t d, uint8_t f, uint16_t o, unsigned w, uint32_t* v) override {
        return inner_->PciRead(b, d, f, o, w, v);
    }
    bool PciWrite(uint8_t b, uint8_t d, uint8_t f, uint16_t o, unsigned w, uint32_t v) override {
        return inner_->PciWrite(b, d, f, o, w, v);
    }
    bool MemRead(uint64_t a, void* buffer, uint32_t count, unsigned unit) override {
        return inner_->MemRead(a, buffer, count, unit);
    }
    bool MemWrite(uint64_t a, const void* buffer, uint32_t count, unsigned unit) override {
        return inner_->MemWrite(a, buffer, count, unit);
    }
    bool MsrRead(uint32_t c, uint32_t i, uint64_t* v) override { return inner_->MsrRead(c, i, v); }
    bool MsrWrite(uint32_t c, uint32_t i, uint64_t v) override { return inner_->MsrWrite(c, i, v); }
    bool ReadTsc(uint32_t c, uint64_t* v) override { return inner_->ReadTsc(c, v); }
    bool ReadPmc(uint32_t c, uint32_t n, uint64_t* v) override { return inner_->ReadPmc(c, n, v); }
    bool ReadCr(uint32_t c, uint32_t i, uint64_t* v) override { return inner_->ReadCr(c, i, v); }
    bool WriteCr(uint32_t c, uint32_t i, uint64_t v) override { return inner_->WriteCr(c, i, v); }
    bool Cpuid(uint32_t c, uint32_t l, uint32_t s, uint32_t r[4]) override { return inner_->Cpuid(c, l, s, r); }
    uint32_t ProcessorCount() override { return inner_->ProcessorCount(); }
    bool FirmwareTable(uint32_t p, uint32_t id, std::vector<uint8_t>* d) override {
        return inner_->FirmwareTable(p, id, d);
    }
    bool FirmwareTableIds(uint32_t p, std::vector<uint32_t>* ids) override { return inner_->FirmwareTableIds(p, ids); }

private:
    platform::HardwareBackend* inner_ = nullptr;
};

// --- a root table out of reach

// The shipped board's tables sit in its ACPI area at the top of low memory;
// its root pointer in the BIOS area.
constexpr uint32_t kShippedRoot = 0xF05B0;
// The 128 KiB range from here to kShippedArea + 0x1FFFF is the range that the fault cases below
// make fail.
constexpr uint32_t kShippedArea = 0x7FFE0000;

// The values the shipped board's tables give, wherever they were read.
void ExpectShippedValues(TAcpiBase* acpi, const _RW_CONFIG_DATA& c) {
    EXPECT_EQ(c.EcCommandPort, 0x66);
    EXPECT_EQ(c.EcDataPort, 0x62);
    EXPECT_EQ(c.LocalApicAddress, 0xFEE00000u);
    EXPECT_EQ(c.Pm1aEventPort, 0x1800);
    EXPECT_EQ(c.SciInterrupt, 9u);
    EXPECT_EQ(c.SmiCommandPort, 0xB2);
    EXPECT_EQ(acpi->GetMcfgBase(), 0xE0000000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(acpi->GetDsdtHeader()), 4), "DSDT");
}

// One way of making the shipped board's root table unreachable: a label and the change made after
// BuildShipped.
struct RootCase {
    const char* what;
    std::function<void(BoardFixture&)> lay;  // on the shipped board
};

TEST_F(AcpiTest, ARootTableThatCannotBeReadFallsBackToTheSystemsCopies) {
    const RootCase cases[] = {
        {"the ACPI area refuses every read (a mapping the kernel will not give)",
         [](BoardFixture& f) {
             sim::Fault fault;
             fault.path = sim::Path::Memory;
             fault.first = kShippedArea;
             fault.last = kShippedArea + 0x1FFFF;
             f.Machine().AddFault(fault);
         }},
        {"the root pointer names address 0 (firmware with an XSDT only)",
         [](BoardFixture& f) { f.Poke(kShippedRoot, sim::AcpiRootPointer(0, kShippedArea, 2)); }},
        {"the root pointer names memory that holds no table",
         [](BoardFixture& f) { f.Poke(kShippedRoot, sim::AcpiRootPointer(0x00400000, 0, 0)); }},
    };
    // In every case, only the root pointer and its root table entry are listed, and the values
    // come from the system's copies.
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuildShipped("gen1-intel.profile");
        c.lay(*this);
        TAcpiBase* acpi = Read();
        EXPECT_TRUE(acpi->TablesFound());
        ExpectShippedValues(acpi, Config());
        // The root pointer and its root table stay listed; the system's
        // tables add no addresses.
        ASSERT_EQ(acpi->GetTableList().size(), 2u);
        EXPECT_EQ(acpi->GetTableList()[0].Address, kShippedRoot);
        TAcpiBase::FreeInstance();
        TReadWrite::FreeInstance();
        TRwConfig::FreeInstance();
    }
}

// --- a host whose table list anyone may read but whose tables only root may

// The machine with the contents of its ACPI tables refused.
class TablesRootOnly final : public Forwarding {
public:
    // Refuses the contents of every ACPI table and forwards other providers. FirmwareTableIds is
    // inherited unchanged, so the list of ACPI tables stays readable.
    bool FirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t>* data) override {
        return provider != platform::kFirmwareAcpi && Forwarding::FirmwareTable(provider, id, data);
    }
};

class AcpiUnreadableTest : public AcpiTest {
protected:
    // Frees the singletons and then drops the installed backend, which points at tables_, before
    // tables_ itself is destroyed.
    ~AcpiUnreadableTest() override {
        TAcpiBase::FreeInstance();
        TReadWrite::FreeInstance();
        hardware_.reset();
    }
    // The shipped board with its table files root-only, every memory read
    // from `first` to `last` failing.
    void BuildBehind(uint64_t first, uint64_t last) {
        BuildShipped("gen1-intel.profile");
        sim::Fault fault;
        fault.path = sim::Path::Memory;
        fault.first = first;
        fault.last = last;
        Machine().AddFault(fault);
        tables_.Forward(&Machine());
        hardware_.reset();
        hardware_.emplace(&tables_);
    }
    TablesRootOnly tables_;
};

TEST_F(AcpiUnreadableTest, AListOfTablesIsNotATableRead) {
    BuildBehind(0, UINT64_MAX);  // an ordinary user: no physical memory at all
    std::vector<uint32_t> ids;
    // The table list is readable, yet its contents are not.
    ASSERT_TRUE(tables_.FirmwareTableIds(platform::kFirmwareAcpi, &ids));
    ASSERT_FALSE(ids.empty());
    TAcpiBase* acpi = Read();
    // A readable list alone does not count as found tables. Every setting keeps its default, such
    // as 0x800 for the PM1a port.
    EXPECT_FALSE(acpi->TablesFound());
    EXPECT_TRUE(acpi->GetTableList().empty());
    EXPECT_EQ(Config().LocalApicAddress, 0u);
    EXPECT_EQ(Config().Pm1aEventPort, 0x800);
}

TEST_F(AcpiUnreadableTest, ARootPointerWithoutAReadableTableIsNoTableEither) {
    // Only the ACPI area fails, so the BIOS-area root pointer can still be read.
    BuildBehind(kShippedArea, kShippedArea + 0x1FFFF);
    TAcpiBase* acpi = Read();
    // The root pointer was read, but its RSDT and the system copies were not, so TablesFound stays
    // false while the list still holds the pointer.
    EXPECT_FALSE(acpi->TablesFound());
    ASSERT_FALSE(acpi->GetTableList().empty());
    EXPECT_EQ(acpi->GetTableList()[0].Address, kShippedRoot);  // the pointer itself was found
    EXPECT_EQ(Config().LocalApicAddress, 0u);
}

// --- malformed tables

struct MalformedCase {
    const char* what;
    std::function<void(BoardFixture&)> lay;  // after the standard tables
    std::function<void(TAcpiBase*, _RW_CONFIG_DATA&)> check;
};

TEST_F(AcpiTest, MalformedTablesEndTheWalkCleanly) {
    // Lets the case lambdas poke through the fixture they receive rather than capturing this
    // test's fixture.
    auto poke = [](BoardFixture& f, uint64_t at, const std::vector<uint8_t>& bytes) { f.Poke(at, bytes); };
    const MalformedCase cases[] = {
        {"a header length below 36 ends the walk",
         [&](BoardFixture& f) {
             std::vector<uint8_t> shortTable = sim::AcpiTable("SSDT", 1, {});
             // Sets the header length to 20, which is below the 36-byte header size.
             Put(shortTable, 4, 20, 4);
             poke(f, 0x300000, shortTable);
             // The bad table comes before the APIC, so the APIC is never reached and the local
             // APIC address stays 0.
             poke(f, kRsdt, Rsdt({0x300000, kApic}));
         },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) { EXPECT_EQ(c.LocalApicAddress, 0u); }},
        {"a header length of 0 ends the walk",
         [&](BoardFixture& f) { poke(f, kRsdt, Rsdt({0x300000, kApic})); },  // zeroed RAM there
         [](TAcpiBase*, _RW_CONFIG_DATA& c) { EXPECT_EQ(c.LocalApicAddress, 0u); }},
        {"a length far beyond any table ends the walk",
         [&](BoardFixture& f) {
             std::vector<uint8_t> huge = Madt(0xFEE00000, {});
             // A header length of 0x7FFFFFFF. The walk stops here, so the FADT listed after it is
             // not read either.
             Put(huge, 4, 0x7FFFFFFF, 4);
             poke(f, kApic, huge);
             poke(f, kRsdt, Rsdt({kApic, kFacp}));
         },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) {
             EXPECT_EQ(c.LocalApicAddress, 0u);
             EXPECT_EQ(c.Pm1aEventPort, 0x800);
         }},
        {"an interrupt controller structure of length 0",
         [&](BoardFixture& f) {
             // The type 9 structure of length 0 stops the structure walk, so the I/O APIC after it
             // is never seen and the first one stays.
             poke(f, kApic, Madt(0xFEE00000, {IoApic(0xFEC08000, 0), {9, 0, 0, 0}, IoApic(0xFEC09000, 0)}));
         },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) {
             EXPECT_EQ(c.LocalApicAddress, 0xFEE00000u);
             EXPECT_EQ(c.IoApicAddress, 0xFEC08000u);
         }},
        {"an interrupt controller structure running past its table",
         [&](BoardFixture& f) {
             // The length of 200 runs past the end of the MADT, so the structure is ignored and
             // the default I/O APIC address stays.
             poke(f, kApic, Madt(0xFEE00000, {{1, 200, 0, 0, 0, 0, 0xC0, 0xFE, 0, 0, 0, 0}}));
         },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) { EXPECT_EQ(c.IoApicAddress, 0xFEC00000u); }},
        {"an I/O APIC structure too short for its fields",
         [&](BoardFixture& f) { poke(f, kApic, Madt(0xFEE00000, {{1, 6, 0, 0, 0, 0}})); },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) { EXPECT_EQ(c.IoApicAddress, 0xFEC00000u); }},
        {"an RSDT that lists itself and the root pointer",
         [&](BoardFixture& f) { poke(f, kRsdt, Rsdt({kRsdt, kRsdp, kFacp, kRsdt})); },
         [](TAcpiBase* acpi, _RW_CONFIG_DATA& c) {
             // The root pointer and the RSDT are each listed only once, however often the RSDT
             // names them.
             EXPECT_EQ(Addresses(acpi), (std::vector<uint32_t>{kRsdp, kRsdt, kFacp, kFacs, kDsdt}));
             EXPECT_EQ(c.Pm1aEventPort, 0x0804);
         }},
        {"a FADT whose pointers lead back to the RSDT and to itself",
         [&](BoardFixture& f) { poke(f, kFacp, Fadt(kFacp, kRsdt)); },
         [](TAcpiBase* acpi, _RW_CONFIG_DATA&) {
             // The FADT's pointers name tables that are already listed, so they add nothing, and
             // no FACS or DSDT appears.
             EXPECT_EQ(Addresses(acpi), (std::vector<uint32_t>{kRsdp, kRsdt, kFacp, kApic, kEcdt, kMcfg}));
         }},
        {"a table that cannot be read is passed over",
         [&](BoardFixture& f) { poke(f, kRsdt, Rsdt({kNowhere, kApic})); },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) { EXPECT_EQ(c.LocalApicAddress, 0xFEE00000u); }},
        {"a table running past readable memory is passed over",
         [&](BoardFixture& f) {
             std::vector<uint8_t> edge = Madt(0xFEE11000, {});
             // The declared length of 0x1000 runs past the end of memory from 0x3FFFFFC0. The
             // table is passed over, and the FADT after it is still read.
             Put(edge, 4, 0x1000, 4);  // longer than the memory left
             poke(f, 0x3FFFFFC0, std::vector<uint8_t>(edge.begin(), edge.begin() + 40));
             poke(f, kRsdt, Rsdt({0x3FFFFFC0, kFacp}));
         },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) {
             EXPECT_EQ(c.LocalApicAddress, 0u);
             EXPECT_EQ(c.Pm1aEventPort, 0x0804);
         }},
        {"a FADT too short for most of its fields",
         [&](BoardFixture& f) { poke(f, kFacp, Fadt(kFacs, kDsdt, 0x1A5, 56)); },
         [](TAcpiBase* acpi, _RW_CONFIG_DATA& c) {
             EXPECT_EQ(c.SciInterrupt, 11u);
             EXPECT_EQ(c.SmiCommandPort, 0x00B0);
             EXPECT_EQ(c.Pm1aEventPort, 0x800);  // beyond its length
             EXPECT_EQ(c.PmTimer32Bit, 0);
             EXPECT_EQ(acpi->GetDsdtAddress(), kDsdt);
         }},
        {"an ECDT too short for its ports",
         [&](BoardFixture& f) { poke(f, kEcdt, Ecdt(3, 0x6C, 0x68, 44)); },
         [](TAcpiBase*, _RW_CONFIG_DATA& c) {
             EXPECT_EQ(c.EcAddressSpace, 3);
             EXPECT_EQ(c.EcCommandPort, 0x6C);
             EXPECT_EQ(c.EcDataPort, 0x62);
         }},
        {"more tables than the list holds",
         [&](BoardFixture& f) {
             std::vector<uint32_t> many;
             // 3000 entries at unreadable addresses, more than the list can hold.
             for (uint32_t i = 0; i < 3000; ++i) many.push_back(kNowhere + 16 * i);
             poke(f, kRsdt, Rsdt(many));
         },
         [](TAcpiBase* acpi, _RW_CONFIG_DATA&) { EXPECT_EQ(acpi->GetTableList().size(), TAcpiBase::kMaxTables); }},
    };
    // Every case starts from the same four standard tables and frees all three singletons
    // afterwards.
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuildTables({kFacp, kApic, kEcdt, kMcfg});
        c.lay(*this);
        TAcpiBase* acpi = Read();
        c.check(acpi, Config());
        TAcpiBase::FreeInstance();
        TReadWrite::FreeInstance();
        TRwConfig::FreeInstance();
    }
}

// --- this machine's own tables

// Records the memory requests on their way to the host.
class RecordingHost final : public Forwarding {
public:
    // Forwards to the real host hardware and records each memory read's address and byte count.
    RecordingHost() : host_(platform::CreateHostHardware()) { Forward(host_.get()); }
    bool MemRead(uint64_t a, void* buffer, uint32_t count, unsigned unit) override {
        reads.emplace_back(a, count);
        return Forwarding::MemRead(a, buffer, count, unit);
    }
    // Writes are refused, so nothing the test runs can change host memory, MSRs or control
    // registers.
    bool MemWrite(uint64_t, const void*, uint32_t, unsigned) override { return false; }
    bool MsrWrite(uint32_t, uint32_t, uint64_t) override { return false; }
    bool WriteCr(uint32_t, uint32_t, uint64_t) override { return false; }

    std::vector<std::pair<uint64_t, uint32_t>> reads;

private:
    std::unique_ptr<platform::HardwareBackend> host_;
};

// As root on a host whose kernel already maps the ACPI area write-back and so
// refuses to map it uncached: the tables are read through cached mappings.
TEST(AcpiHost, TablesTheKernelMapsWriteBackAreReadCached) {
    // The fake kernel holds the root pointer in the BIOS area and the tables in the 128 KiB area
    // starting here.
    constexpr uint32_t kArea = 0x7FFE0000;
    hosttest::FakeHostSyscalls kernel;
    kernel.Put(kRsdp, sim::AcpiRootPointer(kArea, 0, 2));
    kernel.Put(kArea, Rsdt({kArea + 0x1000, kArea + 0x2000}));
    kernel.Put(kArea + 0x1000, Fadt(kArea + 0x3000, kArea + 0x4000));
    kernel.Put(kArea + 0x2000, Madt(0xFEE00000, {IoApic(0xFEC08000, 0)}));
    kernel.Put(kArea + 0x3000, Facs());
    kernel.Put(kArea + 0x4000, Dsdt());
    // Marks the whole area as already mapped write-back, so an uncached mapping of it is refused.
    kernel.MapWriteBack(kArea, 0x20000);
    testsupport::ScopedStateDirs dirs;
    testsupport::ScopedDialogs dialogs;
    auto host = platform::CreateHostHardware(kernel);
    testsupport::ScopedHardware installed(host.get());

    TAcpiBase* acpi = TAcpiBase::GetInstance();
    EXPECT_TRUE(acpi->TablesFound());
    std::vector<uint32_t> addresses;
    for (const _ACPI_TABLE_ENTRY& e : acpi->GetTableList()) addresses.push_back(e.Address);
    // All six structures are listed, with the FACS and DSDT last, after the RSDT's two tables.
    EXPECT_EQ(addresses, (std::vector<uint32_t>{kRsdp, kArea, kArea + 0x1000, kArea + 0x2000, kArea + 0x3000,
                                                kArea + 0x4000}));
    const _RW_CONFIG_DATA& c = *TReadWrite::GetInstance()->GetConfigData();
    EXPECT_EQ(c.Pm1aEventPort, 0x0804);
    EXPECT_EQ(c.SciInterrupt, 11u);
    EXPECT_EQ(c.IoApicAddress, 0xFEC08000u);
    EXPECT_EQ(acpi->GetDsdtAddress(), kArea + 0x4000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(acpi->GetDsdtHeader()), 4), "DSDT");
    // Cached only where the uncached mapping was refused.
    bool cached = false;
    // Every mapping must be read-only. A cached mapping must reach into the area, and at least one
    // cached mapping must exist.
    for (const hosttest::MapRequest& m : kernel.Maps()) {
        EXPECT_FALSE(m.writable);
        if (!m.uncached) {
            cached = true;
            EXPECT_GE(m.offset + m.length, uint64_t{kArea});
        }
    }
    EXPECT_TRUE(cached);
    TAcpiBase::FreeInstance();
    TReadWrite::FreeInstance();
}

TEST(AcpiHost, ReadsThisMachinesTablesWithoutTouchingAddressZero) {
    std::vector<uint8_t> facp, apic;
    // Without readable host table files, there is nothing to compare against, so the test is
    // skipped.
    if (!platform::ReadAcpiTableFile(platform::kHostAcpiFolder, platform::AcpiTableId("FACP"), &facp) ||
        !platform::ReadAcpiTableFile(platform::kHostAcpiFolder, platform::AcpiTableId("APIC"), &apic))
        GTEST_SKIP() << platform::kHostAcpiFolder << " is absent or unreadable here";
    testsupport::ScopedStateDirs dirs;
    testsupport::ScopedDialogs dialogs;
    RecordingHost host;
    testsupport::ScopedHardware installed(&host);

    TAcpiBase* acpi = TAcpiBase::GetInstance();
    EXPECT_TRUE(acpi->TablesFound());
    const _RW_CONFIG_DATA& c = *TReadWrite::GetInstance()->GetConfigData();
    EXPECT_EQ(c.LocalApicAddress, Dword(apic, 36));
    // 114 bytes is enough for the flags at offsets 112 and 113, and so for every FADT field
    // compared here.
    if (facp.size() >= 114) {
        EXPECT_EQ(c.SciInterrupt, static_cast<uint32_t>(facp[46] | facp[47] << 8));
        EXPECT_EQ(c.Pm1aEventPort, static_cast<uint16_t>(Dword(facp, 56)));
        EXPECT_EQ(c.PmTimerPort, static_cast<uint16_t>(Dword(facp, 76)));
        EXPECT_EQ(c.PmTimer32Bit, (facp[112] | facp[113] << 8) & 0x100);
    }
    std::vector<uint8_t> mcfg;
    if (platform::ReadAcpiTableFile(platform::kHostAcpiFolder, platform::AcpiTableId("MCFG"), &mcfg) &&
        mcfg.size() >= 60) {
        EXPECT_EQ(acpi->GetMcfgBase(), Dword(mcfg, 44));
    }
    std::vector<uint8_t> dsdt;
    if (platform::ReadAcpiTableFile(platform::kHostAcpiFolder, platform::AcpiTableId("DSDT"), &dsdt)) {
        // The first 36 bytes of the host's DSDT file are its header.
        EXPECT_EQ(std::memcmp(acpi->GetDsdtHeader(), dsdt.data(), 36), 0);
    }
    // No memory read may start at address 0. The count is printed to show which read it was.
    for (const auto& [address, count] : host.reads) EXPECT_NE(address, 0u) << count << " bytes read at 0";
    TAcpiBase::FreeInstance();
    TReadWrite::FreeInstance();
}

}  // namespace
