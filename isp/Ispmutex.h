#pragma once
// CMutex2: a recursive lock that knows its owner thread and how often it
// holds it, so a guard can hand every hold back for a while (ScopedMutex
// with a non-zero mode) and take them all again.
#include <atomic>
#include <mutex>
#include <thread>

class CMutex2 {
public:
    CMutex2() = default;
    virtual ~CMutex2();
    CMutex2(const CMutex2&) = delete;
    CMutex2& operator=(const CMutex2&) = delete;

    void Lock();
    void Unlock();
    // Gives up every hold of the calling thread; how many there were.
    int UnlockAll();
    // Takes the lock `count` times and drops one of them.
    void Relock(int count);
    int HoldCount() const;

private:
    bool OwnedByMe() const { return m_Owned.load() && m_Owner.load() == std::this_thread::get_id(); }

    std::mutex m_Mutex;
    std::atomic<bool> m_Owned{false};
    std::atomic<std::thread::id> m_Owner{};
    std::atomic<int> m_Count{0};
};

class ScopedMutex {
public:
    // Mode 0 holds the lock for the guard's life; any other mode releases
    // every hold for the guard's life.
    ScopedMutex(CMutex2& mutex, int mode = 0);
    virtual ~ScopedMutex();
    ScopedMutex(const ScopedMutex&) = delete;
    ScopedMutex& operator=(const ScopedMutex&) = delete;

private:
    CMutex2& m_Mutex;
    int m_Mode;
    int m_Saved = 0;
};
