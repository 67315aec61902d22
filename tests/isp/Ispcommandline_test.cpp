// The programmer's command line as one table: accepted, argument error,
// usage (nothing asked for), and what each accepted line selects.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Isprig.h"
#include "isp/Program.h"
#include "support/Testsupport.h"

namespace {

// The three results a command line can have; each case's result is checked against both the return
// value of ParseArguments and the argumentError flag.
enum class Outcome { Accepted, ArgumentError, Usage };

// Runs every test inside a fresh temporary folder that is also the current folder, and resets the
// global options and session before and after, so no case sees another's files or settings.
class IspCommandLine : public testing::Test {
protected:
    IspCommandLine() {
        // The reset comes first so that the program folder set below is not wiped by leftover
        // state.
        Reset();
        // "/OLED_UA" and "/UPDATE" look for their files in the current folder.
        previous_ = std::filesystem::current_path();
        // The current folder belongs to the whole process, so the destructor must put the saved
        // one back.
        std::filesystem::current_path(dir_.Path());
        IspOptions().programFolder = dir_.Path() + "/";
    }
    ~IspCommandLine() override {
        // The folder is restored before dir_ is destroyed, because members are destroyed after
        // this body runs, so the temporary folder is no longer the current one when it is removed.
        std::filesystem::current_path(previous_);
        Reset();
    }
    // IspOptions() and IspSession() return shared global state by reference; this clears the
    // session's command explicitly and then replaces the whole session with a default one.
    static void Reset() {
        ResetIspOptions();
        IspSession().command.reset();
        IspSession() = TIspSession{};
    }
    // ASSERT_TRUE inside a helper only returns from the helper, so a failed write marks the test
    // as failed but does not stop the caller.
    void Touch(const std::string& name) { ASSERT_TRUE(testsupport::WriteFile(dir_ / name, "x")); }

    // Declared before the other members so it already exists when the constructor body uses
    // dir_.Path().
    testsupport::TempDir dir_;
    std::filesystem::path previous_;
    isptest::ConsoleCapture console_;
};

struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    // Called only when the case is accepted, with the options and session that ParseArguments
    // filled.
    std::function<void(const TIspOptions&, const TIspSession&)> check;
    // Read only for ArgumentError cases; it must match the printed line exactly.
    std::string reason = "";  // an argument error's own line: which argument, and why
};

}  // namespace

TEST_F(IspCommandLine, EveryLineIsAcceptedRefusedOrGivesTheUsage) {
    Touch("APROM.bin");
    Touch("LD.bin");
    Touch("DATA.bin");
    // Used for cases that are refused or give the usage, where there is nothing to inspect.
    const auto none = [](const TIspOptions&, const TIspSession&) {};
    const Case cases[] = {
        // Image switches need an existing file and no earlier "/E".
        {{"/UA", "APROM.bin"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) {
             EXPECT_EQ(o.apromFile, "APROM.bin");
             EXPECT_TRUE(o.apromRequested);
         }},
        {{"/ul", "LD.bin"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) { EXPECT_TRUE(o.ldromRequested && o.ldromFile == "LD.bin"); }},
        {{"/UD", "DATA.bin", "/UA", "APROM.bin"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) { EXPECT_TRUE(o.dataRequested && o.apromRequested); }},
        {{"/UA", "missing.bin"}, Outcome::ArgumentError, none, "/UA: file not found: missing.bin"},
        {{"/UA"}, Outcome::ArgumentError, none, "/UA needs a file name"},
        {{"/E", "ALL", "/UA", "APROM.bin"}, Outcome::ArgumentError, none,
         "/UA cannot follow /E (the erase runs alone)"},
        {{"/UA", "APROM.bin", "/E", "all"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) { EXPECT_TRUE(o.erase && o.apromRequested); }},
        {{"/E", "DATA"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) { EXPECT_EQ(o.eraseArgument, "DATA"); }},
        {{"/E", "FLASH"}, Outcome::ArgumentError, none, "/E takes ALL, APROM or DATA, not FLASH"},
        {{"/E"}, Outcome::ArgumentError, none, "/E takes ALL, APROM or DATA"},
        // Configuration words in hexadecimal, with or without "0x".
        {{"/UC", "FFFFFF7F", "000FFFFF"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) {
             // "FFFFFF7F" has no 0x prefix yet is still read as hexadecimal.
             EXPECT_EQ(o.config0, 0xFFFFFF7Fu);
             EXPECT_EQ(o.config1, 0x000FFFFFu);
             EXPECT_TRUE(o.configRequested);
         }},
        {{"/UC", "0x1", "0x7a00"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) { EXPECT_EQ(o.config1, 0x7A00u); }},
        {{"/UC", "0", "000FFFFF"}, Outcome::ArgumentError, none, "/UC needs two hexadecimal words: CONFIG0 (not 0) and CONFIG1 (not FFFFFFFF)"},
        {{"/UC", "FFFFFF7F", "FFFFFFFF"}, Outcome::ArgumentError, none, "/UC needs two hexadecimal words: CONFIG0 (not 0) and CONFIG1 (not FFFFFFFF)"},
        {{"/UC", "FFFFFF7F"}, Outcome::ArgumentError, none, "/UC needs two hexadecimal words: CONFIG0 (not 0) and CONFIG1 (not FFFFFFFF)"},
        {{"/UC", "XYZ", "1"}, Outcome::ArgumentError, none, "/UC needs two hexadecimal words: CONFIG0 (not 0) and CONFIG1 (not FFFFFFFF)"},
        // Interfaces 0 to 3.
        {{"/I", "3"}, Outcome::Accepted,
         [](const TIspOptions&, const TIspSession& s) {
             // The interface choice is stored in the session, not in the options.
             EXPECT_EQ(s.interfaceKind, 3);
             EXPECT_TRUE(s.interfaceGiven);
         }},
        {{"/I", "4"}, Outcome::ArgumentError, none, "/I takes an interface from 0 to 3, not 4"},
        {{"/I", "two"}, Outcome::ArgumentError, none, "/I takes an interface from 0 to 3, not two"},
        {{"/I"}, Outcome::ArgumentError, none, "/I takes an interface from 0 to 3"},
        // Boot selection: counts only beside something else.
        {{"/BS", "1"}, Outcome::Usage, none},
        {{"/BS", "1", "/I", "0", "/ID", "0x26CE01A1"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession& s) {
             EXPECT_EQ(o.bootSelect, 1);
             EXPECT_TRUE(o.bootGiven);
             // "/ID" given with or without 0x lands in the session as a 32-bit value.
             EXPECT_EQ(s.usbIdentity, 0x26CE01A1u);
         }},
        {{"/BS", "-5", "/I", "0"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) { EXPECT_EQ(o.bootSelect, 0); }},
        {{"/BS", "3", "/I", "0"}, Outcome::ArgumentError, none, "/BS takes 0 (reset), 1 (LDROM) or 2 (APROM), not 3"},
        {{"/BS", "-1", "/I", "0"}, Outcome::ArgumentError, none, "/BS takes 0 (reset), 1 (LDROM) or 2 (APROM), not -1"},
        // USB identity.
        {{"/I", "0", "/ID", "26ce01a2"}, Outcome::Accepted,
         [](const TIspOptions&, const TIspSession& s) {
             EXPECT_EQ(s.usbIdentity, 0x26CE01A2u);
             EXPECT_TRUE(s.usbIdentityGiven);
         }},
        {{"/I", "0", "/ID", "FFFFFFFF"}, Outcome::ArgumentError, none, "/ID takes a device id as hexadecimal VVVVPPPP (vendor, product), not FFFFFFFF"},
        {{"/E", "ALL", "/ID", "26CE01A2"}, Outcome::ArgumentError, none, "/ID cannot follow /E (the erase runs alone)"},
        // Raw commands: every following argument is a byte.
        {{"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "0x12", "0x00"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) {
             EXPECT_TRUE(o.commandGiven);
             ASSERT_EQ(o.commandCount, 3);
             // Index 1 is the second byte, 0x12.
             EXPECT_EQ(o.command[1], 0x12);
             // Index 3 lies past the three given bytes and stays zero after the reset.
             EXPECT_EQ(o.command[3], 0);
         }},
        {{"/CMD", "16", "0x1FF", "-1"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) {
             ASSERT_EQ(o.commandCount, 3);
             EXPECT_EQ(o.command[0], 16);
             // "0x1FF" is 511; only its low byte, 0xFF, is kept.
             EXPECT_EQ(o.command[1], 0xFF);
             // "-1" is also stored as 0xFF.
             EXPECT_EQ(o.command[2], 0xFF);
         }},
        {{"/CMD", "0x00", "0x1G"}, Outcome::ArgumentError, none, "/CMD: 0x1G is not a byte (decimal, or hexadecimal after 0x)"},
        {{"/CMD", "save"}, Outcome::ArgumentError, none, "/CMD: save is not a byte (decimal, or hexadecimal after 0x)"},
        {{"/CMD"}, Outcome::ArgumentError, none, "/CMD needs its bytes"},
        // Switches that only count with the file they need, or beside an accepted one.
        {{"/AUTO"}, Outcome::Usage, none},
        {{"/OLED_UA", "0x0102"}, Outcome::Usage, none},
        {{"/UPDATE", "MB"}, Outcome::Usage, none},
        {{"/CHKFWVER", "0x00010100", "0x20210601"}, Outcome::Usage, none},
        {{"/CHKFWVER", "0x00010100", "0x20210601", "/I", "0"}, Outcome::Accepted,
         [](const TIspOptions& o, const TIspSession&) {
             EXPECT_TRUE(o.checkVersion);
             // The version is kept as text and upper-cased, so the "0x" prefix becomes "0X".
             EXPECT_EQ(o.expectedVersion, "0X00010100");
         }},
        {{"/INFO", "/FORCE"}, Outcome::Usage, none},
        // A switch the program does not know is named, as it was given.
        {{"/UNKNOWN"}, Outcome::ArgumentError, none, "Unknown switch /UNKNOWN"},
        {{"/I", "0", "/ID", "0x26CE01A2", "/bogus"}, Outcome::ArgumentError, none, "Unknown switch /bogus"},
        // A value that starts like a switch belongs to the switch before it.
        {{"/I", "0", "/ID", "0x26CE01A2", "/CMD", "0x00", "/X"}, Outcome::ArgumentError, none,
         "/CMD: /X is not a byte (decimal, or hexadecimal after 0x)"},
    };
    for (const Case& c : cases) {
        std::string line;
        // The joined line, with a trailing space, only labels failures through SCOPED_TRACE.
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // Every case starts from clean global state, and the program folder is set again just as
        // the constructor sets it.
        Reset();
        IspOptions().programFolder = dir_.Path() + "/";
        // Drops earlier output so that only this case's console text is compared.
        console_->Forget();
        // ParseArguments gets argv-style input, with the program name at index 0, ahead of the
        // switches.
        std::vector<std::string> args = {"TalvISP"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const bool accepted = ParseArguments(args);
        // Usage also returns false, but unlike an argument error it leaves argumentError unset.
        EXPECT_EQ(accepted, c.outcome == Outcome::Accepted);
        EXPECT_EQ(IspOptions().argumentError, c.outcome == Outcome::ArgumentError);
        // Only an argument error prints anything marked: the fixed prefix, the case's reason, then
        // the failure line. Accepted lines and the usage expect empty marked output here.
        EXPECT_EQ(console_->Marked(),
                  c.outcome == Outcome::ArgumentError ? "{12}" + c.reason + "\n*** Arguments Fail ***\n" : "");
        // Options from refused lines are not checked, because the parse may have set them only in
        // part.
        if (accepted) c.check(IspOptions(), IspSession());
    }
}

TEST_F(IspCommandLine, SwitchesThatNeedTheirFilesCountWhenTheFilesAreThere) {
    struct FileCase {
        std::vector<std::string> files;
        std::vector<std::string> args;
        // True when the switch took effect, judged from the options alone.
        std::function<bool(const TIspOptions&)> selected;
    };
    // Each switch is paired with the files it needs. In the last two entries the needed file or
    // value is missing, and the switch must stay unselected without causing an argument error.
    const FileCase cases[] = {
        {{"UpdateFW.ini"}, {"/AUTO"}, [](const TIspOptions& o) { return o.autoUpdate; }},
        {{"OLED.bin"}, {"/OLED_UA", "0x0102"},
         [](const TIspOptions& o) { return o.oledGiven && o.apromFile == "OLED.bin" && o.oledMinimum == "0X0102"; }},
        {{"ROM.bin", "CFG.dat"}, {"/UPDATE", "mb", "/I", "0"}, [](const TIspOptions& o) { return o.mbImage; }},
        {{"ROM.bin"}, {"/UPDATE", "MB", "/I", "0"}, [](const TIspOptions& o) { return !o.mbImage; }},
        {{"OLED.bin"}, {"/OLED_UA"}, [](const TIspOptions& o) { return !o.oledGiven; }},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A new folder for each case keeps one case's files from satisfying the next case.
        testsupport::TempDir folder;
        // These switches look for their files in the current folder, so the case's folder must be
        // current before parsing.
        std::filesystem::current_path(folder.Path());
        Reset();
        IspOptions().programFolder = folder.Path() + "/";
        for (const std::string& f : c.files) ASSERT_TRUE(testsupport::WriteFile(folder / f, "x"));
        std::vector<std::string> args = {"TalvISP"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The return value is ignored; only whether the switch was selected and that no argument
        // error was raised are checked.
        ParseArguments(args);
        EXPECT_TRUE(c.selected(IspOptions()));
        EXPECT_FALSE(IspOptions().argumentError);
        // Changes back to the fixture's folder before folder is destroyed at the end of this
        // iteration, so the folder being removed is not the current one.
        std::filesystem::current_path(dir_.Path());
    }
}
