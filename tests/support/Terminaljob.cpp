/*
 * Starts a command in a new session on a pseudo-terminal and watches it. The constructor opens the
 * terminal's master end, forks, and in the child makes the slave end the controlling terminal and
 * standard input, with output and errors going to a file. The parent keeps the master to type keys
 * into the terminal. Wait polls for the exit and keeps the code in `code_`; the signalling calls
 * and the destructor check `code_` so that they never signal a process that has already been
 * reaped.
 */
#include "support/Terminaljob.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace testsupport {

TerminalJob::TerminalJob(const std::vector<std::string>& argv, const std::string& outputFile) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Returning here leaves `pid_` at -1, so Started() is false; any master already opened is
    // closed by the destructor.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    const std::string slave = name;
    std::vector<char*> args;
    // Built before the fork, because building it in the child would allocate.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only async-signal-safe calls after the fork: the test process has threads.
    pid_ = ::fork();
    // The parent returns, and so does a failed fork, which leaves -1 in `pid_`.
    if (pid_ != 0) return;
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 126 means the terminal could not be set up; 127 below means execve failed.
    if (tty < 0 || out < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(tty, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (tty > 2) ::close(tty);
    if (out > 2) ::close(out);
    // A blocked mask and ignored signals survive execve, so without this the terminal's SIGINT
    // might not end the job.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(s, SIG_DFL);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
}

TerminalJob::~TerminalJob() {
    // Only a job that has not been reaped is killed, and the whole group, so the processes it
    // started die too.
    if (pid_ > 0 && !code_) {
        ::kill(-pid_, SIGKILL);
        Wait(10000);
    }
    if (master_ >= 0) ::close(master_);
}

bool TerminalJob::PressCtrlC() { return master_ >= 0 && ::write(master_, "\x03", 1) == 1; }

bool TerminalJob::Signal(int signal) { return pid_ > 0 && !code_ && ::kill(pid_, signal) == 0; }

bool TerminalJob::SignalGroup(int signal) { return pid_ > 0 && !code_ && ::kill(-pid_, signal) == 0; }

std::optional<int> TerminalJob::Wait(int limitMs) {
    // Once reaped, the stored code answers every later call without another waitpid.
    if (code_ || pid_ <= 0) return code_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // For example, a job killed by SIGINT (2) gives 130.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_;
        }
        // Polls every 10 ms; an error from waitpid gives up at once.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testsupport
