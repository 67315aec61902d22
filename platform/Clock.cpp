/*
 * Implements the process clocks and the switch between them. SystemClock reads the steady clock
 * and sleeps for real. VirtualClock keeps an atomic millisecond count that SleepMs and Advance
 * push forward, and derives its wall time from the wall reading it was started with. GetClock
 * answers the installed clock, or a static SystemClock when none is installed.
 */
#include "platform/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

uint64_t SystemClock::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime SystemClock::Local() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

VirtualClock::VirtualClock(uint64_t startMs, LocalTime startLocal)
    : now_(startMs), start_(startMs), startLocal_(startLocal) {}

uint64_t VirtualClock::NowMs() { return now_.load(); }

void VirtualClock::SleepMs(uint32_t ms) { now_ += ms; }

void VirtualClock::Advance(uint64_t ms) { now_ += ms; }

LocalTime VirtualClock::Local() {
    // The start's wall time plus the virtual time elapsed since.
    tm parts{};
    parts.tm_year = startLocal_.year - 1900;
    parts.tm_mon = startLocal_.month - 1;
    parts.tm_mday = startLocal_.day;
    parts.tm_hour = startLocal_.hour;
    parts.tm_min = startLocal_.minute;
    parts.tm_sec = startLocal_.second;
    // Start milliseconds are folded into the elapsed time so they carry into the seconds. With a
    // start of 09:04:07.031 and 1980 ms elapsed, elapsed is 2011, so the result is 09:04:09 with
    // 11 ms.
    uint64_t elapsed = now_.load() - start_ + static_cast<uint64_t>(startLocal_.milliseconds);
    // timegm and gmtime_r both treat the fields as UTC, so the round trip adds no time-zone shift.
    // It still rolls an overflow such as 23:59:59 plus two seconds into the next day.
    time_t base = timegm(&parts) + static_cast<time_t>(elapsed / 1000);
    tm out{};
    gmtime_r(&base, &out);
    return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour,
            out.tm_min,         out.tm_sec,     static_cast<int>(elapsed % 1000)};
}

namespace {
SystemClock systemClock;
// Null means no clock is installed, and GetClock then falls back to systemClock.
std::atomic<Clock*> current{nullptr};
}  // namespace

Clock& GetClock() {
    Clock* clock = current.load();
    return clock ? *clock : systemClock;
}

void SetClock(Clock* clock) { current.store(clock); }

}  // namespace platform
