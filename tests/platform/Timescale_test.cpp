/*
 * Checks how a time-scale factor is parsed from text and how a scaled clock turns virtual spans
 * into real waits. It also checks that ScopedTimeScale reads the environment variable, installs a
 * ScaledClock as the process clock while it lives, and puts a SystemClock back when it ends.
 */
#include <gtest/gtest.h>

#include "platform/Timescale.h"
#include "support/Testsupport.h"

namespace {

TEST(TimeScale, OnlyAFactorAboveZeroAndAtMostOneCounts) {
    struct Case {
        const char* text;
        double scale;
    };
    // Only factors in (0, 1] are taken. Anything else falls back to 1.0: unset, empty, zero,
    // negative, above one, trailing text, words or nan. So "2" gives 1.0, while "1e-3" gives
    // 0.001.
    const Case cases[] = {
        {nullptr, 1.0}, {"", 1.0},    {"0.02", 0.02}, {"1", 1.0},    {"0.5", 0.5}, {"0", 1.0},
        {"-0.1", 1.0},  {"2", 1.0},   {"0.1x", 1.0},  {"fast", 1.0}, {"nan", 1.0}, {"1e-3", 0.001},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(platform::TimeScaleFrom(c.text), c.scale) << (c.text ? c.text : "(unset)");
}

TEST(TimeScale, RealWaitsAreTheScaledSpanRoundedUp) {
    const platform::ScaledClock clock(0.02);
    EXPECT_EQ(clock.RealMs(0), 0u);
    EXPECT_EQ(clock.RealMs(1), 1u);  // never a wait that ends before the clock got there
    EXPECT_EQ(clock.RealMs(500), 10u);
    // The span is multiplied by the scale and rounded up: 500 × 0.02 = 10 exactly, but 510 × 0.02
    // = 10.2 becomes 11, and 1 × 0.02 = 0.02 becomes 1.
    EXPECT_EQ(clock.RealMs(510), 11u);
    // Process clocks that run at real pace wait the span itself.
    EXPECT_EQ(platform::RealMs(750), 750u);
    // Under the virtual clock the free RealMs still returns the span unchanged.
    testsupport::ScopedVirtualClock virtualTime;
    EXPECT_EQ(platform::RealMs(750), 750u);
}

TEST(TimeScale, TheVariableInstallsAScaledProcessClockWhileItLives) {
    {
        // With the variable unset, the scope installs nothing and the process keeps its system
        // clock.
        testsupport::ScopedEnv unset(platform::kTimeScaleVariable, std::nullopt);
        platform::ScopedTimeScale none;
        EXPECT_FALSE(none.Active());
        EXPECT_NE(dynamic_cast<platform::SystemClock*>(&platform::GetClock()), nullptr);
    }
    testsupport::ScopedEnv scale(platform::kTimeScaleVariable, "0.25");
    {
        platform::ScopedTimeScale scoped;
        ASSERT_TRUE(scoped.Active());
        auto* clock = dynamic_cast<platform::ScaledClock*>(&platform::GetClock());
        ASSERT_NE(clock, nullptr);
        EXPECT_DOUBLE_EQ(clock->Scale(), 0.25);
        // The free RealMs now goes through the installed clock: 1000 × 0.25 = 250.
        EXPECT_EQ(platform::RealMs(1000), 250u);
    }
    // Leaving the scope restores the system clock, though the variable is still set.
    EXPECT_NE(dynamic_cast<platform::SystemClock*>(&platform::GetClock()), nullptr);
}

}  // namespace
