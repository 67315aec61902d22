// The 65-byte report builders and checks the board and mini-PC drivers and
// the programmer's raw commands share.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "devices/usb/Usbledreport.h"

namespace {

TEST(UsbLedReport, ARequestPutsCommandChannelAndPayloadInPlace) {
    const uint8_t payload[] = {1, 2, 3};
    // Byte 1 takes the command and byte 3 the channel, and the payload starts at byte 4. Bytes 0
    // and 2 and everything past the payload stay zero.
    const usbled::Report r = usbled::BuildRequest(0x15, 3, payload);
    usbled::Report expected{};
    expected[1] = 0x15;
    expected[3] = 3;
    expected[4] = 1;
    expected[5] = 2;
    expected[6] = 3;
    EXPECT_EQ(r, expected);
}

TEST(UsbLedReport, APayloadLongerThanTheReportIsCut) {
    std::vector<uint8_t> payload(100, 0xEE);
    // Of 100 payload bytes only 61 fit, in bytes 4 to 64, and byte 0 stays report number 0.
    const usbled::Report r = usbled::BuildRequest(0x10, 1, payload);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[3], 1);
    for (size_t i = 4; i < 65; ++i) EXPECT_EQ(r[i], 0xEE) << i;
}

TEST(UsbLedReport, ARawCommandStartsAtTheReportNumber) {
    const uint8_t raw[] = {0x00, 0x12, 0x00};
    usbled::Report expected{};
    expected[1] = 0x12;
    // Raw bytes are copied from byte 0 on, so a 70-byte command keeps its first 65 bytes.
    EXPECT_EQ(usbled::BuildRaw(raw), expected);
    const std::vector<uint8_t> tooLong(70, 0x5A);
    const usbled::Report cut = usbled::BuildRaw(tooLong);
    EXPECT_EQ(cut[0], 0x5A);
    EXPECT_EQ(cut[64], 0x5A);
}

TEST(UsbLedReport, AChannelRecordTravelsWithSpeedBeforeStatus) {
    const THID_LED_CHANNEL_CONFIG record{2, 0x12, 0x34, 0x56, 0xFF, 0x40, 1, 1, 80, 55};
    // The payload is mode, red, green, blue, speed, status, sync and music level. The swap flag 1
    // and the count 80 stay out.
    EXPECT_EQ(usbled::ChannelPayload(record), (std::array<uint8_t, 8>{2, 0x12, 0x34, 0x56, 0x40, 0xFF, 1, 55}));

    usbled::Report reply{};
    const uint8_t data[] = {7, 0xA1, 0xA2, 0xA3, 0x33, 0xA0, 1};
    // Reply data starts at byte 5, one past where a request's payload starts.
    std::copy(std::begin(data), std::end(data), reply.begin() + 5);
    // Swap, count and music are preset, so their survival shows that the reply leaves them alone.
    THID_LED_CHANNEL_CONFIG taken{0, 0, 0, 0, 0, 0, 0, 1, 80, 55};
    usbled::TakeChannelReply(usbled::ReplyData(reply), &taken);
    EXPECT_EQ(taken.Mode, 7);
    EXPECT_EQ(taken.Red, 0xA1);
    EXPECT_EQ(taken.Blue, 0xA3);
    EXPECT_EQ(taken.Speed, 0x33);
    EXPECT_EQ(taken.Status, 0xA0);
    EXPECT_EQ(taken.Sync, 1);
    // Swap, count and music level are not in the reply.
    EXPECT_EQ(taken.RGSwap, 1);
    EXPECT_EQ(taken.LedNum, 80);
    EXPECT_EQ(taken.MusicLevel, 55);
}

TEST(UsbLedReport, DirectColoursTurnBlueGreenRedIntoRedGreenBlue) {
    std::array<uint8_t, 24> bgr{};
    for (size_t i = 0; i < 24; ++i) bgr[i] = static_cast<uint8_t>(i);
    const auto payload = usbled::DirectColourPayload(bgr.data());
    // The payload opens with mode 0xE2. With bgr[i] = i, channel 0 becomes {2, 1, 0}.
    EXPECT_EQ(payload[0], 0xE2);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(payload[1 + 3 * i], bgr[3 * i + 2]);
        EXPECT_EQ(payload[2 + 3 * i], bgr[3 * i + 1]);
        EXPECT_EQ(payload[3 + 3 * i], bgr[3 * i]);
    }
}

// Bytes 1 to 4 mean nothing: a reply is a whole report 0, echoed or not.
TEST(UsbLedReport, AReplyIsAWholeReportZero) {
    struct Case {
        const char* name;
        uint8_t number, command, channel;
        int count;
        bool reply;
    };
    const Case cases[] = {
        {"echo", 0, 0x11, 4, 65, true},
        {"no echo", 0, 0, 0, 65, true},
        {"another command echoed", 0, 0x14, 5, 65, true},
        {"other report number", 1, 0x11, 4, 65, false},
        {"short", 0, 0x11, 4, 64, false},
        {"nothing", 0, 0x11, 4, 0, false},
    };
    for (const Case& c : cases) {
        usbled::Report reply{};
        reply[0] = c.number;
        reply[1] = c.command;
        reply[3] = c.channel;
        // Only a full 65 bytes with report number 0 count as a reply, whatever bytes 1 and 3 hold.
        EXPECT_EQ(usbled::IsReply(reply, c.count), c.reply) << c.name;
    }
}

}  // namespace
