// The other chipset families: detected, and their transactions traced at the
// controller's registers, over the simulated machine. Also the two mended
// recipes: ServerWorks keeps its register base through the whole
// transaction, and the Intel SCH's error bits fail the transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/Trace.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "Simboard.h"

namespace {

// One chipset's simulated profile and the transaction it should produce. `base` and `ports` bound
// the window every port access must fall in. For example, base 0xC00 with 16 ports allows 0xC00
// through 0xC0F.
struct Family {
    const char* name;
    const char* profile;
    const char* recipe;
    uint16_t base;  // where the transaction finds the controller's registers
    uint16_t ports;
    // `status` is an offset from `base`, so the port polled is base+status (0xC01 for the nVidia
    // rows). Writes there are dropped before comparing, because their number varies with polling.
    uint8_t status;  // the status register, polled and cleared by every step
    // The register writes of one byte write (0x5A to register 0x30 of 0xD4),
    // status writes left out: address, command, data, start.
    std::vector<std::pair<uint16_t, uint8_t>> byteWrite;
    // When false, block transfers must fail without any byte reaching the slave.
    bool blocks;  // the model carries block transfers for this family
};

// Lets gtest print a failing parameter by its family name rather than as raw bytes.
void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

// Built once as a function-local static. The "smbus =" line of each profile attaches the simulated
// controller at the given function. The cfg8/cfg16/mask16 settings preset the config registers
// that the recipe reads its base from. The byteWrite orders differ by family: the SiS rows write
// address, command and data at base+4, +5 and +8 and start at base+3, while the nVidia rows use
// base+2, +3 and +4 and start at base+0.
const std::vector<Family>& Families() {
    static const std::vector<Family> families = {
        {"Via8237",
         "pci = 00:11.0 vendor=0x1106 device=0x3227 class=0x060100\n"
         "smbus = via at=00:11.0\n",
         "VIA 8235/8237/8237A/8251", 0xC00, 16, 0, {{0xC04, 0xD4}, {0xC03, 0x30}, {0xC05, 0x5A}, {0xC02, 0x48}}, true},
        {"ViaVx900",
         "pci = 00:11.0 vendor=0x1106 device=0x8410 class=0x060100 cfg16.0xD0=0x0501 cfg8.0xD2=0x01 mask16.0xD0=0xFFF0\n"
         "smbus = via at=00:11.0\n",
         "VIA VX900", 0x500, 16, 0, {{0x504, 0xD4}, {0x503, 0x30}, {0x505, 0x5A}, {0x502, 0x48}}, true},
        {"ServerWorks",
         // Its recipe sets an unset base and leaves it set: the BIOS set one here.
         "pci = 00:0f.0 vendor=0x1166 device=0x0201 class=0x060100 cfg16.0x90=0x0C01\n"
         "smbus = serverworks at=00:0f.0\n",
         "ServerWorks OSB4/CSB5", 0xC00, 16, 0, {{0xC04, 0xD4}, {0xC03, 0x30}, {0xC05, 0x5A}, {0xC02, 0x48}}, true},
        {"Uli1563",
         "pci = 00:03.0 vendor=0x10B9 device=0x1563 class=0x0C0500\n"
         "smbus = uli at=00:03.0\n",
         "ULI M1563", 0xC00, 16, 0, {{0xC04, 0xD4}, {0xC03, 0x30}, {0xC05, 0x5A}, {0xC02, 0x50}}, true},
        {"Sis962",
         "pci = 00:02.0 vendor=0x1039 device=0x0008 class=0x060100 cfg8.0x77=0x10\n"
         "pci = 00:02.1 vendor=0x1039 device=0x0016 class=0x0C0500\n"
         "smbus = sis at=00:02.1 lpc=00:02.0\n",
         "SiS 962/963", 0xC00, 32, 0, {{0xC04, 0xD4}, {0xC05, 0x30}, {0xC08, 0x5A}, {0xC03, 0x12}}, false},
        {"Sis964",
         "pci = 00:02.0 vendor=0x1039 device=0x0964 class=0x060100 cfg16.0x74=0x0800\n"
         "smbus = sis964 at=00:02.0\n",
         "SiS 964", 0x8E0, 32, 0, {{0x8E4, 0xD4}, {0x8E5, 0x30}, {0x8E8, 0x5A}, {0x8E3, 0x12}}, false},
        {"Sis966",
         "pci = 00:02.0 vendor=0x1039 device=0x0966 class=0x060100 cfg16.0x74=0x0800\n"
         "smbus = sis965 at=00:02.0\n",
         "SiS 965/966", 0x8D0, 32, 0, {{0x8D4, 0xD4}, {0x8D5, 0x30}, {0x8D8, 0x5A}, {0x8D3, 0x12}}, false},
        {"Sis968",
         "pci = 00:02.0 vendor=0x1039 device=0x0968 class=0x060100 cfg16.0x9A=0x0C00\n"
         "smbus = sis968 at=00:02.0\n",
         "SiS 968", 0xC00, 64, 0, {{0xC04, 0xD4}, {0xC05, 0x30}, {0xC08, 0x5A}, {0xC03, 0x12}}, true},
        {"NvidiaMcp2",
         "pci = 00:01.0 vendor=0x10DE device=0x0060 class=0x060100\n"
         "pci = 00:01.1 vendor=0x10DE device=0x0084 class=0x0C0500 cfg16.0x50=0x0C01\n"
         "smbus = nvidia at=00:01.1\n",
         "nVidia MCP2", 0xC00, 64, 1, {{0xC02, 0xD4}, {0xC03, 0x30}, {0xC04, 0x5A}, {0xC00, 0x06}}, true},
        {"NvidiaCk804",
         "pci = 00:01.0 vendor=0x10DE device=0x0050 class=0x060100\n"
         "pci = 00:01.1 vendor=0x10DE device=0x00E4 class=0x0C0501 cfg16.0x50=0x0E01 cfg16.0x54=0x0E41\n"
         "smbus = nvidia at=00:01.1\n",
         "nVidia nForce3/CK804", 0xE00, 64, 1, {{0xE02, 0xD4}, {0xE03, 0x30}, {0xE04, 0x5A}, {0xE00, 0x06}}, true},
        {"NvidiaMcp55",
         "pci = 00:0a.0 vendor=0x10DE device=0x0360 class=0x060100\n"
         "pci = 00:0a.1 vendor=0x10DE device=0x0368 class=0x0C0500 cfg16.0x20=0x0D01 cfg16.0x24=0x0D41\n"
         "smbus = nvidia at=00:0a.1 bases=0x20,0x24\n",
         "nVidia MCPxx", 0xD00, 64, 1, {{0xD02, 0xD4}, {0xD03, 0x30}, {0xD04, 0x5A}, {0xD00, 0x06}}, true},
        {"Sch",
         "pci = 00:1f.0 vendor=0x8086 device=0x8119 class=0x060100\n"
         "smbus = sch at=00:1f.0\n",
         "Intel SCH", 0xC00, 64, 1, {{0xC04, 0xD4}, {0xC05, 0x30}, {0xC06, 0x5A}, {0xC00, 0x12}}, true},
    };
    return families;
}

// Snapshots config space on bus 0, devices 0–31, functions 0 and 1, as dwords. That is 32 × 2 × 64
// = 4096 values, enough to cover every function the profiles place.
std::vector<uint32_t> ConfigSpaces(sim::Machine& m) {
    std::vector<uint32_t> state;
    for (uint8_t device = 0; device < 32; ++device)
        for (uint8_t function = 0; function < 2; ++function)
            for (uint16_t offset = 0; offset < 256; offset += 4) state.push_back(m.ConfigRead(0, device, function, offset, 4));
    return state;
}

class SmbusFamily : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        // Each profile gets a register-file slave at 0xD4 added, which the transactions target.
        board_ = std::make_unique<SimBoard>(std::string(GetParam().profile) + "smbus.slave = 0xD4 registers\n");
        smbus_ = std::make_unique<TSMBus>();
        // A failed ASSERT in SetUp skips the test body, so the tests can rely on the recipe being
        // the expected one.
        ASSERT_NE(smbus_->GetSmBusCfg(), nullptr);
        ASSERT_EQ(smbus_->GetSmBusCfg()->Name, GetParam().recipe);
        led_ = board_->Registers(0xD4);
        // The snapshot is taken after detection, so any config writes made during detection belong
        // to the baseline. Only changes made by a transaction would show up.
        before_ = ConfigSpaces(board_->Machine());
        board_->Machine().SetTracing(true);
    }

    // The port accesses of the trace; every one must reach the controller's registers.
    std::vector<sim::Access> PortAccesses(const std::vector<sim::Access>& trace) {
        std::vector<sim::Access> ports;
        for (const sim::Access& a : trace) {
            if (a.path != sim::Path::Port) continue;
            EXPECT_TRUE(a.address >= GetParam().base && a.address < GetParam().base + GetParam().ports)
                << sim::Describe(a);
            ports.push_back(a);
        }
        return ports;
    }
    // Accesses on the Smbus path record what the simulated bus carried, one per bus transaction.
    std::vector<sim::Access> SmbusRecords(const std::vector<sim::Access>& trace) {
        std::vector<sim::Access> records;
        for (const sim::Access& a : trace)
            if (a.path == sim::Path::Smbus) records.push_back(a);
        return records;
    }

    std::unique_ptr<SimBoard> board_;
    std::unique_ptr<TSMBus> smbus_;
    std::shared_ptr<sim::SmbusRegisterFile> led_;
    std::vector<uint32_t> before_;
};

// Names each instance after its family, so failures read as ".../Via8237" rather than an index.
std::string FamilyName(const ::testing::TestParamInfo<Family>& info) { return info.param.name; }

}  // namespace

TEST_P(SmbusFamily, ByteTransactionsDriveTheFamilysRegisters) {
    const Family& family = GetParam();
    const uint8_t data[] = {0x5A};
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, data, 0x30, 1));
    EXPECT_EQ(led_->Get(0x30), 0x5A);
    auto trace = board_->Machine().TakeTrace();
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    // For example, nVidia with base 0xC00 and status 1 polls port 0xC01.
    const uint16_t status = family.base + family.status;
    for (const sim::Access& a : PortAccesses(trace))
        if (a.write && a.address != status) writes.emplace_back(static_cast<uint16_t>(a.address), static_cast<uint8_t>(a.value));
    // The comparison is ordered, so the family's register sequence must match exactly, start write
    // last.
    EXPECT_EQ(writes, family.byteWrite);
    auto records = SmbusRecords(trace);
    // A one-byte write must be exactly one bus transaction, not one per step.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(sim::Describe(records[0]), "smbus write 0xd4 cmd 0x30/1 = 0x5a");
    // The transaction may read config space but must not leave it changed.
    EXPECT_EQ(ConfigSpaces(board_->Machine()), before_);

    uint8_t back = 0;
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, &back, 0x30, 1));
    EXPECT_EQ(back, 0x5A);
    records = SmbusRecords(board_->Machine().TakeTrace());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(sim::Describe(records[0]), "smbus read 0xd4 cmd 0x30/1 = 0x5a");
    EXPECT_EQ(ConfigSpaces(board_->Machine()), before_);
}

TEST_P(SmbusFamily, BlockTransactions) {
    std::vector<uint8_t> block(32);
    // The pattern 1, 4, 7, …, 94 makes any shifted or dropped byte show in the comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 3 + 1);
    auto buffer = std::make_unique<uint8_t[]>(32);
    int count = 32;
    // These are the three SiS families that carry blocks=false in Families().
    if (!GetParam().blocks) {
        // Not modelled: the controller answers its error bit, and the transfer fails cleanly.
        EXPECT_FALSE(smbus_->WriteBlock(0xD4, block.data(), 0x40, 32));
        EXPECT_FALSE(smbus_->ReadBlock(0xD4, buffer.get(), 0x40, count));
        // BytesWritten() of 0 shows that the failed write reached the slave with no data at all.
        EXPECT_EQ(led_->BytesWritten(), 0u);
        EXPECT_EQ(ConfigSpaces(board_->Machine()), before_);
        return;
    }
    ASSERT_TRUE(smbus_->WriteBlock(0xD4, block.data(), 0x40, 32));
    ASSERT_TRUE(smbus_->ReadBlock(0xD4, buffer.get(), 0x40, count));
    // After a full read the in-out count must still be 32, the length the slave holds.
    EXPECT_EQ(count, 32);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 32), block);
    auto records = SmbusRecords(board_->Machine().TakeTrace());
    ASSERT_EQ(records.size(), 2u);
    // Each block transfer is one bus record of 32 bytes, not 32 byte transfers.
    EXPECT_EQ(records[0].width, 32u);
    EXPECT_EQ(records[1].width, 32u);
    EXPECT_EQ(ConfigSpaces(board_->Machine()), before_);
}

// No slave answers at 0xA0. The read must fail and leave the caller's byte untouched.
TEST_P(SmbusFamily, NoAnswerFails) {
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus_->ReadBytes(0xA0, &value, 0, 1));
    EXPECT_EQ(value, 0xEE);
    EXPECT_EQ(ConfigSpaces(board_->Machine()), before_);
}

// Runs every fixture test once per entry of Families(), named by FamilyName.
INSTANTIATE_TEST_SUITE_P(Families, SmbusFamily, ::testing::ValuesIn(Families()), FamilyName);
