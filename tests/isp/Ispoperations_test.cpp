// The programming operations on a simulated USB controller in its boot
// loader: the areas' size limits, the result codes of failing transfers, the
// manual run's boot selection, judged by the chip's flash afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Isprig.h"
#include "isp/Operations.h"
#include "support/Testsupport.h"

namespace {

using isptest::UsbRig;

// Builds a result line as Console().Marked() records it: the label padded to 25 columns, nine more
// spaces, then the text between {12} and {7} inside brackets. Example: "Update APROM" is 12
// characters and gets 13 spaces, then the nine, then "[ {12}Fail (0xE0){7} ]" and a newline.
std::string Result(const std::string& label, const std::string& text) {
    std::string line = label;
    line.resize(25, ' ');
    return line + "         [ {12}" + text + "{7} ]\n";
}

// How many times the chip logged the given command code.
size_t Count(const std::vector<uint16_t>& codes, uint16_t code) {
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// True when the area begins with the image's bytes; a shorter area gives false rather than being
// read past its end.
bool StartsWith(const std::vector<uint8_t>& area, const std::vector<uint8_t>& image) {
    return area.size() >= image.size() && std::equal(image.begin(), image.end(), area.begin());
}

// Reset runs in the constructor and destructor so the global options and session neither come into
// a test nor leak out of it. Looping cases call it again for each case.
class IspOperations : public testing::Test {
protected:
    IspOperations() { Reset(); }
    ~IspOperations() override { Reset(); }
    static void Reset() {
        ResetIspOptions();
        // The command is dropped before the session is replaced by a default one.
        IspSession().command.reset();
        IspSession() = TIspSession{};
    }

    // A chip in its boot loader, data flash on, connected; with `updater` it
    // runs the updater image instead (the only one that writes LDROM).
    sim::IspChip& Connect(uint32_t deviceId = 0x00012F20, bool withAprom = false, bool updater = false) {
        sim::IspChipSpec spec = withAprom ? sim::DefaultIspChip() : isptest::LoaderOnly();
        // The updater image goes into APROM, so the chip boots it instead of staying in its boot
        // loader.
        if (updater) spec.aprom = sim::MakeIspImage(0x400, 1, 0x20210601, 0x80000004, 3);
        spec.deviceId = deviceId;
        // Bit 0 clear in CONFIG0 turns the data flash on. CONFIG1 0x7A00 is the data flash's
        // start, so 0x7FFF - 0x7A00 bytes fit in it.
        spec.config0 = 0xFFFFFB7E;
        spec.config1 = 0x7A00;
        // A fresh bus each time: one chip per test case.
        loader_.reset();
        rig_.reset();
        rig_ = std::make_unique<UsbRig>();
        loader_ = rig_->Install(spec, 0x01A2, uint16_t{0x01A1});
        // The updater runs as the application, so it is reached under the application identity
        // with no switch to the boot loader.
        if (updater) {
            SetUsbIdentity(kIdBoardApplication);
            EXPECT_TRUE(ConnectDevice(true));
            // Drops the connect's console output so each test sees only what its operation prints.
            rig_->Console().Forget();
            return loader_->Chip();
        }
        // With an application present the chip boots it. The test connects to it and sends
        // RunLdrom, waiting 1500 ms for the boot loader to come back, before connecting under the
        // boot loader identity.
        if (withAprom) {
            SetUsbIdentity(kIdBoardApplication);
            EXPECT_TRUE(ConnectDevice(true));
            EXPECT_TRUE(CurrentIspCommand()->RunLdrom(1500));
        }
        SetUsbIdentity(kIdBoardLoader);
        EXPECT_TRUE(ConnectDevice(true));
        rig_->Console().Forget();
        return loader_->Chip();
    }
    // Writes the bytes to a file in the test's temporary folder and returns its path.
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ / name;
        EXPECT_TRUE(testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end())));
        return path;
    }
    // Names the image file for area 'A', 'L' or 'D' and marks that area as asked for; any other
    // letter changes nothing.
    void Ask(char area, const std::string& path) {
        TIspOptions& o = IspOptions();
        if (area == 'A') o.apromFile = path, o.apromRequested = true;
        if (area == 'L') o.ldromFile = path, o.ldromRequested = true;
        if (area == 'D') o.dataFile = path, o.dataRequested = true;
    }

    // Built here too, so a test has a rig before its first Connect.
    std::unique_ptr<UsbRig> rig_ = std::make_unique<UsbRig>();
    std::shared_ptr<sim::IspUsbLoader> loader_;
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(IspOperations, ImagesUpToTheirAreasLimitAreWrittenAndLargerOnesRefused) {
    struct Case {
        const char* name;
        char area;
        uint32_t deviceId;
        size_t size;
        bool written;
        const char* label;
    };
    // APROM holds 0x8000 bytes on chip 0x00012F20. 0x00D48750 takes 0x8001 bytes, and 0x00D482E0
    // refuses one byte past 512 KB. LDROM holds 0x1200. The data flash holds 0x7FFF - 0x7A00 =
    // 0x5FF bytes, so 0x600 is refused.
    const Case cases[] = {
        {"APROM at its limit", 'A', 0x00012F20, 0x8000, true, "Update APROM"},
        {"APROM one byte over", 'A', 0x00012F20, 0x8001, false, "Update APROM"},
        {"large APROM over 32 KB", 'A', 0x00D48750, 0x8001, true, "Update APROM"},
        {"large APROM one byte over 512 KB", 'A', 0x00D482E0, 0x80001, false, "Update APROM"},
        {"LDROM at its limit", 'L', 0x00012F20, 0x1200, true, "Update LDROM"},
        {"LDROM one byte over", 'L', 0x00012F20, 0x1201, false, "Update LDROM"},
        // The data flash ends at 0x7FFF, not 0x8000: 0x7FFF - CONFIG1 bytes fit.
        {"data flash at its limit", 'D', 0x00012F20, 0x7FFF - 0x7A00, true, "Update Data"},
        {"data flash reaching 0x8000", 'D', 0x00012F20, 0x8000 - 0x7A00, false, "Update Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Only the updater writes LDROM, so LDROM cases connect to it.
        sim::IspChip& chip = Connect(c.deviceId, false, c.area == 'L');
        // The fill is seeded with the size's low byte, so each case writes different bytes.
        const std::vector<uint8_t> image = isptest::Image(c.size, static_cast<uint8_t>(c.size));
        Ask(c.area, File("image.bin", image));
        const bool ok = c.area == 'A' ? ProgramAprom("") : c.area == 'L' ? ProgramLdrom() : ProgramDataFlash();
        EXPECT_EQ(ok, c.written);
        const std::vector<uint8_t> area = c.area == 'A' ? chip.Aprom() : c.area == 'L' ? chip.Ldrom() : chip.DataFlash();
        if (c.written) {
            EXPECT_TRUE(StartsWith(area, image));
            std::string text = rig_->Console().Text();
            // A written image leaves a full progress bar line on the console.
            EXPECT_NE(text.find(std::string(c.label) + std::string(25 - std::string(c.label).size(), ' ') +
                                "         [ #################### 100% ]\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(chip.Codes().back(), 0xAD);  // the chip restarts after the last packet
        } else {
            // A refused image ends with code 0xE0, and no write packet was sent: 0xA0 for APROM,
            // 0xB3 for LDROM, 0xC3 for the data flash.
            EXPECT_EQ(rig_->Console().Marked(), Result(c.label, "Fail (0xE0)"));
            EXPECT_EQ(Count(chip.Codes(), c.area == 'A' ? 0xA0 : c.area == 'L' ? 0xB3 : 0xC3), 0u);
        }
    }
}

// `count` mismatched replies on the same packet in a row: each fault entry
// counts only the requests the entries before it let through, so entry k
// waits for `first` + k requests.
std::vector<sim::IspFault> MismatchesInARow(uint32_t first, uint32_t count) {
    // Example: first 4 and count 3 give WrongChecksum entries at 4, 5 and 6, each spoiling one
    // reply.
    std::vector<sim::IspFault> faults;
    for (uint32_t k = 0; k < count; ++k) faults.push_back({sim::IspFaultKind::WrongChecksum, first + k, 1});
    return faults;
}

TEST_F(IspOperations, FailingTransfersReportTheirCode) {
    struct Case {
        const char* name;
        std::vector<sim::IspFault> faults;
        bool ok;
        const char* text;  // null: no result line
        size_t resends;
    };
    // ProgramAprom asks sync, device id, sync; the fourth request is the first
    // packet, the fifth the second.
    const Case cases[] = {
        {"sync unanswered", {{sim::IspFaultKind::NoReply, 0, 1}}, false, "Fail (0xE1)", 0},
        {"first packet unanswered", {{sim::IspFaultKind::NoReply, 3, 1}}, false, "Fail (0xE2)", 0},
        {"first packet mismatched", {{sim::IspFaultKind::WrongChecksum, 3, 1}}, false, "Fail (0xE3)", 0},
        {"later packet mismatched once", {{sim::IspFaultKind::WrongChecksum, 4, 1}}, true, nullptr, 1},
        {"later packet mismatched nine times", MismatchesInARow(4, 9), true, nullptr, 9},
        {"later packet mismatched ten times", MismatchesInARow(4, 10), false, "Fail (0xE3)", 9},
        {"resend unanswered", {{sim::IspFaultKind::WrongChecksum, 4, 0}}, false, "Fail (0xE3)", 1},
        {"device gone mid-transfer", {{sim::IspFaultKind::Disconnect, 6, 1}}, false, "Fail (0xE2)", 0},
    };
    // 0x300 = 768 bytes take 14 packets: 48 in the first, and the other 720 in 13 continuations of
    // up to 56.
    const std::vector<uint8_t> image = isptest::Image(0x300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        sim::IspChip& chip = Connect();
        Ask('A', File("ap.bin", image));
        for (const sim::IspFault& fault : c.faults) chip.AddFault(fault);
        EXPECT_EQ(ProgramAprom(""), c.ok);
        const std::string marked = rig_->Console().Marked();
        if (c.text != nullptr) {
            const std::string line = Result("Update APROM", c.text);
            // Compares only the tail of the marked output, the result line that ends it; std::min
            // keeps substr in range when the output is shorter.
            EXPECT_EQ(marked.substr(marked.size() - std::min(marked.size(), line.size())), line) << marked;
        } else {
            EXPECT_EQ(marked.find("Fail"), std::string::npos) << marked;
            EXPECT_TRUE(StartsWith(chip.Aprom(), image));
        }
        // Each resend the chip received is logged as code 0xFF.
        EXPECT_EQ(Count(chip.Codes(), 0xFF), c.resends);
    }
}

TEST_F(IspOperations, DataFlashGivesUpAfterFiveTries) {
    struct Case {
        uint32_t mismatches;
        bool ok;
    };
    // Four mismatches on the second packet are each followed by a resend and the write succeeds. A
    // fifth mismatch fails with 0xE3 and no further resend.
    for (const Case& c : {Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(c.mismatches);
        Reset();
        sim::IspChip& chip = Connect();
        Ask('D', File("data.bin", isptest::Image(0x200)));
        // ReadConfig, sync, the first packet; then the second packet mismatches.
        for (const sim::IspFault& fault : MismatchesInARow(3, c.mismatches)) chip.AddFault(fault);
        EXPECT_EQ(ProgramDataFlash(), c.ok);
        // Both cases therefore log exactly four resends.
        EXPECT_EQ(Count(chip.Codes(), 0xFF), 4u);
        EXPECT_EQ(rig_->Console().Marked().find(Result("Update Data", "Fail (0xE3)")) != std::string::npos, !c.ok);
        // The data flash holds the image only when the write finished.
        EXPECT_EQ(StartsWith(chip.DataFlash(), isptest::Image(0x200)), c.ok);
    }
}

// The chip cannot take the image: nothing is sent, and the result line says why.
TEST_F(IspOperations, DataFlashIsLeftAloneWhenTheChipCannotTakeIt) {
    struct Case {
        uint32_t config0, config1;
        const char* result;
    };
    // Bit 0 set in CONFIG0 means no data flash. A CONFIG1 of all ones, or 0x9000 past the 0x7FFF
    // end, leaves the size unknown.
    const Case cases[] = {
        {0xFFFFFF7F, 0x7A00, "Fail: the data flash is off"},  // bit 0 set: no data flash
        {0xFFFFFF7E, 0xFFFFFFFF, "Fail: the data flash's size is unknown"},
        {0xFFFFFF7E, 0x9000, "Fail: the data flash's size is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config1);
        Reset();
        // The chip is built here, not by Connect, since each case needs its own config words.
        loader_.reset();
        rig_.reset();
        rig_ = std::make_unique<UsbRig>();
        sim::IspChipSpec spec = isptest::LoaderOnly();
        spec.config0 = c.config0;
        spec.config1 = c.config1;
        loader_ = rig_->Install(spec, 0x01A2, uint16_t{0x01A1});
        SetUsbIdentity(kIdBoardLoader);
        ASSERT_TRUE(ConnectDevice(true));
        Ask('D', File("data.bin", isptest::Image(0x100)));
        EXPECT_FALSE(ProgramDataFlash());
        // No data flash write packet, code 0xC3, was sent.
        EXPECT_EQ(Count(loader_->Chip().Codes(), 0xC3), 0u);
        EXPECT_EQ(rig_->Console().Marked(), Result("Update Data", c.result));
    }
}

TEST_F(IspOperations, AnEmptyImageSucceedsWithoutAPacketOrARestart) {
    sim::IspChip& chip = Connect();
    Ask('A', File("empty.bin", {}));
    EXPECT_TRUE(ProgramAprom(""));
    // No write packet and no restart, code 0xAD, for an empty image.
    EXPECT_EQ(Count(chip.Codes(), 0xA0), 0u);
    EXPECT_EQ(Count(chip.Codes(), 0xAD), 0u);
    // The console shows only the progress line at 0%, ended by a carriage return, with no result
    // line.
    EXPECT_EQ(rig_->Console().Text(), "Update APROM                      [                        0% ]\r");
}

TEST_F(IspOperations, ConfigurationWordsReachTheChip) {
    sim::IspChip& chip = Connect();
    IspOptions().config0 = 0xF7FFFB7E;
    IspOptions().config1 = 0x7800;
    IspOptions().configRequested = true;
    EXPECT_TRUE(ProgramConfig());
    EXPECT_EQ(chip.Config0(), 0xF7FFFB7Eu | 0x04E01002u);  // the chip-dependent bits forced
    EXPECT_EQ(chip.Config1(), 0x7800u);
}

TEST_F(IspOperations, ManualRunsEndAsTheirBootSelectionWent) {
    struct Case {
        const char* name;
        bool withAprom;
        int boot;
        bool vanish;
        int code;
        std::string line;
        sim::IspRunning running;
        // boot 2 jumps to APROM and 0 resets. code is what RunManualOperations returns.
        // reenumerateMs is how long the chip takes to come back, 500 ms unless a case says
        // otherwise.
        uint32_t reenumerateMs = 500;
    };
    const Case cases[] = {
        {"jump to an empty APROM", false, 2, false, 1, Result("Jump to APROM", "APROM is empty"),
         sim::IspRunning::Ldrom},
        {"jump to the application", true, 2, false, 0, "Jump to APROM                     [ {10}Success{7} ]\n",
         sim::IspRunning::Aprom},
        {"reset", true, 0, false, 0, "Reset the chip                    [ {10}Success{7} ]\n", sim::IspRunning::Aprom},
        // A reset that never left the host is not reported as done.
        {"reset of a vanished chip", true, 0, true, 1, Result("Reset the chip", "Fail"), sim::IspRunning::Ldrom},
        // A chip that took the command but is not back in time: not known to run it.
        {"jump by a chip that does not come back in time", true, 2, false, 1,
         Result("Jump to APROM", "Fail: the controller did not come back"), sim::IspRunning::Aprom,
         kReenumerationWaitMs + 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        sim::IspChip& chip = Connect(0x00012F20, c.withAprom);
        // The last case's delay runs 10000 ms past kReenumerationWaitMs, so the wait for the chip
        // runs out although the chip does run the application.
        loader_->SetReenumerateMs(c.reenumerateMs);
        IspOptions().bootGiven = true;
        IspOptions().bootSelect = c.boot;
        // The disconnect makes the reset fail, and the chip stays in its boot loader.
        if (c.vanish) chip.AddFault({sim::IspFaultKind::Disconnect, 0, 0});
        EXPECT_EQ(RunManualOperations(), c.code);
        const std::string marked = rig_->Console().Marked();
        EXPECT_NE(marked.find(c.line), std::string::npos) << marked;
        // Never a failure and a success for the same run.
        if (c.code != 0) {
            EXPECT_EQ(marked.find("Success"), std::string::npos) << marked;
        }
        // The process time is printed whether the run succeeded or failed.
        EXPECT_NE(marked.find("Process Time"), std::string::npos);
        EXPECT_EQ(chip.Running(), c.running);
    }
}

// An image write ends with the chip restarting: it leaves the bus and comes
// back under the other identity when it boots its application. Every step
// after it finds the chip again instead of writing to the closed handle.
TEST_F(IspOperations, ManualStepsAfterARestartFindTheChipAgain) {
    struct Case {
        const char* name;
        bool data, aprom;
        int boot;  // -1: no "/BS"
        std::string line;
    };
    const Case cases[] = {
        {"data flash then application", true, true, -1, ""},
        {"application then reset", false, true, 0, "Reset the chip                    [ {10}Success{7} ]\n"},
        {"application then jump to it", false, true, 2, "Jump to APROM                     [ {10}Success{7} ]\n"},
        {"data flash then reset", true, false, 0, "Reset the chip                    [ {10}Success{7} ]\n"},
    };
    const std::vector<uint8_t> ap = sim::MakeIspImage(0x500, 0x0205, 0x20211111, 0, 9);
    const std::vector<uint8_t> data = isptest::Image(0x90, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // The application is there: a restart boots it, under 26CE:01A2.
        sim::IspChip& chip = Connect(0x00012F20, true);
        if (c.data) Ask('D', File("data.bin", data));
        if (c.aprom) Ask('A', File("ap.bin", ap));
        // boot -1 leaves bootGiven unset, so no boot selection follows the writes.
        if (c.boot >= 0) IspOptions().bootGiven = true, IspOptions().bootSelect = c.boot;
        EXPECT_EQ(RunManualOperations(), 0);
        const std::string marked = rig_->Console().Marked();
        EXPECT_EQ(marked.find("Fail"), std::string::npos) << marked;
        EXPECT_NE(marked.find(c.line), std::string::npos) << marked;
        if (c.data) {
            EXPECT_TRUE(StartsWith(chip.DataFlash(), data));
        }
        if (c.aprom) {
            EXPECT_TRUE(StartsWith(chip.Aprom(), ap));
        }
        // Every case ends with the chip in its application, whether after the restart that follows
        // a write or by the boot selection.
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        if (c.aprom || c.boot >= 0) {
            // The report after the update comes from the chip found again, running its application.
            EXPECT_NE(rig_->Console().Text().find("Flash Mode ............. APROM (0x20)\n"), std::string::npos)
                << rig_->Console().Text();
        }
    }
}

// Every image is sized against its area before the first write: one too
// large leaves the others unwritten too.
TEST_F(IspOperations, ManualRunSizesEveryImageBeforeWritingAny) {
    struct Case {
        const char* name;
        size_t data, aprom, ldrom;  // 0: not asked for
        std::string line;
    };
    const Case cases[] = {
        {"LDROM too large", 0x80, 0x400, 0x1201, Result("Update LDROM", "Fail (0xE0)")},
        {"application too large", 0x80, 0x8001, 0, Result("Update APROM", "Fail (0xE0)")},
        {"data flash too large", 0x7FFF - 0x7A00 + 1, 0x400, 0, Result("Update Data", "Fail (0xE0)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        sim::IspChip& chip = Connect();
        // The areas as they were, to check afterwards that nothing changed.
        const std::vector<uint8_t> oldAp = chip.Aprom(), oldLd = chip.Ldrom(), oldData = chip.DataFlash();
        if (c.data) Ask('D', File("data.bin", isptest::Image(c.data)));
        if (c.aprom) Ask('A', File("ap.bin", isptest::Image(c.aprom)));
        if (c.ldrom) Ask('L', File("ld.bin", isptest::Image(c.ldrom)));
        // One image too large makes the run return 1.
        EXPECT_EQ(RunManualOperations(), 1);
        EXPECT_EQ(rig_->Console().Marked().find(c.line) != std::string::npos, true) << rig_->Console().Marked();
        // None of these write codes appears, so no area was written.
        for (uint16_t write : {0xA0, 0xB3, 0xC3, 0xA3}) EXPECT_EQ(Count(chip.Codes(), write), 0u) << write;
        EXPECT_EQ(chip.Aprom(), oldAp);
        EXPECT_EQ(chip.Ldrom(), oldLd);
        EXPECT_EQ(chip.DataFlash(), oldData);
    }
}

// A gigabyte named by mistake is refused by its size, without being read.
TEST_F(IspOperations, HugeImageIsRefusedWithoutBeingRead) {
    const std::string path = dir_ / "huge.bin";
    {
        // Opening and closing the stream creates an empty file to resize.
        std::ofstream out(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, uint64_t{1} << 30);  // sparse: costs no disk
    fileinfo image;
    bool tooLarge = false;
    // Against kLargeApromLimit the load fails and sets tooLarge. It still reports the file's size
    // but leaves data unallocated; capacity 0 shows no buffer was reserved.
    EXPECT_FALSE(LoadImageFile(path, &image, kLargeApromLimit, &tooLarge));
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(image.size, 1u << 30);
    EXPECT_TRUE(image.data.empty());
    EXPECT_EQ(image.data.capacity(), 0u);

    sim::IspChip& chip = Connect();
    Ask('A', path);
    // ProgramAprom refuses the same file with 0xE0 before any packet.
    EXPECT_FALSE(ProgramAprom(""));
    EXPECT_EQ(rig_->Console().Marked(), Result("Update APROM", "Fail (0xE0)"));
    EXPECT_EQ(Count(chip.Codes(), 0xA0), 0u);
}

TEST_F(IspOperations, ManualRunWritesConfigurationBeforeTheApplication) {
    sim::IspChip& chip = Connect();
    const std::vector<uint8_t> ap = sim::MakeIspImage(0x500, 0x0205, 0x20211111, 0, 9);
    Ask('A', File("ap.bin", ap));
    IspOptions().config0 = 0xF7FFFB7E;
    IspOptions().config1 = 0x7800;
    IspOptions().configRequested = true;
    EXPECT_EQ(RunManualOperations(), 0);
    EXPECT_TRUE(StartsWith(chip.Aprom(), ap));
    EXPECT_EQ(chip.Config1(), 0x7800u);
    const std::vector<uint16_t> codes = chip.Codes();
    // The config write, code 0xA1, is logged before the first APROM packet, code 0xA0.
    EXPECT_LT(std::find(codes.begin(), codes.end(), 0xA1), std::find(codes.begin(), codes.end(), 0xA0));
    const std::string text = rig_->Console().Text();
    EXPECT_NE(text.find("[ Chip - Updated ]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Process Time"), std::string::npos) << text;
}

TEST_F(IspOperations, DataAloneIsNotFollowedByTheUpdatedReport) {
    sim::IspChip& chip = Connect();
    Ask('D', File("data.bin", isptest::Image(0x80)));
    EXPECT_EQ(RunManualOperations(), 0);
    EXPECT_TRUE(StartsWith(chip.DataFlash(), isptest::Image(0x80)));
    // A run that writes only the data flash prints no updated report.
    EXPECT_EQ(rig_->Console().Text().find("[ Chip - Updated ]"), std::string::npos);
}

TEST_F(IspOperations, ImageFilesLoadWithTheirByteSum) {
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0x03};
    fileinfo image;
    ASSERT_TRUE(LoadImageFile(File("sum.bin", bytes), &image));
    EXPECT_EQ(image.size, 3u);
    // 255 + 255 + 3 = 513 = 0x0201.
    EXPECT_EQ(image.checksum, 0x0201);  // wraps at 16 bits
    EXPECT_EQ(image.data, bytes);
    // A missing file fails to load.
    EXPECT_FALSE(LoadImageFile(dir_ / "none.bin", &image));
    isptest::ConsoleCapture console;
    // A folder fails to load and prints a message, which ConsoleCapture collects.
    EXPECT_FALSE(LoadImageFile(dir_.Path(), &image));
    EXPECT_EQ(console->Text(), "THis is a folder\n");
}
