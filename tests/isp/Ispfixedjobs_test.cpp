// The runs with one fixed job: the raw command, the OLED controller's update,
// the board image from "ROM.bin" and "CFG.dat", and the version check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Isprig.h"
#include "isp/Rawcommand.h"
#include "support/Testsupport.h"

namespace {

using isptest::UsbRig;

// True when the area begins with the image's bytes; an area shorter than the image is false. Flash
// areas are larger than the images written into them, so only the start is compared.
bool StartsWith(const std::vector<uint8_t>& area, const std::vector<uint8_t>& image) {
    return area.size() >= image.size() && std::equal(image.begin(), image.end(), area.begin());
}

class IspFixedJobs : public testing::Test {
protected:
    // Each test works in its own temporary folder, since the jobs open "ROM.bin", "CFG.dat" and
    // "OLED.bin" by relative name; the destructor returns to the previous folder before resetting.
    IspFixedJobs() {
        Reset();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.Path());
    }
    ~IspFixedJobs() override {
        std::filesystem::current_path(previous_);
        Reset();
    }
    // Options go back to their defaults along with the session, so each case must set its options
    // again after a reset.
    static void Reset() {
        ResetIspOptions();
        IspSession().command.reset();
        IspSession() = TIspSession{};
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(testsupport::WriteFile(dir_ / name, std::string(bytes.begin(), bytes.end())));
    }
    static sim::IspChipSpec Board(uint32_t version) {
        sim::IspChipSpec spec = isptest::ChipWith(version, 0x20210601);
        spec.config0 = 0xFFFFFB7E;
        return spec;
    }

    testsupport::TempDir dir_;
    std::filesystem::path previous_;
    UsbRig rig_;
};

}  // namespace

TEST_F(IspFixedJobs, RawCommandPrintsTheCommandAndTheWholeAnswer) {
    rig_.Hid().Echo(0x26CE, 0x01A2);
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(true));
    // The three bytes sent are echoed back in a 64-byte answer, and the response section prints
    // all 64 of them: 0x00, 0x12 and 62 zeros, not just as many as were sent.
    const uint8_t command[66] = {0x00, 0x12, 0x00};
    ASSERT_TRUE(SendRawCommand(command, 3));
    std::string answer = "00 12 ";
    for (int i = 2; i < 64; ++i) answer += "00 ";
    EXPECT_EQ(rig_.Console().Text(), ">>>>> Command >>>>>\n00 12 00 \n<<<<< Response <<<<<\n" + answer + "\n");
}

TEST_F(IspFixedJobs, RawCommandWithoutAnAnswerFails) {
    rig_.Hid().Add(0x26CE, 0x01A2, std::make_shared<sim::HidSilentModel>());
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(true));
    const uint8_t command[66] = {0x00, 0x30, 0x00, 0x01};
    EXPECT_FALSE(SendRawCommand(command, 4));
    // A silent device leaves the command printed but no response section.
    EXPECT_EQ(rig_.Console().Text().find("<<<<< Response"), std::string::npos);
}

TEST_F(IspFixedJobs, OledControllerIsUpdatedOnlyBelowTheMinimumVersion) {
    struct Case {
        const char* minimum;
        bool written;
    };
    // The image carries version 0x0103 and the chip runs 0x0102: a minimum of 0X0102 is not above
    // the chip, so nothing is written, while 0X0103 is, so the APROM gets the image.
    const Case cases[] = {{"0X0102", false}, {"0X0103", true}};
    const std::vector<uint8_t> image = sim::MakeIspImage(0x600, 0x0103, 0x20220101, 0, 5);
    Write("OLED.bin", image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        Reset();
        UsbRig rig;
        sim::IspChipSpec spec = isptest::ChipWith(0x0102, 0x20210101);
        auto loader = rig.Install(spec, 0x01B1, uint16_t{0x01B0});
        IspOptions().oledMinimum = c.minimum;
        IspOptions().apromFile = "OLED.bin";
        IspOptions().apromRequested = true;
        EXPECT_TRUE(UpdateOled());
        EXPECT_EQ(StartsWith(loader->Chip().Aprom(), image), c.written);
        EXPECT_EQ(loader->Chip().Running(), sim::IspRunning::Aprom);  // the application runs again
    }
}

TEST_F(IspFixedJobs, BoardImageFailureIsNotHiddenByALaterDataWrite) {
    struct Case {
        size_t romSize;
        bool result;
    };
    // ROM.bin over the APROM limit fails; CFG.dat is written all the same.
    const Case cases[] = {{0x600, true}, {0x8001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.romSize);
        Reset();
        UsbRig rig;
        auto loader = rig.Install(Board(0x0100));
        const std::vector<uint8_t> rom = sim::MakeIspImage(c.romSize, 0x0200, 0x20220202, 0, 3);
        const std::vector<uint8_t> cfg = isptest::Image(0x100, 9);
        Write("ROM.bin", rom);
        Write("CFG.dat", cfg);
        EXPECT_EQ(UpdateMbImage(), c.result);
        EXPECT_EQ(StartsWith(loader->Chip().Aprom(), rom), c.result);
        EXPECT_TRUE(StartsWith(loader->Chip().DataFlash(), cfg));
        // Whether the image fits or not, the run ends back under the application's identity.
        EXPECT_EQ(IspSession().usbIdentity, kIdBoardApplication);
    }
}

TEST_F(IspFixedJobs, VersionCheckComparesBothValues) {
    struct Case {
        const char* version;
        const char* date;
        int result;
        const char* marks;
    };
    // A result of 0 means both match. The version text must be the full eight hex digits, so
    // 0X10100 fails although its value equals the chip's; a failed version still goes on to check
    // the date.
    const Case cases[] = {
        {"0X00010100", "0X20210601", 0, "{10}PASS{7}]\nCurrent FW Date   : 0x20210601 ... Check [{10}PASS"},
        {"0X00010101", "0X20210601", 1, "{12}FAIL{7}]\nCurrent FW Date   : 0x20210601 ... Check [{10}PASS"},
        {"0X10100", "0X20210601", 1, "{12}FAIL"},  // not eight digits: never matches
    };
    rig_.Install(Board(0x00010100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The shared rig stays installed, so each case connects again and forgets the connection
        // output before the check.
        SetUsbIdentity(kIdBoardApplication);
        ASSERT_TRUE(ConnectDevice(true));
        rig_.Console().Forget();
        IspOptions().expectedVersion = c.version;
        IspOptions().expectedDate = c.date;
        EXPECT_EQ(CheckFwVersion(), c.result);
        const std::string marked = rig_.Console().Marked();
        // rfind from position 0 tests that the output starts with the version line.
        EXPECT_EQ(marked.rfind("\nCurrent FW Version: 0x00010100 ... Check [", 0), 0u) << marked;
        EXPECT_NE(marked.find(c.marks), std::string::npos) << marked;
    }
}
