/*
 * Checks the names derived from a module path set through the platform override. The folder is
 * everything before the last '/', and backslashes never split names. The root is the folder's
 * parent when the folder is named bin, and empty in the other cases here. The base name drops the
 * last extension, while the process name is the text before the first dot and is empty when there
 * is no dot.
 */
#include <gtest/gtest.h>

#include "core/System.h"
#include "core/Talvprocess.h"
#include "platform/Paths.h"

namespace {

struct Names {
    std::string path, dir, root, file, base, process;
};

class ProgramFolders : public ::testing::Test {
protected:
    // Clears the override so later tests see the real module path.
    void TearDown() override { platform::SetModuleFileNameOverride(""); }
};

}  // namespace

TEST_F(ProgramFolders, NamesFromTheModulePath) {
    const Names cases[] = {
        {"/Apps/Lights/bin/VantorixRGB.exe", "/Apps/Lights/bin", "/Apps/Lights", "VantorixRGB.exe", "VantorixRGB",
         "VantorixRGB"},
        {"/X/tool.exe", "/X", "", "tool.exe", "tool", "tool"},
        {"/tool.exe", "", "", "tool.exe", "tool", "tool"},
        {"/X/my.tool.exe", "/X", "", "my.tool.exe", "my.tool", "my"},
        {"/X/tool", "/X", "", "tool", "tool", ""},
        {"/opt/root/bin/VantorixRGB", "/opt/root/bin", "/opt/root", "VantorixRGB", "VantorixRGB", ""},
        {"tool", "", "", "tool", "tool", ""},
        {"/a\\b/c\\d.exe", "/a\\b", "", "c\\d.exe", "c\\d", "c\\d"},
    };
    for (const Names& c : cases) {
        platform::SetModuleFileNameOverride(c.path);
        EXPECT_EQ(GetExePath(), c.path) << c.path;
        EXPECT_EQ(GetProcessPath(), c.path) << c.path;
        EXPECT_EQ(GetExeDir(), c.dir) << c.path;
        EXPECT_EQ(GetRootDir(), c.root) << c.path;
        EXPECT_EQ(GetExeFileName(), c.file) << c.path;
        EXPECT_EQ(GetExeBaseName(), c.base) << c.path;
        EXPECT_EQ(GetProcessName(), c.process) << c.path;
    }
}

// A 246-character folder plus "/bin/" leaves 8 of the 259 characters, so the file name is cut to
// "Vantorix". With no dot left, the process name is empty.
TEST_F(ProgramFolders, LongModulePathIsCutTo259CharactersFirst) {
    std::string folder = "/" + std::string(245, 'd');
    std::string path = folder + "/bin/VantorixRGB.exe";  // 266 characters
    platform::SetModuleFileNameOverride(path);
    EXPECT_EQ(GetExePath(), path.substr(0, 259));
    EXPECT_EQ(GetExeFileName(), "Vantorix");
    EXPECT_EQ(GetExeDir(), folder + "/bin");
    EXPECT_EQ(GetRootDir(), folder);
    EXPECT_EQ(GetProcessName(), "");
}

TEST_F(ProgramFolders, RealProgramFolderHasNoTrailingSeparator) {
    std::string dir = GetExeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    EXPECT_EQ(GetExePath(), dir + "/" + GetExeFileName());
    EXPECT_EQ(dir.rfind(GetRootDir(), 0), 0u);
}
