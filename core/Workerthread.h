#pragma once
// The worker-thread base the LED threads derive from: created suspended,
// started once by Resume, asked to end by Terminate (a flag the body looks
// at), and joined by WaitFor. Every pause goes through the process clock, so
// tests run a thread's passes in virtual time.
//
// A derived class that can still be running when it is destroyed calls
// TerminateAndWait() in its own destructor: the body uses the derived object,
// so it must have ended before that object goes.
#include <atomic>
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
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // Blocks until the body has returned; at once when it never started.
    void WaitFor();
    void TerminateAndWait();
    bool Started() const { return started_.load(); }
    bool Finished() const { return finished_.load(); }
    // Milliseconds the body has paused by its own choice so far: its pacing,
    // apart from the time its device calls take.
    uint64_t PausedMs() const { return paused_.load(); }

protected:
    virtual void Execute() = 0;
    // Sleeps `ms` on the process clock in slices, looking at the terminate
    // request between them. False when the thread was asked to end.
    bool Pause(uint32_t ms);
    // Starts the body right away when the thread was not created suspended;
    // the derived constructor calls it last, once the object is complete.
    void StartIfNotSuspended();

private:
    void Run();

    const bool suspended_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> paused_{0};
    std::mutex joinLock_;
    std::thread thread_;
};
