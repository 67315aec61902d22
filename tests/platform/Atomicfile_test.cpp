#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/Atomicfile.h"
#include "support/Testsupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(AtomicFile, WritesNewAndReplacesExistingFiles) {
    TempDir dir;
    std::string path = dir / "file.txt";
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::string("first\0bytes", 11)));
    EXPECT_EQ(ReadFile(path), std::string("first\0bytes", 11));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_TRUE(platform::WriteFileAtomic(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(AtomicFile, RefusesWhatIsNotAFileOrCannotBeWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(platform::WriteFileAtomic(dir / "folder", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_FALSE(platform::WriteFileAtomic(dir / "missing/file.txt", "x"));
    EXPECT_FALSE(platform::WriteFileAtomic("", "x"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}
