// The settings page over the simulated machine: the version line, the two
// coupled switches as the settings file and the real autostart entry show
// them, and what the user sees when the entry cannot be changed.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "Chromarig.h"
#include "core/System.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "platform/Autostart.h"
#include "platform/Forkedchild.h"
#include "platform/Versioninfo.h"
#include "sim/smbus/Ledmcu.h"
#include "ui/pages/Settingpanel.h"

namespace {

using pagetest::EditSettings;
using pagetest::PageRig;
using pagetest::RigSpec;

// A 64-bit ELF file holding only a version block with this file version.
std::string ProgramWithVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
    platform::VersionBlock block{};
    block.fixed.signature = platform::kFixedFileInfoSignature;
    block.fixed.fileVersionMS = static_cast<uint32_t>(major) << 16 | minor;
    block.fixed.fileVersionLS = static_cast<uint32_t>(release) << 16 | build;
    block.translationBytes = 4;
    block.translation[0] = 0x04B00409;
    const std::string data(reinterpret_cast<const char*>(&block), sizeof block);
    // The string table puts the empty name at offset 0 and ".shstrtab" at offset 1; its 9
    // characters and terminator end at offset 10, so the version section's name starts at offset
    // 11, the sh_name values used below.
    const std::string names = std::string("\0.shstrtab\0", 11) + platform::kVersionSectionName + '\0';

    // The file is laid out as the ELF header, then the name table, then the version block, then
    // the three section headers; section 0 stays all zero as the null section, and there are no
    // program headers.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    // The section headers follow both blobs: with a 64-byte header and an 11-byte table prefix,
    // e_shoff is 64 plus the full name table size plus sizeof(VersionBlock).
    header.e_shoff = sizeof header + names.size() + data.size();
    Elf64_Shdr sections[3]{};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = sizeof header;
    sections[1].sh_size = names.size();
    sections[2].sh_name = 11;
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_offset = sizeof header + names.size();
    sections[2].sh_size = data.size();
    // The concatenation order must match the offsets set above, or the reader would find the
    // sections at the wrong places.
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + names + data +
           std::string(reinterpret_cast<const char*>(sections), sizeof sections);
}

// Each test calls Start and then Build. The settings edit has to land between the two, because the
// page reads the settings and touches the autostart entry when it is constructed.
class SettingPage : public ::testing::Test {
protected:
    // The machine of `profile`; `edit` changes the settings file before the page loads it.
    void Start(const std::string& profile, const std::function<void(PageRig&)>& edit = {}) {
        rig_ = std::make_unique<PageRig>(RigSpec(profile));
        if (edit) edit(*rig_);
    }
    void Build() { page_ = std::make_unique<TSettingPanel>(nullptr); }
    // The page goes first, then the theme, then the rig it was built over. Some tests also call
    // this inside their own closures; resetting an empty unique_ptr does nothing, so the second
    // call from gtest is harmless.
    void TearDown() override {
        page_.reset();
        shipped_.reset();
        rig_.reset();
    }

    // The code of the picture an image widget is showing, compared against kOn and kOff.
    std::string Shows(kit::TThemedImage* image) const { return uitest::CodeOf(image->Shown()); }
    std::string AutoRunElement() { return pagetest::SettingsElement(*rig_, "<AutoRun"); }
    std::string SleepElement() { return pagetest::SettingsElement(*rig_, "<UsbHeaderS3Off"); }
    // The page built over a settings file whose start-with-the-session
    // element is `element`: the entry ends registered or not.
    void CheckBuildFollowsTheSettings(const char* element, bool registered);
    // An entry counts only if it can be read and names this very executable, so a stale entry
    // pointing elsewhere reads as not registered.
    static bool Registered() {
        platform::AutostartEntry entry;
        return platform::ReadAutostart(GetExeBaseName(), &entry) && entry.program == GetExePath();
    }

    std::unique_ptr<PageRig> rig_;
    // Set only by the screenshot test, so that the page is built on the shipped theme.
    std::unique_ptr<pagetest::ShippedTheme> shipped_;
    std::unique_ptr<TSettingPanel> page_;
};

// The picture codes a switch shows when on and when off.
constexpr const char* kOn = "ColorSwitchButton/0/Selected";
constexpr const char* kOff = "ColorSwitchButton/0/Normal";

}  // namespace

// A build of zero drops the fourth part, while any nonzero build is kept. A file with no version
// block, or no file at all, gives "0.0.0".
TEST(SettingPageVersion, FileVersionTextLeavesOutAZeroBuild) {
    testsupport::TempDir dir;
    struct Case {
        uint16_t parts[4];
        const char* text;
    };
    // 10.0.0.65535 checks that the largest 16-bit part survives packing and printing. Each case
    // overwrites the same path.
    for (const Case& c : {Case{{1, 2, 3, 0}, "1.2.3"}, Case{{1, 2, 3, 4}, "1.2.3.4"}, Case{{10, 0, 0, 65535}, "10.0.0.65535"}}) {
        const std::string path = dir / "program";
        ASSERT_TRUE(testsupport::WriteFile(path, ProgramWithVersion(c.parts[0], c.parts[1], c.parts[2], c.parts[3])));
        EXPECT_EQ(TSettingPanel::GetFileVersionText(path).toStdString(), c.text);
    }
    // Without a version block, or without the file.
    ASSERT_TRUE(testsupport::WriteFile(dir / "plain", "no program"));
    EXPECT_EQ(TSettingPanel::GetFileVersionText(dir / "plain").toStdString(), "0.0.0");
    EXPECT_EQ(TSettingPanel::GetFileVersionText(dir / "missing").toStdString(), "0.0.0");
}

// Only an exact, case-sensitive name matches; a longer name with a listed prefix does not.
TEST(SettingPageVersion, SleepSwitchBoardsMatchTheWholeName) {
    EXPECT_TRUE(TSettingPanel::IsSleepSwitchBoard("TC110 Compacta"));
    EXPECT_TRUE(TSettingPanel::IsSleepSwitchBoard("TB250 Core"));
    EXPECT_FALSE(TSettingPanel::IsSleepSwitchBoard("TB250 Core Plus"));
    EXPECT_FALSE(TSettingPanel::IsSleepSwitchBoard("tc110 compacta"));
    EXPECT_FALSE(TSettingPanel::IsSleepSwitchBoard("TZ170 Lumen"));
}

TEST_F(SettingPage, VersionLineCarriesTheBoardControllersFirmware) {
    Start("gen1-intel.profile");
    // 0x0312 shows as v3.18: the high byte 3 is the major part and the low byte 0x12 is 18.
    rig_->LedMcu()->SetVersion(0x0312);
    Build();
    EXPECT_EQ(page_->lblVerStr->text().toStdString(), "Version : v1.0.0    (Firmware) v3.18");
}

TEST_F(SettingPage, BoardWithoutTheControllerShowsTheProgramVersionOnly) {
    Start("header-intel.profile");
    Build();
    EXPECT_EQ(page_->lblVerStr->text().toStdString(), "Version : v1.0.0");
}

// On a board that is not listed, a stored sleep setting of 1 is ignored. The switch is hidden and
// disabled, and it does not turn AutoRun on the way it does in the header-board test below.
TEST_F(SettingPage, SleepSwitchOnlyOnListedBoards) {
    Start("gen1-intel.profile", [](PageRig& rig) {
        EditSettings(rig, "<UsbHeaderS3Off OnOff=\"0\"", "<UsbHeaderS3Off OnOff=\"1\"");
    });
    Build();
    EXPECT_FALSE(page_->IsSleepSwitchShown());
    EXPECT_TRUE(page_->imgOnOff2->isHidden());
    EXPECT_TRUE(page_->lblSettingStr2->isHidden());
    EXPECT_FALSE(page_->imgOnOff2->isEnabled());
    // Nothing else follows from the setting there.
    EXPECT_EQ(Shows(page_->imgOnOff), kOff);
    EXPECT_FALSE(Registered());
    EXPECT_NE(AutoRunElement().find("OnOff=\"0\""), std::string::npos);
}

// A stale entry pointing at another program is planted first. The page must then rewrite it to
// this executable when the setting is on, or delete it when the setting is off, without showing
// any dialog.
void SettingPage::CheckBuildFollowsTheSettings(const char* element, bool registered) {
    // A stale entry from an earlier run, pointing elsewhere.
    ASSERT_TRUE(platform::AddAutostart(GetExeBaseName(), {"/old/place/VantorixRGB", {}}));
    // The rig's settings file starts with AutoRun off; that element is replaced by the one under
    // test.
    Start("gen1-intel.profile", [&](PageRig& rig) { EditSettings(rig, "<AutoRun OnOff=\"0\" />", element); });
    Build();
    EXPECT_EQ(page_->IsAutoRunOn(), registered);
    EXPECT_EQ(Shows(page_->imgOnOff), registered ? kOn : kOff);
    EXPECT_EQ(Registered(), registered);
    platform::AutostartEntry entry;
    // ReadAutostart itself returns false in the off case, so the stale entry was removed, not
    // merely left pointing elsewhere.
    EXPECT_EQ(platform::ReadAutostart(GetExeBaseName(), &entry), registered);
    EXPECT_TRUE(rig_->Dialogs().empty());
}

TEST_F(SettingPage, BuildRegistersTheEntryWhenTheSettingIsOn) { CheckBuildFollowsTheSettings("<AutoRun OnOff=\"1\" />", true); }

TEST_F(SettingPage, BuildCountsTheSettingWithoutItsValueAsOn) { CheckBuildFollowsTheSettings("<AutoRun />", true); }

TEST_F(SettingPage, BuildRemovesTheEntryWhenTheSettingIsOff) { CheckBuildFollowsTheSettings("<AutoRun OnOff=\"0\" />", false); }

// On a board that shows the sleep switch, sleep light-off stored on while AutoRun is off makes the
// build turn AutoRun on. It registers the entry and writes 1 into both elements of the settings
// file.
TEST_F(SettingPage, SleepLightOffWithoutAutoRunTurnsAutoRunOnAtBuild) {
    Start("header-intel.profile", [](PageRig& rig) {
        EditSettings(rig, "<UsbHeaderS3Off OnOff=\"0\"", "<UsbHeaderS3Off OnOff=\"1\"");
    });
    Build();
    EXPECT_TRUE(page_->IsSleepSwitchShown());
    EXPECT_EQ(Shows(page_->imgOnOff), kOn);
    EXPECT_EQ(Shows(page_->imgOnOff2), kOn);
    EXPECT_TRUE(Registered());
    EXPECT_NE(AutoRunElement().find("OnOff=\"1\""), std::string::npos) << AutoRunElement();
    EXPECT_NE(SleepElement().find("OnOff=\"1\""), std::string::npos) << SleepElement();
}

TEST_F(SettingPage, SwitchesAreCoupled) {
    Start("minipc-intel.profile");
    Build();
    ASSERT_TRUE(page_->IsSleepSwitchShown());
    EXPECT_EQ(Shows(page_->imgOnOff2), kOff);

    // Sleep light-off on brings start with the session along.
    QTest::mouseClick(page_->imgOnOff2, Qt::LeftButton);
    EXPECT_EQ(Shows(page_->imgOnOff), kOn);
    EXPECT_EQ(Shows(page_->imgOnOff2), kOn);
    EXPECT_TRUE(Registered());
    EXPECT_NE(AutoRunElement().find("OnOff=\"1\""), std::string::npos);
    EXPECT_NE(SleepElement().find("OnOff=\"1\""), std::string::npos);

    // Start with the session off takes sleep light-off along.
    QTest::mouseClick(page_->imgOnOff, Qt::LeftButton);
    EXPECT_EQ(Shows(page_->imgOnOff), kOff);
    EXPECT_EQ(Shows(page_->imgOnOff2), kOff);
    EXPECT_FALSE(Registered());
    EXPECT_NE(AutoRunElement().find("OnOff=\"0\""), std::string::npos);
    EXPECT_NE(SleepElement().find("OnOff=\"0\""), std::string::npos);

    // Start with the session alone, and sleep light-off off alone.
    QTest::mouseClick(page_->imgOnOff, Qt::LeftButton);
    EXPECT_TRUE(Registered());
    EXPECT_EQ(Shows(page_->imgOnOff2), kOff);
    // Two clicks turn sleep light-off on and then off again. Turning it off does not pull AutoRun
    // down, so the entry stays registered.
    QTest::mouseClick(page_->imgOnOff2, Qt::LeftButton);
    QTest::mouseClick(page_->imgOnOff2, Qt::LeftButton);
    EXPECT_EQ(Shows(page_->imgOnOff), kOn);
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(rig_->Dialogs().empty());
}

// A plain file stands where the autostart folder's parent should be, so the entry can never be
// created. The setting is off, so the build writes nothing; the failure shows only once the sleep
// click tries to turn AutoRun on.
TEST_F(SettingPage, EntryThatCannotBeWrittenKeepsTheSwitchOffAndSaysWhy) {
    Start("minipc-intel.profile");
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "blocker", "a file where the folder should be"));
    testsupport::ScopedEnv folder("TALV_AUTOSTART_DIR", dir / "blocker/autostart");
    Build();
    EXPECT_TRUE(rig_->Dialogs().empty()) << "off in the settings: nothing to write at build";

    QTest::mouseClick(page_->imgOnOff2, Qt::LeftButton);
    EXPECT_EQ(Shows(page_->imgOnOff), kOff);
    EXPECT_EQ(Shows(page_->imgOnOff2), kOff);
    EXPECT_NE(AutoRunElement().find("OnOff=\"0\""), std::string::npos);
    EXPECT_NE(SleepElement().find("OnOff=\"0\""), std::string::npos);
    const auto dialogs = rig_->Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // The environment variable is set before the path is taken, so the path in the dialog is the
    // one under the blocker.
    EXPECT_NE(dialogs[0].text.find(platform::AutostartPath(GetExeBaseName())), std::string::npos) << dialogs[0].text;
    EXPECT_NE(dialogs[0].text.find("could not be written"), std::string::npos) << dialogs[0].text;
}

// A failure to write the entry is told; the user's choice stays in the
// settings and on the switch, so the next start tries again, and a click
// turns it off.
TEST_F(SettingPage, SettingOnWithAnEntryThatCannotBeWrittenStaysTheUsersChoice) {
    // AutoRun is stored on, but the entry cannot be written. The build keeps the switch and the
    // setting on and shows one dialog. The later click turns it off without a second dialog, since
    // there is no entry to remove.
    Start("gen1-intel.profile", [](PageRig& rig) { EditSettings(rig, "<AutoRun OnOff=\"0\" />", "<AutoRun OnOff=\"1\" />"); });
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "blocker", ""));
    testsupport::ScopedEnv folder("TALV_AUTOSTART_DIR", dir / "blocker/autostart");
    Build();
    EXPECT_TRUE(page_->IsAutoRunOn());
    EXPECT_EQ(Shows(page_->imgOnOff), kOn);
    EXPECT_NE(AutoRunElement().find("OnOff=\"1\""), std::string::npos) << AutoRunElement();
    ASSERT_EQ(rig_->Dialogs().size(), 1u);
    EXPECT_NE(rig_->Dialogs()[0].text.find("could not be written"), std::string::npos) << rig_->Dialogs()[0].text;

    QTest::mouseClick(page_->imgOnOff, Qt::LeftButton);
    EXPECT_EQ(Shows(page_->imgOnOff), kOff);
    EXPECT_NE(AutoRunElement().find("OnOff=\"0\""), std::string::npos) << AutoRunElement();
    EXPECT_EQ(rig_->Dialogs().size(), 1u);
}

// A home on a read-only file system: the page shows and keeps the user's
// choice whatever the entry's folder refuses, and tells only a real failure.
struct ReadOnlyHomeCase {
    // The label shown by SCOPED_TRACE when a case fails.
    const char* what;
    const char* setting;  // the settings file's element
    bool entryThere;      // an entry written before the home became read-only
    // Whether the switch is expected to show on after the build.
    bool switchOn;
    const char* told;     // the dialog's words, or "" for none
};

TEST_F(SettingPage, AReadOnlyHomeNeverChangesTheUsersChoice) {
    const ReadOnlyHomeCase cases[] = {
        {"off and no entry", "<AutoRun OnOff=\"0\" />", false, false, ""},
        {"off with an entry left", "<AutoRun OnOff=\"0\" />", true, false, "could not be removed"},
        {"on and no entry", "<AutoRun OnOff=\"1\" />", false, true, "could not be written"},
    };
    for (const ReadOnlyHomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh home, plus a separate out folder outside that home, so the child
        // can still write its report after the home turns read-only.
        testsupport::TempDir home, out;
        std::filesystem::create_directories(home / "autostart");
        testsupport::ScopedEnv folder("TALV_AUTOSTART_DIR", home / "autostart");
        Start("gen1-intel.profile", [&](PageRig& rig) { EditSettings(rig, "<AutoRun OnOff=\"0\" />", c.setting); });
        // The entry is written by the parent while the home is still writable.
        if (c.entryThere) {
            ASSERT_TRUE(platform::AddAutostart(GetExeBaseName(), {GetExePath(), {}}));
        }
        // The page runs in a process of its own: the read-only mount is that process's alone.
        ForkedChild user([&](int) {
            std::string why;
            // When the child cannot make the folder read-only, it reports a line starting with
            // "cannot: ", which the parent turns into a skip.
            if (!testsupport::MakeFolderReadOnly(home.Path(), &why))
                return testsupport::WriteFile(out / "report", "cannot: " + why) ? 0 : 1;
            Build();
            const auto dialogs = rig_->Dialogs();
            // The child can share only text with the parent. It reports the switch, the AutoRun
            // element and the dialog count, followed by the first dialog's text.
            const std::string report = std::string("switch ") + (Shows(page_->imgOnOff) == kOn ? "on" : "off") +
                                       "\nelement " + AutoRunElement() + "\ndialogs " +
                                       std::to_string(dialogs.size()) + "\n" +
                                       (dialogs.empty() ? std::string() : dialogs[0].text);
            // The page is destroyed inside the child, before the child returns.
            TearDown();
            return testsupport::WriteFile(out / "report", report) ? 0 : 1;
        });
        // The child must return 0, meaning its report file was written.
        ASSERT_EQ(user.Join(), 0);
        const std::string report = testsupport::ReadFile(out / "report");
        // rfind at position 0 is a prefix test. GTEST_SKIP returns from the whole test, so any
        // later cases are skipped as well.
        if (report.rfind("cannot: ", 0) == 0) {
            GTEST_SKIP() << "no read-only folder here: " << report;
        }
        EXPECT_NE(report.find(std::string("switch ") + (c.switchOn ? "on" : "off") + "\n"), std::string::npos)
            << report;
        // The stored element without its closing " />": "<AutoRun OnOff=\"1\" />" becomes
        // "<AutoRun OnOff=\"1\"", which must appear in the report unchanged.
        const std::string kept = std::string(c.setting).substr(0, std::string(c.setting).find(" />"));
        EXPECT_NE(report.find("element " + kept), std::string::npos) << report;
        // An empty told string means no dialog is expected.
        if (*c.told == '\0') {
            EXPECT_NE(report.find("dialogs 0\n"), std::string::npos) << report;
        } else {
            EXPECT_NE(report.find("dialogs 1\n"), std::string::npos) << report;
            EXPECT_NE(report.find(c.told), std::string::npos) << report;
        }
        // When the entry could not be removed, it is still there for the parent, whose view of the
        // home stays writable.
        if (c.entryThere) {
            EXPECT_TRUE(Registered());
        }
        // The rig is dropped so that the next case's Start builds a new one. The parent never
        // built a page.
        rig_.reset();
    }
}

// The settings folder on a full disk: switching "Auto run" on cannot be
// stored, so it is told (in its box and on the terminal), the switch stays off and the entry is taken back;
// once space is freed the same click stores it.
TEST_F(SettingPage, ASettingThatCannotBeStoredSaysSoAndStaysAsItWas) {
    Start("gen1-intel.profile");
    const std::string report = pagetest::OnAFullSettingsDisk(*rig_, [&](const std::string& filler) {
        Build();
        // The settings text before the click; state() reports only whether the file changed
        // against it.
        const std::string before = rig_->SettingsText();
        auto state = [&] {
            const auto dialogs = rig_->Dialogs();
            return std::string("switch ") + (Shows(page_->imgOnOff) == kOn ? "on" : "off") + "\nentry " +
                   (Registered() ? "yes" : "no") + "\nfile " + (rig_->SettingsText() == before ? "unchanged" : "changed") +
                   "\ndialogs " + std::to_string(dialogs.size()) + "\n" + (dialogs.empty() ? "" : dialogs.back().text) +
                   "\n";
        };
        // What the terminal hears: this process's stderr, into a file meanwhile.
        testsupport::TempDir out;
        const std::string terminal = out / "terminal";
        // Buffered stderr is flushed before the swap so that earlier output does not land in the
        // file. The descriptor saved by dup restores the terminal afterwards.
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int file = ::open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // This message does not start with "cannot: ", so it is not taken for a skip; the
        // expectations below fail and print it instead.
        if (saved < 0 || file < 0 || ::dup2(file, 2) < 0) return std::string("stderr could not be redirected");
        QTest::mouseClick(page_->imgOnOff, Qt::LeftButton);
        // This flush happens before fd 2 is restored, so any message the click wrote is in the
        // file and not on the real terminal.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(file);
        std::string report = "full:\n" + state() + "terminal:\n" + testsupport::ReadFile(terminal);
        // Removing the filler frees the space, so the same click on the same page can now store
        // the setting.
        std::filesystem::remove(filler);
        QTest::mouseClick(page_->imgOnOff, Qt::LeftButton);
        report += "freed:\n" + state() + AutoRunElement() + "\n";
        TearDown();
        return report;
    });
    if (report.rfind("cannot: ", 0) == 0) GTEST_SKIP() << "no full folder here: " << report;
    // The exact text expected: it names the settings file's path and the system error, and it must
    // match both the dialog and the stderr line.
    const std::string told = "The setting could not be stored: the settings file \"" + rig_->SettingsPath() +
                             "\" could not be written (No space left on device). It is left as it was.";
    // On the terminal the same text follows the program's base name and ": ".
    EXPECT_NE(report.find("full:\nswitch off\nentry no\nfile unchanged\ndialogs 1\n" + told + "\nterminal:\n" +
                          GetExeBaseName() + ": " + told + "\n"),
              std::string::npos)
        << report;
    // The dialog count stays at 1, so the successful second click told nothing new.
    EXPECT_NE(report.find("freed:\nswitch on\nentry yes\nfile changed\ndialogs 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("<AutoRun OnOff=\"1\" />"), std::string::npos) << report;
}

// The entry is first registered through the sleep switch. A directory then replaces the entry
// file, and the test expects the page's removal of it to fail.
TEST_F(SettingPage, EntryThatCannotBeRemovedKeepsTheSwitchOnAndSaysWhy) {
    Start("minipc-intel.profile");
    Build();
    QTest::mouseClick(page_->imgOnOff2, Qt::LeftButton);
    ASSERT_TRUE(Registered());
    // Something the program cannot remove stands where its entry was.
    const std::string entry = platform::AutostartPath(GetExeBaseName());
    ASSERT_EQ(std::remove(entry.c_str()), 0);
    ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);

    QTest::mouseClick(page_->imgOnOff, Qt::LeftButton);
    // A failed removal keeps AutoRun on in the settings and on the switch. Because AutoRun did not
    // go off, sleep light-off stays on too.
    EXPECT_EQ(Shows(page_->imgOnOff), kOn);
    EXPECT_EQ(Shows(page_->imgOnOff2), kOn) << "the sleep switch follows only a switch that went off";
    EXPECT_NE(AutoRunElement().find("OnOff=\"1\""), std::string::npos);
    EXPECT_NE(SleepElement().find("OnOff=\"1\""), std::string::npos);
    const auto dialogs = rig_->Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].text.find("could not be removed"), std::string::npos) << dialogs[0].text;
    ::rmdir(entry.c_str());
}

// The page is built on the shipped theme and resized to its layout size of 949 by 516 before the
// image is saved.
TEST_F(SettingPage, ScreenshotOnTheShippedTheme) {
    Start("minipc-intel.profile");
    shipped_ = std::make_unique<pagetest::ShippedTheme>();
    Build();
    page_->ResizeUI();
    EXPECT_EQ(page_->size(), QSize(949, 516));
    EXPECT_TRUE(page_->imgOnOff->Shown().found);
    PageRig::Screenshot(page_.get(), "setting-page.png");
}
