/*
 * CMutex2 wraps one std::mutex with an owner thread id and a hold count. The owner's repeated Lock
 * calls only raise the count, and the mutex is released when the count drops back to zero. Unlock
 * and UnlockAll do nothing for other threads. A ScopedMutex in mode 0 holds the lock for its
 * scope; other modes lock, then hand every hold back until the destructor retakes them.
 */
#include "isp/Ispmutex.h"

// Releases only when the destroying thread is the owner.
CMutex2::~CMutex2() {
    if (OwnedByMe()) {
        m_Count = 0;
        m_Owned = false;
        m_Mutex.unlock();
    }
}

void CMutex2::Lock() {
    if (OwnedByMe()) {
        ++m_Count;
        return;
    }
    m_Mutex.lock();
    m_Owner = std::this_thread::get_id();
    m_Owned = true;
    m_Count = 1;
}

void CMutex2::Unlock() {
    if (!OwnedByMe()) return;
    if (m_Count.fetch_sub(1) == 1) {
        m_Owned = false;
        m_Owner = std::thread::id{};
        m_Mutex.unlock();
    }
}

int CMutex2::UnlockAll() {
    if (!OwnedByMe()) return 0;
    int count = m_Count.load();
    m_Count = 0;
    m_Owned = false;
    m_Owner = std::thread::id{};
    m_Mutex.unlock();
    return count;
}

// Suppose a thread holds the lock twice and builds a non-zero-mode guard: the guard's Lock makes 3
// and UnlockAll returns 3. The destructor's Relock(3) then takes 3 holds and drops the guard's
// own, leaving the original 2.
void CMutex2::Relock(int count) {
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) Lock();
    Unlock();
}

int CMutex2::HoldCount() const { return OwnedByMe() ? m_Count.load() : 0; }

ScopedMutex::ScopedMutex(CMutex2& mutex, int mode) : m_Mutex(mutex), m_Mode(mode) {
    m_Mutex.Lock();
    if (m_Mode != 0) m_Saved = m_Mutex.UnlockAll();
}

ScopedMutex::~ScopedMutex() {
    if (m_Mode == 0)
        m_Mutex.Unlock();
    else
        m_Mutex.Relock(m_Saved);
}
