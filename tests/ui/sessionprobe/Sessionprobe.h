#pragma once
// What the session-end probe (talv_session_probe) and its test share through
// a mapped file: the probe's signal-handler clock, which the test moves, how
// often a handler read it, and how far the probe got.
#include <atomic>
#include <cstdint>

namespace sessionprobe {

enum Stage : int { Starting = 0, Looping = 1, Exiting = 2 };

struct Shared {
    std::atomic<int64_t> nowMs{0};
    // Counted after the read: once it moved, the handler has its time.
    std::atomic<int64_t> clockReads{0};
    std::atomic<int> stage{Starting};
    // The test lets the probe's exit end.
    std::atomic<int> letGo{0};
};

// Shared across processes and read in signal handlers: never behind a lock.
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

}  // namespace sessionprobe
