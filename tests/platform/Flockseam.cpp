/*
 * Replaces the C library's flock for the test program with one that calls the kernel through
 * syscall. At four points of a lock attempt it runs an action that a test has armed. Once stores
 * its moment and action in one process-wide Armed and arms it, and a new Once overwrites whatever
 * was armed before. The first thread whose flock reaches that moment disarms it under the mutex,
 * marks it reached and runs the action. The destructor disarms and drops the action.
 */
#include "Flockseam.h"

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace flockseam {

namespace {

// One moment armed at a time; its action runs outside any lock of ours.
struct Armed {
    std::mutex m;
    std::function<void()> action;
    Moment moment = Moment::BeforeTry;
    std::atomic<bool> armed{false};
    std::atomic<bool> reached{false};
};

Armed& State() {
    static Armed* state = new Armed;  // never destroyed: a forked child may still call flock
    return *state;
}

void At(Moment moment) {
    Armed& state = State();
    // A lock-free check comes first, so unarmed calls never take the mutex.
    if (!state.armed.load()) return;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(state.m);
        if (!state.armed.load() || state.moment != moment) return;
        state.armed = false;
        action = state.action;
    }
    state.reached = true;
    // The action runs after the mutex is released, so it may itself call flock, which goes
    // straight to the kernel unless something has been armed again.
    action();
}

}  // namespace

Once::Once(Moment moment, std::function<void()> action) {
    Armed& state = State();
    std::lock_guard<std::mutex> lock(state.m);
    state.moment = moment;
    state.action = std::move(action);
    state.reached = false;
    state.armed = true;
}

Once::~Once() {
    Armed& state = State();
    std::lock_guard<std::mutex> lock(state.m);
    state.armed = false;
    state.action = nullptr;
}

bool Once::Reached() const { return State().reached.load(); }

}  // namespace flockseam

extern "C" int flock(int fd, int operation) noexcept {
    using flockseam::Moment;
    const bool locks = (operation & (LOCK_EX | LOCK_SH)) != 0;
    const bool tries = locks && (operation & LOCK_NB) != 0;
    if (tries) flockseam::At(Moment::BeforeTry);
    if (locks && !tries) flockseam::At(Moment::BeforeBlockingLock);
    const int rc = static_cast<int>(syscall(SYS_flock, fd, operation));
    if (rc == 0 && locks && !tries) flockseam::At(Moment::BlockingLockGot);
    if (rc != 0 && tries && errno == EWOULDBLOCK) {
        flockseam::At(Moment::TryFoundHeld);
        // The action may change errno; the caller still sees EWOULDBLOCK.
        errno = EWOULDBLOCK;
    }
    return rc;
}
