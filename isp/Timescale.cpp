/*
 * Turns the TALV_TIME_SCALE text into a factor and runs a clock that reports time faster, and
 * sleeps shorter, by that factor, anchored at its construction.
 */
#include "isp/Timescale.h"

#include <chrono>
#include <cstdlib>
#include <thread>

double TimeScaleFrom(const char* text) {
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // Trailing text, zero, a negative value, NaN (which fails scale > 0) or anything above 1 all
    // give real time.
    if (*end != '\0' || !(scale > 0.0) || scale > 1.0) return 1.0;
    return scale;
}

ScaledClock::ScaledClock(double scale) : scale_(scale), startReal_(real_.NowMs()) {}

uint64_t ScaledClock::NowMs() {
    // With scale 0.1, 500 ms of real time after start reads as 5000 ms.
    return startReal_ + static_cast<uint64_t>(static_cast<double>(real_.NowMs() - startReal_) / scale_);
}

void ScaledClock::SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 * scale_)));
}

platform::LocalTime ScaledClock::Local() { return real_.Local(); }
