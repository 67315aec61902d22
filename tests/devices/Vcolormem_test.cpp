// V-Color-type memory LED driver against a simulated module: which address
// it takes, each effect's block by what the module shows, the timed flag,
// period and written flag, and faults.
#include <gtest/gtest.h>

#include <optional>

#include "devices/smbus/Vcolormem.h"
#include "Ledboard.h"
#include "sim/smbus/Memorymodules.h"

namespace {

struct Row {
    bool coloured;
    uint8_t mode;
    // These are the words at block offsets 20, 22 and 24, byte 28, and the driver's timed flag and
    // step period expected after each call.
    uint16_t word20, word22, word24;
    uint8_t byte28;
    bool timed;
    int period;
};

}  // namespace

TEST(VcolorMem, TakesTheFirstAddressThatAnswersTwice) {
    struct Case {
        const char* lines;
        uint8_t address;
    };
    // With both addresses configured, 0xCC, listed first, is taken. With none, the driver is
    // unsupported at address 0.
    for (const Case& c : {Case{"smbus.slave = 0xCE vcolor\n", 0xCE},
                          Case{"smbus.slave = 0xCC vcolor\nsmbus.slave = 0xCE vcolor\n", 0xCC}, Case{"", 0}}) {
        SCOPED_TRACE(c.lines);
        LedBoard board(c.lines);
        VcolorMem mem(board.Smbus());
        EXPECT_EQ(mem.IsSupported(), c.address != 0);
        EXPECT_EQ(mem.Address(), c.address);
        if (c.address != 0) {
            // The module saw two applies during the probe.
            EXPECT_EQ(board.Slave<sim::SmbusVcolorModule>(c.address)->Applies(), 2);
        }
    }
}

TEST(VcolorMem, EffectsFollowTheTable) {
    // SetEffect rows carry colour 0x112233, and SetMode rows leave the colour zero. Rows run in
    // order on one driver, so a row that leaves byte 28 or the period alone inherits them from the
    // row before.
    const Row rows[] = {
        {false, 4, 1000, 1000, 0, 7, true, 7000},
        {true, 1, 0, 0, 0, 7, false, 7000},  // byte 28 and the period as the last effect left them
        {true, 2, 1280, 1280, 180, 0, true, 2700},
        {true, 3, 300, 600, 0, 0, true, 3500},
        {true, 5, 500, 750, 0, 0, true, 7500},
        {false, 3, 300, 600, 0, 7, true, 6500},
        {false, 5, 500, 750, 500, 7, true, 7500},
        {false, 6, 300, 300, 300, 7, true, 5000},
        {false, 7, 300, 600, 1800, 7, true, 12000},
        {false, 0, 0, 0, 0, 7, false, 12000},
    };
    LedBoard board("smbus.slave = 0xCC vcolor\n");
    auto module = board.Slave<sim::SmbusVcolorModule>(0xCC);
    VcolorMem mem(board.Smbus());
    ASSERT_TRUE(mem.IsSupported());
    EXPECT_FALSE(mem.IsWritten());
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.coloured ? "SetEffect " : "SetMode ") << int(row.mode));
        // The flag is cleared before each call, so IsWritten shows that this call set it.
        mem.SetWritten(false);
        EXPECT_TRUE(row.coloured ? mem.SetEffect(row.mode, 0x112233) : mem.SetMode(row.mode));
        const auto shown = module->Shown();
        // Byte 0 is 0x1F and byte 10 is 100 in every row.
        EXPECT_EQ(shown.block[0], 0x1F);
        EXPECT_EQ(shown.Mode(), row.mode);
        EXPECT_EQ(shown.block[10], 100);
        EXPECT_EQ(shown.Rgb(), row.coloured ? 0x112233u : 0u);
        // Colour 0x112233 puts 0x33 at byte 12.
        EXPECT_EQ(shown.block[12], row.coloured ? 0x33 : 0);  // blue first
        EXPECT_EQ(shown.Word(20), row.word20);
        EXPECT_EQ(shown.Word(22), row.word22);
        EXPECT_EQ(shown.Word(24), row.word24);
        EXPECT_EQ(shown.block[28], row.byte28);
        EXPECT_EQ(mem.IsTimedEffect(), row.timed);
        // For example, SetMode(7) gives 12000, and SetMode(0), which is untimed, keeps that 12000.
        EXPECT_EQ(mem.GetStepPeriod(), row.period);
        EXPECT_TRUE(mem.IsWritten());
    }
}

TEST(VcolorMem, UnknownModesWriteNothing) {
    LedBoard board("smbus.slave = 0xCC vcolor\n");
    auto module = board.Slave<sim::SmbusVcolorModule>(0xCC);
    VcolorMem mem(board.Smbus());
    const int applies = module->Applies();
    // In the table, mode 4 appears only through SetMode and mode 1 only through SetEffect, and
    // these crossed calls are both refused.
    EXPECT_FALSE(mem.SetEffect(4, 0xFFFFFF));
    EXPECT_FALSE(mem.SetMode(1));
    // No block reached the module, and the written flag stays clear.
    EXPECT_EQ(module->Applies(), applies);
    EXPECT_FALSE(mem.IsWritten());
}

TEST(VcolorMem, FaultsFailTheEffectAndItWorksAgainAfterwards) {
    for (sim::FaultKind kind : {sim::FaultKind::Fail, sim::FaultKind::Delay, sim::FaultKind::Hold}) {
        SCOPED_TRACE(static_cast<int>(kind));
        LedBoard board("smbus.slave = 0xCC vcolor\n");
        auto module = board.Slave<sim::SmbusVcolorModule>(0xCC);
        VcolorMem mem(board.Smbus());
        // One fault hits the first call: a delay of 40, a hold of 20, or a plain failure.
        board.AddFault(kind, 0xCC, kind == sim::FaultKind::Delay ? 40 : kind == sim::FaultKind::Hold ? 20 : 0, 1);
        EXPECT_FALSE(mem.SetMode(6));
        // The module is checked for not showing mode 6 only for fail and hold.
        if (kind != sim::FaultKind::Delay) {
            EXPECT_NE(module->Shown().Mode(), 6);  // the block was lost
        }
        // The next call, with no fault left, succeeds.
        EXPECT_TRUE(mem.SetMode(6));
        EXPECT_EQ(module->Shown().Mode(), 6);
    }
    // Silent at the probe: unsupported.
    LedBoard board("smbus.slave = 0xCC vcolor\n");
    // A failure at the only module during the probe leaves the driver unsupported.
    board.AddFault(sim::FaultKind::Fail, 0xCC);
    VcolorMem mem(board.Smbus());
    EXPECT_FALSE(mem.IsSupported());
}
