/*
 * Tests the single-instance lock kept per program file name, with its local socket through which
 * later starts send four-byte messages to the running one. They cover acquiring and releasing the
 * lock, the order in which messages are taken, refusal of peers whose user differs or cannot be
 * told, a stale file left at the socket path, partial messages and a runtime folder that cannot be
 * made. Further cases cover the entry's switch parsing and the CheckInstance decision for first
 * and later starts. Two tests start real processes and message them across the socket.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Singleinstance.h"
#include "support/Testsupport.h"
#include "ui/main/Mainwindowseam.h"
#include "ui/main/Programentry.h"

namespace fs = std::filesystem;

namespace {

// Peer-user source that reports a uid one above this process's effective uid, so every peer looks
// like another user.
bool OtherUser(int, uid_t* uid) {
    *uid = geteuid() + 1;
    return true;
}

// Peer-user source that fails, so the peer's user cannot be told at all.
bool NoAnswer(int, uid_t*) { return false; }

class SingleInstanceTest : public ::testing::Test {
protected:
    // Restored here as well, so a test stopped by a failed ASSERT still leaves the real peer-user
    // source for later tests.
    void TearDown() override { platform::SetPeerUidSource(nullptr); }
    testsupport::ScopedStateDirs dirs;
};

TEST_F(SingleInstanceTest, OneHolderPerProgramFileName) {
    EXPECT_FALSE(platform::InstanceLock::IsHeld("VantorixRGB"));
    // Asking whether the lock is held must not leave a lock file behind.
    EXPECT_FALSE(fs::exists(platform::InstanceLockPath("VantorixRGB"))) << "looking creates nothing";
    // Starts as true, so the checks below show that Acquire itself writes false.
    bool otherRuns = true;
    auto first = platform::InstanceLock::Acquire("VantorixRGB", &otherRuns);
    ASSERT_TRUE(first);
    EXPECT_FALSE(otherRuns);
    EXPECT_TRUE(platform::InstanceLock::IsHeld("VantorixRGB"));
    EXPECT_GE(first->ListenFd(), 0);

    // A second acquire under the same name fails and reports that another instance runs.
    EXPECT_FALSE(platform::InstanceLock::Acquire("VantorixRGB", &otherRuns));
    EXPECT_TRUE(otherRuns);
    // A copy under another file name is an instance of its own.
    auto copy = platform::InstanceLock::Acquire("VantorixRGB-copy", &otherRuns);
    EXPECT_TRUE(copy);
    EXPECT_FALSE(otherRuns);

    // Dropping the holder frees the lock and removes its socket, so the name can be acquired
    // again.
    first.reset();
    EXPECT_FALSE(platform::InstanceLock::IsHeld("VantorixRGB"));
    EXPECT_FALSE(fs::exists(platform::InstanceSocketPath("VantorixRGB")));
    EXPECT_TRUE(platform::InstanceLock::Acquire("VantorixRGB"));
}

TEST_F(SingleInstanceTest, MessagesArriveInOrderFromTheSameUser) {
    auto instance = platform::InstanceLock::Acquire("VantorixRGB");
    ASSERT_TRUE(instance);
    // TakeMessages drains the queue; a second call right after returns nothing.
    EXPECT_TRUE(instance->TakeMessages().empty());
    for (uint32_t message : {0x81A0u, 0x819Eu, 0x819Fu}) EXPECT_TRUE(platform::PostInstanceMessage("VantorixRGB", message));
    EXPECT_EQ(instance->TakeMessages(), (std::vector<uint32_t>{0x81A0, 0x819E, 0x819F}));
    EXPECT_TRUE(instance->TakeMessages().empty());
    EXPECT_FALSE(platform::PostInstanceMessage("Other", 0x819F)) << "nobody listens there";
}

TEST_F(SingleInstanceTest, AnotherUsersProcessNeitherSendsNorReceives) {
    auto instance = platform::InstanceLock::Acquire("VantorixRGB");
    ASSERT_TRUE(instance);
    // Both fake sources must lead to the same refusal, on the sending side and on the listening
    // side.
    for (platform::PeerUidSource source : {&OtherUser, &NoAnswer}) {
        platform::SetPeerUidSource(source);
        // The sender sees a listener of another user and sends nothing.
        EXPECT_FALSE(platform::PostInstanceMessage("VantorixRGB", 0x819F));
        // A sender that does not look first is refused by the listener.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = platform::InstanceSocketPath("VantorixRGB");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The raw connect still succeeds; the listener accepts the connection and then drops what
        // it carries.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const uint8_t restore[4] = {0x9F, 0x81, 0, 0};
        // A full four-byte message, written straight to the socket without the sender's own user
        // check.
        ASSERT_EQ(::send(fd, restore, 4, MSG_NOSIGNAL), 4);
        EXPECT_TRUE(instance->TakeMessages().empty());
        ::close(fd);
    }
    platform::SetPeerUidSource(nullptr);
    // With the real source back, the same post is delivered, so the refusals above came from the
    // user check.
    EXPECT_TRUE(platform::PostInstanceMessage("VantorixRGB", 0x819F));
    EXPECT_EQ(instance->TakeMessages(), (std::vector<uint32_t>{0x819F}));
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsReplacedAndShortMessagesDropped) {
    const std::string path = platform::InstanceSocketPath("VantorixRGB");
    ASSERT_TRUE(platform::MakeDirs(fs::path(path).parent_path().string(), 0700));
    // A plain file stands where the socket goes, as one left by an instance that died without
    // cleaning up.
    ASSERT_TRUE(testsupport::WriteFile(path, "stale"));
    auto instance = platform::InstanceLock::Acquire("VantorixRGB");
    ASSERT_TRUE(instance);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The file is replaced by a socket that only the owner may read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A sender that writes half a message and goes away costs nothing.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uint8_t half[2] = {0x9F, 0x81};
    // Two of the four bytes a message takes, and then the sender closes.
    ASSERT_EQ(::send(fd, half, 2, MSG_NOSIGNAL), 2);
    ::close(fd);
    EXPECT_TRUE(platform::PostInstanceMessage("VantorixRGB", 0x819E));
    // The next full message arrives alone, so the partial one was neither delivered nor joined to
    // it.
    EXPECT_EQ(instance->TakeMessages(), (std::vector<uint32_t>{0x819E}));
}

TEST_F(SingleInstanceTest, NoRuntimeFolderMeansNoLockAndNoMessage) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "file", "x"));
    // The runtime folder is set below a plain file, so it can never be created.
    testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", dir / "file/runtime");
    bool otherRuns = true;
    EXPECT_FALSE(platform::InstanceLock::Acquire("VantorixRGB", &otherRuns));
    // A failure to make the folder is not reported as another instance running.
    EXPECT_FALSE(otherRuns);
    EXPECT_FALSE(platform::PostInstanceMessage("VantorixRGB", 0x819F));
}

// --- the entry's check -----------------------------------------------------

TEST_F(SingleInstanceTest, SwitchesAreSubstringsInAnyLetterCase) {
    struct Case {
        const char* line;
        bool uninstall, debug;
    };
    const Case cases[] = {
        {"/opt/talv/bin/VantorixRGB", false, false},
        {"/opt/talv/bin/VantorixRGB /uninstall", true, false},
        {"VantorixRGB /Debug", false, true},
        {"VantorixRGB x/UnInStAlL/dEbUgy", true, true},
        {"/home/u/xdebug/VantorixRGB", false, false},
        {"/home/u/debug-tools/VantorixRGB", false, true},  // the program path counts too
        {"VantorixRGB -debug uninstall", false, false},
    };
    for (const Case& c : cases) {
        // A switch is found anywhere in the line, with its slash and in any case:
        // "/home/u/debug-tools" holds "/debug" but "/home/u/xdebug" does not, and "-debug
        // uninstall" holds neither.
        const entry::Switches s = entry::ParseSwitches(c.line);
        EXPECT_EQ(s.uninstall, c.uninstall) << c.line;
        EXPECT_EQ(s.debug, c.debug) << c.line;
    }
    char a0[] = "VantorixRGB", a1[] = "/debug", a2[] = "x";
    char* argv[] = {a0, a1, a2};
    // The arguments are joined with single spaces, in order.
    EXPECT_EQ(entry::CommandLine(3, argv), "VantorixRGB /debug x");
}

TEST_F(SingleInstanceTest, FirstStartRunsAndHoldsTheInstance) {
    testsupport::ScopedVirtualClock clock;
    entry::InstanceCheck check = entry::CheckInstance("VantorixRGB", "VantorixRGB");
    EXPECT_TRUE(check.run);
    EXPECT_EQ(check.exitCode, 0);
    ASSERT_TRUE(check.lock);
    EXPECT_TRUE(platform::InstanceLock::IsHeld("VantorixRGB"));
    // A first start waits for nothing on the virtual clock.
    EXPECT_EQ(clock->NowMs(), 0u);
}

TEST_F(SingleInstanceTest, LaterStartsMessageTheRunningInstanceAndExit) {
    struct Case {
        const char* line;
        std::vector<uint32_t> messages;
        uint64_t waitedMs;
        // A fresh virtual clock for each case, so NowMs counts only that case's wait.
        int exitCode;  // 0: the window came forward as asked
    };
    const Case cases[] = {
        {"VantorixRGB", {MsgRestore}, 0, 0},
        {"VantorixRGB /DEBUG", {MsgRestore}, 0, 0},
        {"VantorixRGB /UnInstall", {MsgUninstall, MsgClose}, 7000, 1},
        {"VantorixRGB /uninstall /debug", {MsgUninstall, MsgClose}, 7000, 1},
    };
    auto running = platform::InstanceLock::Acquire("VantorixRGB");
    ASSERT_TRUE(running);
    for (const Case& c : cases) {
        testsupport::ScopedVirtualClock clock;
        entry::InstanceCheck check = entry::CheckInstance(c.line, "VantorixRGB");
        EXPECT_FALSE(check.run) << c.line;
        EXPECT_EQ(check.exitCode, c.exitCode) << c.line;
        EXPECT_FALSE(check.lock) << c.line;
        // A plain or debug start posts one message and exits at once with 0; an uninstall start
        // posts two, waits 7000 ms of virtual time and exits with 1.
        EXPECT_EQ(running->TakeMessages(), c.messages) << c.line;
        EXPECT_EQ(clock->NowMs(), c.waitedMs) << c.line;
    }
}

TEST_F(SingleInstanceTest, UninstallWithoutAReachableInstanceExitsAtOnce) {
    testsupport::ScopedVirtualClock clock;
    // Nothing runs: exit 1, no lock made.
    entry::InstanceCheck check = entry::CheckInstance("VantorixRGB /UNINSTALL", "VantorixRGB");
    EXPECT_FALSE(check.run);
    EXPECT_EQ(check.exitCode, 1);
    // With nothing running, an uninstall start exits without taking the lock.
    EXPECT_FALSE(fs::exists(platform::InstanceLockPath("VantorixRGB")));
    // Running but not listening yet: nothing posted, no wait.
    auto running = platform::InstanceLock::Acquire("VantorixRGB");
    ASSERT_TRUE(running);
    // Removing the socket leaves the lock held with no listener.
    fs::remove(platform::InstanceSocketPath("VantorixRGB"));
    check = entry::CheckInstance("VantorixRGB /UNINSTALL", "VantorixRGB");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(clock->NowMs(), 0u);
    // A plain start that cannot bring it forward did not do what was asked.
    check = entry::CheckInstance("VantorixRGB", "VantorixRGB");
    EXPECT_FALSE(check.run);
    // The plain start cannot post either, so it neither runs nor succeeds.
    EXPECT_EQ(check.exitCode, 1);
}

TEST_F(SingleInstanceTest, CopiesUnderOtherFileNamesDoNotSeeEachOther) {
    auto running = platform::InstanceLock::Acquire("VantorixRGB");
    ASSERT_TRUE(running);
    entry::InstanceCheck check = entry::CheckInstance("/x/VantorixRGB2", "VantorixRGB2");
    EXPECT_TRUE(check.run);
    // A different file name takes a lock of its own and runs, and the first instance gets no
    // message.
    EXPECT_TRUE(running->TakeMessages().empty());
}

// --- across processes --------------------------------------------------------

// A bound, not a goal: a sanitized program on a loaded machine takes tens of
// seconds to start its helpers and close.
constexpr int kProgramEndMs = 120000;

// Waits (real time, bounded) until `file` exists.
bool WaitForFile(const std::string& file) {
    // At most 1000 polls of 20 ms each, so about 20 seconds of real time.
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(SingleInstanceTest, SecondStartOfTheProgramReachesTheFirstProcess) {
    testsupport::TempDir dir;
    const std::string received = dir / "received";
    auto first = platform::Process::Start({TALV_INSTANCE_PROBE_PATH, "VantorixRGB", received});
    ASSERT_TRUE(first);
    // The second start is not made until the probe has written its file.
    ASSERT_TRUE(WaitForFile(received));

    // The second start brings the first forward, says so and has done its job.
    testsupport::ProgramResult second = testsupport::RunProgram({VANTORIXRGB_PATH});
    EXPECT_EQ(second.code, 0);
    EXPECT_NE(second.err.find("VantorixRGB is already running: its window was brought forward."), std::string::npos)
        << second.err;
    // Another user's start finds no instance in its own runtime folder.
    {
        testsupport::ScopedEnv other("TALV_RUNTIME_DIR", dir / "other-user");
        // A runtime folder of its own hides the probe, so an uninstall start finds no instance and
        // exits with 1.
        EXPECT_EQ(testsupport::RunProgram({VANTORIXRGB_PATH, "/UNINSTALL"}).code, 1);
    }
    EXPECT_TRUE(platform::PostInstanceMessage("VantorixRGB", MsgClose));
    ASSERT_EQ(first->Wait(kProgramEndMs), platform::WaitResult::Signaled);
    EXPECT_EQ(first->ExitCode(), 0u);
    // The probe's file lists, one per line and in the order they arrived, the messages it took:
    // the second start's message, then the close posted just above.
    EXPECT_EQ(testsupport::ReadFile(received), "819F\n819E\n");
}

TEST_F(SingleInstanceTest, TheProgramAsFirstInstanceClosesOnTheCloseMessage) {
    // The offscreen platform lets the real program build its window with no display.
    testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    // The start-up's fixed waits run on the real clock: shortened, so a busy
    // machine still sees the close within the wait below.
    testsupport::ScopedEnv scale("TALV_TIME_SCALE", "0.02");
    auto first = platform::Process::Start({VANTORIXRGB_PATH});
    ASSERT_TRUE(first);
    bool listening = false;
    for (int i = 0; i < 1000 && !listening; ++i) {
        listening = fs::exists(platform::InstanceSocketPath("VantorixRGB"));
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(listening);
    // The debug start brings the first instance forward and exits with 0, while the first keeps
    // running.
    EXPECT_EQ(testsupport::RunProgram({VANTORIXRGB_PATH, "/debug"}).code, 0);
    EXPECT_EQ(first->ExitCode(), platform::kStillActive);
    // Messages sent before the window listens wait in the socket's queue.
    EXPECT_TRUE(platform::PostInstanceMessage("VantorixRGB", MsgClose));
    ASSERT_EQ(first->Wait(kProgramEndMs), platform::WaitResult::Signaled);
    EXPECT_EQ(first->ExitCode(), 0u);
}

}  // namespace
