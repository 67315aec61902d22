// The scripted meter the simulated machine's programs read in-process.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Audiometer.h"
#include "sim/Audiometer.h"

namespace {

// MusicLevel turns each reading into a whole percentage; the vector keeps them in read order.
std::vector<int> Levels(platform::AudioMeter& meter, int reads) {
    std::vector<int> levels;
    for (int i = 0; i < reads; ++i) levels.push_back(platform::MusicLevel(meter));
    return levels;
}

TEST(ScriptedAudioMeter, ReadsTheScriptThenRepeatsItsLastValue) {
    sim::ScriptedAudioMeter meter;
    meter.Script({0.25f, 1.0f, 0.999f, 2.0f, -1.0f, 0.5f});
    ASSERT_TRUE(meter.Open());
    // Readings are clamped to 0 to 100 and cut down, not rounded: 0.999 gives 99, 2.0 gives 100
    // and -1.0 gives 0. After the six entries, the last one, 0.5, repeats.
    EXPECT_EQ(Levels(meter, 8), (std::vector<int>{25, 100, 99, 100, 0, 50, 50, 50}));
}

TEST(ScriptedAudioMeter, MuteReadsZeroWithoutTakingTheScript) {
    sim::ScriptedAudioMeter meter;
    meter.Script({0.75f, 0.5f});
    ASSERT_TRUE(meter.Open());
    meter.SetMuted(true);
    // Muted reads give 0 without using up entries, so unmuting resumes at 0.75.
    EXPECT_EQ(Levels(meter, 3), (std::vector<int>{0, 0, 0}));
    meter.SetMuted(false);
    EXPECT_EQ(Levels(meter, 2), (std::vector<int>{75, 50}));
}

TEST(ScriptedAudioMeter, WithoutASoundServerReadsZeroUntilOpenedAgain) {
    sim::ScriptedAudioMeter meter;
    meter.Script({0.5f});
    EXPECT_EQ(platform::MusicLevel(meter), 0) << "not opened yet";
    meter.SetAvailable(false);
    meter.SetMuted(true);
    // A failed Open also clears the mute.
    EXPECT_FALSE(meter.Open());
    EXPECT_FALSE(meter.Muted());
    EXPECT_EQ(platform::MusicLevel(meter), 0);
    meter.SetAvailable(true);
    meter.SetMuted(false);
    EXPECT_TRUE(meter.Open());
    EXPECT_EQ(platform::MusicLevel(meter), 50);
    // Opens counts every call, the failed one included.
    EXPECT_EQ(meter.Opens(), 2u);
}

}  // namespace
