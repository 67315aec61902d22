// The program itself on a simulated machine served by talvsim, as `make run`
// starts it: offscreen, it shows its window and leaves a picture of it in
// build/screenshots/, and ends on the close message. These run in real time
// (the start-up's fixed waits take about ten seconds), each bounded.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Shippedprofiles.h"
#include "platform/Process.h"
#include "platform/Singleinstance.h"
#include "support/Testsupport.h"
#include "ui/main/Mainwindowseam.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(90);

class ProgramRun : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramRun, ShowsItsWindowOnTheSimulatedMachine) {
    testsupport::ScopedStateDirs dirs;
    testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    // The programmer the start-up runs waits on the real clock: shortened,
    // its steps and tries unchanged.
    testsupport::ScopedEnv scale("TALV_TIME_SCALE", "0.02");
    const std::string profile = GetParam();
    fs::create_directories(TALV_SCREENSHOT_DIR);
    const std::string shot = std::string(TALV_SCREENSHOT_DIR) + "/vantorixrgb-" + profile + ".png";
    fs::remove(shot);
    testsupport::ScopedEnv screenshot("TALV_SCREENSHOT", shot);

    const std::string talvsim = std::string(TALV_SHIPPED_ROOT) + "/bin/talvsim";
    auto run = platform::Process::Start({talvsim, "run", "--no-state", profile, "--", VANTORIXRGB_PATH});
    ASSERT_TRUE(run);
    // Whatever happens, the program is asked to close and then stopped, so
    // nothing outlives the test.
    struct Ender {
        platform::Process& run;
        ~Ender() {
            if (run.ExitCode() != platform::kStillActive) return;
            platform::PostInstanceMessage("VantorixRGB", MsgClose);
            if (run.Wait(30000) != platform::WaitResult::Signaled) run.Terminate();
        }
    } ender{*run};
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!fs::exists(shot) && run->ExitCode() == platform::kStillActive &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(shot)) << "no window picture; exit code " << run->ExitCode();

    // The picture is the window: the title bar over a page.
    const QImage picture(QString::fromStdString(shot));
    EXPECT_GE(picture.width(), 800);
    EXPECT_GE(picture.height(), 600);

    EXPECT_TRUE(platform::PostInstanceMessage("VantorixRGB", MsgClose));
    if (run->Wait(30000) != platform::WaitResult::Signaled) {
        run->Terminate();
        FAIL() << "the program did not end on the close message";
    }
    EXPECT_EQ(run->ExitCode(), 0u);
}

// Every shipped profile the program runs on. (On the others it stops at its
// message box, as the in-process tests show.)
INSTANTIATE_TEST_SUITE_P(ShippedProfiles, ProgramRun, ::testing::ValuesIn(shippedprofiles::ProgramRunsOn()),
                         [](const auto& info) { return shippedprofiles::TestName(info.param); });

}  // namespace

namespace {

// `make run`'s script: the source tree and build folder of this build.
std::string SourceDir() {
    const std::string theme = TALV_SHIPPED_THEME;
    return theme.substr(0, theme.size() - std::string("/data/Themes/BS").size());
}
std::string BuildDir() { return fs::path(TALV_SHIPPED_ROOT).parent_path().string(); }

TEST(MakeRun, WithoutADisplayItSaysHowToGetOne) {
    testsupport::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt),
        platformName("QT_QPA_PLATFORM", std::nullopt);
    const auto result = testsupport::RunProgram({"/bin/bash", SourceDir() + "/scripts/run.sh", BuildDir(), "gen1-intel"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("no display"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << result.err;
}

TEST(MakeRun, AnUnknownProfileListsTheShippedOnes) {
    testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    // The programmer the start-up runs waits on the real clock: shortened,
    // its steps and tries unchanged.
    testsupport::ScopedEnv scale("TALV_TIME_SCALE", "0.02");
    const auto result = testsupport::RunProgram({"/bin/bash", SourceDir() + "/scripts/run.sh", BuildDir(), "no-such-board"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("no profile \"no-such-board\""), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("  gen1-intel\n"), std::string::npos) << result.err;
}

}  // namespace
