// Kingston-type memory LED driver against a simulated module at 0x4E: the
// two-write probe, each mode's parameters by what the module shows, the
// exact control bracket, and faults.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "devices/smbus/Kingstonmem.h"
#include "Ledboard.h"
#include "sim/smbus/Memorymodules.h"
#include "Smbustrace.h"

namespace {

// Parameter registers and their values a mode shows with; every other
// parameter register keeps what it had (zero on a fresh module).
using Parameters = std::map<uint8_t, uint8_t>;

// One expected outcome. It holds the mode, whether the mode goes through SetEffect with a colour
// or through SetMode without one, and the parameter registers whose shown value differs from zero
// or is named as zero.
struct Row {
    uint8_t mode;
    bool coloured;
    Parameters parameters;
};

// These are the parameter registers that EachModeShowsItsParameters reads back. Any register
// missing from a row's map must read zero after the effect.
const std::vector<uint8_t> kParameterRegisters = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,
                                                  0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xEA, 0xEB};

// The same mode can write different registers on the two paths. Modes 4 and 5 set parameters only
// through SetMode, and mode 9 sets 0xDD only through SetEffect. Mode 1 and mode 9 without colour
// set none.
const Row kRows[] = {
    {1, false, {}},
    {2, false, {{0xD1, 0x00}, {0xD2, 0x64}, {0xDD, 0x64}}},
    {3, false, {{0xD7, 5}, {0xD8, 0}, {0xD9, 5}, {0xDA, 0}, {0xDB, 1}, {0xDC, 0x2C}, {0xDE, 0x64}, {0xDF, 0}}},
    {4, false, {{0xD3, 0}, {0xD4, 0x64}, {0xD5, 0}, {0xD6, 0x64}, {0xDD, 0x64}}},
    {5, false, {{0xD1, 0}, {0xD2, 0x64}, {0xDD, 0x64}}},
    {6, false, {{0xDB, 0}, {0xDC, 0xC8}, {0xD3, 0}, {0xD4, 0xC8}, {0xDD, 0x64}}},
    {7, false, {{0xDB, 0}, {0xDC, 0xC8}, {0xD3, 0}, {0xD4, 0xC8}, {0xEA, 1}, {0xEB, 0x90}, {0xDD, 0x64}}},
    {8, false, {{0xD1, 0}, {0xD2, 0x64}, {0xDD, 0x64}, {0xDE, 0x46}, {0xDF, 0x28}}},
    {9, false, {}},
    {2, true, {{0xD1, 0x00}, {0xD2, 0x64}, {0xDD, 0x64}}},
    {3, true, {{0xD7, 5}, {0xD8, 0}, {0xD9, 5}, {0xDA, 0}, {0xDB, 1}, {0xDC, 0x2C}, {0xDE, 0x64}, {0xDF, 0}}},
    {4, true, {}},
    {5, true, {}},
    {6, true, {{0xDB, 0}, {0xDC, 0xC8}, {0xD3, 0}, {0xD4, 0xC8}, {0xDD, 0x64}}},
    {7, true, {{0xDB, 0}, {0xDC, 0xC8}, {0xD3, 0}, {0xD4, 0xC8}, {0xEA, 1}, {0xEB, 0x90}, {0xDD, 0x64}}},
    {8, true, {{0xD1, 0}, {0xD2, 0x64}, {0xDD, 0x64}, {0xDE, 0x46}, {0xDF, 0x28}}},
    {9, true, {{0xDD, 0x64}}},
    {1, true, {}},
};

}  // namespace

// Each row gets a new board, so registers written by an earlier row cannot pass for this row's
// parameters.
TEST(KingstonMem, EachModeShowsItsParameters) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(row.mode) << (row.coloured ? " with colour" : ""));
        LedBoard board("smbus.slave = 0x4E kingston\n");  // a fresh module per row
        auto module = board.Slave<sim::SmbusKingstonModule>(0x4E);
        KingstonMem mem(board.Smbus());
        ASSERT_TRUE(mem.IsSupported());
        // The colour 0x0A1B2C has three distinct bytes, so a swapped channel order would fail the
        // rgb check.
        EXPECT_TRUE(row.coloured ? mem.SetEffect(row.mode, 0x0A1B2C) : mem.SetMode(row.mode));
        const auto shown = module->Shown();
        // The module must have shown exactly once, so every write of the effect lands in a single
        // show.
        EXPECT_EQ(module->Shows(), 1);
        EXPECT_EQ(shown.mode, row.mode);
        EXPECT_EQ(shown.coloured, row.coloured);
        // SetMode sends no colour, so the shown colour stays zero.
        EXPECT_EQ(shown.rgb, row.coloured ? 0x0A1B2Cu : 0u);
        for (uint8_t reg : kParameterRegisters) {
            auto it = row.parameters.find(reg);
            // The register is printed in hex on failure, so the message names which parameter
            // differed.
            EXPECT_EQ(shown.regs[reg], it == row.parameters.end() ? 0 : it->second) << std::hex << int(reg);
        }
    }
}

// Word reads a register as the high byte and the next one as the low byte. Mode 3 writes 0xD7=5
// and 0xD8=0, which gives 5*256+0=1280. It writes 0xDB=1 and 0xDC=0x2C, which gives 256+44=300.
TEST(KingstonMem, ParametersAsSixteenBitValues) {
    LedBoard board("smbus.slave = 0x4E kingston\n");
    auto module = board.Slave<sim::SmbusKingstonModule>(0x4E);
    KingstonMem mem(board.Smbus());
    ASSERT_TRUE(mem.SetMode(3));
    EXPECT_EQ(module->Shown().Word(0xD7), 1280);
    EXPECT_EQ(module->Shown().Word(0xDB), 300);
    ASSERT_TRUE(mem.SetEffect(7, 0));
    // Mode 7 with a colour writes 0xDB=0 and 0xDC=0xC8, which reads 200. 0xD3 and 0xD4 read the
    // same way. 0xEA=1 and 0xEB=0x90 give 256+144=400.
    EXPECT_EQ(module->Shown().Word(0xDB), 200);
    EXPECT_EQ(module->Shown().Word(0xD3), 200);
    EXPECT_EQ(module->Shown().Word(0xEA), 400);
}

TEST(KingstonMem, ModeOneIsTheBareBracket) {
    LedBoard board("smbus.slave = 0x4E kingston\n");
    KingstonMem mem(board.Smbus());
    board.Machine().SetTracing(true);
    ASSERT_TRUE(mem.SetMode(1));
    // Mode 1 writes no parameters, so the trace holds only the bracket. 0xE1 is set to 1, the mode
    // goes into 0xE3, then 0xE1 is set to 2 and then 3, in exactly that order.
    EXPECT_EQ(TakeByteWrites(board.Machine()),
              (std::vector<SmbusWrite>{{0x4E, 0xE1, 1}, {0x4E, 0xE3, 1}, {0x4E, 0xE1, 2}, {0x4E, 0xE1, 3}}));
}

TEST(KingstonMem, ProbeNeedsTwoAcknowledgesHalfASecondApart) {
    {
        LedBoard board("smbus.slave = 0x4E kingston\n");
        const uint64_t started = board.Clock().NowMs();
        KingstonMem mem(board.Smbus());
        EXPECT_TRUE(mem.IsSupported());
        // Virtual time shows the half second between the two probe writes as at least 500 ms
        // passing inside IsSupported.
        EXPECT_GE(board.Clock().NowMs() - started, 500u);
    }
    {
        LedBoard board("smbus.slave = 0x4E kingston\n");
        sim::Fault second;
        second.path = sim::Path::Smbus;
        second.kind = sim::FaultKind::Fail;
        second.first = second.last = 0x4E;
        second.skip = 1;  // the first write is acknowledged, the next ones are not
        board.AddFault(second);
        KingstonMem mem(board.Smbus());
        // When the second write fails, the probe reports no support and logs a line under the
        // driver's tag.
        EXPECT_FALSE(mem.IsSupported());
        bool logged = false;
        for (const auto& line : testsupport::LogCapture().Lines())
            logged |= line.tag == "KingstonMem" && line.text == "Kingston Mem Not Support!";
        EXPECT_TRUE(logged);
    }
    {
        // The default board has no module at 0x4E, so nothing acknowledges the probe.
        LedBoard board;
        KingstonMem mem(board.Smbus());
        EXPECT_FALSE(mem.IsSupported());
    }
}

// One transaction meets the fault: a silent, late or bus-holding module loses
// it and the effect reports the loss; the next effect goes through.
TEST(KingstonMem, FaultsFailTheEffectAndItWorksAgainAfterwards) {
    struct Case {
        const char* name;
        sim::FaultKind kind;
        uint32_t delayMs;
    };
    for (const Case& c : {Case{"silent", sim::FaultKind::Fail, 0}, Case{"late", sim::FaultKind::Delay, 40},
                          Case{"held", sim::FaultKind::Hold, 20}}) {
        SCOPED_TRACE(c.name);
        LedBoard board("smbus.slave = 0x4E kingston\n");
        auto module = board.Slave<sim::SmbusKingstonModule>(0x4E);
        KingstonMem mem(board.Smbus());
        ASSERT_TRUE(mem.IsSupported());
        // With a count of 1 the fault hits one transaction with 0x4E and then wears off. Only the
        // first effect meets it.
        board.AddFault(c.kind, 0x4E, c.delayMs, 1);
        EXPECT_FALSE(mem.SetEffect(3, 0x00FF00));
        // The next effect, in another mode, must go through and replace what the module shows.
        EXPECT_TRUE(mem.SetEffect(6, 0x00FF00));
        EXPECT_EQ(module->Shown().mode, 6);
        EXPECT_EQ(module->Shown().rgb, 0x00FF00u);
    }
    // A module answering garbage takes the writes (the driver reads nothing after detection).
    LedBoard board("smbus.slave = 0x4E kingston\n");
    KingstonMem mem(board.Smbus());
    // LedBoard puts a garbage fault on the read direction only. This call gives no count, so the
    // fault stays for the rest of the test.
    board.AddFault(sim::FaultKind::Garbage, 0x4E);
    // IsSupported is never called on this driver, yet SetEffect still succeeds.
    EXPECT_TRUE(mem.SetEffect(6, 0x0000FF));
    EXPECT_EQ(board.Slave<sim::SmbusKingstonModule>(0x4E)->Shown().rgb, 0x0000FFu);
}
