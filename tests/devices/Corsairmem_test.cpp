// Corsair-type memory LED driver against simulated modules: detection, the
// effect tables by what each module shows, the module byte, the static
// colour, and the waits on the platform clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Debugconsole.h"
#include "devices/smbus/Corsairmem.h"
#include "Ledboard.h"
#include "sim/smbus/Memorymodules.h"
#include "Smbustrace.h"

namespace {

// Two plain corsair modules, at 0xB0 and 0xB4.
const char* const kTwoModules = "smbus.slave = 0xB0 corsair\nsmbus.slave = 0xB4 corsair\n";

// One table step: the mode passed in, the mode byte every module must show, and the parameter it
// must show.
struct Row {
    uint8_t mode;
    uint8_t modeByte;
    uint8_t parameter;
};

// Builds the board and fetches both simulated modules before the driver exists, so the
// constructor's writes land on modules the test can inspect. A failed ASSERT in SetUp ends the
// test before its body runs.
class CorsairMemTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<LedBoard>(kTwoModules);
        first_ = board_->Slave<sim::SmbusCorsairModule>(0xB0);
        second_ = board_->Slave<sim::SmbusCorsairModule>(0xB4);
        ASSERT_NE(first_, nullptr);
        ASSERT_NE(second_, nullptr);
        mem_ = std::make_unique<CorsairMem>(board_->Smbus());
        ASSERT_TRUE(mem_->IsSupported());
    }
    std::unique_ptr<LedBoard> board_;
    std::shared_ptr<sim::SmbusCorsairModule> first_, second_;
    std::unique_ptr<CorsairMem> mem_;
};

}  // namespace

// The vector starts with 0x01, and the result must be exactly the two addresses, so GetAddresses
// replaces the contents rather than appending. Construction also sets the init register to 0x64 on
// each module.
TEST_F(CorsairMemTest, FindsEveryAnsweringSlotAndInitialisesIt) {
    std::vector<uint8_t> addresses{0x01};
    mem_->GetAddresses(addresses);
    EXPECT_EQ(addresses, (std::vector<uint8_t>{0xB0, 0xB4}));
    EXPECT_EQ(first_->Get(CorsairMem::kInit), 0x64);
    EXPECT_EQ(second_->Get(CorsairMem::kInit), 0x64);
    EXPECT_FALSE(mem_->IsEffectActive());
}

// A CMR-type module is the only slave. Construction makes no byte write and logs "Corsair Mem Not
// Support!" in red under the CorsairMem tag.
TEST(CorsairMem, NoModuleIsUnsupportedAndWritesNothing) {
    LedBoard board("smbus.slave = 0xB2 corsair-cmr\n");  // another maker's module in a slot
    board.Machine().SetTracing(true);
    CorsairMem mem(board.Smbus());
    EXPECT_FALSE(mem.IsSupported());
    EXPECT_TRUE(TakeByteWrites(board.Machine()).empty());
    bool logged = false;
    for (const auto& line : testsupport::LogCapture().Lines())
        logged |= line.tag == "CorsairMem" && line.text == "Corsair Mem Not Support!" && line.colour == LogColour::Red;
    EXPECT_TRUE(logged);
}

// For a silent module, a 40 ms late answer and a garbage answer at 0xB0, detection drops that slot
// but still finds 0xB4. So one faulty slot neither stops the scan nor makes the driver
// unsupported.
TEST(CorsairMem, DetectionSkipsFaultyModulesAndGoesOn) {
    struct Case {
        const char* name;
        sim::FaultKind kind;
        uint32_t delayMs;
    };
    for (const Case& c : {Case{"silent", sim::FaultKind::Fail, 0}, Case{"late", sim::FaultKind::Delay, 40},
                          Case{"garbage", sim::FaultKind::Garbage, 0}}) {
        SCOPED_TRACE(c.name);
        LedBoard board(kTwoModules);
        board.AddFault(c.kind, 0xB0, c.delayMs);
        CorsairMem mem(board.Smbus());
        EXPECT_TRUE(mem.IsSupported());
        std::vector<uint8_t> addresses;
        mem.GetAddresses(addresses);
        EXPECT_EQ(addresses, std::vector<uint8_t>{0xB4});
    }
}

// Colour effects: modes 1 and 4 to 7 keep their number, while modes 2, 0 and 9 show mode byte 0
// with parameter 0. SetEffect still returns true for all of them. Block bytes 4 to 11 hold the
// colour twice, each copy followed by 0xFF.
TEST_F(CorsairMemTest, ColourEffectsFollowTheTable) {
    const Row rows[] = {{1, 1, 0}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}, {7, 7, 1}, {2, 0, 0}, {0, 0, 0}, {9, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        EXPECT_TRUE(mem_->SetEffect(row.mode, 0x123456));
        for (const auto& module : {first_, second_}) {
            const auto shown = module->Shown();
            EXPECT_EQ(shown.Mode(), row.modeByte);
            EXPECT_EQ(shown.block[1], 0x02);
            EXPECT_TRUE(shown.Coloured());
            EXPECT_EQ(shown.Parameter(), row.parameter);
            EXPECT_EQ(shown.Rgb(), 0x123456u);
            EXPECT_EQ(std::vector<uint8_t>(shown.block.begin() + 4, shown.block.begin() + 12),
                      (std::vector<uint8_t>{0x12, 0x34, 0x56, 0xFF, 0x12, 0x34, 0x56, 0xFF}));
        }
        EXPECT_TRUE(mem_->IsEffectActive());
    }
}

// Plain effects: modes 0 to 9 keep their number and 10 and 255 show mode byte 0, all returning
// true. The parameter is 4 for mode 2, 1 for modes 3 to 7 and 9, and 0 otherwise, with no colour
// and rgb 0.
TEST_F(CorsairMemTest, PlainEffectsFollowTheTable) {
    const Row rows[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 4}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1},
                        {7, 7, 1}, {8, 8, 0}, {9, 9, 1}, {10, 0, 0}, {255, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        EXPECT_TRUE(mem_->SetMode(row.mode));
        const auto shown = first_->Shown();
        EXPECT_EQ(shown.Mode(), row.modeByte);
        EXPECT_FALSE(shown.Coloured());
        EXPECT_EQ(shown.Parameter(), row.parameter);
        EXPECT_EQ(shown.Rgb(), 0u);
        EXPECT_EQ(second_->Shown().Mode(), row.modeByte);
    }
}

// The module byte differs by mode. Mode 9 numbers the modules 0x20 and 0x21, mode 6 numbers them 0
// and 1, and mode 3 leaves both at 0.
TEST_F(CorsairMemTest, ModuleByteNumbersTheModules) {
    struct Case {
        uint8_t mode;
        uint8_t first, second;
    };
    for (const Case& c : {Case{9, 0x20, 0x21}, Case{6, 0, 1}, Case{3, 0, 0}}) {
        SCOPED_TRACE(int(c.mode));
        ASSERT_TRUE(mem_->SetMode(c.mode));
        EXPECT_EQ(first_->Shown().ModuleByte(), c.first);
        EXPECT_EQ(second_->Shown().ModuleByte(), c.second);
    }
}

// One SetMode(3) advances the platform clock by at least 100 ms. Writes 0 and 21 are the restarts
// of the two 21-write streams (restart plus 20 data bytes), sent one module after the other. Both
// commits follow at 42 and 43, and the remaining twelve tail writes end with 0xB4's finish.
TEST_F(CorsairMemTest, OneEffectWriteIsTheModulesWriteSequence) {
    board_->Machine().SetTracing(true);
    const uint64_t started = board_->Clock().NowMs();
    ASSERT_TRUE(mem_->SetMode(3));
    EXPECT_GE(board_->Clock().NowMs() - started, 100u);  // the commit's wait, on the platform clock
    const auto writes = TakeByteWrites(board_->Machine());
    // 28 per module: restart, 20 data bytes, commit, restart and four zeros, finish.
    EXPECT_EQ(writes.size(), 56u);
    // Guards the indexing below in case the count check above failed.
    ASSERT_GE(writes.size(), 44u);
    EXPECT_EQ(writes[0], (SmbusWrite{0xB0, 0x21, 0}));
    EXPECT_EQ(writes[21], (SmbusWrite{0xB4, 0x21, 0}));
    EXPECT_EQ(writes[42], (SmbusWrite{0xB0, 0x82, 1}));  // commits after both streams
    EXPECT_EQ(writes[43], (SmbusWrite{0xB4, 0x82, 1}));
    EXPECT_EQ(writes.back(), (SmbusWrite{0xB4, 0xC0, 0}));
    EXPECT_EQ(first_->Finishes(), 1);
}

// The first SetColor sets each module's static colour with one colour commit but leaves the effect
// block as construction wrote it. It also leaves the active flag clear.
TEST_F(CorsairMemTest, StaticColourKeepsThePreviousBlock) {
    // After construction: 0x10, 0x02 and eighteen zeros.
    ASSERT_TRUE(mem_->SetColor(0x0A0B0C));
    std::array<uint8_t, 20> expected{};
    expected[0] = 0x10;
    expected[1] = 0x02;
    EXPECT_EQ(first_->Shown().block, expected);
    EXPECT_EQ(first_->StaticColour(), 0x0A0B0Cu);
    EXPECT_EQ(second_->StaticColour(), 0x0A0B0Cu);
    EXPECT_EQ(first_->ColourCommits(), 1);
    EXPECT_FALSE(mem_->IsEffectActive());

    // After an effect is set, SetColor takes at least 200 ms on the clock. It keeps the effect's
    // block, holding 1, 2, 3 and 0xFF twice, while changing the static colour and clearing the
    // active flag.
    ASSERT_TRUE(mem_->SetEffect(4, 0x010203));
    EXPECT_TRUE(mem_->IsEffectActive());
    const uint64_t started = board_->Clock().NowMs();
    ASSERT_TRUE(mem_->SetColor(0xFFFFFF));
    EXPECT_GE(board_->Clock().NowMs() - started, 200u);
    const auto shown = first_->Shown();
    EXPECT_EQ(std::vector<uint8_t>(shown.block.begin(), shown.block.begin() + 12),
              (std::vector<uint8_t>{0x10, 0x02, 0x01, 0x01, 1, 2, 3, 0xFF, 1, 2, 3, 0xFF}));
    EXPECT_EQ(first_->StaticColour(), 0xFFFFFFu);
    EXPECT_FALSE(mem_->IsEffectActive());
}

// A Fail fault with no count stays until removed. SetMode(5) returns false, yet 0xB4 still shows
// mode 5 and 0xB0 gets no effect commit. Once the fault is removed, the next call reaches 0xB0
// again.
TEST_F(CorsairMemTest, AFaultyModuleLosesItsEffectAndTheOtherKeepsGoing) {
    const int fault = board_->AddFault(sim::FaultKind::Fail, 0xB0);
    EXPECT_FALSE(mem_->SetMode(5));
    EXPECT_EQ(second_->Shown().Mode(), 5);
    EXPECT_EQ(first_->EffectCommits(), 0);
    board_->Machine().RemoveFault(fault);
    EXPECT_TRUE(mem_->SetMode(7));
    EXPECT_EQ(first_->Shown().Mode(), 7);
}

// A 20 ms hold on 0xB4 for one transfer makes the first call fail with no commit on that module.
// The repeat sets mode 2 on both.
TEST_F(CorsairMemTest, ABusHeldForAWhileLosesBytesThenTheEffectGoesThrough) {
    board_->AddFault(sim::FaultKind::Hold, 0xB4, 20, 1);
    EXPECT_FALSE(mem_->SetMode(2));
    EXPECT_EQ(second_->EffectCommits(), 0);  // its stream lost its first byte
    EXPECT_TRUE(mem_->SetMode(2));
    EXPECT_EQ(first_->Shown().Mode(), 2);
    EXPECT_EQ(second_->Shown().Mode(), 2);
}
