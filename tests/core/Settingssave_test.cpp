// A program killed while it saves its settings: a real process saves the
// settings file through the program's store over and over and is killed
// (SIGKILL) at many points of that work. Every time, the file loads and holds
// either what it held before a save or what that save wrote, never a mix; a
// killed save's temporary file is gone once the program saves again.
// Real processes on the real clock, each wait bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/Config.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "support/Testsupport.h"

namespace {

namespace fs = std::filesystem;

// Two contents of different length, so a torn write cannot pass for either.
const std::string kShort = "7", kLong = "1234567890";

class SettingsSaveKill : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Root() + "/bin");
        fs::create_directories(Root() + "/Conf");
        fs::copy_file(TALV_SHIPPED_SETTINGS, Settings());
    }
    std::string Root() const { return dir.Path() + "/root"; }
    std::string Settings() const { return Root() + "/Conf/VantorixRGB.xml"; }

    // The file after one whole save of `value`.
    std::string SavedOnce(const std::string& value) {
        const auto r = testsupport::RunProgram({TALV_SETTINGS_PROBE_PATH, Root(), "once", value});
        EXPECT_EQ(r.code, 0) << r.err;
        return testsupport::ReadFile(Settings());
    }

    // The temporary files of the settings file's saves ("VantorixRGB.xml.XXXXXX").
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root() + "/Conf")) {
            const std::string name = entry.path().filename().string();
            const std::string prefix = "VantorixRGB.xml.";
            if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    // Loads the file as the program would and answers its "/Root/LastMode".
    int Loaded() {
        const std::string program = platform::GetModuleFileName();
        platform::SetModuleFileNameOverride(Root() + "/bin/VantorixRGB");
        int mode = -100;
        {
            TConfig config;
            EXPECT_TRUE(config.IsLoaded());
            if (config.IsLoaded()) mode = config.GetLastMode();
        }
        platform::SetModuleFileNameOverride(program);
        return mode;
    }

    testsupport::ScopedStateDirs dirs;
    testsupport::TempDir dir;
};

TEST_F(SettingsSaveKill, EveryKillLeavesTheOldOrTheNewFile) {
    const std::string withShort = SavedOnce(kShort);
    const std::string withLong = SavedOnce(kLong);
    ASSERT_NE(withShort.size(), withLong.size());
    ASSERT_EQ(Loaded(), std::stoi(kLong));

    const std::string marker = Root() + "/saving";
    int sawShort = 0, sawLong = 0, sawTemporary = 0;
    // Kills spread over the first milliseconds of saving, a few saves each.
    for (int kill = 0; kill < 60; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        fs::remove(marker);
        auto probe = platform::Process::Start({TALV_SETTINGS_PROBE_PATH, Root(), "loop", kShort, kLong});
        ASSERT_TRUE(probe);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(marker) && probe->ExitCode() == platform::kStillActive &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_TRUE(fs::exists(marker)) << "the probe ended with " << probe->ExitCode();
        std::this_thread::sleep_for(std::chrono::microseconds(137 * kill));
        ASSERT_TRUE(probe->Terminate());
        ASSERT_EQ(probe->Wait(30000), platform::WaitResult::Signaled);
        EXPECT_EQ(probe->ExitCode(), 128u + 9u) << "it was to be killed while saving";

        const std::string text = testsupport::ReadFile(Settings());
        ASSERT_TRUE(text == withShort || text == withLong) << "a mixed file of " << text.size() << " bytes";
        const int mode = Loaded();
        EXPECT_EQ(mode, std::stoi(text == withShort ? kShort : kLong));
        (text == withShort ? sawShort : sawLong)++;
        // At most the killed save's own temporary: its first save removed those of earlier kills.
        EXPECT_LE(Temporaries().size(), 1u) << ::testing::PrintToString(Temporaries());
        if (!Temporaries().empty()) ++sawTemporary;
    }
    // Kills fell on both sides of a save.
    EXPECT_GT(sawShort, 0);
    EXPECT_GT(sawLong, 0);
    // The program started again and saving leaves no temporary behind. The value
    // is one no kill left, so the save writes (a value already stored is not).
    const std::string fresh = "42";
    SavedOnce(fresh);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << "kills that left a temporary: " << sawTemporary;
    EXPECT_EQ(Loaded(), std::stoi(fresh));
}

}  // namespace
