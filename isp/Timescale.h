#pragma once
// The run-wide time scale of simulated runs: with TALV_TIME_SCALE set (a
// factor above 0 and at most 1), the programmer's clock runs that much faster
// than real time, so its fixed waits (seconds of pauses between restarts of
// a chip) shorten while every count and order of its logic stays. Unset, or
// anything else, leaves real time.
#include <cstdint>
#include <string_view>

#include "platform/Clock.h"

// The factor TALV_TIME_SCALE asks for; 1 when it is unset or unusable.
double TimeScaleFrom(const char* text);

class ScaledClock final : public platform::Clock {
public:
    explicit ScaledClock(double scale);
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    platform::LocalTime Local() override;

private:
    platform::SystemClock real_;
    double scale_;
    uint64_t startReal_;
};
