#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Lasterror.h"
#include "platform/Linesplitter.h"
#include "platform/Programconsole.h"
#include "platform/Timescale.h"
#include "platform/Uniquefd.h"

namespace platform {

namespace {

// Under virtual time a timed-out wait still gives the child this much real
// time, so callers that wait in steps do not spin.
constexpr int kVirtualTimePauseMs = 5;
// Without a pidfd, the child is looked at this often.
constexpr int kFallbackPollMs = 10;
// The code of a child that someone else reaped: its real code is lost.
constexpr uint32_t kUnknownExitCode = 1;

// Direct system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdKill(int pidfd) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// Children whose Process object went away while they ran: reaped later, so
// they do not stay zombies.
std::mutex orphansLock;
std::vector<pid_t> orphans;

void ReapOrphans() {
    std::lock_guard<std::mutex> guard(orphansLock);
    orphans.erase(std::remove_if(orphans.begin(), orphans.end(),
                                 [](pid_t pid) {
                                     int status;
                                     pid_t rc = waitpid(pid, &status, WNOHANG);
                                     return rc == pid || (rc < 0 && errno == ECHILD);
                                 }),
                  orphans.end());
}

// The output of a child of its own console: read from its pipe without
// blocking, handed over a line at a time.
class OutputLines {
public:
    OutputLines(UniqueFd pipe, std::function<void(const std::string&)> sink)
        : pipe_(std::move(pipe)), sink_(std::move(sink)) {}

    int Fd() const { return pipe_ ? pipe_.Get() : -1; }

    // Takes what is there; at the end (`last`) a line without its line end too.
    void Drain(bool last) {
        char buffer[4096];
        while (pipe_) {
            const ssize_t n = ::read(pipe_.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // At its end the pipe stays readable: it is not looked at again.
                if (n == 0 || errno != EAGAIN) pipe_.Reset();
                break;
            }
            lines_.Feed(std::string_view(buffer, static_cast<size_t>(n)), [this](const std::string& line) { Hand(line); });
        }
        if (last || !pipe_) Hand(lines_.TakeRest());
    }

private:
    void Hand(const std::string& line) {
        if (!line.empty() && sink_) sink_(line);
    }

    UniqueFd pipe_;
    std::function<void(const std::string&)> sink_;
    LineSplitter lines_;
};

class ChildProcess final : public Process {
public:
    ChildProcess(pid_t pid, UniqueFd pidfd, std::unique_ptr<OutputLines> output)
        : pid_(pid), pidfd_(std::move(pidfd)), output_(std::move(output)) {}

    ~ChildProcess() override {
        if (!Reap()) {
            std::lock_guard<std::mutex> guard(orphansLock);
            orphans.push_back(pid_);
        }
    }

    WaitResult Wait(uint32_t timeoutMs) override {
        const WaitResult result = WaitForExit(timeoutMs);
        if (output_) output_->Drain(result == WaitResult::Signaled);
        return result;
    }

    uint32_t ExitCode() override { return Reap() ? exitCode_ : kStillActive; }

    bool Terminate() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (exited_) return true;
        // Through the pidfd the signal cannot reach a process that took over a reused pid.
        int rc = pidfd_ ? PidfdKill(pidfd_.Get()) : kill(pid_, SIGKILL);
        if (rc != 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        return true;
    }

    int Pid() const override { return pid_; }

private:
    WaitResult WaitForExit(uint32_t timeoutMs) {
        if (Reap()) return WaitResult::Signaled;
        if (timeoutMs == kInfinite) {
            while (!Reap()) AwaitExit(-1);
            return WaitResult::Signaled;
        }
        if (dynamic_cast<VirtualClock*>(&GetClock())) {
            // The child runs in real time, the caller in virtual time: give
            // the child a moment, then let the time-out pass at once.
            AwaitExit(static_cast<int>(std::min<uint32_t>(timeoutMs, kVirtualTimePauseMs)));
            if (Reap()) return WaitResult::Signaled;
            SleepMs(timeoutMs);
            return Reap() ? WaitResult::Signaled : WaitResult::Timeout;
        }
        const uint64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            const uint64_t now = NowMs();
            if (now >= deadline) return WaitResult::Timeout;
            // The child's end is awaited in real time: under a run's time
            // scale the span left is shorter in real milliseconds.
            AwaitExit(static_cast<int>(std::min<uint64_t>(RealMs(deadline - now), 0x7FFFFFFF)));
            if (Reap()) return WaitResult::Signaled;
        }
    }

    // True once the child has ended; collects its exit code the first time.
    bool Reap() {
        std::lock_guard<std::mutex> guard(lock_);
        if (exited_) return true;
        int status = 0;
        pid_t rc;
        do rc = waitpid(pid_, &status, WNOHANG);
        while (rc < 0 && errno == EINTR);
        if (rc == pid_) {
            exited_ = true;
            if (WIFEXITED(status))
                exitCode_ = static_cast<uint32_t>(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                exitCode_ = 128 + static_cast<uint32_t>(WTERMSIG(status));
            else
                exitCode_ = kUnknownExitCode;
        } else if (rc < 0 && errno == ECHILD) {
            exited_ = true;
            exitCode_ = kUnknownExitCode;
        }
        return exited_;
    }

    // Blocks up to `ms` real milliseconds (-1: no limit) or until the child
    // ends; output that arrives meanwhile is handed over.
    void AwaitExit(int ms) {
        const int outputFd = output_ ? output_->Fd() : -1;
        if (pidfd_) {
            pollfd entries[2] = {{pidfd_.Get(), POLLIN, 0}, {outputFd, POLLIN, 0}};
            poll(entries, outputFd >= 0 ? 2 : 1, ms);  // an interruption only makes the caller look again
        } else {
            int step = ms < 0 ? kFallbackPollMs : std::min(ms, kFallbackPollMs);
            if (outputFd >= 0) {
                pollfd entry{outputFd, POLLIN, 0};
                poll(&entry, 1, step);
            } else {
                usleep(static_cast<useconds_t>(step) * 1000);
            }
        }
        if (output_) output_->Drain(false);
    }

    const pid_t pid_;
    UniqueFd pidfd_;
    std::unique_ptr<OutputLines> output_;  // a child of its own console
    std::mutex lock_;
    bool exited_ = false;
    uint32_t exitCode_ = kStillActive;
};

// posix_spawn's own objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

WaitResult Process::WaitBounded(uint32_t limitMs, uint32_t stepMs, const std::function<void()>& onStep) {
    stepMs = std::max<uint32_t>(stepMs, 1);
    uint32_t waited = 0;
    for (;;) {
        const uint32_t step = std::min(stepMs, limitMs - waited);
        if (Wait(step) == WaitResult::Signaled) return WaitResult::Signaled;
        waited += step;
        if (waited >= limitMs) break;
        if (onStep) onStep();
    }
    // It ended at the last moment, or it must go: either way it is reaped here.
    Terminate();
    Wait(kInfinite);
    return WaitResult::Timeout;
}

ChildRun RunChild(const std::vector<std::string>& argv, uint32_t limitMs, uint32_t stepMs,
                  const StartOptions& options, const std::function<void()>& onStep) {
    ChildRun run;
    std::unique_ptr<Process> child = Process::Start(argv, options);
    if (!child) {
        run.error = GetLastError();
        return run;
    }
    const WaitResult waited = child->WaitBounded(limitMs, stepMs, onStep);
    run.outcome = waited == WaitResult::Signaled ? ChildRun::Outcome::Exited : ChildRun::Outcome::TimedOut;
    run.exitCode = child->ExitCode();
    return run;
}

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(87);
        return nullptr;
    }
    ReapOrphans();

    SpawnSetup setup;
    int rc = 0;
    UniqueFd outputRead, outputWrite;
    // The log a child of its own console writes to itself once this process
    // is gone: its fixed number in the child, taken before 1 and 2 change.
    const bool passLog = options.newConsole && options.logFd >= 0;
    if (passLog) rc = posix_spawn_file_actions_adddup2(&setup.actions, options.logFd, kConsoleLogFd);
    if (options.newConsole) {
        // A console of its own: no input, the output into a pipe of ours.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }
        outputRead = UniqueFd(fds[0]);
        outputWrite = UniqueFd(fds[1]);
        rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, outputWrite.Get(), 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, outputWrite.Get(), 2);
    }
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, passLog ? kConsoleLogFd + 1 : 3);
    if (rc == 0 && !options.workingDir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str());
    // A child starts with default signal handling and nothing blocked, whatever
    // this process ignores or blocks.
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
    // A session of its own leaves it without a controlling terminal.
    const short flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                           (options.newConsole ? POSIX_SPAWN_SETSID : 0));
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
    if (rc != 0) {
        SetLastError(ErrorFromErrno(rc));
        return nullptr;
    }

    // A child of its own console learns where its log is (or that it has
    // none); any other child hears nothing of it.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind(std::string(kConsoleLogVariable) + "=", 0) != 0) environment.emplace_back(*entry);
    if (options.newConsole)
        environment.push_back(std::string(kConsoleLogVariable) + "=" +
                              (passLog ? std::to_string(kConsoleLogFd) + " " + options.logTag : std::string("-1")));
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), envp.data());
    if (rc != 0) {
        SetLastError(ErrorFromErrno(rc));
        return nullptr;
    }
    // The child is not reaped before Wait, so its pid stays valid for the pidfd.
    UniqueFd pidfd(PidfdOpen(pid));
    std::unique_ptr<OutputLines> output;
    if (outputRead) {
        outputWrite.Reset();  // the child's copy is the only writer: its end is the pipe's end
        ::fcntl(outputRead.Get(), F_SETFL, O_NONBLOCK);
        output = std::make_unique<OutputLines>(std::move(outputRead), options.output);
    }
    SetLastError(0);
    return std::make_unique<ChildProcess>(pid, std::move(pidfd), std::move(output));
}

}  // namespace platform
