#pragma once
// Another, ordinary user on the same machine, played for real: a forked child
// of the test drops to that user's ids and runs a body. Only a root test
// process can change ids; elsewhere the tests that need it skip, saying why.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace testsupport {

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
constexpr const char* kCannotActAsOtherUser = "only a root test process can act as another user here";

inline bool CanActAsOtherUser() { return ::geteuid() == 0; }

// Runs `body` as the other user in a forked child: its result (0 to 124), or
// 125 when the ids could not change, 128 + the signal that ended it.
inline int AsOtherUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return 126;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0 ||
            ::geteuid() != kOtherUser)
            ::_exit(125);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport
