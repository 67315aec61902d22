/*
 * Checks the platform path helpers: Windows-style paths turned into native ones, the module file
 * name and its override, the state and runtime folders picked from environment variables, and the
 * per-thread last-error code with its message texts. The shared-temporary fixture points the
 * temporary root at a private sticky, world-writable folder and sends notices into a vector. Each
 * case can then plant talv-<uid> in a hostile form first and check both what RuntimeDir returns
 * and what was said. SetUp installs both overrides and TearDown clears them, so later tests see
 * the defaults. Handing a folder to another uid needs root, so those parts run only as root.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Lasterror.h"
#include "platform/Notice.h"
#include "platform/Paths.h"
#include "platform/Singleinstance.h"
#include "support/Testsupport.h"

TEST(Paths, NativePathFromWindowsForms) {
    // Each row pairs an input with its expected native form. Backslashes become slashes and a
    // final .exe is dropped whatever its case, so a name ending in .EXE loses it. A bare "exe"
    // without a dot and "a.exe.txt", where .exe is not last, stay as they are.
    struct Case {
        const char* windows;
        const char* native;
    } cases[] = {
        {"\\TALVISP\\TalvISP.exe", "/TALVISP/TalvISP"},
        {"\\Conf\\VantorixRGB.xml", "/Conf/VantorixRGB.xml"},
        {"LumenweaveLauncher.EXE", "LumenweaveLauncher"},
        {"wICPFLASH.exe", "wICPFLASH"},
        {".exe", ""},
        {"exe", "exe"},
        {"a.exe.txt", "a.exe.txt"},
        {"", ""},
    };
    // Streaming the input after the check names the failing row in the report.
    for (const Case& c : cases) EXPECT_EQ(platform::NativePath(c.windows), c.native) << c.windows;
}

TEST(Paths, ModuleFileNameIsThisProgramUnlessOverridden) {
    std::string real = platform::GetModuleFileName();
    // The real name must contain the test binary's name, so the call reads this process's own
    // executable and not a fixed value.
    EXPECT_NE(real.find("test_platform"), std::string::npos);
    platform::SetModuleFileNameOverride("/opt/x/bin/VantorixRGB");
    EXPECT_EQ(platform::GetModuleFileName(), "/opt/x/bin/VantorixRGB");
    // An empty override clears it, and the name read before must come back.
    platform::SetModuleFileNameOverride("");
    EXPECT_EQ(platform::GetModuleFileName(), real);
}

TEST(Paths, StateAndRuntimeFoldersFollowTheEnvironmentAndExist) {
    testsupport::TempDir dir;
    {
        // The TALV_* variables win and are returned exactly as given, with nothing appended.
        testsupport::ScopedEnv state("TALV_STATE_DIR", dir / "s");
        testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", dir / "r");
        EXPECT_EQ(platform::StateDir(), dir / "s");
        EXPECT_EQ(platform::RuntimeDir(), dir / "r");
    }
    {
        // With the TALV_* variables unset, the XDG folders are used with a talv subfolder
        // appended.
        testsupport::ScopedEnv state("TALV_STATE_DIR", std::nullopt);
        testsupport::ScopedEnv xdg("XDG_STATE_HOME", dir / "xdg");
        testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", std::nullopt);
        testsupport::ScopedEnv xdgRuntime("XDG_RUNTIME_DIR", dir / "run");
        EXPECT_EQ(platform::StateDir(), dir / "xdg/talv");
        EXPECT_EQ(platform::RuntimeDir(), dir / "run/talv");
    }
    // Checked after the ScopedEnv scopes have ended: the folders made while resolving remain, the
    // state folder as a directory and the runtime folder with mode exactly 0700.
    struct stat st{};
    EXPECT_EQ(stat((dir / "xdg/talv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(stat((dir / "run/talv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LastError, IsPerThreadAndHasTexts) {
    platform::SetLastError(2);
    uint32_t other = 99;
    // A fresh thread must start at 0, not see the 2 set on this thread.
    std::thread([&] { other = platform::GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(platform::GetLastError(), 2u);
    EXPECT_EQ(platform::ErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(platform::ErrorFromErrno(EACCES), 5u);
    // Message texts end in CR LF; the size is asserted first so substr cannot start before the
    // text.
    std::string text = platform::SystemMessage(2);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // A code with no message text gives an empty string.
    EXPECT_EQ(platform::SystemMessage(0xDEADBEEF), "");
}

// Without XDG_RUNTIME_DIR the runtime folder is talv-<uid> in the shared
// temporary folder (here a folder of the test's, through the override), where
// any user may have made that name first.
class SharedTemporaryRuntime : public testing::Test {
protected:
    // Members are built in declaration order, so tmp exists before folder is composed from it. The
    // two ScopedEnv members unset both runtime variables for the whole test, so RuntimeDir falls
    // back to the temporary root.
    testsupport::TempDir tmp;
    testsupport::ScopedEnv runtime{"TALV_RUNTIME_DIR", std::nullopt};
    testsupport::ScopedEnv xdg{"XDG_RUNTIME_DIR", std::nullopt};
    std::vector<std::string> said;
    const std::string folder = tmp / ("talv-" + std::to_string(getuid()));

    void SetUp() override {
        ASSERT_EQ(chmod(tmp.Path().c_str(), 01777), 0);  // as /tmp is
        platform::SetTemporaryRootOverride(tmp.Path());
        // Notices land in said; the tests clear it before the calls they measure.
        platform::SetNoticeSink([this](const std::string&, const std::string& text) { said.push_back(text); });
    }
    void TearDown() override {
        // Cleared before the override so later tests neither write into a vector of a fixture that
        // is gone nor use this root.
        platform::SetNoticeSink(nullptr);
        platform::SetTemporaryRootOverride("");
    }
};

TEST_F(SharedTemporaryRuntime, MakesAFolderOfItsOwn) {
    // With nothing under our name yet, RuntimeDir makes the folder itself. lstat checks the entry
    // without following it, so only a real directory with mode 0700 passes. Nothing is said.
    EXPECT_EQ(platform::RuntimeDir(), folder);
    struct stat st{};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::UnderRuntimeDir("instances"), folder + "/instances");
    EXPECT_TRUE(said.empty());
}

// What another user may have left under our name: each is refused with a
// line that says which folder and why, and one command the user can run, that
// then works; nothing is made in the refused folder.
TEST_F(SharedTemporaryRuntime, RefusesAFolderThatIsNotTheUsersOwn) {
    // make plants the hostile entry at the given path and returns false when it cannot be set up
    // here; why and remedy are the texts expected in the notice.
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;  // false: cannot be set up here
        const char* why;
        const char* remedy;  // AT stands for the folder
    };
    const char* kOwnFolder =
        "Give the program a runtime folder of your own (export XDG_RUNTIME_DIR=\"$(mktemp -d)\" in the shell that "
        "starts it)";
    const Case cases[] = {
        {"writable by everyone",
         [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0777) == 0; },
         "is writable by other users (mode 0777)", "Make it yours alone (chmod 700 AT)"},
        {"writable by the group",
         [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0770) == 0; },
         "is writable by other users (mode 0770)", "Make it yours alone (chmod 700 AT)"},
        {"another user's",
         [](const std::string& at) {
             // geteuid is checked first so that runs without root go to the skip branch instead of
             // failing at chown.
             return geteuid() == 0 && mkdir(at.c_str(), 0755) == 0 && chown(at.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user (uid 65534)", kOwnFolder},
        {"a link to a folder of ours",
         [](const std::string& at) {
             const std::string target = at + "-target";
             // The target is a private folder of ours, so the refusal must come from the link
             // itself.
             return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), at.c_str()) == 0;
         },
         "is not a folder", "Remove it (rm AT)"},
        {"a file", [](const std::string& at) { return testsupport::WriteFile(at, "x"); }, "is not a folder",
         "Remove it (rm AT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each case keeps one case's leftovers from deciding the next.
        testsupport::TempDir root;
        ASSERT_EQ(chmod(root.Path().c_str(), 01777), 0);
        platform::SetTemporaryRootOverride(root.Path());
        const std::string at = root / ("talv-" + std::to_string(getuid()));
        if (!c.make(at)) {
            // Another user's folder can be made by root only.
            if (geteuid() == 0)
                ADD_FAILURE() << "cannot set up the case";
            else
                testsupport::SkipPart(c.what, "only root can give a folder to another user");
            continue;
        }
        std::string remedy = c.remedy;
        // AT becomes the folder, e.g. "Remove it (rm AT)" gives "Remove it (rm <root>/talv-1000)"
        // for uid 1000.
        if (const size_t place = remedy.find("AT"); place != std::string::npos) remedy.replace(place, 2, at);
        said.clear();
        EXPECT_EQ(platform::RuntimeDir(), "");
        EXPECT_EQ(platform::UnderRuntimeDir("instances"), "");
        // One sentence each: what is wrong, what follows, what to do.
        EXPECT_EQ(said, std::vector<std::string>{at + " " + c.why +
                                                 ", so it is not used: the instance lock and named objects need a "
                                                 "runtime folder of this user's own. " +
                                                 remedy + ", and start the program again."});
        // The reason and the way out, for whoever tells the user.
        EXPECT_EQ(platform::RuntimeDirProblem(), at + " " + c.why);
        EXPECT_EQ(platform::RuntimeDirRemedy(), remedy);
        // No instances folder may have been made inside the refused one.
        EXPECT_NE(access((at + "/instances").c_str(), F_OK), 0) << "nothing is made in it";
        EXPECT_EQ(platform::RuntimeDir(), "");
        // Four lookups in all leave exactly one notice, so a refusal is reported once.
        EXPECT_EQ(said.size(), 1u) << "said once";

        // The command given, run by the user, gives a folder that is used.
        std::optional<testsupport::TempDir> own;
        std::optional<testsupport::ScopedEnv> xdgSet;
        // Carry out the remedy: chmod back to 0700, unlink the link or file, or point
        // XDG_RUNTIME_DIR at a new private folder. The optionals keep that folder and variable
        // alive until the checks below.
        if (remedy.starts_with("Make it yours")) {
            ASSERT_EQ(chmod(at.c_str(), 0700), 0);
        } else if (remedy.starts_with("Remove it")) {
            ASSERT_EQ(unlink(at.c_str()), 0);
        } else {
            own.emplace();
            xdgSet.emplace("XDG_RUNTIME_DIR", own->Path());
        }
        // Once the remedy is followed, the folder is accepted and both problem texts are empty
        // again.
        EXPECT_NE(platform::RuntimeDir(), "");
        EXPECT_EQ(platform::RuntimeDirProblem(), "");
        EXPECT_EQ(platform::RuntimeDirRemedy(), "");
    }
}

// The squatter's folder holds a lock file under our program's name, locked:
// the program must neither take it for its running first instance (and quit)
// nor use it.
TEST_F(SharedTemporaryRuntime, ASquattersLockIsNotTakenForARunningInstance) {
    if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/instances").c_str(), 0755), 0);
    const std::string program = "/opt/talv/bin/VantorixRGB";
    // Computed before the chown below hands the folders to another uid.
    const std::string lockPath = platform::InstanceLockPath(program);  // still ours and private here
    ASSERT_EQ(lockPath.rfind(folder + "/instances/", 0), 0u) << lockPath;
    // The exclusive flock on this planted file is what a running first instance would hold.
    const int squat = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(squat, 0);
    ASSERT_EQ(flock(squat, LOCK_EX), 0);
    for (const std::string& path : {folder, folder + "/instances", lockPath})
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;

    said.clear();
    // The foreign lock must not count as held. Acquire returns null yet leaves otherRuns false,
    // and the post fails. Together the three calls give one notice about the owner.
    EXPECT_FALSE(platform::InstanceLock::IsHeld(program));
    bool otherRuns = true;
    EXPECT_EQ(platform::InstanceLock::Acquire(program, &otherRuns), nullptr);
    EXPECT_FALSE(otherRuns);
    EXPECT_FALSE(platform::PostInstanceMessage(program, 1));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(folder + " belongs to another user"), std::string::npos) << said[0];
    close(squat);
}
