#pragma once
// The platform tests' own flock(2): the named objects of this test program
// reach the kernel's lock through it, so a test can act at one moment of a
// wait without a hook in the library. Outside such a moment it is the
// kernel's call.
#include <functional>

namespace flockseam {

enum class Moment {
    BeforeTry,           // a thread is about to try the lock without waiting
    TryFoundHeld,        // a try came back: held by another description
    BeforeBlockingLock,  // a thread is about to sleep in the kernel's lock
    BlockingLockGot,     // a thread that slept in the kernel's lock got it
};

// Runs `action` once, on the first thread that reaches `moment` while it
// lives, and then lets that thread's call go on.
class Once {
public:
    Once(Moment moment, std::function<void()> action);
    ~Once();
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    // Whether a thread got there.
    bool Reached() const;
};

}  // namespace flockseam
