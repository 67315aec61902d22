/*
 * Checks TTalv, which decides from a simulated board whether it is the maker's board and fills its
 * model, version and date. A maker block found in memory gives every answer without any PCI read.
 * Without one, a PCI function carrying the maker's subsystem id marks the board, and the texts
 * then come from SMBIOS. Tests build boards from profile text, poke block bytes at chosen
 * addresses and read TTalv's fields right after construction.
 */
#include "core/Talv.h"

#include <gtest/gtest.h>

#include "tests/core/Boardfixture.h"

namespace {

using boardtest::BoardFixture;
using boardtest::kBareBoard;
using boardtest::kMakerPci;

sim::BlockSpec Block(const std::string& model = "XY1000 Pro") {
    sim::BlockSpec block;
    block.model = model;
    block.letter = 'P';
    block.major = 2;
    block.minor = 10;
    block.year = 2021;
    block.month = 5;
    block.day = 11;
    block.extra = {0x5A, 0xA5};
    return block;
}

std::vector<uint8_t> BlockBytes(const sim::BlockSpec& block) { return sim::MakerBlock(block, *block.model); }

// True when any traced access went through the PCI path.
bool ReadsPci(const std::vector<sim::Access>& trace) {
    for (const sim::Access& a : trace)
        if (a.path == sim::Path::Pci) return true;
    return false;
}

class TalvTest : public BoardFixture {};

// The date comes out as year/month/day, and the trace shows that no PCI access was needed.
TEST_F(TalvTest, ShippedBoardIsKnownByItsBlockWithoutScanningPci) {
    BuildShipped("gen1-intel.profile");
    Machine().SetTracing(true);
    TTalv talv;
    EXPECT_TRUE(talv.m_IsMakerBoard);
    EXPECT_TRUE(talv.m_BlockFound);
    EXPECT_EQ(talv.m_ModelName, "TZ170 Lumen");
    EXPECT_EQ(talv.m_ModelNameNoDots, "TZ170 Lumen");
    EXPECT_EQ(talv.m_Version, "P1.20");
    EXPECT_EQ(talv.m_Date, "2016/06/14");
    EXPECT_FALSE(ReadsPci(Machine().TakeTrace()));
}

// The block at the odd address 0xE1235 is found. Letter P, major 2 and minor 10 give "P2.10", and
// year 2021, month 5 and day 11 give "2021/05/11" with zero padding.
TEST_F(TalvTest, BlockAtAnOddAddressGivesEveryAnswer) {
    Build(kBareBoard);
    Poke(0xE1235, BlockBytes(Block("XY1000 Pro..")));
    TTalv talv;
    EXPECT_TRUE(talv.m_IsMakerBoard);
    EXPECT_TRUE(talv.m_BlockFound);
    EXPECT_EQ(talv.m_ModelName, "XY1000 Pro..");
    EXPECT_EQ(talv.m_ModelNameNoDots, "XY1000 Pro");
    EXPECT_EQ(talv.m_Version, "P2.10");
    EXPECT_EQ(talv.m_Date, "2021/05/11");
    EXPECT_EQ(talv.m_Extra1, 0x5A);
    EXPECT_EQ(talv.m_Extra2, 0xA5);
    EXPECT_EQ(std::string(talv.m_Block.Anchor, 8), "$CN1368$");
}

struct VersionCase {
    uint8_t minor;
    char suffix;
    const char* version;
};

// A suffix of '0' or a zero byte adds nothing, and a minor below ten gets a leading zero: 5
// becomes "05".
TEST_F(TalvTest, VersionTextShowsTheSuffixOnlyWhenThereIsOne) {
    const VersionCase cases[] = {
        {10, 'A', "P2.10A"},
        {10, '0', "P2.10"},
        {10, 0, "P2.10"},
        {5, 0, "P2.05"},
        {5, 'b', "P2.05b"},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.version);
        Build(kBareBoard);
        sim::BlockSpec block = Block();
        block.minor = c.minor;
        block.suffix = c.suffix;
        Poke(0xF0000, BlockBytes(block));
        TTalv talv;
        EXPECT_EQ(talv.m_Version, c.version);
        TReadWrite::FreeInstance();
    }
}

// A model with no terminating zero in its 32 bytes ends where the version field begins, so all 32
// characters are kept and nothing more.
TEST_F(TalvTest, ModelNameFillingAllThirtyTwoBytesStopsAtTheVersion) {
    Build(kBareBoard);
    const std::string name(32, 'N');
    Poke(0xF0000, BlockBytes(Block(name)));
    TTalv talv;
    EXPECT_EQ(talv.m_ModelName, name);
}

TEST_F(TalvTest, ModelNameOfDotsOnlyHasNothingLeftWithoutThem) {
    Build(kBareBoard);
    Poke(0xF0000, BlockBytes(Block("...")));
    TTalv talv;
    EXPECT_EQ(talv.m_ModelName, "...");
    EXPECT_EQ(talv.m_ModelNameNoDots, "");
}

// Flipping one byte breaks the first block's checksum; because the maker's PCI function is
// present, the search goes on to the block at 0xF1001.
TEST_F(TalvTest, SecondBlockIsUsedWhenTheFirstFailsItsChecksumOnAMakersBoard) {
    Build(std::string(kBareBoard) + kMakerPci);
    std::vector<uint8_t> bad = BlockBytes(Block("First"));
    bad[20] ^= 1;
    Poke(0xE0400, bad);
    Poke(0xF1001, BlockBytes(Block("Second")));
    TTalv talv;
    EXPECT_TRUE(talv.m_IsMakerBoard);
    EXPECT_TRUE(talv.m_BlockFound);
    EXPECT_EQ(talv.m_ModelName, "Second");
}

// Without the maker's PCI function, a first block that fails its checksum ends the search, and
// every text stays empty.
TEST_F(TalvTest, OnlyTheFirstBlockDecidesWithoutTheMakersPciFunction) {
    Build(std::string(kBareBoard) + "pci = 00:1f.0 vendor=0x8086 device=0xA145 subsystem=0x1458:0x5001\n");
    std::vector<uint8_t> bad = BlockBytes(Block("First"));
    bad[63] ^= 1;
    Poke(0xE0400, bad);
    Poke(0xF1001, BlockBytes(Block("Second")));
    TTalv talv;
    EXPECT_FALSE(talv.m_IsMakerBoard);
    EXPECT_FALSE(talv.m_BlockFound);
    EXPECT_EQ(talv.m_ModelName, "");
    EXPECT_EQ(talv.m_ModelNameNoDots, "");
    EXPECT_EQ(talv.m_Version, "");
    EXPECT_EQ(talv.m_Date, "");
}

// With no block, the model and version are the SMBIOS product and BIOS version trimmed of blanks.
// Only the no-dots name drops the dots, and the date is kept as SMBIOS gives it, not rewritten.
TEST_F(TalvTest, MakersBoardFoundByPciTakesSmbiosTexts) {
    Build("memory = ram 0x00000000 0x000A0000\n"
          "memory = rom 0x000E0000 0x00020000\n"
          "board.product = \"  XY2000 Max.. \"\n"
          "bios.version = \" F12 \"\n"
          "bios.date = 07/30/2022\n"
          "smbios = 0xF0000\n" +
          std::string(kMakerPci));
    TTalv talv;
    EXPECT_TRUE(talv.m_IsMakerBoard);
    EXPECT_FALSE(talv.m_BlockFound);
    EXPECT_EQ(talv.m_ModelName, "XY2000 Max..");
    EXPECT_EQ(talv.m_ModelNameNoDots, "XY2000 Max");
    EXPECT_EQ(talv.m_Version, "F12");
    EXPECT_EQ(talv.m_Date, "07/30/2022");
    EXPECT_EQ(talv.m_Extra1, 0);
}

TEST_F(TalvTest, MakersBoardWithoutBlockOrSmbiosHasEmptyTexts) {
    Build(std::string(kBareBoard) + kMakerPci);
    TTalv talv;
    EXPECT_TRUE(talv.m_IsMakerBoard);
    EXPECT_FALSE(talv.m_BlockFound);
    EXPECT_EQ(talv.m_ModelName, "");
    EXPECT_EQ(talv.m_Version, "");
}

struct PciCase {
    const char* what;
    const char* functions;
    bool singleFunction;  // function 0 of device 3 says it has no others
    bool maker;
};

// Function 1 of a device is read only when function 0's header type byte at 0x0E marks the device
// multi-function; setting that byte to 0 hides the matching function 1. The maker's id as device
// vendor alone does not count, and bus 0xFF is scanned.
TEST_F(TalvTest, PciScanLooksAtFunctionsOfMultiFunctionDevicesOnly) {
    const char* twoFunctions =
        "pci = 00:03.0 vendor=0x10EC device=0x8168 subsystem=0x10EC:0x0001\n"
        "pci = 00:03.1 vendor=0x10EC device=0x8169 subsystem=0x1849:0x0002\n";
    const PciCase cases[] = {
        {"single-function device: function 1 is not looked at", twoFunctions, true, false},
        {"multi-function device: function 1 matches", twoFunctions, false, true},
        {"a device on the last bus", "pci = ff:1f.0 vendor=0x8086 device=0x1234 subsystem=0x1849:0x0003\n", false, true},
        {"the maker's id as device vendor only", "pci = 02:00.0 vendor=0x1849 device=0x1234\n", false, false},
    };
    for (const PciCase& c : cases) {
        SCOPED_TRACE(c.what);
        Build(std::string(kBareBoard) + c.functions);
        if (c.singleFunction) {
            auto function = std::dynamic_pointer_cast<sim::BasicPciFunction>(Machine().GetPciFunction(0, 3, 0));
            ASSERT_NE(function, nullptr);
            function->Set(0x0E, 1, 0x00);
        }
        TTalv talv;
        EXPECT_EQ(talv.m_IsMakerBoard, c.maker);
        TReadWrite::FreeInstance();
    }
}

// Only 16 of the block's bytes fit below the end of the mapped ROM at 0x100000, so the partial
// block is not taken.
TEST_F(TalvTest, BlockCutOffByTheEndOfMemoryIsNoBlock) {
    // Nothing is mapped above 1 MiB here, so the last bytes of the BIOS area end the memory.
    Build("memory = ram 0x00000000 0x000A0000\nmemory = rom 0x000E0000 0x00020000\n");
    const std::vector<uint8_t> block = BlockBytes(Block("Cut"));
    Poke(0xFFFF0, std::vector<uint8_t>(block.begin(), block.begin() + 16));
    TTalv talv;
    EXPECT_FALSE(talv.m_IsMakerBoard);
    EXPECT_FALSE(talv.m_BlockFound);
}

// Only trailing dots are removed; a trailing space stops the trim.
TEST(TrimTrailingDots, RemovesDotsOnly) {
    EXPECT_EQ(TrimTrailingDots("A.B.."), "A.B");
    EXPECT_EQ(TrimTrailingDots("A. "), "A. ");
    EXPECT_EQ(TrimTrailingDots("...."), "");
    EXPECT_EQ(TrimTrailingDots(""), "");
}

}  // namespace
