// The command-packet microcontroller of a graphics card, by what the simulated
// microcontroller holds afterwards and what the adapter's copy reports.
#include <gtest/gtest.h>

#include "devices/vga/Nu121adapter.h"
#include "gpu/Ivideoadapter.h"
#include "support/Testsupport.h"
#include "vga/Mcucard.h"

using vgatest::CardSpec;
using vgatest::McuCards;

namespace {

// rgb is packed as 0xRRGGBB; for example, 0x112233 gives red 0x11, green 0x22 and blue 0x33.
sim::Nu121Channel Channel(uint8_t effect, uint32_t rgb, uint8_t speed, uint8_t sync = 0) {
    sim::Nu121Channel c;
    c.effect = effect;
    c.red = static_cast<uint8_t>(rgb >> 16);
    c.green = static_cast<uint8_t>(rgb >> 8);
    c.blue = static_cast<uint8_t>(rgb);
    c.speed = speed;
    c.sync = sync;
    return c;
}

// Every channel different; channel 3 left by the Chroma page in effect 17.
sim::Nu121State Initial() {
    sim::Nu121State state;
    for (uint8_t c = 0; c < 10; ++c) {
        // Channel c gets effect c + 1, red 0x10 * c, green and blue c, and speed 10 * c; for c = 3
        // the colour is 0x300303.
        state.channels[c] = Channel(static_cast<uint8_t>(c + 1), 0x100000u * c + 0x0100u * c + c, uint8_t(10 * c));
        // Only channels 0 to 7 have LED counts (20 to 27); channels 8 and 9 hold 0.
        state.channels[c].ledCount = static_cast<uint8_t>(c < 8 ? 20 + c : 0);
        state.channels[c].extra = 0x5A;
    }
    state.channels[3].effect = 17;
    state.channels[2].rgSwap = true;
    state.channels[9].rgSwap = true;
    // Bits 0, 3 and 9, which is 521 in decimal, as the adapter logs it.
    state.active = 0x0209;  // channels 0, 3, 9
    return state;
}

// The adapter is built on first use, so construction traffic happens inside the test and can be
// inspected there.
class Nu121 : public ::testing::Test {
protected:
    Nu121() : cards_({CardSpec{"A", 0x03, 7, 0x50411849}}) {
        testsupport::LogCapture();
        device_ = cards_.AttachNu121(0, Initial());
    }

    TNU121Adapter& Adapter() {
        if (!adapter_) adapter_ = std::make_unique<TNU121Adapter>(cards_.Physical(0));
        return *adapter_;
    }
    // Constructs the adapter, then clears the journal so that only the test's own transfers are
    // seen.
    TNU121Adapter& Fresh() {
        Adapter();
        cards_.ClearJournal();
        return *adapter_;
    }
    // The per-channel write counters of the simulated device, indexed by channel.
    std::vector<uint32_t> Writes() const {
        std::vector<uint32_t> out;
        for (const auto& c : device_->State().channels) out.push_back(c.writes);
        return out;
    }
    // The packets written with a command since the journal was cleared.
    std::vector<std::vector<uint8_t>> Packets(int command) {
        // In this file, action 2 marks a request sent and action 1 a reply read.
        std::vector<std::vector<uint8_t>> out;
        for (const auto& t : cards_.Transfers())
            if (t.action == 2 && t.offset == command) out.push_back(t.data);
        return out;
    }

    McuCards cards_;
    std::shared_ptr<sim::Nu121Device> device_;
    std::unique_ptr<TNU121Adapter> adapter_;
};

}  // namespace

TEST_F(Nu121, ConstructionReadsEveryChannelAndTable) {
    TNU121Adapter& adapter = Adapter();
    auto transfers = cards_.Transfers();
    int tableReads = 0, channelReads = 0, replies = 0;
    for (const auto& t : transfers) {
        EXPECT_EQ(t.line, 4);
        EXPECT_EQ(t.address, 0x6C);
        // The bool comparisons add as 0 or 1.
        tableReads += t.action == 2 && t.offset == 0x14;
        channelReads += t.action == 2 && t.offset == 0x11;
        replies += t.action == 1 && t.offset == 0x9F;
    }
    EXPECT_EQ(tableReads, 3);
    EXPECT_EQ(channelReads, 10);
    EXPECT_EQ(replies, 13);

    uint8_t channel = 0;
    EXPECT_TRUE(adapter.GetChannel(&channel));
    // After construction, the selected channel is 6.
    EXPECT_EQ(channel, 6);
    for (uint8_t c = 0; c < 10; ++c) {
        ASSERT_TRUE(adapter.SetChannel(c));
        uint8_t mode = 0, speed = 0, count = 0, colour[3] = {};
        bool swap = false;
        EXPECT_TRUE(adapter.GetLedMode(&mode));
        // Mode 7 has a speed, so the getter returns the channel's stored speed.
        EXPECT_TRUE(adapter.GetLedProperty(7, 0, &speed));
        EXPECT_TRUE(adapter.GetChannelColor(colour));
        EXPECT_TRUE(adapter.GetAddressableLedNum(&count));
        EXPECT_TRUE(adapter.GetAddressableRGSwap(&swap));
        // Channel 3 reads 14, not 4, because construction rewrote its effect 17.
        EXPECT_EQ(mode, c == 3 ? 14 : c + 1) << +c;
        EXPECT_EQ(speed, 10 * c) << +c;
        // GetChannelColor fills blue, green, red: element 0 is blue (c) and element 2 is red (0x10
        // * c).
        EXPECT_EQ(colour[0], c) << +c;
        EXPECT_EQ(colour[2], 0x10 * c) << +c;
        EXPECT_EQ(count, c < 8 ? 20 + c : 0) << +c;
        EXPECT_EQ(swap, c == 2 || c == 9) << +c;
        EXPECT_EQ(adapter.IsChannelActive(c), c == 0 || c == 3 || c == 9) << +c;
    }
    auto active = gputest::LogLines("VGA GetActiveChannel");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].text, "ReadData = 521");
}

// Construction writes back only channel 3, changing effect 17 to 14 with a single write.
TEST_F(Nu121, ChannelLeftInEffect17IsWrittenAsRainbow) {
    Adapter();
    sim::Nu121State state = device_->State();
    EXPECT_EQ(state.channels[3].effect, 14);
    EXPECT_EQ(state.channels[3].writes, 1u);
    // Its status byte and extra byte as every channel write sends them.
    EXPECT_EQ(state.channels[3].status, 0xFF);
    // The write replaced the 0x5A extra byte that Initial gave the channel.
    EXPECT_EQ(state.channels[3].extra, 0);
    // The colour is kept from the read: red 0x30 for channel 3.
    EXPECT_EQ(state.channels[3].red, 0x30);
    for (size_t c = 0; c < 10; ++c) {
        EXPECT_EQ(state.channels[c].writes, c == 3 ? 1u : 0u) << c;
    }
}

TEST_F(Nu121, ColourAndEffectReachTheSelectedChannel) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(0));
    // Each setter sends its own 0x10 packet, so the colour and the mode make two.
    EXPECT_TRUE(adapter.SetLedColor(0x112233));
    EXPECT_TRUE(adapter.SetLedMode(4));
    sim::Nu121Channel ch0 = device_->State().channels[0];
    EXPECT_EQ(ch0.red, 0x11);
    EXPECT_EQ(ch0.green, 0x22);
    EXPECT_EQ(ch0.blue, 0x33);
    EXPECT_EQ(ch0.effect, 4);
    EXPECT_EQ(ch0.status, 0xFF);
    uint8_t colour[3] = {};
    EXPECT_TRUE(adapter.GetChannelColor(colour));
    // The copy is updated too, and read back in blue, green, red order.
    EXPECT_EQ((std::vector<uint8_t>(colour, colour + 3)), (std::vector<uint8_t>{0x33, 0x22, 0x11}));
    auto packets = Packets(0x10);
    ASSERT_EQ(packets.size(), 2u);
    // Channel 0 at index 0, effect 4 at index 2, red, green and blue at indexes 3 to 5, status
    // 0xFF at index 7, all in twelve bytes.
    EXPECT_EQ(packets[1], (std::vector<uint8_t>{0, 0, 4, 0x11, 0x22, 0x33, 0, 0xFF, 0, 0, 0, 0}));
}

// Modes 0, 1, 6 and 15 have no speed: the setter reports success but sends nothing, and the getter
// leaves its output as it was (0xEE).
TEST_F(Nu121, SpeedOnlyForEffectsThatHaveOne) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(1));
    auto before = Writes();
    for (uint8_t mode : {0, 1, 6, 15}) {
        uint8_t speed = 99, out = 0xEE;
        EXPECT_TRUE(adapter.SetLedProperty(mode, 0, &speed)) << +mode;
        EXPECT_TRUE(adapter.GetLedProperty(mode, 0, &out)) << +mode;
        EXPECT_EQ(out, 0xEE) << +mode;
    }
    EXPECT_EQ(Writes(), before);
    EXPECT_TRUE(Packets(0x10).empty());

    uint8_t speed = 77, out = 0;
    EXPECT_TRUE(adapter.SetLedProperty(9, 0, &speed));
    EXPECT_EQ(device_->State().channels[1].speed, 77);
    // The speed is stored per channel, not per mode: the value set under mode 9 is read back under
    // mode 2.
    EXPECT_TRUE(adapter.GetLedProperty(2, 0, &out));
    EXPECT_EQ(out, 77);
}

// Sync on copies channel 3's mode, speed, colour and sync flag into the adapter's record of every
// channel, but writes only channel 3 to the card.
TEST_F(Nu121, SyncOnCopiesTheSelectedChannelAndSendsOnlyIt) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(3));
    auto before = Writes();
    EXPECT_TRUE(adapter.SetSync(1));
    auto after = Writes();
    for (size_t c = 0; c < 10; ++c) EXPECT_EQ(after[c], before[c] + (c == 3 ? 1 : 0)) << c;
    EXPECT_EQ(device_->State().channels[3].sync, 1);
    EXPECT_EQ(device_->State().channels[0].sync, 0);

    for (uint8_t c = 0; c < 10; ++c) {
        ASSERT_TRUE(adapter.SetChannel(c));
        uint8_t mode = 0, speed = 0, sync = 0, colour[3] = {};
        EXPECT_TRUE(adapter.GetLedMode(&mode));
        EXPECT_TRUE(adapter.GetLedProperty(2, 0, &speed));
        EXPECT_TRUE(adapter.GetSync(&sync));
        EXPECT_TRUE(adapter.GetChannelColor(colour));
        // Channel 3's values: effect 14 from the rewrite, speed 30, and red 0x30 at index 2.
        EXPECT_EQ(mode, 14) << +c;
        EXPECT_EQ(speed, 30) << +c;
        EXPECT_EQ(sync, 1) << +c;
        EXPECT_EQ(colour[2], 0x30) << +c;
    }
}

// Sync off clears every record's sync flag but copies nothing; channel 5 keeps the effect 2 it was
// given after the copy to all channels.
TEST_F(Nu121, SyncOffClearsEveryFlagAndCopiesNothing) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(3));
    ASSERT_TRUE(adapter.SetSync(1));
    ASSERT_TRUE(adapter.SetChannel(5));
    ASSERT_TRUE(adapter.SetLedMode(2));
    ASSERT_TRUE(adapter.SetSync(0));
    EXPECT_EQ(device_->State().channels[5].sync, 0);
    EXPECT_EQ(device_->State().channels[5].effect, 2);
    for (uint8_t c = 0; c < 10; ++c) {
        ASSERT_TRUE(adapter.SetChannel(c));
        uint8_t mode = 0, sync = 9;
        EXPECT_TRUE(adapter.GetLedMode(&mode));
        EXPECT_TRUE(adapter.GetSync(&sync));
        EXPECT_EQ(sync, 0) << +c;
        EXPECT_EQ(mode, c == 5 ? 2 : 14) << +c;
    }
}

// Table 2 is sent whole: index 0 is 0, index 1 is the table number, then the counts of channels 0
// to 7, with channel 3 replaced by 40; channels 8 and 9 are not carried.
TEST_F(Nu121, LedCountTableCarriesEveryCountedChannel) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(3));
    EXPECT_TRUE(adapter.SetAddressableLedNum(40));
    auto packets = Packets(0x15);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], (std::vector<uint8_t>{0, 2, 20, 21, 22, 40, 24, 25, 26, 27, 0, 0}));
    sim::Nu121State state = device_->State();
    EXPECT_EQ(state.channels[3].ledCount, 40);
    EXPECT_EQ(state.channels[7].ledCount, 27);
}

// Table 3 carries the swap mask as a low byte at index 2 and a high byte at index 3; the initial
// mask is bits 2 and 9, that is, 0x04 and 0x02.
TEST_F(Nu121, SwapTableCarriesEveryChannel) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(9));
    EXPECT_TRUE(adapter.SetAddressableRGSwap(false));
    ASSERT_TRUE(adapter.SetChannel(0));
    EXPECT_TRUE(adapter.SetAddressableRGSwap(true));
    auto packets = Packets(0x15);
    ASSERT_EQ(packets.size(), 2u);
    // Clearing channel 9 leaves 0x04 and 0x00.
    EXPECT_EQ(packets[0], (std::vector<uint8_t>{0, 3, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Setting channel 0 gives 0x05 and 0x00.
    EXPECT_EQ(packets[1], (std::vector<uint8_t>{0, 3, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(adapter.SetChannel(9));
    EXPECT_TRUE(adapter.SetAddressableRGSwap(true));
    // Setting channel 9 again restores bit 9 in the high byte.
    EXPECT_EQ(Packets(0x15).back()[3], 0x02);
    sim::Nu121State state = device_->State();
    EXPECT_TRUE(state.channels[0].rgSwap);
    EXPECT_TRUE(state.channels[2].rgSwap);
    EXPECT_TRUE(state.channels[9].rgSwap);
    EXPECT_FALSE(state.channels[3].rgSwap);
}

// FWBackup makes the device store its settings once.
TEST_F(Nu121, BackupStoresTheSettings) {
    TNU121Adapter& adapter = Fresh();
    EXPECT_TRUE(adapter.FWBackup());
    EXPECT_EQ(device_->State().saves, 1u);
}

// Channels run from 0 to 9; a refused SetChannel keeps the previous selection, 2.
TEST_F(Nu121, ChannelsOutsideTheRangeAreRefused) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(2));
    EXPECT_FALSE(adapter.SetChannel(10));
    EXPECT_FALSE(adapter.SetChannel(255));
    EXPECT_FALSE(adapter.IsChannelActive(10));
    uint8_t channel = 0;
    EXPECT_TRUE(adapter.GetChannel(&channel));
    EXPECT_EQ(channel, 2);
}

// The register-map operations all return false, leave their outputs alone and send nothing; the
// sub-device id comes from the card spec.
TEST_F(Nu121, RegisterOperationsOfTheOtherKindDoNothing) {
    TNU121Adapter& adapter = Fresh();
    uint8_t byte = 0x5A, colour[3] = {0x5A, 0x5A, 0x5A};
    const uint8_t data[5] = {};
    EXPECT_FALSE(adapter.SetLedIndex(1));
    EXPECT_FALSE(adapter.SetLedIndexAt(0, 0));
    EXPECT_FALSE(adapter.GetLedIndex(&byte));
    EXPECT_FALSE(adapter.SetLedColorAt(0, 0, 0xFFFFFF, true));
    EXPECT_FALSE(adapter.GetLedColorAt(0, 0, colour));
    EXPECT_FALSE(adapter.GetChannelLedNum(0, &byte));
    EXPECT_FALSE(adapter.SetLedNumAftIdx(1));
    EXPECT_FALSE(adapter.GetLedNumAftIdx(&byte));
    EXPECT_FALSE(adapter.SetLedCHControllerNum(data));
    EXPECT_FALSE(adapter.SetLedRGSwap(data));
    EXPECT_FALSE(adapter.SetRSTtoP12());
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(colour[0], 0x5A);
    EXPECT_TRUE(cards_.Transfers().empty());
    EXPECT_EQ(adapter.GetSubDeviceId(), 0x50411849u);
}

// A change the microcontroller did not take is not reported afterwards.
TEST_F(Nu121, FailedWritesLeaveTheCopyAsTheDeviceHasIt) {
    TNU121Adapter& adapter = Fresh();
    ASSERT_TRUE(adapter.SetChannel(0));
    // From here on, every transfer to the microcontroller fails.
    ASSERT_TRUE(cards_.Control().SetI2cFault("A", 4, 0x6C, sim::I2cFault::Silent, 0));
    uint8_t speed = 200;
    EXPECT_FALSE(adapter.SetLedMode(9));
    EXPECT_FALSE(adapter.SetLedColor(0xFFFFFF));
    EXPECT_FALSE(adapter.SetLedProperty(9, 0, &speed));
    EXPECT_FALSE(adapter.SetSync(1));
    EXPECT_FALSE(adapter.SetAddressableLedNum(99));
    EXPECT_FALSE(adapter.SetAddressableRGSwap(true));
    EXPECT_FALSE(adapter.FWBackup());

    uint8_t mode = 0, sync = 9, count = 0, colour[3] = {};
    bool swap = true;
    EXPECT_TRUE(adapter.GetLedMode(&mode));
    EXPECT_TRUE(adapter.GetLedProperty(9, 0, &speed));
    EXPECT_TRUE(adapter.GetSync(&sync));
    EXPECT_TRUE(adapter.GetAddressableLedNum(&count));
    EXPECT_TRUE(adapter.GetAddressableRGSwap(&swap));
    EXPECT_TRUE(adapter.GetChannelColor(colour));
    // Channel 0 as the card holds it: effect 1, speed 0, sync 0, count 20, no swap and blue 0
    // (element 0 is blue).
    EXPECT_EQ(mode, 1);
    // speed started at 200; the getter overwrote it with channel 0's 0.
    EXPECT_EQ(speed, 0);
    EXPECT_EQ(sync, 0);
    EXPECT_EQ(count, 20);
    EXPECT_FALSE(swap);
    EXPECT_EQ(colour[0], 0);
    ASSERT_TRUE(adapter.SetChannel(4));
    EXPECT_TRUE(adapter.GetLedMode(&mode));
    EXPECT_EQ(mode, 5);  // not copied by the sync that failed
}

namespace {

// Refuses the read-channel request for channel 0: its reply register still
// holds the answer to the active-channel table.
bool RefuseChannel0Read(uint8_t offset, const uint8_t* data, size_t) { return offset == 0x11 && data[1] == 0; }

}  // namespace

// Channel 0's read request is refused, so that channel's reply is never read and its record stays
// unknown.
TEST(Nu121Start, RequestThatDidNotArriveReadsNoReply) {
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    auto device = std::make_shared<sim::Nu121Device>(Initial());
    cards.Attach(0, 0x6C, std::make_shared<vgatest::RefusingDevice>(device, RefuseChannel0Read));
    TNU121Adapter adapter(cards.Physical(0));
    int replies = 0;
    for (const auto& t : cards.Transfers()) replies += t.action == 1;
    // 13 replies less the one for channel 0.
    EXPECT_EQ(replies, 12);
    ASSERT_TRUE(adapter.SetChannel(0));
    uint8_t mode = 0xEE, colour[3] = {0xEE, 0xEE, 0xEE};
    // Not known: neither zeros nor the mask bytes 0x09, 0x02 left in the reply register.
    EXPECT_FALSE(adapter.GetLedMode(&mode));
    EXPECT_FALSE(adapter.GetChannelColor(colour));
    EXPECT_EQ(mode, 0xEE);
    EXPECT_EQ(colour[2], 0xEE);
    // Nor written from a record never read: the card keeps channel 0's effect and colour.
    EXPECT_FALSE(adapter.SetLedColor(0x00FF00));
    EXPECT_EQ(device->State().channels[0].effect, 1);
    EXPECT_EQ(device->State().channels[0].writes, 0u);
    // Channel 1 read normally.
    ASSERT_TRUE(adapter.SetChannel(1));
    EXPECT_TRUE(adapter.GetLedMode(&mode));
    EXPECT_EQ(mode, 2);
}

// The parameter chooses a held line (true) or a silent device (false).
class Nu121Unanswered : public ::testing::TestWithParam<bool> {};

// When nothing answers at construction, every getter fails and no channel counts as active.
TEST_P(Nu121Unanswered, GivesZeroedChannels) {
    bool held = GetParam();
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    auto device = cards.AttachNu121(0, Initial());
    if (held)
        ASSERT_TRUE(cards.Control().HoldLine("A", 4, true));
    else
        ASSERT_TRUE(cards.Control().SetI2cFault("A", 4, 0x6C, sim::I2cFault::Silent, 0));
    TNU121Adapter adapter(cards.Physical(0));
    for (uint8_t c = 0; c < 10; ++c) {
        ASSERT_TRUE(adapter.SetChannel(c));
        uint8_t mode = 0xEE, count = 0xEE;
        EXPECT_FALSE(adapter.GetLedMode(&mode));
        EXPECT_FALSE(adapter.GetAddressableLedNum(&count));
        EXPECT_EQ(mode, 0xEE) << +c;
        EXPECT_EQ(count, 0xEE) << +c;
        EXPECT_FALSE(adapter.IsChannelActive(c));
    }
    // The device itself received no request.
    EXPECT_EQ(device->Requests(), 0u);
    // Once the card answers, each channel is read before it is changed.
    cards.Control().ClearFaults();
    ASSERT_TRUE(cards.Control().HoldLine("A", 4, false));
    // After the fault is lifted, changing channel 2 first reads its record, so its effect 3 and
    // speed 20 survive the colour change.
    ASSERT_TRUE(adapter.SetChannel(2));
    EXPECT_TRUE(adapter.SetLedColor(0x0000FF));
    sim::Nu121Channel ch2 = device->State().channels[2];
    EXPECT_EQ(ch2.effect, 3);  // kept, not zeroed
    EXPECT_EQ(ch2.speed, 20);
    EXPECT_EQ(ch2.blue, 0xFF);
}

INSTANTIATE_TEST_SUITE_P(SilentOrHeld, Nu121Unanswered, ::testing::Values(false, true));

// Noise at construction leaves channel 7 unread; once the faults are cleared, the setters still
// succeed.
TEST(Nu121Start, NoiseAtConstructionThenRealAnswers) {
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    auto device = cards.AttachNu121(0, Initial());
    ASSERT_TRUE(cards.Control().SetI2cFault("A", 4, 0x6C, sim::I2cFault::Garbage, 0));
    TNU121Adapter adapter(cards.Physical(0));
    cards.Control().ClearFaults();
    ASSERT_TRUE(adapter.SetChannel(7));
    EXPECT_TRUE(adapter.SetLedColor(0x0000FF));
    EXPECT_TRUE(adapter.SetLedMode(1));
    EXPECT_EQ(device->State().channels[7].blue, 0xFF);
    EXPECT_EQ(device->State().channels[7].effect, 1);
}

namespace {

// The LED-count table read (0x14, table 2) refused `times` times, then answered.
vgatest::RefusingDevice::Refuse RefuseCountTable(int times) {
    // The counter is shared by copies of the lambda; −1 counts down to −2 and below and never
    // reaches 0, so the table is refused for good.
    auto left = std::make_shared<int>(times);
    return [left](uint8_t offset, const uint8_t* data, size_t) {
        // Only table-2 reads (0x14, second byte 2) are refused; every other request passes.
        if (offset != 0x14 || data[1] != 2 || *left == 0) return false;
        --*left;
        return true;
    };
}

struct CountTableCase {
    const char* name;
    int refusals;           // count-table reads refused from construction on (-1: always)
    uint8_t channel5Count;  // what the card holds for channel 5 at construction
    bool takes;             // SetAddressableLedNum(40) on channel 3 reaches the card
};

class Nu121CountTable : public ::testing::TestWithParam<CountTableCase> {};

}  // namespace

// A table that was never read, or read with counts the card cannot drive, is
// never written: a table write carries every channel's count.
TEST_P(Nu121CountTable, NeverReadIsNeverWritten) {
    const CountTableCase& c = GetParam();
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    sim::Nu121State initial = Initial();
    initial.channels[5].ledCount = c.channel5Count;
    auto device = std::make_shared<sim::Nu121Device>(initial);
    cards.Attach(0, 0x6C, std::make_shared<vgatest::RefusingDevice>(device, RefuseCountTable(c.refusals)));
    TNU121Adapter adapter(cards.Physical(0));
    ASSERT_TRUE(adapter.SetChannel(3));
    EXPECT_EQ(adapter.SetAddressableLedNum(40), c.takes);
    EXPECT_TRUE(adapter.FWBackup());

    sim::Nu121State state = device->State();
    EXPECT_EQ(state.saves, 1u);
    EXPECT_EQ(state.tableWrites, c.takes ? 1u : 0u);
    // 23 is channel 3's initial count, 20 + 3.
    EXPECT_EQ(state.channels[3].ledCount, c.takes ? 40 : 23);
    for (uint8_t ch : {0, 1, 2, 4, 5, 6, 7})
        EXPECT_EQ(state.channels[ch].ledCount, ch == 5 ? c.channel5Count : 20 + ch) << +ch;
    uint8_t count = 0xEE;
    EXPECT_EQ(adapter.GetAddressableLedNum(&count), c.takes);
    EXPECT_EQ(count, c.takes ? 40 : 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Nu121CountTable,
    ::testing::Values(CountTableCase{"RefusedForGood", -1, 25, false},
                      CountTableCase{"RefusedAtConstructionOnly", 1, 25, true},
                      CountTableCase{"CountOutOfRange", 0, 0xFF, false},
                      CountTableCase{"HundredIsInRange", 0, 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The swap mask goes out whole too: a mask never read is never written.
TEST(Nu121Start, SwapMaskNeverReadIsNeverWritten) {
    testsupport::LogCapture();
    McuCards cards({CardSpec{"A", 0x03, 7, 0x50411849}});
    auto device = std::make_shared<sim::Nu121Device>(Initial());
    // Every table-3 read is refused, so the swap mask is never known.
    cards.Attach(0, 0x6C, std::make_shared<vgatest::RefusingDevice>(device, [](uint8_t offset, const uint8_t* data, size_t) {
                     return offset == 0x14 && data[1] == 3;
                 }));
    TNU121Adapter adapter(cards.Physical(0));
    ASSERT_TRUE(adapter.SetChannel(0));
    EXPECT_FALSE(adapter.SetAddressableRGSwap(true));
    sim::Nu121State state = device->State();
    EXPECT_EQ(state.tableWrites, 0u);
    // The card keeps its swaps on channels 2 and 9, and channel 0 stays unswapped.
    EXPECT_TRUE(state.channels[2].rgSwap);
    EXPECT_TRUE(state.channels[9].rgSwap);
    EXPECT_FALSE(state.channels[0].rgSwap);
}
