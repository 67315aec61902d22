// The lock that guards opening and closing a connection: holds counted per
// thread, every hold given back and taken again by a guard.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "isp/Ispmutex.h"

TEST(IspMutex, HoldsAreCountedAndGivenBackInFull) {
    CMutex2 mutex;
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(mutex.HoldCount(), 2);
    {
        ScopedMutex released(mutex, 1);
        EXPECT_EQ(mutex.HoldCount(), 0);
        {
            ScopedMutex held(mutex, 0);
            EXPECT_EQ(mutex.HoldCount(), 1);
        }
        EXPECT_EQ(mutex.HoldCount(), 0);
    }
    EXPECT_EQ(mutex.HoldCount(), 2);  // the thread ends with the holds it had
    EXPECT_EQ(mutex.UnlockAll(), 2);
    EXPECT_EQ(mutex.HoldCount(), 0);
    mutex.Unlock();  // not held: nothing happens
    EXPECT_EQ(mutex.UnlockAll(), 0);
}

TEST(IspMutexThreads, AnotherThreadWaitsUntilTheLastHoldGoes) {
    CMutex2 mutex;
    std::atomic<bool> taken{false};
    mutex.Lock();
    mutex.Lock();
    std::thread other([&] {
        ScopedMutex guard(mutex, 0);
        taken = true;
        EXPECT_EQ(mutex.HoldCount(), 1);
    });
    mutex.Unlock();
    EXPECT_FALSE(taken.load());  // one hold left: the other thread still waits
    EXPECT_EQ(mutex.HoldCount(), 1);
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(mutex.HoldCount(), 0);
}
