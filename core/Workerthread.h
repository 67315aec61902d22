#pragma once
// The worker-thread base the LED threads derive from: created suspended,
// started once by Resume, asked to end by Terminate (a flag the body looks
// at), and joined by WaitFor. Every pause goes through the process clock, so
// tests run a thread's passes in virtual time.
//
// A body with nothing to do waits for work (WaitForWork) instead of pausing
// pass after pass: Wake, a TWakingValue it follows, or Terminate ends the wait.
//
// A derived class that can still be running when it is destroyed calls
// TerminateAndWait() in its own destructor: the body uses the derived object,
// so it must have ended before that object goes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body; later calls do nothing.
    void Resume();
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Blocks until the body has returned; at once when it never started.
    void WaitFor();
    void TerminateAndWait();
    bool Started() const { return started_.load(); }
    bool Finished() const { return finished_.load(); }
    // Milliseconds the body has paused by its own choice so far: its pacing,
    // apart from the time its device calls take.
    uint64_t PausedMs() const { return paused_.load(); }
    // There is new work for the body: a request was posted or a value it
    // follows changed. Ends a WaitForWork that began before.
    void Wake();
    // The body is blocked in WaitForWork.
    bool WaitingForWork() const { return waiting_.load(); }

protected:
    virtual void Execute() = 0;
    // Sleeps `ms` on the process clock in slices, looking at the terminate
    // request between them. False when the thread was asked to end.
    bool Pause(uint32_t ms);
    // Starts the body right away when the thread was not created suspended;
    // the derived constructor calls it last, once the object is complete.
    void StartIfNotSuspended();
    // The wake count to give WaitForWork: take it before looking for work,
    // so a Wake that comes meanwhile is not lost.
    uint64_t WorkMark() const;
    // Blocks until Wake or Terminate was called after `mark` was taken.
    void WaitForWork(uint64_t mark);

private:
    void Run();

    const bool suspended_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> paused_{0};
    std::atomic<bool> waiting_{false};
    mutable std::mutex wakeLock_;
    std::condition_variable woken_;
    uint64_t wakes_ = 0;
    std::mutex joinLock_;
    std::thread thread_;
};

// A value another thread sets and the body follows (a mode, a colour): each
// change wakes the body. Reads and writes are atomic.
template <typename T>
class TWakingValue {
public:
    TWakingValue(TThread& owner, T value) : owner_(owner), value_(value) {}
    TWakingValue(const TWakingValue&) = delete;
    TWakingValue& operator=(const TWakingValue&) = delete;

    TWakingValue& operator=(T value) {
        store(value);
        return *this;
    }
    void store(T value) {
        value_.store(value);
        owner_.Wake();
    }
    T load() const { return value_.load(); }
    operator T() const { return value_.load(); }

private:
    TThread& owner_;
    std::atomic<T> value_;
};
