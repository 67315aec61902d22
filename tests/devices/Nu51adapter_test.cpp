// The register-map microcontroller of a graphics card, by what the simulated
// microcontroller holds afterwards.
#include <gtest/gtest.h>

#include "devices/vga/Nu51adapter.h"
#include "gpu/Ivideoadapter.h"
#include "support/Testsupport.h"
#include "vga/Mcucard.h"

using vgatest::CardSpec;
using vgatest::McuCards;

namespace {

// Builds a simulated microcontroller state in which only the five per-channel LED counts are set;
// every other field keeps what a default-constructed Nu51State holds.
sim::Nu51State WithCounts(std::array<uint8_t, 5> counts) {
    sim::Nu51State state;
    state.counts = counts;
    return state;
}

// Fixture with one card "A" whose Nu51 microcontroller is attached at card index 0. The adapter
// under test is built only when a test asks for it.
class Nu51 : public ::testing::Test {
protected:
    // The default counts {10, 20, 0, 5, 8} give the channels the start indexes 0, 10, 30, 30 and
    // 35, each being the sum of the counts before it. Channel 2 is deliberately empty. The
    // overdrive value goes into the CardSpec, and it decides which I2C line the adapter uses (see
    // Nu51Od8).
    explicit Nu51(int overdrive = 7, std::array<uint8_t, 5> counts = {10, 20, 0, 5, 8})
        : cards_({CardSpec{"A", 0x03, overdrive, 0x50411849}}) {
        testsupport::LogCapture();
        device_ = cards_.AttachNu51(0, WithCounts(counts));
    }

    TNU51Adapter& Adapter() {
        // The adapter is built once, on first use, from the card's physical handle. Its
        // constructor already reads from the device, which is why Fresh() builds it before taking
        // its baselines.
        if (!adapter_) adapter_ = std::make_unique<TNU51Adapter>(cards_.Physical(0));
        return *adapter_;
    }
    // Adapter built, journal and device request count from here on.
    TNU51Adapter& Fresh() {
        // Building the adapter comes first, so the reads made during construction are neither in
        // the journal nor in the baseline request count.
        Adapter();
        cards_.ClearJournal();
        requests_ = device_->Requests();
        return *adapter_;
    }
    // Counts the device requests made since the last Fresh(). A result of 0 proves that a call
    // failed or was skipped before it reached the microcontroller.
    uint64_t NewRequests() const { return device_->Requests() - requests_; }

    McuCards cards_;
    std::shared_ptr<sim::Nu51Device> device_;
    std::unique_ptr<TNU51Adapter> adapter_;
    uint64_t requests_ = 0;
};

}  // namespace

// The absolute index is the channel's start plus the LED number. Channel 1 starts at 10, so LED 19
// gives 29. Channel 4 starts at 10+20+0+5 = 35, so LED 7 gives 42.
TEST_F(Nu51, ChannelsStartWhereThePreviousOnesEnd) {
    TNU51Adapter& adapter = Fresh();
    EXPECT_TRUE(adapter.SetLedIndexAt(1, 19));
    EXPECT_EQ(device_->State().index, 29);
    EXPECT_TRUE(adapter.SetLedIndexAt(4, 7));
    EXPECT_EQ(device_->State().index, 42);

    // Channel 2 has no LEDs, LED 5 of channel 3 does not exist.
    uint64_t before = device_->Requests();
    // Each refused selection must be rejected locally. The request count and the index stay where
    // the last success left them. The refused cases are an empty channel, LED 5 of a five-LED
    // channel (valid LEDs are 0..4), and channel 5, which lies past the last channel, 4.
    EXPECT_FALSE(adapter.SetLedIndexAt(2, 0));
    EXPECT_FALSE(adapter.SetLedIndexAt(3, 5));
    EXPECT_FALSE(adapter.SetLedIndexAt(5, 0));
    EXPECT_EQ(device_->Requests(), before);
    EXPECT_EQ(device_->State().index, 42);
}

TEST_F(Nu51, WholeChannelColourCoversItsLedsOnly) {
    TNU51Adapter& adapter = Fresh();
    // With the whole-channel flag, channel 3 (start 30, five LEDs) is selected as index 30 with 4
    // LEDs after it. The colour must therefore cover LEDs 30..34, and the neighbours 29 and 35
    // must stay 0.
    EXPECT_TRUE(adapter.SetLedColorAt(3, 0, 0x123456, true));
    sim::Nu51State state = device_->State();
    EXPECT_EQ(state.index, 30);
    EXPECT_EQ(state.after, 4);
    for (int led = 30; led <= 34; ++led) EXPECT_EQ(state.leds[led], 0x123456u) << led;
    EXPECT_EQ(state.leds[29], 0u);
    EXPECT_EQ(state.leds[35], 0u);

    // One LED: index, no LEDs after it, colour.
    EXPECT_TRUE(adapter.SetLedColorAt(1, 3, 0xABCDEF, false));
    state = device_->State();
    // Channel 1 starts at 10, so LED 3 is index 13.
    EXPECT_EQ(state.index, 13);
    EXPECT_EQ(state.after, 0);
    EXPECT_EQ(state.leds[13], 0xABCDEFu);
    EXPECT_EQ(state.leds[14], 0u);

    uint64_t before = device_->Requests();
    // A whole-channel colour on a channel with no LEDs fails before any request is sent.
    EXPECT_FALSE(adapter.SetLedColorAt(2, 0, 0xFFFFFF, true));
    EXPECT_EQ(device_->Requests(), before);
}

TEST_F(Nu51, ColourReadGivesBlueGreenRedOfTheChosenLed) {
    TNU51Adapter& adapter = Fresh();
    // Channel 4 LED 2 is 35 + 2 = 37. The read selects that LED again, which the index check after
    // it confirms.
    ASSERT_TRUE(adapter.SetLedColorAt(4, 2, 0x112233, false));
    uint8_t colour[3] = {9, 9, 9};
    EXPECT_TRUE(adapter.GetLedColorAt(4, 2, colour));
    // The colour 0x112233 comes back low byte first: 0x33, 0x22, 0x11.
    EXPECT_EQ(colour[0], 0x33);
    EXPECT_EQ(colour[1], 0x22);
    EXPECT_EQ(colour[2], 0x11);
    EXPECT_EQ(device_->State().index, 37);

    // A selection that fails reads nothing and leaves the output alone.
    uint8_t untouched[3] = {7, 7, 7};
    EXPECT_FALSE(adapter.GetLedColorAt(2, 0, untouched));
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(Nu51, ModeWriteIsOneBlockAtTheModeRegister) {
    TNU51Adapter& adapter = Fresh();
    EXPECT_TRUE(adapter.SetLedMode(0x11));
    EXPECT_EQ(device_->State().mode, 0x11);
    auto transfers = cards_.Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].line, 4);
    EXPECT_EQ(transfers[0].address, 0xD4);
    EXPECT_EQ(transfers[0].offset, 0x30);
    EXPECT_EQ(transfers[0].action, 2);
    EXPECT_EQ(transfers[0].data, (std::vector<uint8_t>{0x01, 0x11}));

    uint8_t mode = 0;
    ASSERT_TRUE(adapter.SetLedMode(LedModeRainbow));
    EXPECT_TRUE(adapter.GetLedMode(&mode));
    EXPECT_EQ(mode, LedModeRainbow);
    // One "VGA SetLedMode" line is logged per SetLedMode call. The second line belongs to the
    // rainbow write and is logged in red as 0x1E.
    auto lines = gputest::LogLines("VGA SetLedMode");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "Mode = 0x1E");
    EXPECT_EQ(lines[1].colour, LogColour::Red);
}

TEST_F(Nu51, IndexAndCountAfterItReadBack) {
    TNU51Adapter& adapter = Fresh();
    // The index (register 0x31) and the count after it are written. The journal is then cleared,
    // so that only the two reads are examined.
    ASSERT_TRUE(adapter.SetLedIndex(0x2A));
    ASSERT_TRUE(adapter.SetLedNumAftIdx(7));
    EXPECT_EQ(device_->State().index, 0x2A);
    EXPECT_EQ(device_->State().after, 7);
    cards_.ClearJournal();
    uint8_t index = 0, after = 0;
    EXPECT_TRUE(adapter.GetLedIndex(&index));
    EXPECT_TRUE(adapter.GetLedNumAftIdx(&after));
    EXPECT_EQ(index, 0x2A);
    EXPECT_EQ(after, 7);
    // Reads carry the count byte: two bytes for a one-byte register.
    auto transfers = cards_.Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].offset, 0x31);
    EXPECT_EQ(transfers[0].data.size(), 2u);
}

TEST_F(Nu51, SpeedsGoToTheEffectsOwnRegisters) {
    TNU51Adapter& adapter = Fresh();
    // These are the twelve effects that own a speed register. Each speed is mode + 100, so a speed
    // stored under the wrong effect would show up as a mismatch.
    const uint8_t speeds[] = {LedModeBreathing, LedModeStrobe, LedModeCycling, LedModeRandom, LedModeWave,
                              LedModeSpring,    LedModeStack,  LedModeCram,    LedModeScan,   LedModeNeon,
                              LedModeWater,     LedModeRainbow};
    for (uint8_t mode : speeds) {
        uint8_t speed = static_cast<uint8_t>(mode + 100);
        EXPECT_TRUE(adapter.SetLedProperty(mode, 0, &speed)) << +mode;
    }
    sim::Nu51State state = device_->State();
    for (uint8_t mode : speeds) {
        // The device stores each effect's speed under that effect's mode number.
        EXPECT_EQ(state.properties[mode], mode + 100) << +mode;
        uint8_t read = 0;
        EXPECT_TRUE(adapter.GetLedProperty(mode, 0, &read));
        EXPECT_EQ(read, mode + 100) << +mode;
    }
    // Only one of the twelve writes logs under this tag, the wave effect's.
    EXPECT_EQ(gputest::LogLines("VGA SetLedWaveProperty").size(), 1u);
}

TEST_F(Nu51, EffectsWithoutASpeedSendNothing) {
    TNU51Adapter& adapter = Fresh();
    // Off, Static, Music, 31 and 0 have no speed register. Set and Get report success, but nothing
    // is transferred and the output byte keeps 0xEE.
    for (uint8_t mode : {uint8_t{LedModeOff}, uint8_t{LedModeStatic}, uint8_t{LedModeMusic}, uint8_t{31}, uint8_t{0}}) {
        uint8_t speed = 5, out = 0xEE;
        EXPECT_TRUE(adapter.SetLedProperty(mode, 0, &speed)) << +mode;
        EXPECT_TRUE(adapter.GetLedProperty(mode, 0, &out)) << +mode;
        EXPECT_EQ(out, 0xEE) << +mode;
    }
    EXPECT_EQ(NewRequests(), 0u);
    EXPECT_TRUE(cards_.Transfers().empty());
}

TEST_F(Nu51, ChannelCountsSwapResetAndBackup) {
    TNU51Adapter& adapter = Fresh();
    const uint8_t counts[5] = {1, 2, 3, 4, 5};
    // The new counts reach the device, but the adapter goes on using the layout it read at
    // construction: channel 1 still reports 20, not 2.
    EXPECT_TRUE(adapter.SetLedCHControllerNum(counts));
    EXPECT_EQ(device_->State().counts, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
    // The adapter keeps the layout it read at construction.
    uint8_t count = 0;
    EXPECT_TRUE(adapter.GetChannelLedNum(1, &count));
    EXPECT_EQ(count, 20);
    // Channel 5 is past the fifth channel.
    EXPECT_FALSE(adapter.GetChannelLedNum(5, &count));

    const uint8_t swap[4] = {1, 0, 1, 1};
    EXPECT_TRUE(adapter.SetLedRGSwap(swap));
    EXPECT_EQ(device_->State().rgSwap, (std::array<uint8_t, 4>{1, 0, 1, 1}));
    // SetRSTtoP12 and FWBackup are each recorded once by the device, as one reset and one backup.
    EXPECT_TRUE(adapter.SetRSTtoP12());
    EXPECT_TRUE(adapter.FWBackup());
    EXPECT_EQ(device_->State().resets, 1u);
    EXPECT_EQ(device_->State().backups, 1u);
}

TEST_F(Nu51, ChannelOperationsOfTheOtherKindDoNothing) {
    TNU51Adapter& adapter = Fresh();
    uint8_t byte = 0x5A;
    uint8_t colour[3] = {0x5A, 0x5A, 0x5A};
    bool flag = true;
    // These operations belong to another kind of adapter. Each returns false without a device
    // request and leaves its output untouched. The sub-device id still comes from the CardSpec.
    EXPECT_FALSE(adapter.SetChannel(1));
    EXPECT_FALSE(adapter.GetChannel(&byte));
    EXPECT_FALSE(adapter.GetChannelColor(colour));
    EXPECT_FALSE(adapter.GetSync(&byte));
    EXPECT_FALSE(adapter.SetSync(1));
    EXPECT_FALSE(adapter.IsChannelActive(0));
    EXPECT_FALSE(adapter.SetAddressableRGSwap(true));
    EXPECT_FALSE(adapter.GetAddressableRGSwap(&flag));
    EXPECT_FALSE(adapter.SetAddressableLedNum(3));
    EXPECT_FALSE(adapter.GetAddressableLedNum(&byte));
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(colour[0], 0x5A);
    EXPECT_TRUE(flag);
    EXPECT_EQ(NewRequests(), 0u);
    EXPECT_EQ(adapter.GetSubDeviceId(), 0x50411849u);
}

namespace {

class Nu51Wrap : public Nu51 {
protected:
    // With the counts {200, 100, 10, 0, 0}, channel 2 starts at 300. That start does not fit in
    // the 8-bit index.
    Nu51Wrap() : Nu51(7, {200, 100, 10, 0, 0}) {}
};

class Nu51Od8 : public Nu51 {
protected:
    // Overdrive 8 instead of the default 7.
    Nu51Od8() : Nu51(8) {}
};

}  // namespace

TEST_F(Nu51Wrap, ChannelStartsWrapInEightBits) {
    TNU51Adapter& adapter = Fresh();
    EXPECT_TRUE(adapter.SetLedIndexAt(2, 1));
    EXPECT_EQ(device_->State().index, 45);  // (200 + 100) mod 256 + 1
}

TEST_F(Nu51Od8, OverdriveEightCardsUseLineOne) {
    TNU51Adapter& adapter = Fresh();
    EXPECT_EQ(adapter.GetI2CLine(), 1);
    EXPECT_TRUE(adapter.SetLedMode(LedModeCycling));
    EXPECT_EQ(device_->State().mode, LedModeCycling);
    ASSERT_FALSE(cards_.Transfers().empty());
    EXPECT_EQ(cards_.Transfers()[0].line, 1);
}

// No answer, a held line, late answers and noise: false, never a value that did not come from the device.
TEST_F(Nu51, SilentMicrocontrollerFailsEveryTransfer) {
    TNU51Adapter& adapter = Fresh();
    ASSERT_TRUE(cards_.Control().SetI2cFault("A", 4, 0xD4, sim::I2cFault::Silent, 0));
    uint8_t speed = 9, out = 0x77;
    uint8_t colour[3] = {1, 2, 3};
    const uint8_t counts[5] = {1, 1, 1, 1, 1};
    const uint8_t swap[4] = {};
    EXPECT_FALSE(adapter.SetLedMode(LedModeStrobe));
    EXPECT_FALSE(adapter.GetLedMode(&out));
    EXPECT_FALSE(adapter.SetLedProperty(LedModeStrobe, 0, &speed));
    EXPECT_FALSE(adapter.GetLedProperty(LedModeStrobe, 0, &out));
    EXPECT_FALSE(adapter.SetLedCHControllerNum(counts));
    EXPECT_FALSE(adapter.SetLedRGSwap(swap));
    EXPECT_FALSE(adapter.SetLedColorAt(0, 0, 0xFF0000, true));
    EXPECT_FALSE(adapter.GetLedColorAt(0, 1, colour));
    EXPECT_FALSE(adapter.FWBackup());
    EXPECT_EQ(out, 0x77);
    EXPECT_EQ((std::vector<uint8_t>(colour, colour + 3)), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(NewRequests(), 0u);
}

TEST_F(Nu51, HeldLineAndLateAnswers) {
    TNU51Adapter& adapter = Fresh();
    // While the line is held, the mode write fails.
    ASSERT_TRUE(cards_.Control().HoldLine("A", 4, true));
    EXPECT_FALSE(adapter.SetLedMode(LedModeWave));
    ASSERT_TRUE(cards_.Control().HoldLine("A", 4, false));
    // The Late fault with argument 1 makes the next transfer fail, and the device does not end up
    // with the wave mode. The retry after it succeeds.
    ASSERT_TRUE(cards_.Control().SetI2cFault("A", 4, 0xD4, sim::I2cFault::Late, 1));
    EXPECT_FALSE(adapter.SetLedMode(LedModeWave));
    EXPECT_NE(device_->State().mode, LedModeWave);
    EXPECT_TRUE(adapter.SetLedMode(LedModeWave));
    EXPECT_EQ(device_->State().mode, LedModeWave);
}

TEST_F(Nu51, NoiseIsNotTakenForAnAnswer) {
    TNU51Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetLedMode(LedModeScan));
    ASSERT_TRUE(cards_.Control().SetI2cFault("A", 4, 0xD4, sim::I2cFault::Garbage, 0));
    // Noise whose first byte is not the register's width is refused; whatever is
    // taken came from a block of the right length.
    int refused = 0;
    // Sixteen reads over a noisy line. At least 14 must be refused, and each refused read must
    // leave 0xEE in place. The device's mode register is never disturbed.
    for (int i = 0; i < 16; ++i) {
        uint8_t mode = 0xEE;
        if (!adapter.GetLedMode(&mode)) {
            ++refused;
            EXPECT_EQ(mode, 0xEE);
        }
    }
    EXPECT_GE(refused, 14);
    EXPECT_EQ(device_->State().mode, LedModeScan);
}

TEST(Nu51Start, LayoutUnreadAtConstructionIsReadWhenNeeded) {
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    auto device = cards.AttachNu51(0, WithCounts({10, 10, 10, 10, 10}));
    // Two late answers are scheduled before the adapter exists. The counts read at construction
    // fails, so the adapter logs only two lines.
    ASSERT_TRUE(cards.Control().SetI2cFault("A", 4, 0xD4, sim::I2cFault::Late, 2));
    TNU51Adapter adapter(cards.Physical(0));
    EXPECT_EQ(gputest::LogLines("TNU51Adapter").size(), 2u);  // entry, counts not read
    // Still unanswered: no count, no LED selected.
    uint8_t count = 0xEE;
    // The second late answer fails the lazy layout read as well, so the count keeps 0xEE.
    EXPECT_FALSE(adapter.GetChannelLedNum(0, &count));
    EXPECT_EQ(count, 0xEE);
    // Answered now: the layout is the card's.
    EXPECT_TRUE(adapter.GetChannelLedNum(1, &count));
    EXPECT_EQ(count, 10);
    EXPECT_TRUE(adapter.SetLedIndexAt(1, 2));
    EXPECT_EQ(device->State().index, 12);
}

namespace {

// Refuses every write aimed at register 0x32 and lets all other registers through.
bool RefuseSpan(uint8_t offset, const uint8_t*, size_t) { return offset == 0x32; }

}  // namespace

// The span register (0x32) refused from the start: the span the card still
// holds (20 LEDs) must not be painted.
TEST(Nu51Start, RefusedSpanPaintsNothing) {
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    sim::Nu51State initial = WithCounts({10, 20, 0, 5, 8});
    // The card starts with a span of 20 LEDs. A colour write whose span write is refused would
    // otherwise paint that span.
    initial.after = 20;
    auto device = std::make_shared<sim::Nu51Device>(initial);
    cards.Attach(0, 0xD4, std::make_shared<vgatest::RefusingDevice>(device, RefuseSpan));
    TNU51Adapter adapter(cards.Physical(0));
    // Both the single-LED write and the whole-channel write fail. No LED is coloured, the span
    // stays 20, and the colour register stays zero.
    EXPECT_FALSE(adapter.SetLedColorAt(1, 3, 0x123456, false));
    EXPECT_FALSE(adapter.SetLedColorAt(3, 0, 0x654321, true));
    sim::Nu51State state = device->State();
    for (size_t led = 0; led < state.leds.size(); ++led) EXPECT_EQ(state.leds[led], 0u) << led;
    EXPECT_EQ(state.after, 20);
    EXPECT_EQ(state.colour, (std::array<uint8_t, 3>{}));
}
