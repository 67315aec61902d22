#pragma once
// The run-wide time scale of simulated runs: with TALV_TIME_SCALE set (a
// factor above 0 and at most 1), a process's clock runs that much faster than
// real time, so the programs' fixed waits (seconds of pauses between restarts
// of a chip, the start-up's delays) shorten while every count and order of
// their logic stays. Every process of a run reads the same variable, so they
// keep pace with each other. Unset, or anything else, leaves real time.
#include <cstdint>
#include <memory>

#include "platform/Clock.h"

namespace platform {

constexpr const char* kTimeScaleVariable = "TALV_TIME_SCALE";

// The factor `text` asks for; 1 when it is null, empty or unusable.
double TimeScaleFrom(const char* text);

class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale);
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    LocalTime Local() override;
    // A span of this clock's milliseconds in real ones, rounded up, so a
    // real wait that long never ends before the clock got there.
    uint64_t RealMs(uint64_t clockMs) const;
    double Scale() const { return scale_; }

private:
    SystemClock real_;
    double scale_;
    uint64_t startReal_;
};

// How many real milliseconds pass while the process clock moves `clockMs`:
// what a wait on a real-time source (an event loop's timer) must last. The
// span itself unless the process clock is a scaled one.
uint64_t RealMs(uint64_t clockMs);

// Installs a scaled process clock when TALV_TIME_SCALE asks for one; it stays
// the process clock while the object lives. Nothing happens without the
// variable.
class ScopedTimeScale {
public:
    ScopedTimeScale();
    ~ScopedTimeScale();
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;
    bool Active() const { return clock_ != nullptr; }

private:
    std::unique_ptr<ScaledClock> clock_;
};

}  // namespace platform
