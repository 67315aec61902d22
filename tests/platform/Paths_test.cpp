#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/Lasterror.h"
#include "platform/Paths.h"
#include "support/Testsupport.h"

TEST(Paths, NativePathFromWindowsForms) {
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
    for (const Case& c : cases) EXPECT_EQ(platform::NativePath(c.windows), c.native) << c.windows;
}

TEST(Paths, ModuleFileNameIsThisProgramUnlessOverridden) {
    std::string real = platform::GetModuleFileName();
    EXPECT_NE(real.find("test_platform"), std::string::npos);
    platform::SetModuleFileNameOverride("/opt/x/bin/VantorixRGB");
    EXPECT_EQ(platform::GetModuleFileName(), "/opt/x/bin/VantorixRGB");
    platform::SetModuleFileNameOverride("");
    EXPECT_EQ(platform::GetModuleFileName(), real);
}

TEST(Paths, StateAndRuntimeFoldersFollowTheEnvironmentAndExist) {
    testsupport::TempDir dir;
    {
        testsupport::ScopedEnv state("TALV_STATE_DIR", dir / "s");
        testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", dir / "r");
        EXPECT_EQ(platform::StateDir(), dir / "s");
        EXPECT_EQ(platform::RuntimeDir(), dir / "r");
    }
    {
        testsupport::ScopedEnv state("TALV_STATE_DIR", std::nullopt);
        testsupport::ScopedEnv xdg("XDG_STATE_HOME", dir / "xdg");
        testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", std::nullopt);
        testsupport::ScopedEnv xdgRuntime("XDG_RUNTIME_DIR", dir / "run");
        EXPECT_EQ(platform::StateDir(), dir / "xdg/talv");
        EXPECT_EQ(platform::RuntimeDir(), dir / "run/talv");
    }
    struct stat st{};
    EXPECT_EQ(stat((dir / "xdg/talv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(stat((dir / "run/talv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LastError, IsPerThreadAndHasTexts) {
    platform::SetLastError(2);
    uint32_t other = 99;
    std::thread([&] { other = platform::GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(platform::GetLastError(), 2u);
    EXPECT_EQ(platform::ErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(platform::ErrorFromErrno(EACCES), 5u);
    std::string text = platform::SystemMessage(2);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(platform::SystemMessage(0xDEADBEEF), "");
}
