#pragma once
// Timers of the pages, on the platform clock. A one-shot timer armed while it
// is already armed keeps its first due time, as the class library's timers
// do: a control dragged for a second with a 200 ms timer writes about five
// times, each time with the value current when the timer fires. Its handler
// runs with the timer already disarmed, so it may arm it again.
//
// Due timers run from the UI thread's event loop, which the queue wakes at the
// earliest due time; under virtual time tests advance the clock and call
// TTimerQueue::RunDue().
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "ui/kit/Events.h"

namespace kit {

class TOneShotTimer;

class TTimerQueue {
public:
    static TTimerQueue& Instance();
    // Runs every timer due by the platform clock now, earliest first.
    // A handler that arms a timer due at once runs it in this call too.
    void RunDue();
    // Milliseconds until the earliest armed timer is due; -1 when none is armed.
    int64_t NextDueInMs() const;

private:
    friend class TOneShotTimer;
    TTimerQueue();
    void Add(TOneShotTimer* timer);
    void Remove(TOneShotTimer* timer);
    void Reschedule();

    std::vector<TOneShotTimer*> timers_;
    QTimer wake_;
};

class TOneShotTimer {
public:
    explicit TOneShotTimer(uint32_t intervalMs = 1000);
    ~TOneShotTimer();
    TOneShotTimer(const TOneShotTimer&) = delete;
    TOneShotTimer& operator=(const TOneShotTimer&) = delete;

    void SetInterval(uint32_t ms) { interval_ = ms; }
    uint32_t Interval() const { return interval_; }
    // Arms the timer; an armed timer keeps its due time.
    void Start();
    void Stop();
    bool IsActive() const { return active_; }
    uint64_t DueMs() const { return due_; }

    Event<TOneShotTimer*> OnTimer;

private:
    friend class TTimerQueue;
    uint32_t interval_;
    bool active_ = false;
    uint64_t due_ = 0;
    uint64_t order_ = 0;
};

// A wait of the UI thread ("sleep 200 ms"), on the platform clock: real time
// in the program, virtual time in tests. Like the system's own waits it runs
// no messages meanwhile.
void UiSleep(uint32_t ms);

}  // namespace kit
