// The command layer over USB HID against the simulated boot loader: packet
// layout, checksums, numbering, every command's time-out and pauses in
// virtual time, the resend path, injected faults and the generic boot loader.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "isp/Ispldcmd.h"
#include "isp/Isprig.h"

namespace {

using isptest::UsbRig;

// Reads `width` bytes starting at index `at` as a little-endian number, lowest byte first. There
// is no bounds check, so callers keep `at + width` within the vector. Example: bytes 18, 0 at
// index 5 with width 2 give 18, the number of a first request.
uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t{bytes[at + i]} << (8 * i);
    return v;
}

// Copies a raw buffer into a vector so gtest can compare it with another vector and print both on
// failure.
std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) { return std::vector<uint8_t>(data, data + size); }

// Sends a whole image the way the programming operations do: one packet at a
// time, a mismatched reply answered by the resend command and the same packet.
struct SendResult {
    // Set only after the loop has sent every byte of the image.
    bool ok = false;
    // Counts the resend commands that succeeded; a resend that fails ends the transfer without
    // being counted.
    int resends = 0;
};
// Each call passes start address 0, the image's total size, the current offset and a pointer into
// the image, and the offset advances by the byte count the command reports as written. After a
// failure the offset does not move, so the next pass, after the resend, sends the same packet
// again.
SendResult SendImage(ISPLdCMD& command, const std::vector<uint8_t>& image,
                     bool (ISPLdCMD::*update)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t*)) {
    SendResult result;
    uint32_t offset = 0;
    // One budget for the whole image, taken down only by failures: the tenth failed packet ends
    // the transfer, so at most nine resends happen.
    int tries = 10;
    while (offset < image.size()) {
        uint32_t written = 0;
        if ((command.*update)(0, static_cast<uint32_t>(image.size()), offset, image.data() + offset, &written)) {
            offset += written;
            continue;
        }
        // The checks run in this order, so ResendPacket is sent only when the reply asked for it,
        // tries remain and the failure was not at offset 0. A time-out, which asks for no resend,
        // ends the transfer at once, and so does any failure on the first packet.
        if (!command.NeedsResend() || --tries == 0 || offset == 0 || !command.ResendPacket()) return result;
        ++result.resends;
    }
    result.ok = true;
    return result;
}

}  // namespace

// 'a' + 'b' + 'c' is 97 + 98 + 99 = 294 = 0x126. Three hundred 0xFF bytes sum to 76500, which kept
// to 16 bits is 76500 - 65536 = 10964. No bytes sum to zero.
TEST(IspChecksum, SumsBytesIntoSixteenWrappingBits) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(ISPLdCMD::Checksum(abc, 3), 0x0126);
    std::vector<uint8_t> ones(300, 0xFF);
    EXPECT_EQ(ISPLdCMD::Checksum(ones.data(), 300), static_cast<uint16_t>(300 * 255));
    EXPECT_EQ(ISPLdCMD::Checksum(abc, 0), 0);
}

// Each test gets its own rig, so bus, chip and virtual clock start fresh.
class IspUsb : public ::testing::Test {
protected:
    UsbRig rig_;
};

// The 65-byte report starts with report id 0, then the command code at bytes 1 to 4 and the packet
// number at bytes 5 to 8, both little-endian. The payload follows from byte 9, and the rest is
// zeros.
TEST_F(IspUsb, RequestCarriesCodeNumberAndPayloadInAZeroReport) {
    auto loader = rig_.Install();
    auto command = rig_.Open(kIdBoardApplication);
    const uint8_t payload[] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(command->WritePacket(kCmdSyncPackno, payload, 4, 5000));
    auto outputs = loader->ApplicationDevice()->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    std::vector<uint8_t> expected(65, 0);
    expected[1] = 0xA4;
    // The first request on a new connection carries number 18.
    expected[5] = 18;
    expected[9] = 0x11, expected[10] = 0x22, expected[11] = 0x33, expected[12] = 0x44;
    EXPECT_EQ(outputs[0], expected);
    // The checksum sums the 64 bytes after the report id: 0xA4 + 18 + 0x11 + 0x22 + 0x33 + 0x44 =
    // 164 + 18 + 170 = 352.
    EXPECT_EQ(command->GetLastChecksum(), 0xA4 + 18 + 0x11 + 0x22 + 0x33 + 0x44);
    // The reply echoes that checksum and number 19.
    EXPECT_TRUE(command->ReadPacket(nullptr, 0, 5000, true));
    // A reply that matched leaves no resend pending.
    EXPECT_FALSE(command->NeedsResend());
}

// Each request takes a number and its reply the next one, so requests step by two: 18 and 20. Sync
// restarts the count at 1, and the two queries after it use 3 and 5.
TEST_F(IspUsb, NumbersStartAtEighteenAndRestartAtOneWithSync) {
    auto loader = rig_.Install();
    auto command = rig_.Open(kIdBoardApplication);
    EXPECT_NE(command->GetFwVersion(), 0u);
    EXPECT_NE(command->GetFwVersion(), 0u);
    ASSERT_TRUE(command->SyncPackno());
    EXPECT_NE(command->GetDeviceId(), 0u);
    // Only the request matters here; adding one keeps the check true when the feature word is 0.
    EXPECT_NE(command->GetFeature() + 1, 0u);
    std::vector<uint32_t> numbers;
    auto outputs = loader->ApplicationDevice()->TakeOutputs();
    // Bytes 5 and 6 hold the low 16 bits of each request's number.
    for (const auto& report : outputs) numbers.push_back(Le(report, 5, 2));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{18, 20, 1, 3, 5}));
    EXPECT_EQ(Le(outputs[2], 9, 4), 1u);  // sync carries the number it sets
    // The reply to request 5 carried 6, so the next request would be 7.
    EXPECT_EQ(command->GetPacketNumber(), 7u);
}

TEST_F(IspUsb, QueriesAnswerWhateverImageRuns) {
    sim::IspChipSpec chip = isptest::ChipWith(0x00010203, 0x20240102, 0x11);
    chip.deviceId = 0x00D48750;
    chip.hwVersion = 0x00000042;
    auto loader = rig_.Install(chip);
    auto command = rig_.Open(kIdBoardApplication);
    ASSERT_TRUE(command->SyncPackno());
    // Pairs each query with what the application image reports and then what the boot loader
    // reports on the same chip. Hardware version and device id answer the same from both.
    struct Case {
        const char* name;
        std::function<uint32_t(ISPLdCMD&)> query;
        uint32_t application, bootLoader;
    };
    const Case cases[] = {
        {"version", &ISPLdCMD::GetFwVersion, 0x00010203, 0x00000100},
        {"date", &ISPLdCMD::GetFwRelease, 0x20240102, 0x20200101},
        {"feature", &ISPLdCMD::GetFeature, 0x11, 0},
        {"hardware", &ISPLdCMD::GetHwVersion, 0x42, 0x42},
        {"device id", &ISPLdCMD::GetDeviceId, 0x00D48750, 0x00D48750},
        {"flash mode", &ISPLdCMD::GetFlashMode, 0x20, 0x02},
    };
    // The trailing name labels a failing case.
    for (const Case& c : cases) EXPECT_EQ(c.query(*command), c.application) << c.name;
    uint32_t rom[2] = {};
    ASSERT_TRUE(command->ReadRomData(rom));
    EXPECT_EQ(rom[0], 0x20001000u);
    EXPECT_EQ(rom[1], 0x20001000u);
    uint32_t config[2] = {};
    ASSERT_TRUE(command->ReadConfig(config));
    EXPECT_EQ(config[0], 0xFFFFFF7Fu);
    EXPECT_EQ(config[1], 0x7A00u);

    // Into the boot loader: the same queries now answer the LDROM image.
    ASSERT_TRUE(command->RunLdrom(-1));
    rig_.Hid().Clock().Advance(1000);
    command = rig_.Open(kIdBoardLoader);
    // The real boot loader answers under kIdBoardLoader, so the generic one is not used.
    ASSERT_FALSE(command->IsFallbackLoader());
    ASSERT_TRUE(command->SyncPackno());
    for (const Case& c : cases) EXPECT_EQ(c.query(*command), c.bootLoader) << c.name;
}

TEST_F(IspUsb, EveryCommandKeepsItsTimeoutAndPauses) {
    auto loader = rig_.Install(isptest::LoaderOnly());
    auto command = rig_.Open(kIdBoardLoader);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // answeredMs is how long an answered command takes. silentMs adds the reply time-out to that:
    // 5000 ms for sync and the queries, 25000 ms for the config write, erase, resend and data
    // packet. Example: erase gives 2000 + 25000 = 27000.
    struct Case {
        const char* name;
        std::function<bool(ISPLdCMD&)> run;
        uint64_t answeredMs, silentMs;
    };
    // Scratch buffer shared by several cases; its content is not checked.
    uint8_t eight[8];
    uint32_t words[2] = {0xFFFFFF7F, 0x7A00};
    const Case cases[] = {
        {"sync", [](ISPLdCMD& c) { return c.SyncPackno(); }, 0, 5000},
        {"version", [](ISPLdCMD& c) { return c.GetFwVersion() != 0; }, 0, 5000},
        {"date", [](ISPLdCMD& c) { return c.GetFwRelease() != 0; }, 0, 5000},
        {"hardware", [](ISPLdCMD& c) { return c.GetHwVersion() != 0; }, 0, 5000},
        {"device id", [](ISPLdCMD& c) { return c.GetDeviceId() != 0; }, 0, 5000},
        {"flash mode", [](ISPLdCMD& c) { return c.GetFlashMode() != 0; }, 20, 5020},
        {"rom data", [&](ISPLdCMD& c) { return c.ReadRomData(eight); }, 120, 5120},
        {"config", [&](ISPLdCMD& c) { return c.ReadConfig(eight); }, 40, 5040},
        {"write config", [&](ISPLdCMD& c) { return c.UpdateConfig(words, eight, 0x00012F20); }, 40, 25040},
        {"erase", [](ISPLdCMD& c) { return c.EraseAll(); }, 2000, 27000},
        {"resend", [](ISPLdCMD& c) { return c.ResendPacket(); }, 500, 25500},
        {"first data packet",
         [&](ISPLdCMD& c) { return c.UpdateDataFlash(0, 8, 0, data, nullptr); }, 0, 25000},
    };
    for (const Case& c : cases) {
        // Now() reads the rig's virtual clock, so pauses and time-outs are measured exactly,
        // without real waiting.
        uint64_t start = rig_.Now();
        EXPECT_TRUE(c.run(*command)) << c.name;
        EXPECT_EQ(rig_.Now() - start, c.answeredMs) << c.name;
    }
    // This fault leaves every later request unanswered, as the second loop expects of all cases.
    loader->Chip().AddFault({sim::IspFaultKind::NoReply, 0, 0, 0});
    for (const Case& c : cases) {
        uint64_t start = rig_.Now();
        EXPECT_FALSE(c.run(*command)) << c.name;
        EXPECT_EQ(rig_.Now() - start, c.silentMs) << c.name;
        // A time-out ends the request without asking for a resend.
        EXPECT_FALSE(command->NeedsResend()) << c.name;
    }
    // A failed read leaves all ones.
    uint8_t rom[8] = {};
    // With the fault still in place the read fails, and its buffer is filled with 0xFF, not left
    // at zero.
    EXPECT_FALSE(command->ReadRomData(rom));
    EXPECT_EQ(Bytes(rom, 8), std::vector<uint8_t>(8, 0xFF));
}

TEST_F(IspUsb, RunCommandsAreNotAnsweredAndWaitWhenAsked) {
    // wait is the run command's argument: 1500 makes RunLdrom take 1500 ms of virtual time, while
    // -1 and 0 return at once. comesBackAs holds the vendor id in the high 16 bits and the product
    // id in the low 16.
    struct Case {
        bool (ISPLdCMD::*run)(int);
        int wait;
        uint64_t ms;
        sim::IspRunning after;
        uint32_t comesBackAs;
    };
    const Case cases[] = {
        {&ISPLdCMD::RunLdrom, 1500, 1500, sim::IspRunning::Ldrom, kIdBoardLoader},
        {&ISPLdCMD::RunAprom, -1, 0, sim::IspRunning::Aprom, kIdBoardApplication},
        {&ISPLdCMD::Reset, 0, 0, sim::IspRunning::Aprom, kIdBoardApplication},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, since every run leaves the chip off the bus in another image.
        UsbRig rig;
        auto loader = rig.Install(sim::DefaultIspChip());
        auto command = rig.Open(kIdBoardApplication);
        uint64_t start = rig.Now();
        EXPECT_TRUE((command.get()->*c.run)(c.wait));
        EXPECT_EQ(rig.Now() - start, c.ms);
        // The chip already runs the new image when the command returns, before it is back on the
        // bus.
        EXPECT_EQ(loader->Chip().Running(), c.after);
        // It left the bus (the old handle is dead) and is back after its delay
        // under the identity of what it runs.
        EXPECT_FALSE(command->SyncPackno());
        // 500 ms of virtual time covers the re-enumeration delay.
        rig.Hid().Clock().Advance(500);
        ASSERT_TRUE(loader->ApplicationDevice()->Present());
        // Builds the same vendor-high, product-low shape as the kId constants to compare the
        // identity it came back under.
        EXPECT_EQ(uint32_t{loader->ApplicationDevice()->VendorId()} << 16 | loader->ApplicationDevice()->ProductId(),
                  c.comesBackAs);
    }
}

TEST_F(IspUsb, ImageTravelsInFirstAndContinuationPackets) {
    auto loader = rig_.Install(isptest::LoaderOnly());
    auto command = rig_.Open(kIdBoardLoader);
    ASSERT_TRUE(command->SyncPackno());
    // Drops the sync report so only the two image packets remain.
    loader->ApplicationDevice()->TakeOutputs();
    const std::vector<uint8_t> image = isptest::Image(100);
    uint32_t written = 0;
    // A first packet carries code 0xA0, the number, the start address at bytes 9 to 12, the total
    // size at 13 to 16 and 48 image bytes from byte 17. A continuation carries code 0 and up to 56
    // bytes from byte 9. For 100 bytes that is 48, then 52 followed by 4 zero bytes.
    ASSERT_TRUE(command->UpdateAprom(0, 100, 0, image.data(), &written));
    EXPECT_EQ(written, 48u);
    ASSERT_TRUE(command->UpdateAprom(0, 100, 48, image.data() + 48, &written));
    EXPECT_EQ(written, 52u);
    auto outputs = loader->ApplicationDevice()->TakeOutputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(Le(outputs[0], 1, 4), 0xA0u);
    EXPECT_EQ(Le(outputs[0], 9, 4), 0u);
    EXPECT_EQ(Le(outputs[0], 13, 4), 100u);
    EXPECT_EQ(std::vector<uint8_t>(outputs[0].begin() + 17, outputs[0].end()),
              std::vector<uint8_t>(image.begin(), image.begin() + 48));
    EXPECT_EQ(Le(outputs[1], 1, 4), 0u);  // a continuation carries code 0
    EXPECT_EQ(std::vector<uint8_t>(outputs[1].begin() + 9, outputs[1].begin() + 61),
              std::vector<uint8_t>(image.begin() + 48, image.end()));
    EXPECT_EQ(std::vector<uint8_t>(outputs[1].begin() + 61, outputs[1].end()), std::vector<uint8_t>(4, 0));
    // The chip holds the image and nothing after it.
    auto aprom = loader->Chip().Aprom();
    EXPECT_EQ(std::vector<uint8_t>(aprom.begin(), aprom.begin() + 100), image);
    // Flash past the image keeps its erased value 0xFF.
    EXPECT_EQ(aprom[100], 0xFF);
}

TEST_F(IspUsb, MismatchedReplyIsResentAndTheImageLandsWhole) {
    auto loader = rig_.Install(isptest::LoaderOnly());
    auto command = rig_.Open(kIdBoardLoader);
    ASSERT_TRUE(command->SyncPackno());
    // The first packet goes through; the second's reply is spoilt.
    loader->Chip().AddFault({sim::IspFaultKind::WrongChecksum, 1, 1, 0});
    // 200 bytes take four packets: 48 + 56 + 56 + 40. The spoilt second reply costs one resend,
    // after which that packet goes again.
    const std::vector<uint8_t> image = isptest::Image(200);
    SendResult result = SendImage(*command, image, &ISPLdCMD::UpdateAprom);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.resends, 1);
    auto aprom = loader->Chip().Aprom();
    EXPECT_EQ(std::vector<uint8_t>(aprom.begin(), aprom.begin() + 200), image);
}

TEST_F(IspUsb, EachPacketFaultEndsTheRequestAsTheCallersExpect) {
    // Each case adds a fault for the next request, a GetFwVersion, and checks how it fails. Only a
    // missing reply waits out the 5000 ms time-out. Replies that arrive wrong ask for a resend at
    // once. A disconnect fails at once without one and closes the connection.
    struct Case {
        const char* name;
        sim::IspFaultKind kind;
        bool resend;
        uint64_t ms;
    };
    const Case cases[] = {
        {"no reply", sim::IspFaultKind::NoReply, false, 5000},
        {"wrong checksum", sim::IspFaultKind::WrongChecksum, true, 0},
        {"wrong number", sim::IspFaultKind::WrongPacketNumber, true, 0},
        {"short reply", sim::IspFaultKind::ShortReply, true, 0},
        {"noise first", sim::IspFaultKind::Chatter, true, 0},
        {"disconnect", sim::IspFaultKind::Disconnect, false, 0},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, since a disconnect leaves the device gone.
        UsbRig rig;
        auto loader = rig.Install();
        auto command = rig.Open(kIdBoardApplication);
        ASSERT_TRUE(command->SyncPackno());
        loader->Chip().AddFault({c.kind, 0, 1, 2});
        uint64_t start = rig.Now();
        EXPECT_EQ(command->GetFwVersion(), 0u) << c.name;
        EXPECT_EQ(command->NeedsResend(), c.resend) << c.name;
        EXPECT_EQ(rig.Now() - start, c.ms) << c.name;
        // The fault wore off: the next request is answered, unless the device is gone.
        bool gone = c.kind == sim::IspFaultKind::Disconnect;
        EXPECT_EQ(command->GetFwVersion() != 0, !gone) << c.name;
        EXPECT_EQ(command->IsOpen(), !gone) << c.name;
    }
}

TEST_F(IspUsb, ClosedConnectionFailsAtOnce) {
    rig_.Install();
    auto command = rig_.Open(kIdBoardApplication);
    ASSERT_TRUE(command->SyncPackno());
    command->Close();
    EXPECT_FALSE(command->IsOpen());
    EXPECT_TRUE(command->GetDevicePath().empty());
    // After Close, reads and requests fail with no time spent and ask for no resend.
    uint64_t start = rig_.Now();
    EXPECT_FALSE(command->ReadPacket(nullptr, 0, 5000, true));
    EXPECT_FALSE(command->NeedsResend());
    EXPECT_FALSE(command->SyncPackno());
    EXPECT_EQ(rig_.Now() - start, 0u);
}

TEST_F(IspUsb, PacketNumbersNeverWrapPastTheirField) {
    // The silent model never replies, so each WritePacket only sends and succeeds. Each request
    // uses two numbers, starting at 18: (0xFFFE - 18) / 2 + 1 = 32759 requests.
    rig_.Hid().Add(0x26CE, 0x01A2, std::make_shared<sim::HidSilentModel>());
    auto command = rig_.Open(kIdBoardApplication);
    uint32_t sent = 0;
    while (command->WritePacket(kCmdGetFwVersion, nullptr, 0, 5000)) ++sent;
    // 18, 20, ... 0xFFFE: the reply's number still fits 16 bits.
    EXPECT_EQ(sent, (0xFFFEu - 18) / 2 + 1);
    // After the request at 0xFFFE the number stands at 0x10000, which no longer fits, so further
    // writes are refused.
    EXPECT_EQ(command->GetPacketNumber(), 0x10000u);
    EXPECT_TRUE(command->IsOpen());  // refused, not failed
    // Sync is refused as well, though it would restart the numbering.
    ASSERT_TRUE(command->WritePacket(kCmdSyncPackno, nullptr, 0, 5000) == false);
}

TEST_F(IspUsb, LoaderRefusesToRewriteItselfAndTheApplicationRefusesWrites) {
    auto loader = rig_.Install();
    auto command = rig_.Open(kIdBoardApplication);
    ASSERT_TRUE(command->SyncPackno());
    const std::vector<uint8_t> image = isptest::Image(40);
    // The application refuses an APROM write and an erase, and the boot loader refuses an LDROM
    // write. Each area is compared before and after.
    auto before = loader->Chip().Aprom();
    EXPECT_FALSE(command->UpdateAprom(0, 40, 0, image.data(), nullptr));
    EXPECT_FALSE(command->EraseAll());
    EXPECT_EQ(loader->Chip().Aprom(), before);

    // The 1000 ms wait lets the chip come back as the boot loader before it is opened.
    ASSERT_TRUE(command->RunLdrom(1000));
    command = rig_.Open(kIdBoardLoader);
    ASSERT_TRUE(command->SyncPackno());
    auto ldrom = loader->Chip().Ldrom();
    EXPECT_FALSE(command->UpdateLdrom(0, 40, 0, image.data(), nullptr));
    EXPECT_EQ(loader->Chip().Ldrom(), ldrom);
}

TEST(IspUsbGeneric, OpenFallsBackToTheGenericLoaderAndSkipsItsNoise) {
    UsbRig rig;
    // With std::nullopt the boot loader gets no dedicated identity and shows up only as
    // LoaderDevice. Opening kIdBoardLoader therefore falls back to the generic loader at that
    // device's path.
    auto loader = rig.Install(isptest::LoaderOnly(), 0x01A2, std::nullopt);
    ASSERT_TRUE(loader->LoaderDevice()->Present());
    auto command = rig.Open(kIdBoardLoader);
    EXPECT_TRUE(command->IsFallbackLoader());
    EXPECT_EQ(command->GetDevicePath(), loader->LoaderDevice()->Path());
    ASSERT_TRUE(command->SyncPackno());
    // Five noise reports come before the reply. The generic loader's read skips them without
    // asking for a resend, unlike chatter on the application connection, which asks for one.
    loader->Chip().AddFault({sim::IspFaultKind::Chatter, 0, 1, 5});
    uint64_t start = rig.Now();
    EXPECT_EQ(command->GetFwVersion(), 0x100u);
    EXPECT_FALSE(command->NeedsResend());
    EXPECT_EQ(rig.Now() - start, 50u);  // five reports skipped, 10 ms apart
}

namespace {

// A generic boot loader that never stops sending reports that answer nothing.
class NoisyHandle final : public platform::HidHandle {
public:
    // Hands back a full report at once on every read: report id 0 followed by 0x5A bytes. No
    // report matches a request, so only the request's time-out ends the wait.
    platform::HidStatus Read(uint8_t* buffer, size_t length, size_t* count, uint32_t, platform::HidAbort*) override {
        for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i == 0 ? 0 : 0x5A);
        *count = length;
        return platform::HidStatus::Ok;
    }
    // Accepts every write whole.
    platform::HidStatus Write(const uint8_t*, size_t length, size_t* count, uint32_t, platform::HidAbort*) override {
        *count = length;
        return platform::HidStatus::Ok;
    }
    void Cancel() override {}
};

class NoisyService final : public platform::HidService {
public:
    // Enumerates a single device under the path "noisy".
    std::vector<platform::HidDeviceInfo> Enumerate() override { return {{"noisy", 0x0416, 0xA316}}; }
    std::unique_ptr<platform::HidHandle> Open(const std::string&, platform::HidAccess) override {
        return std::make_unique<NoisyHandle>();
    }
};

}  // namespace

TEST(IspUsbGeneric, EndlessNoiseEndsAtTheRequestsTimeout) {
    testsupport::ScopedVirtualClock clock;
    isptest::ConsoleCapture console;
    NoisyService service;
    // Routes all HID access to the local service. The command's scope closes before
    // SetHid(nullptr) clears it, so nothing uses the service after it is gone.
    platform::SetHid(&service);
    {
        ISPLdCMD command;
        command.SetInterface(kIspUsb, "");
        ASSERT_TRUE(command.Open(kIdBoardLoader));
        ASSERT_TRUE(command.IsFallbackLoader());
        uint64_t start = clock->NowMs();
        EXPECT_FALSE(command.SyncPackno());
        EXPECT_EQ(clock->NowMs() - start, 5000u);
        start = clock->NowMs();
        EXPECT_FALSE(command.EraseAll());
        // Erase fails after its 2000 ms pause plus the 25000 ms reply time-out, the same as when
        // nothing answers.
        EXPECT_EQ(clock->NowMs() - start, 2000u + 25000u);
    }
    platform::SetHid(nullptr);
}
