#pragma once
// Time and sleep for the whole system. Every wait in the system goes through the
// process clock, so tests can swap in virtual time: a sleep there advances the
// clock at once and start-up sequences with seconds of waits run instantly.
#include <atomic>
#include <cstdint>

namespace platform {

// Wall-clock reading in the form the system logs it (local time).
struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary start.
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    virtual LocalTime Local() = 0;
};

// Steady clock, real sleeps, the host's local time.
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    LocalTime Local() override;
};

// Virtual time: SleepMs advances the clock by the slept time and returns at once.
// Safe to share between threads.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t startMs = 0, LocalTime startLocal = {2021, 5, 11, 9, 4, 7, 31});
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    LocalTime Local() override;
    void Advance(uint64_t ms);

private:
    std::atomic<uint64_t> now_;
    uint64_t start_;
    LocalTime startLocal_;
};

// The process clock: the system clock unless a test installed another one.
Clock& GetClock();
// Installs `clock` (not owned) as the process clock; nullptr restores the system clock.
void SetClock(Clock* clock);

// Convenience forms used across the system.
inline uint64_t NowMs() { return GetClock().NowMs(); }
inline void SleepMs(uint32_t ms) { GetClock().SleepMs(ms); }

}  // namespace platform
