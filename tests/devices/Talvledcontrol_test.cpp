// The first-generation board controller against the simulated
// microcontroller: layout and offsets, LED selection, colour byte orders,
// property dispatch per effect, the addressable header's count and swap, and
// what faults of the device leave behind.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "Ledboard.h"
#include "Smbustrace.h"

namespace {

using Layout = std::array<uint8_t, 6>;

// Every test starts from SetUp's board, whose default layout gives section offsets 0, 2, 5, 9, 14
// and 20. A test that needs another layout calls Open again, which replaces the board, the device
// and the controller together.
class TalvLedControlTest : public ::testing::Test {
protected:
    // A board with `layout`, the controller created and its layout taken over.
    void Open(const Layout& layout) {
        // The fixture's references to the controller and the device are dropped before the
        // board's, so neither is held across the change of board.
        control_.reset();
        device_.reset();
        board_.reset();  // one board at a time: each installs the process's machine and clock
        board_ = std::make_unique<LedBoard>();
        device_ = board_->Mcu();
        device_->SetLayout(layout);
        control_ = std::make_unique<TTalvLedControl>(board_->Smbus());
        // ASSERT_TRUE inside a helper returning void leaves only Open, so a caller keeps running
        // after a failure here, though gtest still marks the test failed.
        ASSERT_TRUE(control_->IsSupported());
        ASSERT_TRUE(control_->InitLedProperty());
    }
    void SetUp() override { Open({2, 3, 4, 5, 6, 80}); }

    std::unique_ptr<LedBoard> board_;
    std::shared_ptr<sim::SmbusLedMcu> device_;
    std::unique_ptr<TTalvLedControl> control_;
};

}  // namespace

TEST_F(TalvLedControlTest, TakesTheLayoutOverWithEightBitOffsets) {
    struct Case {
        Layout counts;
        Layout offsets;
    };
    // The expected offsets are running sums of the counts, kept in eight bits: 200 + 100 = 300
    // becomes 44, then 44 + 10 = 54, 54 + 0 = 54 and 54 + 1 = 55. The last channel's own count
    // never enters an offset.
    const Case cases[] = {
        {{2, 3, 4, 5, 6, 80}, {0, 2, 5, 9, 14, 20}},
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {{200, 100, 10, 0, 1, 80}, {0, 200, 44, 54, 54, 55}},  // 300 wraps to 44
    };
    for (const Case& c : cases) {
        Open(c.counts);
        for (uint8_t channel = 0; channel < 6; ++channel) {
            // 0xEE is none of the expected counts, so a call that returns true without writing its
            // output is caught.
            uint8_t count = 0xEE;
            EXPECT_TRUE(control_->GetChannelLedNum(channel, count));
            EXPECT_EQ(count, c.counts[channel]);
            EXPECT_EQ(control_->SectionOffset(channel), c.offsets[channel]) << int(channel);
        }
        uint8_t count = 0;
        // Channel 6 is one past the six channels and must be refused.
        EXPECT_FALSE(control_->GetChannelLedNum(6, count));
    }
}

TEST_F(TalvLedControlTest, SelectsOneLedByChannelOffset) {
    struct Case {
        uint8_t channel, led;
        bool ok;
        uint8_t index;
    };
    // An index is the channel's section offset plus the LED, checked against the channel's count:
    // PCH LED 4 is 9 + 4 = 13, and PCH LED 5 is refused because PCH has five LEDs. The addressable
    // channel takes only LED 0 and selects index 25.
    const Case cases[] = {
        {MbHeader, 0, true, 0},   {MbHeader, 1, true, 1},   {MbHeader2, 0, true, 2}, {MbAudio, 1, true, 6},
        {MbPCH, 4, true, 13},     {MbIOCover, 5, true, 19}, {MbADSB, 0, true, 25},   {MbADSB, 1, false, 0},
        {MbHeader, 2, false, 0},  {MbPCH, 5, false, 0},     {6, 0, false, 0},        {255, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " led " << int(c.led));
        // Preloads register 0x31, the one Index() reports, with a value that no accepted case
        // expects.
        device_->SetRegister(0x31, {0xEE});
        EXPECT_EQ(control_->SelectLed(c.channel, c.led), c.ok);
        EXPECT_EQ(device_->Index(), c.ok ? c.index : 0xEE);  // a refused LED writes nothing
    }
}

TEST_F(TalvLedControlTest, AChannelWithoutLedsSelectsNothing) {
    // Channels 0 and 5 have no LEDs here. With tracing on, the zero transaction count shows that
    // both calls are turned down before the bus is touched.
    Open({0, 3, 4, 5, 6, 0});
    board_->Machine().SetTracing(true);
    EXPECT_FALSE(control_->SelectLed(MbHeader, 0));
    EXPECT_FALSE(control_->SetColor(MbADSB, 0, 0xFFFFFF, true));
    EXPECT_EQ(TakeSmbusTransactions(board_->Machine()), 0u);
}

TEST_F(TalvLedControlTest, ColoursOneLedOrAWholeChannel) {
    struct Case {
        uint8_t channel, led;
        bool whole;
        uint8_t index, after;
    };
    // A whole-channel write sets the index to the channel's start and the after count to its LEDs
    // minus one: PCH gives 9 and 5 - 1 = 4, and ADSB gives 25 and 79. A single LED gives its own
    // index and 0.
    const Case cases[] = {
        {MbPCH, 0, true, 9, 4},    {MbADSB, 0, true, 25, 79}, {MbAudio, 1, false, 6, 0},
        {MbHeader, 0, true, 0, 1}, {MbIOCover, 3, true, 14, 5},  // the whole channel whatever LED is given
    };
    uint32_t colour = 0x102030;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel));
        // Stepping by 0x010101 gives each case a new colour, so a check cannot pass on an LED left
        // over from an earlier case.
        colour += 0x010101;
        ASSERT_TRUE(control_->SetColor(c.channel, c.led, colour, c.whole));
        EXPECT_EQ(device_->Index(), c.index);
        EXPECT_EQ(device_->After(), c.after);
        const auto writes = device_->ColourWrites();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().rgb, colour);
        // Number of LEDs expected to show the colour: the channel's count in the default layout
        // for a whole write, otherwise one.
        const uint8_t count = c.whole ? (c.channel == MbADSB ? 80 : Layout{2, 3, 4, 5, 6, 80}[c.channel]) : 1;
        const uint8_t first = c.whole ? 0 : c.led;
        for (uint8_t i = 0; i < count; ++i) EXPECT_EQ(device_->ShownColour(c.channel, first + i), colour) << int(i);
    }
    // Only the LEDs of each write changed: Audio's other LEDs keep theirs.
    EXPECT_EQ(device_->ShownColour(MbAudio, 0), 0u);
    EXPECT_EQ(device_->ShownColour(MbAudio, 3), 0u);
}

TEST_F(TalvLedControlTest, ColourByteOrders) {
    ASSERT_TRUE(control_->SetColor(MbAudio, 2, 0x123456, false));
    // Register 0x34 holds the 24-bit value's bytes from high to low, that is red, green and blue,
    // while GetColor returns them through separate blue, green and red outputs.
    EXPECT_EQ(device_->Register(0x34), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    uint8_t blue = 0, green = 0, red = 0;
    // Audio LED 2 is offset 5 + 2 = 7.
    ASSERT_TRUE(control_->GetColor(MbAudio, 2, blue, green, red));
    EXPECT_EQ(blue, 0x56);
    EXPECT_EQ(green, 0x34);
    EXPECT_EQ(red, 0x12);
    EXPECT_EQ(device_->Index(), 7);  // GetColor selected the LED

    // SetCurrentColor reaches whatever index and count the device holds.
    ASSERT_TRUE(control_->SetIndex(0));
    // Index 0 with one LED after it covers LEDs 0 and 1, so LED 2 keeps its 0.
    ASSERT_TRUE(control_->SetNumAftIdx(1));
    ASSERT_TRUE(control_->SetCurrentColor(0xA0B0C0));
    EXPECT_EQ(device_->LedColour(0), 0xA0B0C0u);
    EXPECT_EQ(device_->LedColour(1), 0xA0B0C0u);
    EXPECT_EQ(device_->LedColour(2), 0u);
    uint8_t index = 9, after = 9;
    EXPECT_TRUE(control_->GetIndex(index));
    EXPECT_TRUE(control_->GetNumAftIdx(after));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(after, 1);
    // An LED that cannot be selected leaves the outputs alone.
    blue = green = red = 0xEE;
    // ADSB LED 1 cannot be selected, so GetColor returns false and blue keeps its 0xEE.
    EXPECT_FALSE(control_->GetColor(MbADSB, 1, blue, green, red));
    EXPECT_EQ(blue, 0xEE);
}

TEST_F(TalvLedControlTest, PropertyGoesToTheRegisterOfTheEffect) {
    // For every mode from 0 to 255, only the register whose number equals the mode, within 0x12 to
    // 0x1E, may change. A mode outside that range still returns true and writes nothing.
    for (int mode = 0; mode < 256; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<std::vector<uint8_t>> before;
        // Writes from earlier modes persist, so the registers are snapshotted each round and this
        // mode's write is compared against the snapshot.
        for (int reg = 0x12; reg <= 0x1E; ++reg) before.push_back(device_->Register(static_cast<uint8_t>(reg)));
        const auto m = static_cast<uint8_t>(mode);
        EXPECT_TRUE(control_->SetLedProperty(m, 1, 2, 3, static_cast<uint8_t>(mode + 100)));
        for (int reg = 0x12; reg <= 0x1E; ++reg) {
            std::vector<uint8_t> expected = before[reg - 0x12];
            // LedModeMusic's register takes three bytes, the colour arguments in reverse (3, 2,
            // 1). Every other mode in range takes only its speed byte, mode + 100.
            if (reg == mode) expected = mode == LedModeMusic ? std::vector<uint8_t>{3, 2, 1}
                                                             : std::vector<uint8_t>{static_cast<uint8_t>(mode + 100)};
            EXPECT_EQ(device_->Register(static_cast<uint8_t>(reg)), expected) << reg;
        }
        uint8_t blue = 0xEE, green = 0xEE, red = 0xEE, speed = 0xEE;
        EXPECT_TRUE(control_->GetLedProperty(m, blue, green, red, speed));
        // Modes 18 to 30 other than 22 read back their speed byte, for example 118 for mode 18.
        // Mode 22 reads back its colours with blue 1 and red 3. Every other mode returns true and
        // leaves all of its outputs at 0xEE.
        const bool speedMode = mode >= 18 && mode <= 30 && mode != 22;
        EXPECT_EQ(speed, speedMode ? mode + 100 : 0xEE);
        EXPECT_EQ(blue, mode == 22 ? 1 : 0xEE);
        EXPECT_EQ(red, mode == 22 ? 3 : 0xEE);
    }
}

TEST_F(TalvLedControlTest, ModeAndSwapRegisters) {
    ASSERT_TRUE(control_->SetMode(LedModeWave));
    EXPECT_EQ(device_->Mode(), LedModeWave);
    uint8_t mode = 0;
    ASSERT_TRUE(control_->GetMode(mode));
    EXPECT_EQ(mode, LedModeWave);

    // The whole ADSB channel is coloured first, so the swap is seen acting on a colour already
    // shown.
    ASSERT_TRUE(control_->SetColor(MbADSB, 0, 0x112233, true));
    EXPECT_EQ(device_->ShownColour(MbADSB, 10), 0x112233u);
    ASSERT_TRUE(control_->SetADSBRGSwap(1));
    EXPECT_TRUE(device_->Swapped());
    // The swap exchanges the top two bytes: 0x112233 shows as 0x221133, with blue unchanged.
    EXPECT_EQ(device_->ShownColour(MbADSB, 10), 0x221133u);
    uint8_t swap = 0;
    ASSERT_TRUE(control_->GetADSBRGSwap(swap));
    EXPECT_EQ(swap, 1);
    EXPECT_EQ(control_->GetFirmwareVersion(), 0x0102);
}

TEST_F(TalvLedControlTest, AddressableCountRewritesTheLayoutAsRead) {
    // All six counts are written, the five read back from the device plus the new last one. The
    // driver's copy follows, so GetChannelLedNum gives 120 without another InitLedProperty.
    ASSERT_TRUE(control_->SetAddressableLedNum(120));
    EXPECT_EQ(device_->Layout(), (Layout{2, 3, 4, 5, 6, 120}));
    uint8_t count = 0;
    ASSERT_TRUE(control_->GetChannelLedNum(MbADSB, count));
    EXPECT_EQ(count, 120);
    ASSERT_TRUE(control_->GetAddressableLedNum(count));
    EXPECT_EQ(count, 120);
    // The next whole-channel write covers the new count.
    ASSERT_TRUE(control_->SetColor(MbADSB, 0, 0x0000FF, true));
    // 120 LEDs give an after count of 119.
    EXPECT_EQ(device_->After(), 119);

    // The first five counts are the device's, not the driver's copy.
    device_->SetLayout({7, 7, 7, 7, 7, 120});
    // The five counts of 7 that were read are written back unchanged.
    ASSERT_TRUE(control_->SetAddressableLedNum(30));
    EXPECT_EQ(device_->Layout(), (Layout{7, 7, 7, 7, 7, 30}));
    // IOCover's offset is now 7 * 4 = 28, so the driver's offsets come from the counts it read and
    // not from its earlier 2, 3, 4 and 5.
    EXPECT_EQ(control_->SectionOffset(MbIOCover), 28);
}

TEST(TalvLedControl, AnUnsupportedMcuFailsEverythingWithoutTraffic) {
    LedBoard board;
    // The fault at 0xD4 covers only construction. Clearing it afterwards restores nothing: every
    // call below fails, and the trace holds no SMBus transaction.
    board.AddFault(sim::FaultKind::Fail, 0xD4);
    TTalvLedControl control(board.Smbus());
    board.ClearFaults();
    EXPECT_FALSE(control.IsSupported());
    EXPECT_EQ(control.GetFirmwareVersion(), 0);
    board.Machine().SetTracing(true);
    uint8_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_FALSE(control.InitLedProperty());
    EXPECT_FALSE(control.GetChannelLedNum(0, a));
    EXPECT_FALSE(control.SetMode(LedModeStatic));
    EXPECT_FALSE(control.GetMode(a));
    EXPECT_FALSE(control.SelectLed(0, 0));
    EXPECT_FALSE(control.SetIndex(0));
    EXPECT_FALSE(control.GetIndex(a));
    EXPECT_FALSE(control.SetColor(0, 0, 0xFFFFFF, true));
    EXPECT_FALSE(control.SetCurrentColor(0xFFFFFF));
    EXPECT_FALSE(control.GetColor(0, 0, a, b, c));
    EXPECT_FALSE(control.SetLedProperty(LedModeStatic, 0, 0, 0, 0));
    EXPECT_FALSE(control.GetLedProperty(LedModeWave, a, b, c, d));
    EXPECT_FALSE(control.SetNumAftIdx(0));
    EXPECT_FALSE(control.GetNumAftIdx(a));
    EXPECT_FALSE(control.SetAddressableLedNum(10));
    EXPECT_FALSE(control.GetAddressableLedNum(a));
    EXPECT_FALSE(control.SetADSBRGSwap(1));
    EXPECT_FALSE(control.GetADSBRGSwap(a));
    EXPECT_EQ(TakeSmbusTransactions(board.Machine()), 0u);
    // The device keeps its own starting layout, so no call wrote counts.
    EXPECT_EQ(board.Mcu()->Layout(), (Layout{1, 1, 4, 2, 3, 80}));
}

TEST(TalvLedControl, CreationLogsAndKeepsTheVersion) {
    LedBoard board;
    board.Mcu()->SetVersion(0x0207);
    TTalvLedControl control(board.Smbus());
    EXPECT_EQ(control.GetFirmwareVersion(), 0x0207);
    std::vector<std::string> texts;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == "TTalvLedControl") texts.push_back(line.text);
    // Construction logs two lines under the controller's tag: "Create", then the prefix followed
    // by exactly eight characters.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Create");
    EXPECT_EQ(texts[1].rfind("m_SectionICNum ADDR : ", 0), 0u);
    EXPECT_EQ(texts[1].size(), std::string("m_SectionICNum ADDR : ").size() + 8);
    // The layout is read only when asked.
    uint8_t count = 0xEE;
    // InitLedProperty was never called, so ADSB reads 0 although the device holds 80 for it, and
    // the call still returns true.
    EXPECT_TRUE(control.GetChannelLedNum(MbADSB, count));
    EXPECT_EQ(count, 0);
}

// --- Faults ---

namespace {

// One device fault per parameter. FaultName turns name into the test's name suffix, and delayMs is
// passed along with the kind.
struct FaultCase {
    const char* name;
    sim::FaultKind kind;
    uint32_t delayMs;
};

std::string FaultName(const testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

// Deriving from the plain fixture gives each parameter the default layout and controller through
// SetUp.
class TalvLedControlFaults : public TalvLedControlTest, public testing::WithParamInterface<FaultCase> {};

}  // namespace

// A device that stops answering properly gives false and leaves the
// driver's layout and the device's registers whole; once it answers again
// the same controller works. Each operation meets the fault anew.
TEST_P(TalvLedControlFaults, GiveFalseAndRecover) {
    // A known PCH colour set before any fault; it is checked afterwards to show that the failed
    // calls wrote no colour.
    ASSERT_TRUE(control_->SetColor(MbPCH, 0, 0x445566, true));
    const Layout layout = device_->Layout();
    // A device answering garbage still takes writes; every read fails.
    const bool writes = GetParam().kind == sim::FaultKind::Garbage;
    uint8_t blue = 0xEE, green = 0xEE, red = 0xEE, speed = 0xEE, count = 0xEE, mode = 0xEE;
    struct Operation {
        const char* name;
        std::function<bool()> run;
        bool writesOnly;  // succeeds against a device that only answers garbage
    };
    const Operation operations[] = {
        {"SetColor", [&] { return control_->SetColor(MbAudio, 0, 0xFF0000, true); }, true},
        {"GetColor", [&] { return control_->GetColor(MbPCH, 0, blue, green, red); }, false},
        {"GetLedProperty", [&] { return control_->GetLedProperty(LedModeWave, blue, green, red, speed); }, false},
        {"SetLedProperty", [&] { return control_->SetLedProperty(LedModeWave, 0, 0, 0, 9); }, true},
        {"GetAddressableLedNum", [&] { return control_->GetAddressableLedNum(count); }, false},
        {"SetAddressableLedNum", [&] { return control_->SetAddressableLedNum(12); }, false},
        {"InitLedProperty", [&] { return control_->InitLedProperty(); }, false},
        {"GetMode", [&] { return control_->GetMode(mode); }, false},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        board_->AddFault(GetParam().kind, 0xD4, GetParam().delayMs);
        // Only garbage answers can let a call through, and only for a call that never reads.
        // SetAddressableLedNum counts as reading because it fetches the layout before writing.
        EXPECT_EQ(op.run(), writes && op.writesOnly);
        board_->ClearFaults();
        // Nothing corrupted: the driver's layout and the device's layout stand.
        for (uint8_t channel = 0; channel < 6; ++channel) {
            ASSERT_TRUE(control_->GetChannelLedNum(channel, count));
            EXPECT_EQ(count, layout[channel]);
        }
        // ADSB's offset is 2 + 3 + 4 + 5 + 6 = 20; a layout taken over from a faulty read would
        // change it.
        EXPECT_EQ(control_->SectionOffset(MbADSB), 20);
        EXPECT_EQ(device_->Layout(), layout);
    }
    // The outputs of the failed reads are untouched.
    EXPECT_EQ(blue, 0xEE);
    EXPECT_EQ(speed, 0xEE);
    EXPECT_EQ(mode, 0xEE);
    EXPECT_EQ(device_->ShownColour(MbPCH, 0), 0x445566u);

    // With the faults cleared, the same controller writes, reads and resizes again. PCH LED 4
    // still shows 0x445566, so its blue reads 0x66.
    ASSERT_TRUE(control_->SetColor(MbAudio, 0, 0xFF0000, true));
    EXPECT_EQ(device_->ShownColour(MbAudio, 3), 0xFF0000u);
    ASSERT_TRUE(control_->GetColor(MbPCH, 4, blue, green, red));
    EXPECT_EQ(blue, 0x66);
    ASSERT_TRUE(control_->SetAddressableLedNum(12));
    EXPECT_EQ(device_->Layout()[5], 12);
}

// Each case is named after FaultCase::name; only Late carries a delay, 40 ms.
INSTANTIATE_TEST_SUITE_P(Device, TalvLedControlFaults,
                         testing::Values(FaultCase{"Silent", sim::FaultKind::Fail, 0},
                                         FaultCase{"Late", sim::FaultKind::Delay, 40},
                                         FaultCase{"Garbage", sim::FaultKind::Garbage, 0},
                                         FaultCase{"HeldBus", sim::FaultKind::Hold, 0}),
                         FaultName);

// Only the read of the addressable count fails: nothing is written over the
// device's layout.
TEST_F(TalvLedControlTest, AFailedLayoutReadWritesNoCounts) {
    // The fault hits only reads at 0xD4, since first and last are both 0xD4. The layout read fails
    // while writes would still pass, so the trace shows whether any write was attempted.
    sim::Fault fault;
    fault.path = sim::Path::Smbus;
    fault.kind = sim::FaultKind::Fail;
    fault.direction = sim::Direction::Read;
    fault.first = fault.last = 0xD4;
    board_->AddFault(fault);
    board_->Machine().SetTracing(true);
    EXPECT_FALSE(control_->SetAddressableLedNum(120));
    for (const sim::Access& a : board_->Machine().TakeTrace())
        if (a.path == sim::Path::Smbus && a.write) ADD_FAILURE() << "wrote register " << a.count;
    board_->ClearFaults();
    // Both copies still hold 80 for ADSB: the device was not written, and the driver kept its
    // layout.
    EXPECT_EQ(device_->Layout(), (Layout{2, 3, 4, 5, 6, 80}));
    uint8_t count = 0;
    ASSERT_TRUE(control_->GetChannelLedNum(MbADSB, count));
    EXPECT_EQ(count, 80);
}
