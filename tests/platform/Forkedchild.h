#pragma once
// A forked copy of the test process, for tests about other processes: the
// body runs in the child and may send single bytes back to the test.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

class ForkedChild {
public:
    // How the copy is made: through the C library, which runs the fork
    // handlers programs registered, or by the bare system call, which does not.
    enum class How { Library, BareClone };

    // `body` gets the descriptor to Tell() through; its result is the exit code.
    explicit ForkedChild(const std::function<int(int tell)>& body, How how = How::Library) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid_ = how == How::Library ? fork() : static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            close(fds[0]);
            _exit(body(fds[1]));
        }
        close(fds[1]);
        from_ = fds[0];
    }
    ~ForkedChild() {
        Kill();
        close(from_);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    static void Tell(int tell, char message) {
        if (write(tell, &message, 1) != 1) _exit(120);
    }
    // The next byte the child sent, waiting for it; 0 when the child ended
    // without one. `boundMs` (real time) only keeps a child that never answers
    // from hanging the test: past it, 0 as well.
    char NextMessage(int boundMs = -1) {
        pollfd entry{from_, POLLIN, 0};
        int ready;
        do ready = poll(&entry, 1, boundMs);
        while (ready < 0 && errno == EINTR);
        if (ready != 1) return 0;
        char message = 0;
        ssize_t n;
        do n = read(from_, &message, 1);
        while (n < 0 && errno == EINTR);
        return n == 1 ? message : 0;
    }
    bool HasMessage() {
        pollfd entry{from_, POLLIN, 0};
        return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
    }
    // Waits for the child's end: its exit code, or 128 + the signal that ended it.
    int Join() {
        if (pid_ <= 0) return status_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    pid_t Pid() const { return pid_; }
    void Kill() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        Join();
    }

private:
    pid_t pid_ = 0;
    int from_ = -1;
    int status_ = -1;
};
