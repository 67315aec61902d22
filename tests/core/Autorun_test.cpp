/*
 * Checks the registry helpers and the session-start switch. ReadRegDword and WriteRegDword are
 * driven under CurrentUser, with Reboot standing in for a machine restart. TAutoRun::Add and
 * Remove write one of two forms: a Run-key value plus a matching autostart entry, or a bare
 * autostart entry, chosen by the OS identity the test sets. The StartWithSession fixture fakes the
 * program path, sends the autostart folder to a temporary folder through an environment variable,
 * and resets the OS identity afterwards. The last tests check the autostart layer's Exec quoting
 * and its entry file names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/Advreg.h"
#include "core/Autorun.h"
#include "core/Hidrw.h"
#include "core/Osversion.h"
#include "platform/Autostart.h"
#include "platform/Paths.h"
#include "platform/Forkedchild.h"
#include "platform/Registry.h"
#include "support/Testsupport.h"

namespace {

using platform::RegHive;
// Registry path the helper tests write under; its parent "Software\\Talvik" is checked on its own
// after a restart.
constexpr const char* kKey = "Software\\Talvik\\TalvLumenweave";

// Each test gets its own state folders. Reboot wipes the runtime part of them, so a key created
// without an ordinary parent is lost.
class RegistryHelpers : public ::testing::Test {
protected:
    // A restart of the machine: what lives under the runtime folder is gone.
    void Reboot() { std::filesystem::remove_all(dirs.Runtime()); }
    // State folders scoped to the test; Reboot removes their runtime folder.
    testsupport::ScopedStateDirs dirs;
};

class StartWithSession : public ::testing::Test {
protected:
    // The fake program path holds a blank, so the Run form's quoting is exercised.
    void SetUp() override { platform::SetModuleFileNameOverride("/opt/Lights Suite/bin/VantorixRGB"); }
    // Clears the overrides so a later test in the same process starts with the real program path
    // and OS.
    void TearDown() override {
        platform::SetModuleFileNameOverride("");
        platform::ResetOsIdentity();
    }
    // Installs an OS identity built from the given version and architecture; the probe then
    // reports these values.
    void UseOs(uint32_t major, uint32_t minor, uint16_t architecture = 9) {
        platform::OsIdentity identity;
        identity.majorVersion = major;
        identity.minorVersion = minor;
        identity.nativeArchitecture = architecture;
        platform::SetOsIdentity(identity);
    }
    // Returns two distinct markers for a missing Run key and a missing value, so tests can assert
    // which form was written.
    std::string RunValue(const std::string& name) {
        std::unique_ptr<platform::RegKey> key;
        if (platform::Registry::OpenKey(RegHive::CurrentUser, TAdvReg::kRunKey, platform::kKeyRead, &key) != 0)
            return "<no key>";
        std::string value;
        return key->QueryString(name, &value) == 0 ? value : "<no value>";
    }
    testsupport::ScopedStateDirs dirs;
    testsupport::TempDir autostart;
    // Declared after autostart because members are built in declaration order, so autostart.Path()
    // exists when this is initialised.
    testsupport::ScopedEnv autostartDir{"TALV_AUTOSTART_DIR", autostart.Path()};
};

}  // namespace

// FIRST_START written into a key that did not exist is gone after Reboot: the read fails again.
// The parent key created on the way survives.
TEST_F(RegistryHelpers, FirstStartMarkerLastsUntilRestart) {
    uint32_t value = 0;
    EXPECT_FALSE(ReadRegDword(RegHive::CurrentUser, kKey, "FIRST_START", &value, platform::kKeyWow64_32Key));
    ASSERT_TRUE(WriteRegDword(RegHive::CurrentUser, kKey, "FIRST_START", 1, platform::kKeyWow64_32Key));
    EXPECT_TRUE(ReadRegDword(RegHive::CurrentUser, kKey, "FIRST_START", &value, platform::kKeyWow64_32Key));
    EXPECT_EQ(value, 1u);

    Reboot();
    value = 0;
    EXPECT_FALSE(ReadRegDword(RegHive::CurrentUser, kKey, "FIRST_START", &value, platform::kKeyWow64_32Key));
    // The parent was created as an ordinary key and outlives the restart.
    std::unique_ptr<platform::RegKey> parent;
    EXPECT_EQ(platform::Registry::OpenKey(RegHive::CurrentUser, "Software\\Talvik", platform::kKeyRead, &parent), 0);
}

// If kKey already exists as a non-volatile key, the marker written into it survives Reboot.
TEST_F(RegistryHelpers, ExistingOrdinaryKeyKeepsTheMarkerAcrossRestarts) {
    std::unique_ptr<platform::RegKey> key;
    ASSERT_EQ(platform::Registry::CreateKey(RegHive::CurrentUser, kKey, platform::kRegOptionNonVolatile,
                                            platform::kKeyAllAccess, &key),
              0);
    ASSERT_TRUE(WriteRegDword(RegHive::CurrentUser, kKey, "FIRST_START", 1, platform::kKeyWow64_32Key));
    Reboot();
    uint32_t value = 0;
    EXPECT_TRUE(ReadRegDword(RegHive::CurrentUser, kKey, "FIRST_START", &value, platform::kKeyWow64_32Key));
    EXPECT_EQ(value, 1u);
}

// The value is read into four bytes. The 5-byte value does not fit, so the read fails and leaves
// 0xAABBCCDD alone. The 2-byte value {0x11,0x22} succeeds and replaces only the low half, giving
// 0xAABB2211.
TEST_F(RegistryHelpers, ReadUsesAFourByteBuffer) {
    std::unique_ptr<platform::RegKey> key;
    ASSERT_EQ(platform::Registry::CreateKey(RegHive::CurrentUser, kKey, platform::kRegOptionNonVolatile,
                                            platform::kKeyAllAccess, &key),
              0);
    ASSERT_EQ(key->SetValue("long", platform::kRegBinary, {1, 2, 3, 4, 5}), 0);
    ASSERT_EQ(key->SetValue("short", platform::kRegBinary, {0x11, 0x22}), 0);
    uint32_t value = 0xAABBCCDD;
    EXPECT_FALSE(ReadRegDword(RegHive::CurrentUser, kKey, "long", &value, 0));
    EXPECT_EQ(value, 0xAABBCCDDu);
    EXPECT_TRUE(ReadRegDword(RegHive::CurrentUser, kKey, "short", &value, 0));
    EXPECT_EQ(value, 0xAABB2211u);  // only the bytes read change
}

// A key path with no backslash has no parent to create; the value still writes and reads back.
TEST_F(RegistryHelpers, PathWithoutParentWritesUnderTheRoot) {
    ASSERT_TRUE(WriteRegDword(RegHive::CurrentUser, "Lone", "v", 7, 0));
    uint32_t value = 0;
    EXPECT_TRUE(ReadRegDword(RegHive::CurrentUser, "Lone", "v", &value, 0));
    EXPECT_EQ(value, 7u);
}

// From this OS on, Add writes only an autostart entry and no Run key. A second Add replaces that
// entry instead of adding one.
TEST_F(StartWithSession, LogonEntryFromVistaOnFollowsTheSwitch) {
    TAutoRun* autorun = TAutoRun::GetInstance();
    ASSERT_TRUE(autorun->Add("VantorixRGB"));
    ASSERT_TRUE(autorun->Add("VantorixRGB"));  // registered again, still one entry
    platform::AutostartEntry entry;
    ASSERT_TRUE(platform::ReadAutostart("VantorixRGB", &entry));
    EXPECT_EQ(entry.program, "/opt/Lights Suite/bin/VantorixRGB");  // the bare path, no quotes
    EXPECT_TRUE(entry.arguments.empty());
    // Exactly one file in the autostart folder confirms that the repeated Add left no duplicate.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(autostart.Path()), {}), 1);
    EXPECT_EQ(RunValue("VantorixRGB"), "<no key>");

    EXPECT_TRUE(autorun->Remove("VantorixRGB"));
    EXPECT_FALSE(platform::ReadAutostart("VantorixRGB", &entry));
    EXPECT_TRUE(autorun->Remove("VantorixRGB"));  // nothing to remove is no error
}

// Removal needs the folder's rights, not the entry's: an entry that cannot be
// read is removed all the same, and the switch reports what became of it.
struct EntryCase {
    // Shown in the trace, so a failure names the case.
    const char* what;
    // Builds the obstacle at the entry's path before removal is tried.
    std::function<void(const std::filesystem::path&)> lay;
    // Expected result of removal and of the Add that follows; also whether the path is gone
    // afterwards.
    bool removable;
};

// Each case runs twice. First through platform::RemoveAutostart, then through TAutoRun::Remove
// followed by Add. Each run starts from a freshly laid obstacle.
TEST_F(StartWithSession, SwitchingOffRemovesAnEntryThatCannotBeRead) {
    namespace fs = std::filesystem;
    const EntryCase cases[] = {
        {"a link to nowhere", [](const fs::path& p) { fs::create_symlink("/nonexistent/VantorixRGB.desktop", p); },
         true},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, true},
        {"a file nobody may read",
         [](const fs::path& p) {
             ASSERT_TRUE(testsupport::WriteFile(p.string(), "[Desktop Entry]\nExec=/bin/prog\n"));
             // With no permissions the file cannot be read, but removal only needs write access to
             // the folder.
             fs::permissions(p, fs::perms::none);
         },
         true},
        {"a folder in its place",
         [](const fs::path& p) {
             // A non-empty folder at the entry's path cannot be unlinked, so removal and the later
             // Add both fail.
             fs::create_directories(p / "inside");
         },
         false},
    };
    TAutoRun* autorun = TAutoRun::GetInstance();
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = platform::AutostartPath("VantorixRGB");
        // Clears whatever the previous case left, which matters after the folder case.
        fs::remove_all(path);
        c.lay(path);
        // symlink_status does not follow links, so dangling and self-referring links still count
        // as present.
        ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ(platform::RemoveAutostart("VantorixRGB"), c.removable);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removable);

        fs::remove_all(path);
        c.lay(path);
        EXPECT_EQ(autorun->Remove("VantorixRGB"), c.removable);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removable);
        // Switching on replaces what can be replaced, and says so when it cannot.
        EXPECT_EQ(autorun->Add("VantorixRGB"), c.removable);
        platform::AutostartEntry entry;
        EXPECT_EQ(platform::ReadAutostart("VantorixRGB", &entry), c.removable);
        // Leaves the path empty for the next case.
        fs::remove_all(path);
    }
}

// A home on a read-only file system refuses every change, even the removal
// of an entry that is not there: that one is removed all the same, and only
// an entry that stays in place makes switching off fail.
TEST_F(StartWithSession, AReadOnlyHomeWithoutTheEntryHasItRemoved) {
    // The expected outcome is compared as text, in the format the child writes it.
    const struct {
        const char* what;
        bool entryThere;
        const char* outcome;  // Remove, Add, whether the entry is there afterwards
    } cases[] = {
        {"no entry", false, "remove 1 add 0 there 0"},
        {"an entry", true, "remove 0 add 0 there 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no entry; the second case then adds one before the folder is
        // locked.
        std::filesystem::remove_all(platform::AutostartPath("VantorixRGB"));
        if (c.entryThere) {
            ASSERT_TRUE(TAutoRun::GetInstance()->Add("VantorixRGB"));
        }
        testsupport::TempDir out;
        // The read-only folder is set up in a child process. The child reports back only through
        // its exit code and a file in out.
        ForkedChild home([&](int) {
            std::string why;
            // If a read-only folder cannot be made here, the child reports why and the parent
            // skips the test.
            if (!testsupport::MakeFolderReadOnly(autostart.Path(), &why))
                return testsupport::WriteFile(out / "report", "cannot: " + why) ? 0 : 1;
            TAutoRun* autorun = TAutoRun::GetInstance();
            const bool removed = autorun->Remove("VantorixRGB");
            const bool added = autorun->Add("VantorixRGB");
            platform::AutostartEntry entry;
            const bool there = platform::ReadAutostart("VantorixRGB", &entry);
            return testsupport::WriteFile(out / "report", "remove " + std::to_string(removed) + " add " +
                                                              std::to_string(added) + " there " +
                                                              std::to_string(there))
                       ? 0
                       : 1;
        });
        ASSERT_EQ(home.Join(), 0);
        const std::string report = testsupport::ReadFile(out / "report");
        // rfind at position 0 is a prefix test for the child's "cannot: " report.
        if (report.rfind("cannot: ", 0) == 0) {
            GTEST_SKIP() << "no read-only folder here: " << report;
        }
        EXPECT_EQ(report, c.outcome);
    }
}

// The written entry runs the program directly with its argument. No elevation helper appears in
// the Exec line.
TEST_F(StartWithSession, EntryNeverAsksForElevation) {
    ASSERT_TRUE(TAutoRun::GetInstance()->AddTask("VantorixRGB", "/bin/prog", "--x", ""));
    std::string text = testsupport::ReadFile(platform::AutostartPath("VantorixRGB"));
    EXPECT_NE(text.find("Exec=/bin/prog --x\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("sudo"), std::string::npos);
    EXPECT_EQ(text.find("pkexec"), std::string::npos);
}

// The OS probe is detected once per process, and every test case runs in a
// process of its own, so each OS is a case of its own.
struct OsCase {
    const char* name;
    uint32_t major, minor;
    uint16_t architecture;
    // True when the OS code should give the Run-key form rather than the bare autostart entry.
    bool runKey;
};

// gtest prints a parameter with PrintTo, so failure messages show the case name instead of raw
// bytes.
void PrintTo(const OsCase& c, std::ostream* os) { *os << c.name; }

// Reuses StartWithSession's folders and overrides for each OS parameter.
class StartWithSessionOn : public StartWithSession, public ::testing::WithParamInterface<OsCase> {};

TEST_P(StartWithSessionOn, FormFollowsTheOsCode) {
    const OsCase& c = GetParam();
    UseOs(c.major, c.minor, c.architecture);
    // A program file with a dot, so the Run value's name is cut at that dot.
    platform::SetModuleFileNameOverride("/opt/Lights Suite/bin/Vantorix.RGB");
    TAutoRun* autorun = TAutoRun::GetInstance();
    ASSERT_TRUE(autorun->Add("VantorixRGB"));
    platform::AutostartEntry entry;
    if (c.runKey) {
        // Named after the file name up to its first dot; the path quoted for its blank.
        EXPECT_EQ(RunValue("Vantorix"), "\"/opt/Lights Suite/bin/Vantorix.RGB\"");
        // The Run form also writes an autostart entry under the name TAdvReg::EntryName gives, and
        // none under the bare name.
        ASSERT_TRUE(platform::ReadAutostart(TAdvReg::EntryName("Vantorix"), &entry));
        EXPECT_EQ(entry.program, "/opt/Lights Suite/bin/Vantorix.RGB");
        EXPECT_FALSE(platform::ReadAutostart("VantorixRGB", &entry));
        EXPECT_TRUE(autorun->Remove("VantorixRGB"));
        EXPECT_EQ(RunValue("Vantorix"), "<no value>");
        EXPECT_FALSE(platform::ReadAutostart(TAdvReg::EntryName("Vantorix"), &entry));
        EXPECT_TRUE(autorun->Remove("VantorixRGB"));  // an absent value is no error
    } else {
        EXPECT_EQ(RunValue("Vantorix"), "<no key>");
        ASSERT_TRUE(platform::ReadAutostart("VantorixRGB", &entry));
        EXPECT_EQ(entry.program, "/opt/Lights Suite/bin/Vantorix.RGB");
    }
}

// Each instance is named after its OsCase name, e.g. Os/Vista.
INSTANTIATE_TEST_SUITE_P(Os, StartWithSessionOn,
                         ::testing::Values(OsCase{"Xp", 5, 1, 0, true}, OsCase{"Nt4CountsAsZero", 4, 0, 0, true},
                                           OsCase{"XpX64TakesTheLogonForm", 5, 2, 9, false},
                                           OsCase{"Vista", 6, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the Run form, a folder at the companion entry's path makes Remove fail. Once the folder is
// gone, Remove succeeds.
TEST_F(StartWithSession, RunFormReportsAnEntryThatStaysInPlace) {
    namespace fs = std::filesystem;
    UseOs(5, 1, 0);
    platform::SetModuleFileNameOverride("/opt/bin/Vantorix.RGB");
    TAutoRun* autorun = TAutoRun::GetInstance();
    ASSERT_TRUE(autorun->Add("VantorixRGB"));
    const fs::path path = platform::AutostartPath(TAdvReg::EntryName("Vantorix"));
    fs::remove_all(path);
    fs::create_directories(path / "inside");
    EXPECT_FALSE(autorun->Remove("VantorixRGB"));
    fs::remove_all(path);
    EXPECT_TRUE(autorun->Remove("VantorixRGB"));
}

// With no dot in the file name the value name is empty, so the key's default value is written. The
// path has no blank and stays unquoted.
TEST_F(StartWithSession, NameWithoutDotWritesTheDefaultRunValue) {
    UseOs(5, 1, 0);
    platform::SetModuleFileNameOverride("/opt/bin/VantorixRGB");
    ASSERT_TRUE(TAutoRun::GetInstance()->Add("VantorixRGB"));
    EXPECT_EQ(RunValue(""), "/opt/bin/VantorixRGB");
}

// Each argument is quoted, written, read back and compared with the original. A plain path stays
// as it is. A blank adds quotes. A percent is doubled without quotes. $, double quote and
// backslash are escaped inside quotes. The empty argument becomes "".
TEST(Autostart, ExecQuotingRoundTrips) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env("TALV_AUTOSTART_DIR", dir.Path());
    struct Case {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"/bin/prog", "/bin/prog"},
        {"/a b/prog", "\"/a b/prog\""},
        {"100%", "100%%"},
        {"$HOME", "\"\\$HOME\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::QuoteExecArgument(c.argument), c.quoted) << c.argument;
        ASSERT_TRUE(platform::AddAutostart("t", {"/bin/prog", {c.argument}}));
        platform::AutostartEntry entry;
        ASSERT_TRUE(platform::ReadAutostart("t", &entry));
        ASSERT_EQ(entry.arguments.size(), 1u) << c.argument;
        EXPECT_EQ(entry.arguments[0], c.argument);
    }
}

// Slashes in the name become underscores and .desktop is appended, so the file stays inside the
// folder. An empty program is refused.
TEST(Autostart, EntryNameCannotLeaveTheFolder) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env("TALV_AUTOSTART_DIR", dir / "autostart");
    ASSERT_TRUE(platform::AddAutostart("../../escape", {"/bin/prog", {}}));
    EXPECT_EQ(platform::AutostartPath("../../escape"), dir / "autostart/_.._.._escape.desktop");
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.desktop"));
    EXPECT_FALSE(platform::AddAutostart("x", {"", {}}));
}
