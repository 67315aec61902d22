/*
 * Checks TSmbiosBase on simulated boards. It looks for an SMBIOS entry point in memory, reads the
 * table that entry point names, walks the table's structures, reads their numbered strings and
 * derives the board product and model from the base-board structure. When no entry point or table
 * is usable, it takes the raw table from the system's firmware-table call instead. GetInstance
 * keeps one shared instance until FreeInstance drops it, and the next GetInstance then reads the
 * table again; tests that rebuild the board free it between rounds.
 */
#include "core/Smbiosbase.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Firmwaretables.h"
#include "tests/core/Boardfixture.h"

namespace {

using boardtest::BoardFixture;
using boardtest::kBareBoard;

// Joins the parts in order, so the structures lie back to back as a table walk expects them.
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A base-board structure whose product is string `product` of `strings`.
std::vector<uint8_t> BaseBoard(uint8_t product, const std::vector<std::string>& strings) {
    // The formatted area here excludes the 4-byte structure header, so the whole formatted length
    // is 0x0F. Element 0 is the structure's byte 4 (string 1), and element 1 is byte 5, the
    // product string number that the model is taken from.
    std::vector<uint8_t> formatted(0x0F - 4, 0);
    formatted[0] = 1;
    formatted[1] = product;
    formatted[9] = 0x0A;
    return sim::SmbiosStructure(2, 2, formatted, strings);
}

// Sets the string numbers at structure bytes 4, 5 and 8 to 1, 2 and 3, so bios[5] names the
// version and bios[8] the date, as the first test reads them.
std::vector<uint8_t> Bios(const std::string& version, const std::string& date) {
    std::vector<uint8_t> formatted(0x18 - 4, 0);
    formatted[0] = 1;
    formatted[1] = 2;
    formatted[4] = 3;
    return sim::SmbiosStructure(0, 0, formatted, {"Talvik", version, date});
}

// Type 127 with no formatted bytes and no strings: 4 header bytes plus the two zeros of an empty
// string set, which gives the size of 6 checked below.
const std::vector<uint8_t> kEnd = sim::SmbiosStructure(127, 0xFEFF, {}, {});

class SmbiosTest : public BoardFixture {
protected:
    // Lays `table` at `tableAt` with a valid entry point at `entryAt`.
    void PlaceTable(uint64_t entryAt, uint32_t tableAt, const std::vector<uint8_t>& table) {
        // The table is written before the entry point that points at it; the entry point carries
        // the table's length, so the reader holds exactly these bytes.
        Poke(tableAt, table);
        Poke(entryAt, sim::SmbiosEntryPoint(tableAt, static_cast<uint16_t>(table.size()), 3, 64));
    }
};

TEST_F(SmbiosTest, ShippedBoardGivesItsModelFromTheEntryPointInMemory) {
    BuildShipped("gen1-intel.profile");
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    ASSERT_TRUE(smbios->IsTableLoaded());
    EXPECT_EQ(smbios->GetBoardModel(), "TZ170 Lumen");
    EXPECT_EQ(std::string(smbios->GetEntryPoint().Anchor, 4), "_SM_");
    EXPECT_EQ(smbios->GetTableAddress(), 0xF0470u);  // the next 16-byte boundary after the entry point
    const uint8_t* bios = smbios->FindStructure(0);
    ASSERT_NE(bios, nullptr);
    EXPECT_EQ(smbios->GetString(bios, bios[5]), "1.20");
    EXPECT_EQ(smbios->GetString(bios, bios[8]), "06/14/2016");
    const uint8_t* system = smbios->FindStructureNth(1, 0);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(smbios->GetString(system, system[5]), "TZ170 Lumen");
    EXPECT_EQ(smbios->FindStructureNth(1, 1), nullptr);
    EXPECT_EQ(smbios->FindStructure(4), nullptr);
    EXPECT_EQ(smbios->GetStructureSize(smbios->FindStructure(127)), 6u);
}

struct TrimCase {
    const char* product;  // as the firmware wrote it
    const char* boardProduct;
    const char* boardModel;
};

// Blanks and control bytes are cut from both ends of the product, as the tab, 0x01, 0x1F and
// carriage-return case shows. The model then drops trailing dots only, so "XY1000 ." keeps its
// space.
TEST_F(SmbiosTest, ProductIsTrimmedAndTheModelLosesItsTrailingDots) {
    const TrimCase cases[] = {
        {"  XY1000 Pro..  ", "XY1000 Pro..", "XY1000 Pro"},
        {"XY1000 .", "XY1000 .", "XY1000 "},  // not trimmed again after the dots
        {"...", "...", ""},
        {"\t\x01XY1000\x1F \r", "XY1000", "XY1000"},
        {"   ", "", ""},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.product);
        Build(std::string(kBareBoard) + "board.product = \"" + c.product + "\"\nsmbios = 0xF0000\n");
        TSmbiosBase* smbios = TSmbiosBase::GetInstance();
        EXPECT_EQ(smbios->GetBoardProduct(), c.boardProduct);
        EXPECT_EQ(smbios->GetBoardModel(), c.boardModel);
        // Both shared instances are dropped so the next round reads the newly built board rather
        // than this one.
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }
}

// A product string number of 0 names no string, so product and model stay empty even though the
// table loads.
TEST_F(SmbiosTest, ProductStringNumberZeroOrMissingBaseBoardGiveNothing) {
    Build(kBareBoard);
    PlaceTable(0xF0000, 0x1000, Concat({Bios("1.0", "01/01/2020"), BaseBoard(0, {"Talvik", "Unused"}), kEnd}));
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_TRUE(smbios->IsTableLoaded());
    EXPECT_EQ(smbios->GetBoardModel(), "");
    EXPECT_EQ(smbios->GetBoardProduct(), "");
    TSmbiosBase::FreeInstance();

    // The entry point at 0xF0000 still points at 0x1000, so these new bytes reach the next
    // instance; the 0xEE bytes after the end structure must not turn up as a base board.
    Poke(0x1000, Concat({Bios("1.0", "01/01/2020"), kEnd, std::vector<uint8_t>(30, 0xEE)}));
    smbios = TSmbiosBase::GetInstance();
    EXPECT_EQ(smbios->FindStructure(2), nullptr);
    EXPECT_EQ(smbios->GetBoardModel(), "");
}

TEST_F(SmbiosTest, StringsAreCountedFromOneWithinTheirStructure) {
    Build(kBareBoard);
    PlaceTable(0xF0000, 0x1000, Concat({BaseBoard(2, {"A", "BC"}), BaseBoard(1, {"Second"}), kEnd}));
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    const uint8_t* board = smbios->FindStructure(2);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(smbios->GetString(board, 1), "A");
    EXPECT_EQ(smbios->GetString(board, 2), "BC");
    EXPECT_EQ(smbios->GetString(board, 0), "");
    EXPECT_EQ(smbios->GetString(board, 3), "");  // not the next structure's strings
    EXPECT_EQ(smbios->GetString(board, 255), "");
    // Worked size: 0x0F formatted bytes, then "A" plus its zero (2) and "BC" plus its zero (3),
    // then the final zero closing the string set, 21 in all.
    EXPECT_EQ(smbios->GetStructureSize(board), 0x0Fu + 5 + 1);
    const uint8_t* second = smbios->FindStructureNth(2, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(smbios->GetString(second, 1), "Second");
    EXPECT_EQ(smbios->GetBoardModel(), "BC");
    // Pointers that are not structures of the table.
    const uint8_t elsewhere[8] = {2, 4, 0, 0, 'X', 0, 0, 0};
    // A pointer outside the table gets no string and a size of 0, even when its bytes look like a
    // structure.
    EXPECT_EQ(smbios->GetString(elsewhere, 1), "");
    EXPECT_EQ(smbios->GetStructureSize(elsewhere), 0u);
    EXPECT_EQ(smbios->GetStructureSize(nullptr), 0u);
}

// High bytes are mapped through the Windows code page into UTF-8: the first becomes two bytes and
// the second three, while ASCII bytes pass through unchanged.
TEST_F(SmbiosTest, EightBitStringsAreReadInTheWindowsCodePage) {
    Build(kBareBoard);
    PlaceTable(0xF0000, 0x1000, Concat({BaseBoard(1, {"Lumen\xAE \x80"}), kEnd}));
    EXPECT_EQ(TSmbiosBase::GetInstance()->GetBoardModel(), "Lumen\xC2\xAE \xE2\x82\xAC");
}

TEST_F(SmbiosTest, EntryPointAtAnOddAddressIsFound) {
    Build(kBareBoard);
    PlaceTable(0xE0011, 0x2003, Concat({BaseBoard(1, {"Odd"}), kEnd}));
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_EQ(smbios->GetTableAddress(), 0x2003u);
    EXPECT_EQ(smbios->GetBoardModel(), "Odd");
}

// The changed byte breaks the first entry point's checksum, so only the entry point at 0xF7773 can
// be accepted, and its table at 0x3000 is expected.
TEST_F(SmbiosTest, EntryPointWithABadChecksumIsPassedOver) {
    Build(kBareBoard);
    PlaceTable(0xE0100, 0x1000, Concat({BaseBoard(1, {"Wrong"}), kEnd}));
    Poke(0xE0100 + 0x1E, {0x29});  // the BCD revision no longer balances
    PlaceTable(0xF7773, 0x3000, Concat({BaseBoard(1, {"Right"}), kEnd}));
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_EQ(smbios->GetTableAddress(), 0x3000u);
    EXPECT_EQ(smbios->GetBoardModel(), "Right");
}

// No entry point passes its checksum, so the table comes from the RSMB firmware table and the
// table address reads 0xFFFFFFFF for that source. The product "  Firmware.. " is trimmed to
// "Firmware.." and then loses its dots.
TEST_F(SmbiosTest, WithoutAValidEntryPointTheSystemsRawTableIsUsed) {
    Build(kBareBoard);
    PlaceTable(0xE0100, 0x1000, Concat({BaseBoard(1, {"Memory"}), kEnd}));
    Poke(0xE0104, {0x00});  // checksum broken
    Machine().SetFirmwareTable(platform::kFirmwareRsmb, 0,
                               sim::RawSmbiosData(Concat({Bios("2.0", "x"), BaseBoard(1, {"  Firmware.. "}), kEnd})));
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_TRUE(smbios->IsTableLoaded());
    EXPECT_EQ(smbios->GetTableAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(smbios->GetBoardModel(), "Firmware");
}

// The entry point is valid, but its table lies at 0xC0000000 where no memory is mapped, so the
// reader falls back to the raw table.
TEST_F(SmbiosTest, EntryPointWhoseTableCannotBeReadFallsBackToTheSystemsTable) {
    Build(kBareBoard);
    Poke(0xF0000, sim::SmbiosEntryPoint(0xC0000000, 64, 3, 32));  // no memory there
    Machine().SetFirmwareTable(platform::kFirmwareRsmb, 0, sim::RawSmbiosData(Concat({BaseBoard(1, {"Raw"}), kEnd})));
    EXPECT_EQ(TSmbiosBase::GetInstance()->GetBoardModel(), "Raw");
}

TEST_F(SmbiosTest, SystemsTableIsHeldOnlyUpToItsLengthAndTheBytesDelivered) {
    Build(kBareBoard);
    const std::vector<uint8_t> table = Concat({BaseBoard(1, {"Bounded"}), kEnd});
    // A length beyond the bytes delivered: only what is there is held.
    std::vector<uint8_t> raw = sim::RawSmbiosData(table);
    // Bytes 4 and 5 hold the low 16 bits of the raw data's length; 0xFFFF asks for far more than
    // the table actually delivered.
    raw[4] = 0xFF;
    raw[5] = 0xFF;
    Machine().SetFirmwareTable(platform::kFirmwareRsmb, 0, raw);
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_EQ(smbios->GetTable().size(), table.size());
    EXPECT_EQ(smbios->GetBoardModel(), "Bounded");
    TSmbiosBase::FreeInstance();

    // Lengths above 16 bits keep their low 16 bits.
    raw = sim::RawSmbiosData(table);
    // Byte 6 adds 0x10000 to the length and leaves its low 16 bits equal to the table's size, so
    // the same bytes are held.
    raw[6] = 0x01;
    Machine().SetFirmwareTable(platform::kFirmwareRsmb, 0, raw);
    EXPECT_EQ(TSmbiosBase::GetInstance()->GetTable().size(), table.size());
    TSmbiosBase::FreeInstance();

    // Shorter than its header: nothing held.
    Machine().SetFirmwareTable(platform::kFirmwareRsmb, 0, {0, 2, 8, 0, 5});
    EXPECT_FALSE(TSmbiosBase::GetInstance()->IsTableLoaded());
}

TEST_F(SmbiosTest, NoTableAnywhereAnswersEmpty) {
    Build(kBareBoard);
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_FALSE(smbios->IsTableLoaded());
    EXPECT_EQ(smbios->FindStructure(2), nullptr);
    EXPECT_EQ(smbios->GetBoardModel(), "");
    EXPECT_EQ(smbios->GetBoardProduct(), "");
}

// After FreeInstance, the next GetInstance reads the table at 0xF0470 again, as the memory trace
// shows. Later calls return that same instance until it is freed.
TEST_F(SmbiosTest, FreeAndGetAgainReadsTheTableAgain) {
    BuildShipped("gen1-intel.profile");
    EXPECT_EQ(TSmbiosBase::GetInstance()->GetBoardModel(), "TZ170 Lumen");
    TSmbiosBase::FreeInstance();
    Machine().SetTracing(true);
    TSmbiosBase* again = TSmbiosBase::GetInstance();
    EXPECT_EQ(again->GetBoardModel(), "TZ170 Lumen");
    const auto trace = Machine().TakeTrace();
    EXPECT_TRUE(Touches(trace, 0xF0470)) << "the table was not read again";
    EXPECT_EQ(TSmbiosBase::GetInstance(), again);
}

struct MalformedCase {
    const char* what;
    std::vector<uint8_t> table;
};

// Each table starts with a valid base board, so the walk must return it and then stop at the
// malformed structure without reading outside the table. No second base board is found, and the
// bad structure has size 0 and no strings.
TEST_F(SmbiosTest, MalformedTablesEndEveryWalkInsideTheTable) {
    const std::vector<uint8_t> good = BaseBoard(1, {"Good"});
    const std::vector<uint8_t> later = BaseBoard(1, {"Later"});
    std::vector<uint8_t> shortHeader = BaseBoard(1, {"X"});
    shortHeader[1] = 2;
    std::vector<uint8_t> zeroLength = BaseBoard(1, {"X"});
    zeroLength[1] = 0;
    std::vector<uint8_t> pastEnd = {2, 0xF0, 0, 0};
    std::vector<uint8_t> openStrings = BaseBoard(1, {"Open"});
    openStrings.pop_back();  // the closing zero is missing
    // Nine bytes end inside the 0x0F-byte formatted area of the first structure.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 9);

    const MalformedCase cases[] = {
        {"formatted area shorter than the header", Concat({good, shortHeader, later})},
        {"formatted length 0", Concat({good, zeroLength, later})},
        {"formatted area past the table", Concat({good, pastEnd})},
        {"strings not closed", Concat({good, openStrings})},
        {"table cut inside a structure", Concat({good, truncated})},
        {"table of one byte", {2}},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Build(kBareBoard);
        // The table sits at the end of conventional memory, so reading past it would fail.
        const auto at = static_cast<uint32_t>(0xA0000 - c.table.size());
        PlaceTable(0xF0000, at, c.table);
        TSmbiosBase* smbios = TSmbiosBase::GetInstance();
        ASSERT_EQ(smbios->GetTable().size(), c.table.size());
        const uint8_t* first = smbios->FindStructure(2);
        // A one-byte table holds no whole structure, so it has no first base board to check.
        if (c.table.size() > 1) {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(smbios->GetString(first, 1), "Good");
        }
        EXPECT_EQ(smbios->FindStructureNth(2, 1), nullptr);  // the walk ended at the bad structure
        EXPECT_EQ(smbios->FindStructure(127), nullptr);
        // The malformed structure starts right after the good one; the one-byte table has nothing
        // there, so that case skips these checks.
        const uint8_t* bad = smbios->GetTable().data() + good.size();
        if (c.table.size() > good.size()) {
            EXPECT_EQ(smbios->GetStructureSize(bad), 0u);
            EXPECT_EQ(smbios->GetString(bad, 1), "");
        }
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }
}

// The host's own table, where it exposes one.
TEST(SmbiosHost, ReadsThisMachinesTableWhereSysfsHasIt) {
    // Runs only where the host exposes its DMI tables. TALV_MACHINE=host makes the program read
    // the real machine, and the product is compared with the sysfs board_name after trimming.
    std::vector<uint8_t> raw;
    if (!platform::ReadDmiTables(platform::kHostDmiFolder, &raw))
        GTEST_SKIP() << platform::kHostDmiFolder << " is absent or unreadable here";
    testsupport::ScopedStateDirs dirs;
    testsupport::ScopedDialogs dialogs;
    testsupport::ScopedEnv machine("TALV_MACHINE", "host");
    TSmbiosBase* smbios = TSmbiosBase::GetInstance();
    EXPECT_TRUE(smbios->IsTableLoaded());
    std::ifstream name("/sys/class/dmi/id/board_name");
    std::string expected;
    if (name && std::getline(name, expected)) {
        EXPECT_EQ(smbios->GetBoardProduct(), TrimBlanks(expected));
    }
    EXPECT_NE(smbios->FindStructure(0), nullptr);
    TSmbiosBase::FreeInstance();
    TReadWrite::FreeInstance();
}

}  // namespace
