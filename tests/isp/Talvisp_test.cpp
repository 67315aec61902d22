// TalvISP end to end: the real program under `talvsim run` on the update
// scenarios, with the main program's six command lines, judged by what the
// simulated chips hold afterwards, what the program printed and its exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Namedobjects.h"
#include "sim/isp/Ispchip.h"
#include "sim/isp/Ispimages.h"
#include "sim/isp/Ispprofile.h"
#include "support/Otheruser.h"
#include "support/Testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;

const std::string kProfiles = TALV_PROFILE_DIR;
const std::string kTalvsim = TALVSIM_PATH;
const std::string kIspFolder = TALV_ISP_DIR;

std::vector<uint8_t> Shipped(const std::string& file) {
    for (const sim::ShippedIspImage& image : sim::ShippedIspImages())
        if (file == image.file) return sim::BuildShippedImage(image);
    ADD_FAILURE() << "no shipped image " << file;
    return {};
}

// The images the scenario profiles start with (see Ispprofile.h: seed 1 for APROM, 2 for LDROM).
std::vector<uint8_t> ProfileAprom(uint32_t version, uint32_t date, uint32_t feature = 0) {
    return sim::MakeIspImage(0x400, version, date, feature, 1);
}
std::vector<uint8_t> ProfileLdrom(uint32_t version, uint32_t date) {
    return sim::MakeIspImage(0x400, version, date, 0, 2);
}

// An area holds an image when it starts with it and is erased after it.
testing::AssertionResult Holds(const std::vector<uint8_t>& area, const std::vector<uint8_t>& image) {
    if (image.empty() || area.size() < image.size()) return testing::AssertionFailure() << "area too small";
    for (size_t i = 0; i < area.size(); ++i) {
        const uint8_t want = i < image.size() ? image[i] : 0xFF;
        if (area[i] != want)
            return testing::AssertionFailure() << "byte 0x" << std::hex << i << " is 0x" << int(area[i])
                                               << ", expected 0x" << int(want);
    }
    return testing::AssertionSuccess();
}

// Progress lines overwrite each other with "\r"; keep what stays on screen.
std::string Screen(const std::string& out) {
    std::string screen, line;
    for (char c : out) {
        if (c == '\r') {
            line.clear();
        } else if (c == '\n') {
            screen += line + "\n";
            line.clear();
        } else {
            line += c;
        }
    }
    return screen + line;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TalvIspRun : public testing::Test {
protected:
    testsupport::ScopedStateDirs dirs;
    // Waits of seconds between chip restarts last milliseconds.
    testsupport::ScopedEnv scale{"TALV_TIME_SCALE", "0.02"};
    std::string state = dirs.State() + "/machine";
    std::string program = kIspFolder + "/TalvISP";

    ProgramResult Run(const std::string& profile, const std::vector<std::string>& args) {
        std::vector<std::string> command = {kTalvsim, "run", "--state", state, kProfiles + "/" + profile + ".profile",
                                            "--", program};
        command.insert(command.end(), args.begin(), args.end());
        ProgramResult r = testsupport::RunProgram(command);
        r.out = Screen(r.out);
        return r;
    }

    std::unique_ptr<sim::IspChip> Chip(const std::string& file) {
        auto chip = std::make_unique<sim::IspChip>();
        EXPECT_TRUE(chip->LoadState(testsupport::ReadFile(state + "/" + file))) << file;
        return chip;
    }
    std::unique_ptr<sim::IspChip> Board() { return Chip("isp-26ce01a2.state"); }
    std::unique_ptr<sim::IspChip> Card() { return Chip("vga-gpu0.state"); }

    // A copy of the program folder whose files a test may spoil. Runs of
    // other tests make and remove their "TalvISP.ini" in the shared folder
    // at any moment: copying that one could find it gone between the
    // listing and the copy, so only what the build put there is copied.
    std::string CopyProgramFolder() {
        const std::string folder = copy_.Path() + "/TALVISP";
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(kIspFolder)) {
            if (entry.path().filename() == "TalvISP.ini") continue;
            fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::recursive);
        }
        program = folder + "/TalvISP";
        return folder;
    }

protected:
    testsupport::TempDir copy_;
};

const std::vector<std::string> kCardLine1 = {"/I", "2", "/AUTO"};
const std::vector<std::string> kCardLine4 = {"/I", "3", "/AUTO"};
const std::vector<std::string> kBoard = {"/I", "0", "/AUTO"};
const std::vector<std::vector<std::string>> kRawCommands = {
    {"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x30", "0x00", "0x01"},
    {"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x10", "0x00", "0x00", "0x01", "0x00", "0x33", "0x99", "0xD0",
     "0xFF", "0x01", "0x00"},
    {"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x12", "0x00"},
};

}  // namespace

TEST_F(TalvIspRun, MainProgramsStartUpCallsUpdateAnOldBoardControllerThenSendItsCommands) {
    // No card on this board: both card runs fail without touching the controller.
    for (const auto& args : {kCardLine1, kCardLine4}) {
        ProgramResult r = Run("isp-board-oldapp", args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out, "Update APROM")) << r.out;
    }
    EXPECT_TRUE(Holds(Board()->Aprom(), ProfileAprom(0x00010000, 0x20210317)));

    ProgramResult r = Run("isp-board-oldapp", kBoard);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "CurrentFlashMode = 2\nCurrentFeature = 00000000\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Update APROM                      [ #################### 100% ]")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Update Data                       [ #################### 100% ]")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Update LDROM")) << r.out;
    auto chip = Board();
    EXPECT_TRUE(Holds(chip->Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_TRUE(Holds(chip->DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_TRUE(Holds(chip->Ldrom(), ProfileLdrom(0x0200, 0x20210601)));

    // The main program follows with its raw commands, which the new application answers.
    for (const auto& args : kRawCommands) {
        ProgramResult c = Run("isp-board-oldapp", args);
        EXPECT_EQ(c.code, 0) << c.out << c.err;
        std::string sent;
        for (size_t i = 5; i < args.size(); ++i) sent += args[i].substr(2) + " ";
        EXPECT_TRUE(Contains(c.out, ">>>>> Command >>>>>\n" + sent + "\n<<<<< Response <<<<<\n")) << c.out;
        const size_t at = c.out.find("<<<<< Response <<<<<\n");
        ASSERT_NE(at, std::string::npos);
        const std::string answer = c.out.substr(at + 21, c.out.find('\n', at + 21) - at - 21);
        EXPECT_EQ(answer.size(), 64u * 3) << answer;  // the whole input report
    }

    // Up to date now: the next start finds nothing to do.
    r = Run("isp-board-oldapp", kBoard);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(Contains(r.out, "Update APROM")) << r.out;
}

TEST_F(TalvIspRun, BoardScenariosUpdateWhatIsOutOfDate) {
    struct Case {
        const char* profile;
        int code;
        std::vector<uint8_t> aprom, ldrom;
        bool dataWritten;
        std::vector<std::string> shown, notShown;
    };
    const std::vector<uint8_t> oldLoader = ProfileLdrom(0x0100, 0x20200101);
    const Case cases[] = {
        {"isp-board-current", 1, ProfileAprom(0x00010100, 0x20210601), ProfileLdrom(0x0200, 0x20210601), false,
         {"CurrentFlashMode = 2\n", "Firmware is up to date: nothing to update\n"}, {"Update ", "Retry"}},
        {"isp-board-oldloader", 0, Shipped("TalvMB_AP.bin"), Shipped("TalvMB_LD.bin"), true,
         {"Update APROM(ISP)                 [ #################### 100% ]", "Update CONFIG",
          "Update LDROM                      [ #################### 100% ]",
          "Update APROM                      [ #################### 100% ]"},
         {"Retry"}},
        {"isp-board-updater", 0, Shipped("TalvMB_AP.bin"), Shipped("TalvMB_LD.bin"), true,
         {"CurrentFeature = 80000004\n", "Update LDROM                      [ #################### 100% ]"},
         {"Update APROM(ISP)", "Retry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        std::filesystem::remove_all(state);
        ProgramResult r = Run(c.profile, kBoard);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (const std::string& text : c.shown) EXPECT_TRUE(Contains(r.out, text)) << text << "\n" << r.out;
        for (const std::string& text : c.notShown) EXPECT_FALSE(Contains(r.out, text)) << text << "\n" << r.out;
        auto chip = Board();
        EXPECT_TRUE(Holds(chip->Aprom(), c.aprom));
        EXPECT_TRUE(Holds(chip->Ldrom(), c.ldrom));
        if (c.dataWritten) {
            EXPECT_TRUE(Holds(chip->DataFlash(), Shipped("TalvMB_DATA.bin")));
        } else {
            EXPECT_TRUE(Holds(chip->DataFlash(), std::vector<uint8_t>(1, 0xFF)));
        }
        EXPECT_EQ(chip->Running(), sim::IspRunning::Aprom);
    }
}

TEST_F(TalvIspRun, CardsOnEitherLineAreUpdatedOnTheirOwnLineOnly) {
    struct Case {
        const char* profile;
        std::vector<std::string> right, wrong;
    };
    const Case cases[] = {
        {"gen1-amd-isp", kCardLine1, kCardLine4},
        {"isp-card-od7", kCardLine4, kCardLine1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        std::filesystem::remove_all(state);
        ProgramResult r = Run(c.profile, c.wrong);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_FALSE(Contains(r.out, "Update APROM")) << r.out;
        r = Run(c.profile, c.right);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "Update APROM(ISP)")) << r.out;
        auto chip = Card();
        EXPECT_TRUE(Holds(chip->Aprom(), Shipped("TalvVGA_AP.bin")));
        EXPECT_TRUE(Holds(chip->Ldrom(), Shipped("TalvVGA_LD.bin")));
        EXPECT_TRUE(Holds(chip->DataFlash(), Shipped("TalvVGA_DATA.bin")));
        EXPECT_EQ(chip->Running(), sim::IspRunning::Aprom);  // powered up again, it boots the new application
        // A second start finds the card current.
        r = Run(c.profile, c.right);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_FALSE(Contains(r.out, "Update APROM")) << r.out;
    }
}

TEST_F(TalvIspRun, NoDeviceFailsEveryStartUpCall) {
    for (const auto& args : {kCardLine1, kCardLine4, kBoard, kRawCommands[2]}) {
        ProgramResult r = Run("isp-none", args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out, "Update ")) << r.out;
    }
    ProgramResult r = Run("isp-none", kBoard);
    EXPECT_TRUE(Contains(r.out, "USB Connection                    [ Fail ]\n")) << r.out;
}

TEST_F(TalvIspRun, SpoiledImagesAreRefusedBeforeAnythingIsErased) {
    const std::string folder = CopyProgramFolder();
    // The application image cut short: its byte sum no longer matches the table.
    fs::resize_file(folder + "/TalvMB_AP.bin", 0x200);
    ProgramResult r = Run("isp-board-oldloader", kBoard);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Checksum mismatch: TalvMB_AP.bin")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Update ")) << r.out;
    auto chip = Board();
    EXPECT_TRUE(Holds(chip->Aprom(), ProfileAprom(0x00010100, 0x20210601)));
    EXPECT_TRUE(Holds(chip->Ldrom(), ProfileLdrom(0x0100, 0x20200101)));
    EXPECT_EQ(chip->Running(), sim::IspRunning::Aprom);
}

TEST_F(TalvIspRun, TableFileNamesStayInsideTheProgramFolder) {
    const std::string folder = CopyProgramFolder();
    std::string table = testsupport::ReadFile(folder + "/UpdateFW.ini");
    const std::string entry = "AP_FILE=TalvMB_AP.bin";
    table.replace(table.find(entry), entry.size(), "AP_FILE=../outside.bin");
    ASSERT_TRUE(testsupport::WriteFile(folder + "/UpdateFW.ini", table));
    const auto image = Shipped("TalvMB_AP.bin");
    ASSERT_TRUE(testsupport::WriteFile(folder + "/../outside.bin", std::string(image.begin(), image.end())));
    ProgramResult r = Run("isp-board-oldapp", kBoard);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "File outside the program folder: ../outside.bin")) << r.out;
    EXPECT_TRUE(Holds(Board()->Aprom(), ProfileAprom(0x00010000, 0x20210317)));
}

// A state folder that cannot be made leaves the program without its driver:
// it says so and stops, the chip untouched.
TEST_F(TalvIspRun, UnusableStateFolderStopsTheRunSayingWhy) {
    const std::string blocker = copy_.Path() + "/a-file";
    ASSERT_TRUE(testsupport::WriteFile(blocker, "not a folder"));
    testsupport::ScopedEnv unusable("TALV_STATE_DIR", blocker + "/state");
    ProgramResult r = Run("isp-board-oldapp", kBoard);
    EXPECT_EQ(r.code, 1) << r.out;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "The driver cannot be loaded: the state folder " + blocker +
                                                    "/state cannot be made or written. Nothing was changed");
    EXPECT_FALSE(Contains(r.out, "CurrentFlashMode")) << r.out;
    EXPECT_TRUE(Holds(Board()->Aprom(), ProfileAprom(0x00010000, 0x20210317)));
}

// The same user's runs share which drivers run, but each state folder keeps
// its own services: a driver started under another state folder is not one
// a usable state folder "cannot be made or written" explains.
// Which drivers run is kept per user, the services per state folder: a run
// under another state folder finds the driver's marker without its service,
// drops it as stale and loads the driver again.
TEST_F(TalvIspRun, DriverStartedUnderAnotherStateFolderIsLoadedAgain) {
    ProgramResult r = Run("isp-board-current", kBoard);
    ASSERT_TRUE(Contains(r.out, "Firmware is up to date")) << r.out;
    testsupport::TempDir other;
    testsupport::ScopedEnv otherState("TALV_STATE_DIR", other.Path());
    r = Run("isp-board-current", kBoard);
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "Firmware is up to date: nothing to update") << r.out;
    EXPECT_FALSE(Contains(r.out, "driver cannot be loaded")) << r.out;
}

TEST_F(TalvIspRun, SecondInstanceGivesUpWhileTheFirstHoldsTheLock) {
    auto held = platform::NamedMutex::Create("Global\\62E02173-24E1-421D-A0C0-D9EBC7F56EE6");
    ASSERT_TRUE(held);
    ASSERT_EQ(held->Wait(0), platform::WaitResult::Signaled);
    ProgramResult r = Run("isp-board-oldapp", kBoard);
    EXPECT_EQ(r.code, 1);
    // The sentence names the lock file that really exists, and what holds it.
    const std::string lock = platform::NamedMutexPath("Global\\62E02173-24E1-421D-A0C0-D9EBC7F56EE6");
    EXPECT_TRUE(std::filesystem::is_regular_file(lock)) << lock;
    EXPECT_EQ(r.out, "Encountered a sharing violation while accessing the instance lock " + lock +
                         ": another TalvISP run holds it\n");
    EXPECT_TRUE(Holds(Board()->Aprom(), ProfileAprom(0x00010000, 0x20210317)));
    held->Release();
    r = Run("isp-board-oldapp", kBoard);
    EXPECT_EQ(r.code, 0) << r.out;
}

// An instance lock that cannot be made stops the run before anything else,
// its cause said once: on the run's own line, not again in the layer's
// notice. The machine's folder in the way, or a host's folder that is root's
// for a run without root rights (another user's, when the test runs as root).
TEST_F(TalvIspRun, LockThatCannotBeMadeSaysItsCauseOnce) {
    // Its own folder: the run stops before it would remove its "TalvISP.ini".
    CopyProgramFolder();
    ::chmod(copy_.Path().c_str(), 0755);  // the other user runs it too
    testsupport::TempDir dir;
    const std::string objects = dir / "objects";
    ASSERT_TRUE(testsupport::WriteFile(objects, "not a folder"));
    struct Case {
        const char* name;
        std::optional<std::string> objectDir;  // none: the host's /run/talv
        bool withoutRoot;
        std::string cause;
    };
    const Case cases[] = {
        {"folder in the way", objects, false, objects + " is not a folder"},
        {"without root rights", std::nullopt, true, "/run/talv belongs to root: run this program as root (sudo)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnv env("TALV_OBJECT_DIR", c.objectDir);
        auto check = [&] {
            const ProgramResult r = testsupport::RunProgram({program, "/I", "0", "/AUTO"});
            const std::string said = r.out + r.err;
            size_t times = 0;
            for (size_t at = said.find(c.cause); at != std::string::npos; at = said.find(c.cause, at + 1)) ++times;
            if (r.code != 1) return 1;
            if (!Contains(r.out, "The instance lock ") || !Contains(r.out, " cannot be had: " + c.cause)) return 2;
            return times == 1 ? 0 : 3;
        };
        EXPECT_EQ(c.withoutRoot && ::geteuid() == 0 ? testsupport::AsOtherUser(check) : check(), 0);
    }
}

TEST_F(TalvIspRun, CommandLineMistakesGiveTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;  // empty: no argument error
    };
    const Case cases[] = {
        {{}, ""},
        {{"/?"}, ""},
        {{"/BS", "1"}, ""},
        {{"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "twelve"},
         "/CMD: twelve is not a byte (decimal, or hexadecimal after 0x)\n"},
        {{"/I", "7"}, "/I takes an interface from 0 to 3, not 7\n"},
        {{"/I", "0", "/ID", "0x26CE01A1", "/UA", "NewApp.bin"}, "/UA: file not found: NewApp.bin\n"},
        {{"/X"}, "Unknown switch /X\n"},
        {{"/I", "0", "/AUTO", "/Fast"}, "Unknown switch /Fast\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = Run("isp-board-current", c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(Contains(r.out, c.reason + "*** Arguments Fail ***\n"), !c.reason.empty()) << r.out;
        EXPECT_EQ(Contains(r.out, "*** Arguments Fail ***\n"), !c.reason.empty()) << r.out;
        EXPECT_TRUE(Contains(r.out, "Usage:\n  TalvISP.exe <command> [options]\n")) << r.out;
        EXPECT_FALSE(Contains(r.out, "Talvik ISP Tool")) << r.out;
    }
}

TEST_F(TalvIspRun, InfoWithoutADeviceIdSaysItNeedsOne) {
    ProgramResult r = Run("isp-board-current", {"/I", "0", "/INFO"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "/INFO needs /ID VVVVPPPP to find the USB device\n")) << r.out;
    r = Run("isp-board-current", {"/I", "0", "/ID", "0x26CE01A2", "/INFO", "/BS", "0"});
    EXPECT_FALSE(Contains(r.out, "needs /ID")) << r.out;
    EXPECT_TRUE(Contains(r.out, "[ Chip - Current]\n")) << r.out;
}

// A manual run of several areas on a controller that starts in its boot
// loader: every image write restarts the chip, which comes back under the
// application's identity once it has one. Each step finds it again, the jump
// it is told to make counts as done, and nothing reports a failure.
TEST_F(TalvIspRun, ManualRunOfSeveralAreasFollowsTheChipThroughItsRestarts) {
    sim::IspChipSpec empty = sim::DefaultIspChip();
    empty.aprom.clear();
    empty.ldrom = ProfileLdrom(0x0200, 0x20210601);
    empty.config0 = 0xFFFFFB7E;
    empty.config1 = 0x7A00;
    sim::IspChip start(empty);
    fs::create_directories(state);
    ASSERT_TRUE(testsupport::WriteFile(state + "/isp-26ce01a2.state", start.SaveState()));
    const std::string folder = CopyProgramFolder();
    const std::vector<uint8_t> data(0x100, 0x5A);
    ASSERT_TRUE(testsupport::WriteFile(folder + "/data.bin", std::string(data.begin(), data.end())));

    ProgramResult r = Run("isp-board-current", {"/I", "0", "/ID", "0x26CE01A1", "/UD", folder + "/data.bin", "/UA",
                                                folder + "/TalvMB_AP.bin", "/BS", "2"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "Fail")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Jump to APROM                     [ Success ]\n")) << r.out;
    auto chip = Board();
    EXPECT_TRUE(Holds(chip->DataFlash(), data));
    EXPECT_TRUE(Holds(chip->Aprom(), Shipped("TalvMB_AP.bin")));

    // Back to its boot loader by hand: taken, and reported so.
    r = Run("isp-board-current", {"/I", "0", "/ID", "0x26CE01A2", "/BS", "1"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "Fail")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Flash Mode ............. LDROM (0x02)\n")) << r.out;
}

// Every shipped machine whose board carries the USB LED controller answers the
// start-up's board check as a real controller's application does: it reports
// its flash mode, feature and versions, so no query waits out its time-out.
// The everyday machines run the shipped firmware: nothing to do, exit 1, the
// chip as it was.
TEST_F(TalvIspRun, EveryShippedBoardControllerAnswersTheStartUpCheck) {
    const std::set<std::string> current = {"gen2-intel", "gen2-components", "isp-board-current"};
    std::set<std::string> checked;
    for (const auto& entry : fs::directory_iterator(kProfiles)) {
        if (entry.path().extension() != ".profile") continue;
        std::string text = testsupport::ReadFile(entry.path().string());
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!Contains(text, "\nHID = 26CE:01A2 ")) continue;
        const std::string profile = entry.path().stem().string();
        SCOPED_TRACE(profile);
        checked.insert(profile);
        fs::remove_all(state);
        ProgramResult r = Run(profile, kBoard);
        EXPECT_TRUE(Contains(r.out, "CurrentFlashMode = 2\n")) << r.out;
        if (current.count(profile) == 0) continue;
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out, "Update ")) << r.out;
        EXPECT_TRUE(Holds(Board()->Aprom(), ProfileAprom(0x00010100, 0x20210601)));
        EXPECT_EQ(Board()->Running(), sim::IspRunning::Aprom);
    }
    for (const std::string& profile : current) EXPECT_EQ(checked.count(profile), 1u) << profile;
}
