/*
 * Scales a process clock for simulated runs: TimeScaleFrom parses the factor, ScaledClock
 * stretches a SystemClock's elapsed time by 1/scale and shrinks its sleeps by scale, and
 * ScopedTimeScale installs one as the process clock for its lifetime.
 */
#include "platform/Timescale.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace platform {

double TimeScaleFrom(const char* text) {
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // The negated comparison also rejects NaN; trailing text, zero, negatives and factors above 1
    // all give 1.
    if (*end != '\0' || !(scale > 0.0) || scale > 1.0) return 1.0;
    return scale;
}

ScaledClock::ScaledClock(double scale) : scale_(scale), startReal_(real_.NowMs()) {}

uint64_t ScaledClock::NowMs() {
    // At scale 0.1, 100 real ms since construction read as 1000 clock ms.
    return startReal_ + static_cast<uint64_t>(static_cast<double>(real_.NowMs() - startReal_) / scale_);
}

void ScaledClock::SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 * scale_)));
}

LocalTime ScaledClock::Local() { return real_.Local(); }

uint64_t ScaledClock::RealMs(uint64_t clockMs) const {
    return static_cast<uint64_t>(std::ceil(static_cast<double>(clockMs) * scale_));
}

uint64_t RealMs(uint64_t clockMs) {
    const auto* scaled = dynamic_cast<const ScaledClock*>(&GetClock());
    return scaled ? scaled->RealMs(clockMs) : clockMs;
}

ScopedTimeScale::ScopedTimeScale() {
    const char* text = std::getenv(kTimeScaleVariable);
    if (text == nullptr || *text == '\0') return;
    clock_ = std::make_unique<ScaledClock>(TimeScaleFrom(text));
    SetClock(clock_.get());
}

ScopedTimeScale::~ScopedTimeScale() {
    if (clock_ && &GetClock() == clock_.get()) SetClock(nullptr);
}

}  // namespace platform
