// The command layer over a graphics card's display I2C line against the
// simulated boot loader at 0x6C, and the raw exchange on both transports.
#include <gtest/gtest.h>

#include <functional>

#include "isp/Ispldcmd.h"
#include "isp/Isprig.h"

namespace {

using isptest::I2cRig;
using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(IspI2c, RequestIsOneWriteWithTheCodesLowByteAsOffset) {
    I2cRig rig;
    auto command = rig.Open();
    rig.Cards().ClearJournal();
    const uint8_t payload[] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(command->WritePacket(kCmdSyncPackno, payload, 4, 5000));
    // Offset, code high byte, packet number, payload and one zero byte.
    EXPECT_EQ(rig.Writes(), (std::vector<Bytes>{{0xA4, 0x00, 18, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00}}));
    // The checksum adds the offset, the packet number and the payload: 0xA4 + 18 + 0xAA = 0x160;
    // the zero bytes add nothing.
    EXPECT_EQ(command->GetLastChecksum(), 0xA4 + 18 + 0x11 + 0x22 + 0x33 + 0x44);
    // With no buffer and no length the read still succeeds for the request just written.
    EXPECT_TRUE(command->ReadPacket(nullptr, 0, 5000, true));
}

TEST(IspI2c, QueriesAndPausesOnTheLine) {
    sim::IspChipSpec chip = isptest::ChipWith(0x0203, 0x20230405, 0x80000004);
    I2cRig rig(chip);
    auto command = rig.Open();
    const uint8_t data[4] = {9, 8, 7, 6};
    uint8_t eight[8];
    // The configuration write below ORs bits into words[0] in place, which is checked after the
    // loop.
    uint32_t words[2] = {0xFFFFFF7F, 0x7800};
    struct Case {
        const char* name;
        std::function<bool(ISPLdCMD&)> run;
        uint64_t ms;
    };
    // Each case also fixes the virtual time the call spends on the line: 20 ms for plain queries,
    // more for ROM data, configuration and resend, and about two seconds for the first data packet
    // and for a full erase.
    const Case cases[] = {
        {"sync", [](ISPLdCMD& c) { return c.SyncPackno(); }, 20},
        {"version", [](ISPLdCMD& c) { return c.GetFwVersion() == 0x0203; }, 20},
        {"feature", [](ISPLdCMD& c) { return c.GetFeature() == 0x80000004; }, 20},
        {"flash mode", [](ISPLdCMD& c) { return c.GetFlashMode() == 0x20; }, 20},
        {"rom data", [&](ISPLdCMD& c) { return c.ReadRomData(eight); }, 120},
        {"config", [&](ISPLdCMD& c) { return c.ReadConfig(eight); }, 40},
        {"write config", [&](ISPLdCMD& c) { return c.UpdateConfig(words, eight, 0x00012F20); }, 40},
        {"resend", [](ISPLdCMD& c) { return c.ResendPacket(); }, 500},
        {"first data packet", [&](ISPLdCMD& c) { return c.UpdateLdrom(0, 4, 0, data, nullptr); }, 2010},
        {"erase", [](ISPLdCMD& c) { return c.EraseAll(); }, 2000},
    };
    for (const Case& c : cases) {
        uint64_t start = rig.Now();
        EXPECT_TRUE(c.run(*command)) << c.name;
        EXPECT_EQ(rig.Now() - start, c.ms) << c.name;
    }
    // The configuration write forced the chip's bits and reached the chip.
    EXPECT_EQ(words[0], 0xFFFFFF7Fu | 0x04E01002u);
    EXPECT_EQ(rig.Chip().Config0(), words[0]);
    EXPECT_EQ(rig.Chip().Config1(), 0x7800u);
    // The updater image wrote the LDROM.
    const Bytes ldrom = rig.Chip().Ldrom();
    EXPECT_EQ(Bytes(ldrom.begin(), ldrom.begin() + 4), Bytes(data, data + 4));
}

TEST(IspI2c, LargeChipsGetTheFourWordConfiguration) {
    sim::IspChipSpec chip = isptest::LoaderOnly();
    I2cRig rig(chip);
    auto command = rig.Open();
    ASSERT_TRUE(command->SyncPackno());
    rig.Cards().ClearJournal();
    uint32_t words[2] = {0x00000000, 0x7A00};
    uint8_t reply[8];
    // With 0x00D48200 as the last argument the configuration goes out as four words: from 0 the
    // first word becomes 0xFFFFFB3E, and the two words after the caller's pair appear at bytes 12
    // to 19.
    ASSERT_TRUE(command->UpdateConfig(words, reply, 0x00D48200));
    EXPECT_EQ(words[0], 0xFFFFFB3Eu);
    auto writes = rig.Writes();
    ASSERT_EQ(writes.size(), 1u);
    // Offset, code high byte, number, 16 bytes of words, one zero byte.
    ASSERT_EQ(writes[0].size(), 1u + 4u + 16u);
    EXPECT_EQ(Bytes(writes[0].begin() + 12, writes[0].begin() + 20), (Bytes{0x5A, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(IspI2c, ImageTravelsInEightBytePacketsWithLongPausesAtBothEnds) {
    I2cRig rig(isptest::LoaderOnly());
    auto command = rig.Open();
    ASSERT_TRUE(command->SyncPackno());
    rig.Cards().ClearJournal();
    const Bytes image = isptest::Image(100);
    std::vector<uint64_t> pauses;
    uint32_t offset = 0;
    // Each call sends one packet and reports its data bytes: 4 in the first and 8 in each
    // continuation, so 100 bytes take 4 + 12 × 8, thirteen writes; the first and last take 2010
    // ms, the rest 20.
    while (offset < image.size()) {
        uint32_t written = 0;
        uint64_t start = rig.Now();
        ASSERT_TRUE(command->UpdateAprom(0, 100, offset, image.data() + offset, &written));
        pauses.push_back(rig.Now() - start);
        offset += written;
    }
    std::vector<uint64_t> expected(13, 20);
    expected.front() = 2010;
    expected.back() = 2010;
    EXPECT_EQ(pauses, expected);
    auto writes = rig.Writes();
    ASSERT_EQ(writes.size(), 13u);
    // First: address and size in two bytes each, four data bytes, the zero byte after them.
    EXPECT_EQ(writes[0], (Bytes{0xA0, 0x00, 3, 0x00, 0, 0, 100, 0, image[0], image[1], image[2], image[3], 0}));
    // Continuations: the code plus 0x100, then eight data bytes.
    ASSERT_EQ(writes[1].size(), 13u);
    EXPECT_EQ(writes[1][0], 0xA0);
    EXPECT_EQ(writes[1][1], 0x01);
    EXPECT_EQ(Bytes(writes[1].begin() + 4, writes[1].begin() + 12), Bytes(image.begin() + 4, image.begin() + 12));
    auto aprom = rig.Chip().Aprom();
    EXPECT_EQ(Bytes(aprom.begin(), aprom.begin() + 100), image);
    // It boots into what was written.
    ASSERT_TRUE(command->Reset(-1));
    EXPECT_EQ(rig.Chip().Running(), sim::IspRunning::Aprom);
}

TEST(IspI2c, ResentPacketIsNotCountedTwice) {
    I2cRig rig(isptest::LoaderOnly());
    auto command = rig.Open();
    ASSERT_TRUE(command->SyncPackno());
    // From here: the first packet, continuations 1 to 12; spoil continuation 11's reply.
    rig.Chip().AddFault({sim::IspFaultKind::WrongChecksum, 11, 1, 0});
    const Bytes image = isptest::Image(100);
    std::vector<uint64_t> pauses;
    int resends = 0;
    uint32_t offset = 0;
    // A failed call leaves offset where it was, so the spoiled continuation is repeated by
    // ResendPacket and never counted twice. Fourteen timed calls result, thirteen packets plus the
    // failed one; the repeat itself falls outside the timed call.
    while (offset < image.size()) {
        uint32_t written = 0;
        uint64_t start = rig.Now();
        bool ok = command->UpdateAprom(0, 100, offset, image.data() + offset, &written);
        pauses.push_back(rig.Now() - start);
        if (ok) {
            offset += written;
            continue;
        }
        ASSERT_TRUE(command->NeedsResend());
        ASSERT_TRUE(command->ResendPacket());
        ++resends;
    }
    EXPECT_EQ(resends, 1);
    std::vector<uint64_t> expected(14, 20);
    expected.front() = 2010;
    expected.back() = 2010;  // the long pause falls on the last packet, not on the repeat
    EXPECT_EQ(pauses, expected);
    auto aprom = rig.Chip().Aprom();
    EXPECT_EQ(Bytes(aprom.begin(), aprom.begin() + 100), image);
}

TEST(IspI2c, ImageTooLargeForTheFieldsIsRefusedBeforeSending) {
    I2cRig rig(isptest::LoaderOnly());
    auto command = rig.Open();
    ASSERT_TRUE(command->SyncPackno());
    rig.Cards().ClearJournal();
    const Bytes image = isptest::Image(0x10000);
    // Address and size travel in two bytes each, so a size of 0x10000 or an address of 0x10000 is
    // refused with nothing written and no resend asked for.
    EXPECT_FALSE(command->UpdateAprom(0, 0x10000, 0, image.data(), nullptr));
    EXPECT_FALSE(command->UpdateAprom(0x10000, 0x10, 0x10000, image.data(), nullptr));
    EXPECT_TRUE(rig.Writes().empty());
    EXPECT_FALSE(command->NeedsResend());
    // 0xFFFF bytes still fit.
    uint32_t written = 0;
    EXPECT_TRUE(command->UpdateAprom(0, 0xFFFF, 0, image.data(), &written));
    EXPECT_EQ(written, 4u);
}

namespace {

// The adapter layer enumerates once per process, so each fault gets its own test.
void FailAndHeal(const std::function<void(I2cRig&)>& fault, const std::function<void(I2cRig&)>& heal) {
    // After either fault a query returns 0 without asking for a resend, and sync fails; once
    // healed, the same command object syncs and reads its version again without being opened anew.
    I2cRig rig;
    auto command = rig.Open();
    ASSERT_TRUE(command->SyncPackno());
    fault(rig);
    EXPECT_EQ(command->GetFwVersion(), 0u);
    EXPECT_FALSE(command->NeedsResend());
    EXPECT_FALSE(command->SyncPackno());
    heal(rig);
    EXPECT_TRUE(command->SyncPackno());
    EXPECT_EQ(command->GetFwVersion(), 0x00010000u);
}

}  // namespace

TEST(IspI2c, SilentLineFailsEveryTransfer) {
    FailAndHeal([](I2cRig& r) { r.Cards().Control().SetI2cFault("A", 1, 0x6C, sim::I2cFault::Silent, 0); },
                [](I2cRig& r) { r.Cards().Control().SetI2cFault("A", 1, 0x6C, sim::I2cFault::None, 0); });
}

TEST(IspI2c, DisconnectedChipFailsUntilItIsBack) {
    FailAndHeal([](I2cRig& r) { r.Chip().AddFault({sim::IspFaultKind::Disconnect, 0, 1, 0}); },
                [](I2cRig& r) { r.Loader().Reconnect(); });
}

TEST(IspI2c, MissingReplyLeavesTheOldOneAndAsksForAResend) {
    I2cRig rig;
    auto command = rig.Open();
    ASSERT_TRUE(command->SyncPackno());
    // Unlike a silent line or a disconnected chip, a missing reply makes the query return 0 and
    // asks for a resend.
    rig.Chip().AddFault({sim::IspFaultKind::NoReply, 0, 1, 0});
    EXPECT_EQ(command->GetFwVersion(), 0u);
    EXPECT_TRUE(command->NeedsResend());
}

TEST(IspRaw, I2cCommandGoesOutAsRegisterOffsetAndElevenBytes) {
    I2cRig rig;
    auto command = rig.Open();
    rig.Cards().ClearJournal();
    // Index 0 is the report byte and is not sent; the write carries 0xB1 and the next eleven bytes
    // only, so 12 and 13 are dropped, and the answer's length comes back as 12.
    uint8_t bytes[66] = {0x00, 0xB1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    uint8_t answer[66] = {};
    int length = 0;
    ASSERT_TRUE(command->Transact(bytes, 15, answer, &length));
    EXPECT_EQ(length, 12);
    EXPECT_EQ(rig.Writes(), (std::vector<Bytes>{{0xB1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}));
    rig.Cards().Control().SetI2cFault("A", 1, 0x6C, sim::I2cFault::Silent, 0);
    rig.Console().Forget();
    // With the line silenced the write and the read each fail and print their own message.
    EXPECT_FALSE(command->SendCommand(bytes, 15));
    EXPECT_EQ(rig.Console().Text(), "ADL::WriteFile Fail!\n");
    rig.Console().Forget();
    EXPECT_FALSE(command->ReadResponse(answer, &length));
    EXPECT_EQ(rig.Console().Text(), "ReadFile Fail\n");
}

TEST(IspRaw, UsbCommandReachesTheApplicationsOwnProtocol) {
    isptest::UsbRig rig;
    rig.Install(sim::DefaultIspChip(), 0x01A2, uint16_t{0x01A1}, std::make_shared<sim::HidEchoModel>());
    auto command = rig.Open(kIdBoardApplication);
    uint8_t bytes[66] = {0x00, 0x12, 0x00};
    uint8_t answer[66] = {};
    int length = 0;
    ASSERT_TRUE(command->Transact(bytes, 3, answer, &length));
    // The echo model answers with 64 bytes: the report byte, 0x12 and zeros.
    EXPECT_EQ(length, 64);
    Bytes expected(64, 0);
    expected[1] = 0x12;
    EXPECT_EQ(Bytes(answer, answer + 64), expected);
    // The loader's own requests still reach the loader behind the same identity.
    EXPECT_TRUE(command->SyncPackno());
    EXPECT_EQ(command->GetFwVersion(), 0x00010000u);
}

TEST(IspRaw, OtherInterfacesRefuse) {
    isptest::ConsoleCapture console;
    // A command never opened on any interface refuses to send with a message, while reading fails
    // without printing anything.
    ISPLdCMD command;
    uint8_t bytes[66] = {};
    int length = 0;
    EXPECT_FALSE(command.SendCommand(bytes, 3));
    EXPECT_EQ(console->Text(), "SendCommand Interface Fail\n");
    console->Forget();
    EXPECT_FALSE(command.ReadResponse(bytes, &length));
    EXPECT_EQ(console->Text(), "");
}
