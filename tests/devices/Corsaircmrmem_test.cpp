// Corsair CMR-type memory LED driver against simulated modules: detection,
// each effect's two passes by what the modules show, and the step period and
// active flag the stepping thread reads.
#include <gtest/gtest.h>

#include <vector>

#include "devices/smbus/Corsaircmrmem.h"
#include "Ledboard.h"
#include "sim/smbus/Memorymodules.h"
#include "Smbustrace.h"

namespace {

// Two CMR-type modules at 0xB2 and 0xBE, plus a plain corsair module at 0xB0. The detection test
// expects only the first two, so the driver must pass over the other kind of module.
const char* const kModules = "smbus.slave = 0xB2 corsair-cmr\nsmbus.slave = 0xBE corsair-cmr\n"
                             "smbus.slave = 0xB0 corsair\n";

// One step of the effect table. It says whether SetEffect (with rgb) or SetMode is called, and
// with which mode. It then gives the register values every module must show afterwards (a4, a5,
// a7, rgb, start), followed by the driver's active flag and step period.
struct Row {
    bool coloured;
    uint8_t mode;
    uint8_t a4, a5, a7;
    uint32_t rgb;
    uint8_t start;
    bool active;
    // The value GetStepPeriod must return after the step. Rows that switch the effect off expect
    // the period the previous row left: row 2 keeps 7202, and row 5 keeps 50416.
    int period;
};

}  // namespace

// Construction alone runs detection and leaves start at 0xFE on a detected module. No effect is
// active yet and the step period is 0.
TEST(CorsairCMRMem, DetectsItsModulesAndStartsThem) {
    LedBoard board(kModules);
    CorsairCMRMem mem(board.Smbus());
    ASSERT_TRUE(mem.IsSupported());
    std::vector<uint8_t> addresses;
    mem.GetAddresses(addresses);
    EXPECT_EQ(addresses, (std::vector<uint8_t>{0xB2, 0xBE}));
    EXPECT_EQ(board.Slave<sim::SmbusCorsairCmrModule>(0xB2)->Shown().start, 0xFE);
    EXPECT_FALSE(mem.IsEffectActive());
    EXPECT_EQ(mem.GetStepPeriod(), 0);

    // With only the plain kind of module on the bus, the driver reports itself unsupported.
    LedBoard none("smbus.slave = 0xB0 corsair\n");
    CorsairCMRMem absent(none.Smbus());
    EXPECT_FALSE(absent.IsSupported());
}

// The rows run in order on one driver, so each expectation includes what earlier rows left behind.
// For example, row 2 expects a4 cleared while a5 still holds 0x09.
TEST(CorsairCMRMem, EffectsFollowTheTable) {
    const Row rows[] = {
        {true, 1, 0x09, 0x09, 0x00, 0x123456, 0x00, true, 7202},
        {true, 0, 0x00, 0x09, 0x00, 0x654321, 0x00, false, 7202},  // 0xA5 as the last effect left it
        {false, 2, 0x09, 0x09, 0x07, 0xFF0000, 0x01, true, 16805},
        {false, 3, 0x09, 0x09, 0x07, 0xFF0000, 0x02, true, 50416},
        {false, 255, 0x00, 0x09, 0x07, 0x000000, 0x00, false, 50416},
    };
    LedBoard board(kModules);
    CorsairCMRMem mem(board.Smbus());
    ASSERT_TRUE(mem.IsSupported());
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.coloured ? "SetEffect " : "SetMode ") << int(row.mode));
        // Every row's call must succeed, including mode 0 and mode 255, which clear the active
        // flag.
        EXPECT_TRUE(row.coloured ? mem.SetEffect(row.mode, row.rgb) : mem.SetMode(row.mode));
        // Both detected modules must show identical registers after each call.
        for (uint8_t address : {0xB2, 0xBE}) {
            const auto shown = board.Slave<sim::SmbusCorsairCmrModule>(address)->Shown();
            EXPECT_EQ(shown.a4, row.a4);
            EXPECT_EQ(shown.a5, row.a5);
            EXPECT_EQ(shown.a7, row.a7);
            EXPECT_EQ(shown.rgb, row.rgb);
            EXPECT_EQ(shown.start, row.start);
        }
        EXPECT_EQ(mem.IsEffectActive(), row.active);
        EXPECT_EQ(mem.GetStepPeriod(), row.period);
    }
}

// One traced SetMode(2) makes 14 byte writes. The last two set 0xA6 to 0x01 on each module, in
// address order, and none of the first 12 touch 0xA6. So a module's start is written only after
// every module has its other registers.
TEST(CorsairCMRMem, StartsComeAfterEveryModuleHasItsEffect) {
    LedBoard board(kModules);
    CorsairCMRMem mem(board.Smbus());
    board.Machine().SetTracing(true);
    ASSERT_TRUE(mem.SetMode(2));
    const auto writes = TakeByteWrites(board.Machine());
    ASSERT_EQ(writes.size(), 14u);
    EXPECT_EQ(writes[12], (SmbusWrite{0xB2, 0xA6, 0x01}));
    EXPECT_EQ(writes[13], (SmbusWrite{0xBE, 0xA6, 0x01}));
    for (size_t i = 0; i < 12; ++i) EXPECT_NE(writes[i].reg, 0xA6);
}

// A first effect sets the flag and period 7202. The three calls below use modes the driver
// refuses: each returns false, writes no byte while tracing, and leaves the flag and period as
// they were.
TEST(CorsairCMRMem, UnknownModesWriteNothingAndChangeNoFlag) {
    LedBoard board(kModules);
    CorsairCMRMem mem(board.Smbus());
    ASSERT_TRUE(mem.SetEffect(1, 0x010101));
    board.Machine().SetTracing(true);
    EXPECT_FALSE(mem.SetMode(1));
    EXPECT_FALSE(mem.SetEffect(2, 0x020202));
    EXPECT_FALSE(mem.SetMode(0));
    EXPECT_TRUE(TakeByteWrites(board.Machine()).empty());
    EXPECT_TRUE(mem.IsEffectActive());
    EXPECT_EQ(mem.GetStepPeriod(), 7202);
}

// Each fault is added on 0xBE for one transfer (the last argument, 1), with Delay lasting 40 and
// Hold 20. The first SetMode(3) fails, yet 0xB2 still starts. The repeat succeeds once the fault
// is used up.
TEST(CorsairCMRMem, FaultsFailTheEffectAndItWorksAgainAfterwards) {
    for (sim::FaultKind kind : {sim::FaultKind::Fail, sim::FaultKind::Delay, sim::FaultKind::Hold}) {
        SCOPED_TRACE(static_cast<int>(kind));
        LedBoard board(kModules);
        CorsairCMRMem mem(board.Smbus());
        board.AddFault(kind, 0xBE, kind == sim::FaultKind::Delay ? 40 : kind == sim::FaultKind::Hold ? 20 : 0, 1);
        EXPECT_FALSE(mem.SetMode(3));
        // The other module got its effect all the same.
        EXPECT_EQ(board.Slave<sim::SmbusCorsairCmrModule>(0xB2)->Shown().start, 0x02);
        EXPECT_TRUE(mem.SetMode(3));
        EXPECT_EQ(board.Slave<sim::SmbusCorsairCmrModule>(0xBE)->Shown().start, 0x02);
    }
    // A module answering garbage to the identity read is not taken.
    LedBoard board(kModules);
    // Garbage answers from 0xB2 during detection keep it out of the address list, while 0xBE is
    // still taken.
    board.AddFault(sim::FaultKind::Garbage, 0xB2);
    CorsairCMRMem mem(board.Smbus());
    std::vector<uint8_t> addresses;
    mem.GetAddresses(addresses);
    EXPECT_EQ(addresses, std::vector<uint8_t>{0xBE});
}
