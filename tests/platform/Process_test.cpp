#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Forkedchild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Lasterror.h"
#include "platform/Process.h"
#include "platform/Timescale.h"
#include "support/Testsupport.h"

using platform::Process;
using platform::WaitResult;

namespace {

const std::string kChild = TALV_TEST_CHILD;
const std::string kConsoleChild = TALV_TEST_CONSOLE_CHILD;

std::vector<std::string> SplitZeros(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

}  // namespace

TEST(Process, ExitCodeComesBack) {
    for (int code : {0, 1, 42, 255}) {
        auto child = Process::Start({kChild, "exit", std::to_string(code)});
        ASSERT_TRUE(child);
        EXPECT_GT(child->Pid(), 0);
        EXPECT_EQ(child->Wait(platform::kInfinite), WaitResult::Signaled);
        EXPECT_EQ(child->ExitCode(), static_cast<uint32_t>(code));
        EXPECT_EQ(child->Wait(0), WaitResult::Signaled);  // stays ended
    }
}

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
    testsupport::TempDir dir;
    const std::vector<std::string> args = {
        "two words", "\"quoted\"", "it's", "back\\slash", "", "$HOME", "a;b|c&&d", "*", "line\nbreak", "Gr\xc3\xbcn",
    };
    std::vector<std::string> argv = {kChild, "args", dir / "out"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Process::Start(argv);
    ASSERT_TRUE(child);
    ASSERT_EQ(child->Wait(platform::kInfinite), WaitResult::Signaled);
    ASSERT_EQ(child->ExitCode(), 0u);
    EXPECT_EQ(SplitZeros(testsupport::ReadFile(dir / "out")), args);
}

TEST(Process, OnlyTheStandardDescriptorsAreInherited) {
    testsupport::TempDir dir;
    // Neither is close-on-exec, so only the start itself keeps them from the child.
    int file = open((dir / "open").c_str(), O_RDWR | O_CREAT, 0600);
    int pipeEnds[2];
    ASSERT_GE(file, 0);
    ASSERT_EQ(pipe(pipeEnds), 0);

    auto child = Process::Start({kChild, "fds", dir / "fds"});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->Wait(platform::kInfinite), WaitResult::Signaled);
    EXPECT_EQ(child->ExitCode(), 0u);
    EXPECT_EQ(testsupport::ReadFile(dir / "fds"), "0\n1\n2\n");
    close(file);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(Process, WorkingFolderOption) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "work");
    auto child = Process::Start({kChild, "cwd", dir / "cwd"}, {dir / "work"});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->Wait(platform::kInfinite), WaitResult::Signaled);
    EXPECT_EQ(testsupport::ReadFile(dir / "cwd"), std::filesystem::canonical(dir / "work").string());
}

TEST(Process, MissingProgramFailsWithFileNotFound) {
    testsupport::TempDir dir;
    platform::SetLastError(0);
    EXPECT_FALSE(Process::Start({dir / "no-such-program", "x"}));
    EXPECT_EQ(platform::GetLastError(), 2u);
    platform::SetLastError(0);
    EXPECT_FALSE(Process::Start({}));
    EXPECT_EQ(platform::GetLastError(), 87u);
}

TEST(Process, TimedWaitRunsOnVirtualTimeAndTerminateEndsTheChild) {
    testsupport::ScopedVirtualClock clock;
    auto child = Process::Start({kChild, "sleep"});
    ASSERT_TRUE(child);
    const uint64_t start = platform::NowMs();
    EXPECT_EQ(child->Wait(500), WaitResult::Timeout);
    EXPECT_EQ(platform::NowMs() - start, 500u);
    EXPECT_EQ(child->ExitCode(), platform::kStillActive);

    EXPECT_TRUE(child->Terminate());
    EXPECT_EQ(child->Wait(platform::kInfinite), WaitResult::Signaled);
    EXPECT_EQ(child->ExitCode(), 128u + 9u);
    EXPECT_TRUE(child->Terminate());  // already ended: nothing to do
}

// Under a run's time scale a timed wait lasts its span of the scaled clock;
// waiting the span in real time would pass the time-out by far (a start-up
// held up by a hanging child for its whole limit in real time).
TEST(Process, TimedWaitUnderATimeScaleLastsItsSpanOfTheProcessClock) {
    testsupport::ScopedEnv scale(platform::kTimeScaleVariable, "0.01");
    platform::ScopedTimeScale scoped;
    ASSERT_TRUE(scoped.Active());
    auto child = Process::Start({kChild, "sleep"});
    ASSERT_TRUE(child);
    const uint64_t start = platform::NowMs();
    EXPECT_EQ(child->Wait(2000), WaitResult::Timeout);
    const uint64_t passed = platform::NowMs() - start;
    EXPECT_GE(passed, 2000u);
    // Two real seconds are 200 seconds of this clock.
    EXPECT_LT(passed, 100000u) << "the wait lasted its span in real time";
    EXPECT_TRUE(child->Terminate());
    EXPECT_EQ(child->Wait(platform::kInfinite), WaitResult::Signaled);
}

TEST(Process, TimedWaitReturnsWhenTheChildEnds) {
    auto child = Process::Start({kChild, "exit", "3"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(60000), WaitResult::Signaled);
    EXPECT_EQ(child->ExitCode(), 3u);
}

// Bounded waits: a child that does not end within the limit is killed and
// reported as timed out; the steps run on the process clock.
TEST(ProcessBoundedWait, ChildPastTheLimitIsKilledAfterItsSteps) {
    struct Case {
        uint32_t limitMs, stepMs;
        int steps;  // onStep calls: one per finished step before the limit
    };
    for (const Case& c : {Case{3000, 500, 5}, Case{1200, 500, 2}, Case{500, 500, 0}, Case{0, 500, 0}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limitMs << " step " << c.stepMs);
        testsupport::ScopedVirtualClock clock;
        auto child = Process::Start({kChild, "sleep"});
        ASSERT_TRUE(child);
        const int pid = child->Pid();
        int steps = 0;
        const uint64_t start = platform::NowMs();
        EXPECT_EQ(child->WaitBounded(c.limitMs, c.stepMs, [&] { ++steps; }), WaitResult::Timeout);
        EXPECT_EQ(platform::NowMs() - start, c.limitMs);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(child->ExitCode(), 128u + 9u);
        // Killed and reaped: the process is gone.
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(ProcessBoundedWait, RunChildReportsHowTheChildEnded) {
    testsupport::ScopedVirtualClock clock;
    for (uint32_t code : {0u, 1u, 3u, 255u}) {
        platform::ChildRun run = platform::RunChild({kChild, "exit", std::to_string(code)}, 600000, 500);
        EXPECT_EQ(run.outcome, platform::ChildRun::Outcome::Exited) << code;
        EXPECT_EQ(run.exitCode, code);
        EXPECT_EQ(run.Succeeded(), code == 0) << code;
    }

    platform::ChildRun hung = platform::RunChild({kChild, "sleep"}, 2000, 500);
    EXPECT_EQ(hung.outcome, platform::ChildRun::Outcome::TimedOut);
    EXPECT_FALSE(hung.Succeeded());

    testsupport::TempDir dir;
    const uint64_t before = platform::NowMs();
    platform::ChildRun missing = platform::RunChild({dir / "no-such-tool", "/file=x"}, 2000, 500);
    EXPECT_EQ(missing.outcome, platform::ChildRun::Outcome::NotStarted);
    EXPECT_EQ(missing.error, 2u);
    EXPECT_FALSE(missing.Succeeded());
    EXPECT_EQ(platform::NowMs(), before);  // nothing to wait for
}

TEST(ProcessBoundedWait, ChildThatEndsInTimeIsNotKilled) {
    testsupport::ScopedVirtualClock clock;
    auto child = Process::Start({kChild, "exit", "7"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->WaitBounded(600000, 500), WaitResult::Signaled);
    EXPECT_EQ(child->ExitCode(), 7u);
    EXPECT_LT(platform::NowMs(), 600000u);
}

TEST(ProcessBoundedWait, FileNameWithBlanksAndQuotesIsOneArgument) {
    testsupport::TempDir dir;
    testsupport::ScopedVirtualClock clock;
    const std::string file = "/file=C:\\Firmware Files\\\"new\" fw 1.2.bin";
    platform::ChildRun run = platform::RunChild({kChild, "args", dir / "out", file}, 600000, 500);
    ASSERT_TRUE(run.Succeeded());
    EXPECT_EQ(SplitZeros(testsupport::ReadFile(dir / "out")), std::vector<std::string>{file});
}

// A child of its own console, started from a process whose terminal is the
// user's (a pseudo-terminal here): the child has no terminal, its output comes
// to the caller line by line and never to the terminal, and the Ctrl+C the
// terminal sends to its foreground (SIGINT to that process group) does not end it.
TEST(ProcessConsole, AChildOfItsOwnConsoleNeverMeetsTheUsersTerminal) {
    testsupport::TempDir dir;
    const std::string report = dir / "report", go = dir / "go";
    ForkedChild user([&](int) {
        std::signal(SIGINT, SIG_IGN);  // the user's shell, not the child, is what stays
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0) return 10;
        const int terminal = open(ptsname(master), O_RDWR);  // becomes the controlling terminal
        if (terminal < 0 || dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0) return 11;

        std::string lines;
        platform::StartOptions options;
        options.newConsole = true;
        options.output = [&](const std::string& line) {
            lines += line + "|";
            if (line != "ready") return;
            kill(-tcgetpgrp(0), SIGINT);  // Ctrl+C on the terminal
            testsupport::WriteFile(go, "");
        };
        const platform::ChildRun run = platform::RunChild({kChild, "console", go}, 10000, 50, options);

        fcntl(master, F_SETFL, O_NONBLOCK);
        char shown[256];
        const ssize_t n = read(master, shown, sizeof shown);
        const std::string text = "exit " + std::to_string(run.exitCode) + "\nlines " + lines +
                                 "\nterminal " + std::string(shown, n > 0 ? static_cast<size_t>(n) : 0);
        return testsupport::WriteFile(report, text) ? 0 : 12;
    });
    ASSERT_EQ(user.Join(), 0);
    EXPECT_EQ(testsupport::ReadFile(report),
              "exit 0\n"
              "lines first line|second line|terminal: none|input: other|on stderr|ready|survived|last|\n"
              "terminal ");
}

// The caller of a child of its own console is killed (SIGKILL) while the child
// still has lines to write: the child is not ended by the pipe nobody reads,
// it finishes its work, and its later lines, the last one without its line
// end too, reach the caller's log, where the caller's own lines stood before.
TEST(ProcessConsole, AChildOfItsOwnConsoleFinishesAndLogsWhenItsCallerIsKilled) {
    testsupport::TempDir dir;
    const std::string log = dir / "log", go = dir / "go", done = dir / "done";
    ForkedChild caller([&](int) {
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd < 0) return 10;
        platform::StartOptions options;
        options.newConsole = true;
        options.logFd = logFd;
        options.logTag = "CHILD";
        options.output = [&](const std::string& line) {
            const std::string own = "caller read " + line + "\n";
            if (write(logFd, own.data(), own.size()) < 0) _exit(11);
            if (line == "ready") raise(SIGKILL);
        };
        platform::RunChild({kConsoleChild, go, done}, 10000, 50, options);
        return 12;
    });
    ASSERT_EQ(caller.Join(), 128 + SIGKILL);
    ASSERT_TRUE(testsupport::WriteFile(go, ""));
    // Bounded only so that a child that died does not hang the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(done)) << "the child did not finish";
    // The child writes its last line as it ends, just after DONE.
    while (testsupport::ReadFile(log).find("[last]") == std::string::npos && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(testsupport::ReadFile(log),
              "caller read ready\n"
              "CHILD ... [after]\n"
              "CHILD ... [writing  50%]\n"
              "CHILD ... [last]\n");
}
