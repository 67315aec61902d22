/*
 * Checks reading firmware tables from folders laid out like sysfs. DMI tables come back behind an
 * eight-byte header made from the smbios_entry_point file and the DMI file's length. ACPI table
 * files are listed by name and read by signature. The last test holds the host hardware backend to
 * the real ACPI folder and skips where that folder is absent or unreadable.
 */
#include "platform/Firmwaretables.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/Hardware.h"
#include "support/Testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Turns each int into one byte, so values above 0x7F keep only their low eight bits.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// A table file: signature, length and padding to `size` bytes.
std::string TableFile(const std::string& signature, uint32_t size) {
    std::string t(size, '\0');
    std::memcpy(t.data(), signature.data(), 4);
    // The length field is a host-order copy of `size`, so the table's own length always equals the
    // file's length; everything after the first eight bytes is zero.
    std::memcpy(t.data() + 4, &size, 4);
    return t;
}

TEST(FirmwareTablesHost, DmiTablesGetTheHeaderOfTheirEntryPoint) {
    TempDir dir;
    const std::string table = Bytes({0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x7F, 0x04, 0xFF, 0xFE, 0x00, 0x00});
    std::string entry21(31, '\0');
    std::memcpy(entry21.data(), "_SM_", 4);
    entry21[6] = 2;
    entry21[7] = 7;
    entry21[0x0A] = 0;
    std::string entry30(24, '\0');
    std::memcpy(entry30.data(), "_SM3_", 5);
    entry30[7] = 3;
    entry30[8] = 2;
    entry30[9] = 1;
    const struct {
        const char* what;
        std::string entry;
        std::string header;
    } cases[] = {
        {"2.1 entry point", entry21, Bytes({0, 2, 7, 0, 12, 0, 0, 0})},
        {"3.0 entry point", entry30, Bytes({0, 3, 2, 1, 12, 0, 0, 0})},
        {"unknown entry point", "junk", Bytes({0, 0, 0, 0, 12, 0, 0, 0})},
    };
    // Both files are rewritten for each case. Header byte 4 is 12, the DMI file's length, in every
    // case. Bytes 6 and 7 of the "_SM_" entry become header bytes 1 and 2, and bytes 7 to 9 of the
    // "_SM3_" entry become header bytes 1 to 3. A junk entry point leaves those bytes zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(dir / "smbios_entry_point", c.entry));
        ASSERT_TRUE(WriteFile(dir / "DMI", table));
        std::vector<uint8_t> raw;
        ASSERT_TRUE(platform::ReadDmiTables(dir.Path(), &raw));
        EXPECT_EQ(std::string(raw.begin(), raw.end()), c.header + table);
    }
    // Without a DMI file, or with an empty one, reading fails even though the entry point file is
    // still there.
    std::remove((dir / "DMI").c_str());
    std::vector<uint8_t> raw;
    EXPECT_FALSE(platform::ReadDmiTables(dir.Path(), &raw));
    ASSERT_TRUE(WriteFile(dir / "DMI", ""));
    EXPECT_FALSE(platform::ReadDmiTables(dir.Path(), &raw));
}

TEST(FirmwareTablesHost, AcpiTableFilesAreListedAndReadBySignature) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "FACP", TableFile("FACP", 276)));
    ASSERT_TRUE(WriteFile(dir / "APIC", TableFile("APIC", 120)));
    ASSERT_TRUE(WriteFile(dir / "SSDT1", TableFile("SSDT", 40)));
    ASSERT_TRUE(WriteFile(dir / "SSDT2", TableFile("SSDT", 50)));
    ASSERT_TRUE(WriteFile(dir / "SSDT10", TableFile("SSDT", 60)));
    ASSERT_TRUE(WriteFile(dir / "BERT", TableFile("FACP", 40)));  // not what its name says
    ASSERT_TRUE(WriteFile(dir / "MCF", TableFile("MCFG", 60)));   // no table name
    ASSERT_TRUE(WriteFile(dir / "HPETx", TableFile("HPET", 56)));
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "dynamic").c_str(), 0755), 0);

    std::vector<uint32_t> ids;
    ASSERT_TRUE(platform::ListAcpiTableFiles(dir.Path(), &ids));
    std::vector<std::string> names;
    for (uint32_t id : ids) names.push_back(platform::AcpiSignature(id));
    // The list is in name order. SSDT1, SSDT2 and SSDT10 each give SSDT, and BERT is listed under
    // its name despite its contents. MCF, HPETx and the two folders are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"APIC", "BERT", "FACP", "SSDT", "SSDT", "SSDT"}));

    std::vector<uint8_t> table;
    ASSERT_TRUE(platform::ReadAcpiTableFile(dir.Path(), platform::AcpiTableId("FACP"), &table));
    EXPECT_EQ(table.size(), 276u);
    ASSERT_TRUE(platform::ReadAcpiTableFile(dir.Path(), platform::AcpiTableId("SSDT"), &table));
    EXPECT_EQ(table.size(), 40u);  // the first of several
    // Reading by id checks the file's own signature, so BERT, which holds an FACP table, is
    // refused, as is a name with no file.
    EXPECT_FALSE(platform::ReadAcpiTableFile(dir.Path(), platform::AcpiTableId("BERT"), &table));
    EXPECT_FALSE(platform::ReadAcpiTableFile(dir.Path(), platform::AcpiTableId("DSDT"), &table));
    // An id whose characters form a path is refused.
    EXPECT_FALSE(platform::ReadAcpiTableFile(dir.Path(), platform::AcpiTableId("../F"), &table));
    ASSERT_TRUE(WriteFile(dir / "DSDT", "DSDT"));  // shorter than a header
    EXPECT_FALSE(platform::ReadAcpiTableFile(dir.Path(), platform::AcpiTableId("DSDT"), &table));
    // A missing folder makes listing fail rather than give an empty list.
    EXPECT_FALSE(platform::ListAcpiTableFiles(dir / "none", &ids));
}

TEST(FirmwareTablesHost, TableIdsAreTheSignatureBytes) {
    // The first character sits in the lowest byte: F is 0x46, A 0x41, C 0x43 and P 0x50.
    EXPECT_EQ(platform::AcpiTableId("FACP"), 0x50434146u);
    EXPECT_EQ(platform::AcpiSignature(0x50434146u), "FACP");
    EXPECT_EQ(platform::kFirmwareRsmb, 0x52534D42u);
}

// This machine's own tables, through the host machine.
TEST(FirmwareTablesHost, HostMachineServesSysfsTables) {
    std::vector<uint32_t> listed;
    // The host comparison runs only where the folder can be listed and holds tables.
    if (!platform::ListAcpiTableFiles(platform::kHostAcpiFolder, &listed) || listed.empty())
        GTEST_SKIP() << platform::kHostAcpiFolder << " is absent here";
    auto host = platform::CreateHostHardware();
    std::vector<uint32_t> ids;
    ASSERT_TRUE(host->FirmwareTableIds(platform::kFirmwareAcpi, &ids));
    EXPECT_EQ(ids, listed);
    std::vector<uint8_t> table;
    if (!host->FirmwareTable(platform::kFirmwareAcpi, ids[0], &table)) GTEST_SKIP() << "the tables are not readable";
    // The table read back starts with its signature and carries its own length, which must equal
    // the number of bytes returned.
    EXPECT_EQ(platform::AcpiSignature(ids[0]), std::string(table.begin(), table.begin() + 4));
    uint32_t length = 0;
    std::memcpy(&length, table.data() + 4, 4);
    EXPECT_EQ(length, table.size());
}

}  // namespace
