/*
 * Runs a derived class's Execute on one std::thread that starts at most once and is joined under
 * joinLock_, so Resume and WaitFor never overlap. Atomic flags report started, finished and
 * terminated. A counter under wakeLock_ with a condition variable lets the body sleep until work
 * arrives. Terminate sets its flag before it wakes, so a waiting body returns.
 */
#include "core/Workerthread.h"

#include <algorithm>

#include "platform/Clock.h"

namespace {
// Long waits are cut so a terminate request is seen within this time.
constexpr uint32_t kPauseSliceMs = 50;
}  // namespace

TThread::TThread(bool createSuspended) : suspended_(createSuspended) {}

TThread::~TThread() { TerminateAndWait(); }

void TThread::Resume() {
    std::lock_guard<std::mutex> guard(joinLock_);
    // exchange returns the old value, so a second Resume returns without creating another thread.
    if (started_.exchange(true)) return;
    thread_ = std::thread([this] { Run(); });
}

void TThread::StartIfNotSuspended() {
    if (!suspended_) Resume();
}

void TThread::Run() {
    Execute();
    finished_.store(true);
}

void TThread::WaitFor() {
    std::lock_guard<std::mutex> guard(joinLock_);
    if (thread_.joinable()) thread_.join();
}

void TThread::Terminate() {
    terminated_.store(true);
    Wake();
}

void TThread::Wake() {
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        ++wakes_;
    }
    woken_.notify_all();
}

uint64_t TThread::WorkMark() const {
    std::lock_guard<std::mutex> guard(wakeLock_);
    return wakes_;
}

void TThread::WaitForWork(uint64_t mark) {
    std::unique_lock<std::mutex> lock(wakeLock_);
    waiting_.store(true);
    woken_.wait(lock, [&] { return wakes_ != mark || Terminated(); });
    waiting_.store(false);
}

void TThread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

bool TThread::Pause(uint32_t ms) {
    while (ms > 0 && !Terminated()) {
        // Example: a 120 ms pause sleeps 50, then 50, then 20, and checks Terminated before each
        // slice.
        const uint32_t slice = std::min(ms, kPauseSliceMs);
        platform::SleepMs(slice);
        paused_ += slice;
        ms -= slice;
    }
    return !Terminated();
}
