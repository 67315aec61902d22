/*
 * Keeps every armed one-shot timer in one process-wide list and drives them all from a single
 * single-shot Qt timer. Start stamps a due time on the platform clock and an arming number, then
 * joins the list; Stop leaves it. Each join or leave rearms the wake timer for the earliest due
 * time, and its timeout calls RunDue.
 */
#include "ui/kit/Timers.h"

#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "platform/Timescale.h"

namespace kit {
namespace {
// Arming counter shared by all timers; it orders timers due at the same millisecond by when they
// were armed.
uint64_t g_order = 0;
}

TTimerQueue& TTimerQueue::Instance() {
    // Created once and never deleted, so it is still there for timers stopped late in shutdown.
    static TTimerQueue* queue = new TTimerQueue();
    return *queue;
}

TTimerQueue::TTimerQueue() {
    wake_.setSingleShot(true);
    QObject::connect(&wake_, &QTimer::timeout, [this] { RunDue(); });
}

void TTimerQueue::Add(TOneShotTimer* timer) {
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) timers_.push_back(timer);
    Reschedule();
}

void TTimerQueue::Remove(TOneShotTimer* timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    Reschedule();
}

int64_t TTimerQueue::NextDueInMs() const {
    if (timers_.empty()) return -1;
    uint64_t due = std::numeric_limits<uint64_t>::max();
    for (const TOneShotTimer* timer : timers_) due = std::min(due, timer->due_);
    const uint64_t now = platform::NowMs();
    return due > now ? static_cast<int64_t>(due - now) : 0;
}

void TTimerQueue::RunDue() {
    // Picks one timer per pass and rescans, since a handler may arm or stop timers and so change
    // the list.
    for (;;) {
        const uint64_t now = platform::NowMs();
        TOneShotTimer* next = nullptr;
        for (TOneShotTimer* timer : timers_) {
            if (timer->due_ > now) continue;
            if (next == nullptr || timer->due_ < next->due_ ||
                (timer->due_ == next->due_ && timer->order_ < next->order_))
                next = timer;
        }
        if (next == nullptr) break;
        // Disarmed before its handler runs, so the handler may Start it again with a fresh due
        // time; Stop also takes it off the list.
        next->Stop();
        next->OnTimer(next);
    }
    Reschedule();
}

void TTimerQueue::Reschedule() {
    const int64_t wait = NextDueInMs();
    if (wait < 0) {
        wake_.stop();
        return;
    }
    // The loop's timer runs on real time; the process clock may run faster.
    const uint64_t real = platform::RealMs(static_cast<uint64_t>(wait));
    // Clamped to int, the type QTimer::start takes.
    wake_.start(static_cast<int>(std::min<uint64_t>(real, std::numeric_limits<int>::max())));
}

TOneShotTimer::TOneShotTimer(uint32_t intervalMs) : interval_(intervalMs) {}

TOneShotTimer::~TOneShotTimer() { Stop(); }

void TOneShotTimer::Start() {
    if (active_) return;
    active_ = true;
    due_ = platform::NowMs() + interval_;
    order_ = ++g_order;
    TTimerQueue::Instance().Add(this);
}

void TOneShotTimer::Stop() {
    if (!active_) return;
    active_ = false;
    TTimerQueue::Instance().Remove(this);
}

void UiSleep(uint32_t ms) { platform::SleepMs(ms); }

}  // namespace kit
