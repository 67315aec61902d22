/*
 * Checks the clock layer. A ScopedVirtualClock becomes the process clock for its scope: SleepMs
 * advances virtual time at once and Advance adds to it. VirtualClock::Local carries milliseconds
 * up through seconds, minutes, hours, days, months and years. The SystemClock is back once the
 * scope ends, and it never goes backwards and gives a plausible local time.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/Testsupport.h"

TEST(VirtualClock, SleepAdvancesAtOnce) {
    testsupport::ScopedVirtualClock clock;
    uint64_t start = platform::NowMs();
    platform::SleepMs(10000);
    EXPECT_EQ(platform::NowMs() - start, 10000u);
    clock->Advance(5);
    EXPECT_EQ(platform::NowMs() - start, 10005u);
}

TEST(VirtualClock, LocalTimeFollowsVirtualTimeAcrossDayAndMonthEnds) {
    // Starts at 0 ms with a local time 10 ms before a year ends. 990 + 15 = 1005 ms carries one
    // second and leaves 5 ms, and that second carries through minute, hour, day, month and year.
    platform::VirtualClock clock(0, {2021, 12, 31, 23, 59, 59, 990});
    clock.SleepMs(15);
    platform::LocalTime t = clock.Local();
    EXPECT_EQ(t.year, 2022);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.milliseconds, 5);
}

TEST(VirtualClock, InstalledClockIsTheProcessClockUntilRemoved) {
    {
        testsupport::ScopedVirtualClock clock;
        // GetClock returns the installed clock object itself, not a copy.
        EXPECT_EQ(&platform::GetClock(), &*clock);
    }
    EXPECT_NE(dynamic_cast<platform::SystemClock*>(&platform::GetClock()), nullptr);
}

TEST(SystemClock, IsMonotonic) {
    platform::SystemClock clock;
    uint64_t a = clock.NowMs();
    uint64_t b = clock.NowMs();
    EXPECT_LE(a, b);
    platform::LocalTime t = clock.Local();
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.milliseconds, 0);
    EXPECT_LT(t.milliseconds, 1000);
}
