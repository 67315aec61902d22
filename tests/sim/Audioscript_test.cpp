// The sound of a program run by talvsim: the platform's meter reads the
// script file TALV_SIM_AUDIO names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Audiometer.h"
#include "platform/Notice.h"
#include "support/Testsupport.h"

namespace {

// Each reading is a whole percentage, taken in order.
std::vector<int> Levels(platform::AudioMeter& meter, int reads) {
    std::vector<int> levels;
    for (int i = 0; i < reads; ++i) levels.push_back(platform::MusicLevel(meter));
    return levels;
}

class AudioScript : public testing::Test {
protected:
    // Writes the script, then builds and opens a meter on it. A failed write or open fails the
    // test, but the meter is still returned so the case can go on.
    std::unique_ptr<platform::AudioMeter> Meter(const std::string& script) {
        EXPECT_TRUE(testsupport::WriteFile(path, script));
        auto meter = platform::CreateScriptAudioMeter(path);
        EXPECT_TRUE(meter->Open());
        return meter;
    }

    testsupport::ScopedStateDirs dirs;
    // The script lives in the test's own state folder, so each test starts without one.
    std::string path = dirs.State() + "/sound.script";
};

}  // namespace

TEST_F(AudioScript, ReadingsFollowTheScriptAndTheLastRepeats) {
    // Surrounding blanks are trimmed, lines starting with "#" are skipped, and "muted" reads 0.
    // The last line repeats even when it is "muted", and an empty script reads 0 throughout.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"0.25\n1\n# a comment\n  0.5  \n", {25, 100, 50, 50}},
        {"0.5\nmuted\n0.75\n", {50, 0, 75, 75}},
        {"muted\nmuted\n0.1\n", {0, 0, 10, 10}},
        {"0.5\nmuted\n", {50, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const auto& [script, levels] : cases) {
        auto meter = Meter(script);
        EXPECT_EQ(Levels(*meter, 4), levels) << script;
    }
}

TEST_F(AudioScript, OpenReadsTheScriptAgain) {
    auto meter = Meter("0.3\n");
    EXPECT_EQ(Levels(*meter, 2), (std::vector<int>{30, 30}));
    ASSERT_TRUE(testsupport::WriteFile(path, "0.6\n0.2\n"));
    // The meter keeps what it read at Open, so rewriting the file changes nothing until the next
    // Open.
    EXPECT_EQ(platform::MusicLevel(*meter), 30) << "until opened again";
    ASSERT_TRUE(meter->Open());
    EXPECT_EQ(Levels(*meter, 3), (std::vector<int>{60, 20, 20}));
}

TEST_F(AudioScript, MissingOrDamagedScriptReadsSilenceAndSaysWhy) {
    std::vector<std::string> said;
    platform::SetNoticeSink([&](const std::string&, const std::string& text) { said.push_back(text); });
    // A bad line makes the whole script silent, even the valid lines before it, and the meter is
    // not reported as muted. The four scripts fail on an out-of-range peak, a word, nan and a
    // negative value.
    for (const std::string script : {"0.5\n1.5\n", "0.5\nloud\n", "nan\n", "-0.1\n"}) {
        auto meter = Meter(script);
        EXPECT_EQ(Levels(*meter, 2), (std::vector<int>{0, 0})) << script;
        EXPECT_FALSE(meter->Muted()) << script;
    }
    // A missing script still opens and reads silence.
    auto missing = platform::CreateScriptAudioMeter(dirs.State() + "/none.script");
    EXPECT_TRUE(missing->Open());
    EXPECT_EQ(Levels(*missing, 2), (std::vector<int>{0, 0}));
    platform::SetNoticeSink(nullptr);
    // Said once, for the first script.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("sound.script: line 2: expected a peak from 0.0 to 1.0 or 'muted'"), std::string::npos)
        << said[0];
}

TEST_F(AudioScript, TalvsimHandsTheProgramItsScript) {
    ASSERT_TRUE(testsupport::WriteFile(path, "0.5\n"));
    const std::string profile = std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile";
    // Clearing the variable means the shell sees only the value talvsim itself sets.
    testsupport::ScopedEnv noAudio("TALV_SIM_AUDIO", std::nullopt);
    auto r = testsupport::RunProgram({TALVSIM_PATH, "run", "--no-state", "--audio", path, profile, "--", "/bin/sh",
                                      "-c", "printf '%s' \"$TALV_SIM_AUDIO\""});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, path);
    r = testsupport::RunProgram(
        {TALVSIM_PATH, "run", "--no-state", "--audio", path + ".none", profile, "--", "/bin/true"});
    // With no script at the given path, talvsim refuses with exit code 125 before the program
    // runs.
    EXPECT_EQ(r.code, 125);
    EXPECT_NE(r.err.find("no sound script"), std::string::npos) << r.err;
}
