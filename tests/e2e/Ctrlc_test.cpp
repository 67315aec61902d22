// The real VantorixRGB as `make run` starts it: under `talvsim run`, on a
// terminal whose Ctrl+C reaches the whole job. One press, at any moment of the
// start-up or once the window stands, ends the program in order (talvsim
// hands on its exit code 0); a second press a second later ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "Machinerun.h"
#include "platform/Timescale.h"
#include "support/Testsupport.h"

namespace {

using e2e::MachineRun;

enum class Moment { DriverConnected, StartUpUnderWay, WindowShown };

struct PressCase {
    const char* name;
    Moment moment;
};

void PrintTo(const PressCase& c, std::ostream* out) { *out << c.name; }

// Launched under talvsim in a terminal, waited for until `moment`.
void LaunchUntil(MachineRun& run, Moment moment) {
    run.UnderTalvsim();
    ASSERT_TRUE(run.Launch());
    if (moment == Moment::StartUpUnderWay) run.Pass(1000);
    if (moment == Moment::WindowShown) {
        ASSERT_TRUE(run.WaitFor([&] { return run.StartedUp(); }, 3600000));
    }
}

class CtrlCUnderTalvsimThreads : public ::testing::TestWithParam<PressCase> {};

TEST_P(CtrlCUnderTalvsimThreads, OnePressEndsTheProgramInOrder) {
    MachineRun run("gen1-intel");
    const std::string output = run.ProgramRoot() + "/../terminal.out";
    LaunchUntil(run, GetParam().moment);
    ASSERT_TRUE(run.PressCtrlC());
    EXPECT_EQ(run.AwaitEnd(), 0u) << testsupport::ReadFile(output);
}

INSTANTIATE_TEST_SUITE_P(Moments, CtrlCUnderTalvsimThreads,
                         ::testing::Values(PressCase{"AsTheDriverConnects", Moment::DriverConnected},
                                           PressCase{"DuringTheStartUp", Moment::StartUpUnderWay},
                                           PressCase{"OnceTheWindowShows", Moment::WindowShown}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second press a second after the first ends the program at once where
// the orderly close has not yet done so (killed by SIGINT); where it has, the
// program ended in order.
TEST(CtrlCTwiceUnderTalvsimThreads, ASecondPressLaterEndsTheProgram) {
    MachineRun run("gen1-intel");
    // Pressed early in a start-up at the real pace: the start-up runs on to a
    // safe point before it closes, which outlasts the second.
    testsupport::ScopedEnv realPace(platform::kTimeScaleVariable, "1");
    LaunchUntil(run, Moment::DriverConnected);
    ASSERT_TRUE(run.PressCtrlC());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool stillRunning = run.Running();
    ASSERT_TRUE(run.PressCtrlC());
    const uint32_t code = run.AwaitEnd();
    std::cout << "[ note ] " << (stillRunning ? "the second press ended the program" : "the close ended first") << "\n";
    EXPECT_EQ(code, stillRunning ? 128u + 2u : 0u) << (stillRunning ? "was running at the second press" : "");
}

}  // namespace
