// The driver's guard: it serves only a socket in a folder that is the user's
// alone, and only a listener of the same user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/Testsupport.h"
#include "ui/main/Testdriver.h"

namespace {

using testdriver::TTestDriver;

TEST(TestDriver, ServesOnlyASocketInAnOwnerOnlyFolder) {
    testsupport::TempDir dir;
    const std::string closed = dir / "closed";
    const std::string open = dir / "open";
    std::filesystem::create_directory(closed);
    std::filesystem::create_directory(open);
    ::chmod(closed.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    ASSERT_EQ(::symlink(closed.c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string path;
        bool served;
    };
    const Case cases[] = {
        {closed + "/driver.sock", true},
        {open + "/driver.sock", false},            // others may enter the folder
        {dir / "link/driver.sock", false},         // a link to a folder is not the folder
        {dir / "missing/driver.sock", false},
        {"driver.sock", false},                    // relative: depends on where the program runs
        {closed + "/" + std::string(200, 'x'), false},  // longer than a socket address holds
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTestDriver::CheckSocketPath(c.path).empty(), c.served) << c.path << ": "
                                                                            << TTestDriver::CheckSocketPath(c.path);
}

TEST(TestDriver, NoDriverWithoutTheVariableOrAListener) {
    {
        testsupport::ScopedEnv unset(testdriver::kVariable, std::nullopt);
        EXPECT_EQ(TTestDriver::FromEnvironment(), nullptr);
    }
    testsupport::TempDir dir;
    ::chmod(dir.Path().c_str(), 0700);
    // A fine folder, but nobody listens there.
    testsupport::ScopedEnv nobody(testdriver::kVariable, dir / "driver.sock");
    EXPECT_EQ(TTestDriver::FromEnvironment(), nullptr);
}

}  // namespace
