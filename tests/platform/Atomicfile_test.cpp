/*
 * Checks platform::WriteFileAtomic and platform::RemoveStaleTemporaries. A save creates or
 * replaces the file with mode 0644 and leaves nothing else in its folder. It refuses a directory,
 * a missing parent and an empty path. After its rename it removes leftover temporaries: plain
 * files named after the target plus a dot and six letters or digits. A save in progress is kept
 * because it holds a flock on its temporary. A link's real file decides which folder is searched.
 * Four threads saving one file together must all succeed and leave only the target.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Atomicfile.h"
#include "support/Testsupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(AtomicFile, WritesNewAndReplacesExistingFiles) {
    TempDir dir;
    std::string path = dir / "file.txt";
    // The explicit length 11 keeps the embedded NUL. A plain C string would end at it.
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::string("first\0bytes", 11)));
    EXPECT_EQ(ReadFile(path), std::string("first\0bytes", 11));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masks to all permission bits, including the setuid, setgid and sticky bits, so the mode must
    // be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_TRUE(platform::WriteFileAtomic(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    // A single entry remains, so neither save left a temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(AtomicFile, RefusesWhatIsNotAFileOrCannotBeWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // Refused, and the directory survives the attempt.
    EXPECT_FALSE(platform::WriteFileAtomic(dir / "folder", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_FALSE(platform::WriteFileAtomic(dir / "missing/file.txt", "x"));
    EXPECT_FALSE(platform::WriteFileAtomic("", "x"));
    // Only "folder" remains, so a failed save leaves no temporary either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

namespace {

namespace fs = std::filesystem;

// Sorted, so that comparisons do not depend on the order in which the directory lists its entries.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A save in progress in another process: its temporary, open and locked.
class LiveSave {
public:
    // The exclusive flock is held until the destructor closes the descriptor. flock locks belong
    // to the open file description, so a separate open in this same process still finds the file
    // locked.
    explicit LiveSave(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~LiveSave() { ::close(fd_); }
    LiveSave(const LiveSave&) = delete;
    LiveSave& operator=(const LiveSave&) = delete;

private:
    int fd_;
};

}  // namespace

TEST(AtomicFile, SaveRemovesOnlyStaleTemporariesOfItsTarget) {
    TempDir dir, outside;
    const std::string target = dir / "VantorixRGB.xml";
    ASSERT_TRUE(testsupport::WriteFile(target, "old"));
    ASSERT_TRUE(testsupport::WriteFile(outside / "kept.xml", "someone else's"));
    // Left by saves that were killed: plain files of the exact pattern.
    const std::vector<std::string> stale = {"VantorixRGB.xml.a1B2c3", "VantorixRGB.xml.XXXXXX",
                                            "VantorixRGB.xml.000000"};
    for (const std::string& name : stale) ASSERT_TRUE(testsupport::WriteFile(dir / name, "<Root>"));
    // Everything else stays: other names, other kinds of file, a live save's temporary.
    const std::vector<std::string> kept = {
        "VantorixRGB.xml", "VantorixRGB.xml.a1B2c", "VantorixRGB.xml.a1B2c34", "VantorixRGB.xml.a1-2c3",
        "VantorixRGB.xmlXa1B2c3", "Other.xml.a1B2c3", "xVantorixRGB.xml.a1B2c3", "VantorixRGB.xml.Link01",
        "VantorixRGB.xml.Hard01", "VantorixRGB.xml.Fold01", "VantorixRGB.xml.Fifo01", "VantorixRGB.xml.Live01"};
    // Starts at 1 because kept[0] is the target, already written. Indices 1 to 6 are the plain
    // files with near-miss names, and the last five entries are made below as other kinds of
    // entry.
    for (size_t i = 1; i < 7; ++i) ASSERT_TRUE(testsupport::WriteFile(dir / kept[i], "other"));
    fs::create_symlink(outside / "kept.xml", dir / "VantorixRGB.xml.Link01");
    // The hard link gives the file a second name, so its link count is 2.
    fs::create_hard_link(outside / "kept.xml", dir / "VantorixRGB.xml.Hard01");
    fs::create_directory(dir / "VantorixRGB.xml.Fold01");
    ASSERT_EQ(::mkfifo((dir / "VantorixRGB.xml.Fifo01").c_str(), 0600), 0);
    // Kept alive to the end of the test, so its lock spans the save.
    LiveSave live(dir / "VantorixRGB.xml.Live01");

    ASSERT_TRUE(platform::WriteFileAtomic(target, "new"));
    EXPECT_EQ(ReadFile(target), "new");
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    // The three stale names are gone and every kept entry remains.
    EXPECT_EQ(Names(dir.Path()), expected);
    EXPECT_EQ(ReadFile(outside / "kept.xml"), "someone else's");
    // The symlink itself survives, not just the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "VantorixRGB.xml.Link01"));
    // Returns how many it removed, which is none on a second pass.
    EXPECT_EQ(platform::RemoveStaleTemporaries(target), 0);
}

TEST(AtomicFile, StaleTemporariesAreThoseBesideTheFileALinkNames) {
    TempDir dir, real;
    ASSERT_TRUE(testsupport::WriteFile(real / "settings.xml", "old"));
    fs::create_symlink(real / "settings.xml", dir / "settings.xml");
    ASSERT_TRUE(testsupport::WriteFile(real / "settings.xml.Q7w8e9", "stale"));
    ASSERT_TRUE(testsupport::WriteFile(dir / "settings.xml.Q7w8e9", "not this save's"));
    // Counts 1: only the temporary beside the real file is removed. The one beside the link stays.
    EXPECT_EQ(platform::RemoveStaleTemporaries(dir / "settings.xml"), 1);
    EXPECT_FALSE(fs::exists(real / "settings.xml.Q7w8e9"));
    EXPECT_TRUE(fs::exists(dir / "settings.xml.Q7w8e9"));
    // Without a file yet, the name itself is the target.
    ASSERT_TRUE(testsupport::WriteFile(dir / "new.xml.Q7w8e9", "stale"));
    // With no file at the path, the folder of the name itself is searched.
    EXPECT_EQ(platform::RemoveStaleTemporaries(dir / "new.xml"), 1);
    EXPECT_EQ(platform::RemoveStaleTemporaries(dir / "missing/new.xml"), 0);
    EXPECT_EQ(platform::RemoveStaleTemporaries(""), 0);
}

// Saves of one file from several threads at once: each one's cleaning after
// its rename must never take another's temporary in the middle of its save.
TEST(AtomicFileThreads, ConcurrentSavesAllSucceedAndLeaveNoTemporary) {
    TempDir dir;
    const std::string target = dir / "VantorixRGB.xml";
    // 4 × 200 = 800 saves of one file.
    constexpr int kThreads = 4, kSaves = 200;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes a different length (100 + t) of its own letter, so a finished
            // file is exactly one thread's content.
            const std::string content(100 + static_cast<size_t>(t), static_cast<char>('a' + t));
            for (int i = 0; i < kSaves; ++i)
                if (!platform::WriteFileAtomic(target, content)) ++failed;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"VantorixRGB.xml"});
    const std::string last = ReadFile(target);
    ASSERT_GE(last.size(), 100u);
    // Every byte equals the first, so no file mixes two saves.
    EXPECT_EQ(last, std::string(last.size(), last[0]));
}
