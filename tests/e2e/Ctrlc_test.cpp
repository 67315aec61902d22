// The real VantorixRGB as `make run` starts it: under `talvsim run`, on a
// terminal whose Ctrl+C reaches the whole job. One press, or one stop sent to
// the whole process group (which talvsim passes on again), at any moment of
// the start-up or once the window stands, ends the program in order (talvsim
// hands on its exit code 0); a second press a while later ends it at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "Machinerun.h"
#include "platform/Timescale.h"
#include "sim/isp/Ispchip.h"
#include "support/Testsupport.h"

namespace {

using e2e::BoardChip;
using e2e::MachineRun;
using e2e::RunningFrom;
using e2e::ShippedImage;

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

// A stop sent to the whole process group (kill -SIG -PGID, timeout, an IDE's
// or a supervisor's stop) reaches the program directly and through talvsim,
// which passes it on: one close request all the same.
struct GroupCase {
    const char* name;
    int signal;
    Moment moment;
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class GroupStopUnderTalvsimThreads : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupStopUnderTalvsimThreads, OneSignalToTheGroupEndsTheProgramInOrder) {
    MachineRun run("gen1-intel");
    const std::string output = run.ProgramRoot() + "/../terminal.out";
    LaunchUntil(run, GetParam().moment);
    ASSERT_TRUE(run.SignalGroup(GetParam().signal));
    EXPECT_EQ(run.AwaitEnd(), 0u) << testsupport::ReadFile(output);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GroupStopUnderTalvsimThreads,
    ::testing::Values(GroupCase{"InterruptDuringTheStartUp", SIGINT, Moment::StartUpUnderWay},
                      GroupCase{"InterruptOnceTheWindowShows", SIGINT, Moment::WindowShown},
                      GroupCase{"StopDuringTheStartUp", SIGTERM, Moment::StartUpUnderWay},
                      GroupCase{"StopOnceTheWindowShows", SIGTERM, Moment::WindowShown}),
    [](const auto& info) { return std::string(info.param.name); });

// The second press two seconds after the first ends the program at once where
// the orderly close has not yet done so (killed by SIGINT); where it has, the
// program ended in order.
TEST(CtrlCTwiceUnderTalvsimThreads, ASecondPressLaterEndsTheProgram) {
    MachineRun run("gen1-intel");
    // Pressed early in a start-up at the real pace: the start-up runs on to a
    // safe point before it closes, which outlasts the second.
    testsupport::ScopedEnv realPace(platform::kTimeScaleVariable, "1");
    LaunchUntil(run, Moment::DriverConnected);
    ASSERT_TRUE(run.PressCtrlC());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool stillRunning = run.Running();
    ASSERT_TRUE(run.PressCtrlC());
    const uint32_t code = run.AwaitEnd();
    std::cout << "[ note ] " << (stillRunning ? "the second press ended the program" : "the close ended first") << "\n";
    EXPECT_EQ(code, stillRunning ? 128u + 2u : 0u) << (stillRunning ? "was running at the second press" : "");
}

// A second press during the firmware update the start-up runs ends the
// program, never the update: the programmer runs on in a session of its own,
// and talvsim serves the simulated machine on until it has ended, so the chip
// ends up running its new application and talvsim ends after the programmer.
TEST(CtrlCTwiceDuringAnUpdateThreads, TheProgrammerFinishesOnTheSimulatedMachine) {
    MachineRun run("isp-board-oldapp");
    const std::string output = run.ProgramRoot() + "/../terminal.out";
    const std::string programmer = run.ProgramRoot() + "/TALVISP/TalvISP";
    run.SetErrorFile(output);
    run.SetArguments({"/DEBUG"});
    const std::vector<uint8_t> newApplication = ShippedImage("TalvMB_AP.bin");
    ASSERT_FALSE(newApplication.empty());
    // At the real pace, so the programmer's run outlasts the two presses.
    testsupport::ScopedEnv realPace(platform::kTimeScaleVariable, "1");
    run.UnderTalvsim();
    ASSERT_TRUE(run.Launch());
    // The board's run, the one that updates its controller.
    const std::string boardRun = "/I 0 /AUTO";
    ASSERT_TRUE(run.WaitFor([&] { return RunningFrom(programmer, boardRun); }, 3600000))
        << testsupport::ReadFile(output);
    ASSERT_TRUE(run.PressCtrlC());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(RunningFrom(programmer, boardRun)) << "the programmer ended before the second press";
    ASSERT_TRUE(run.PressCtrlC());
    EXPECT_TRUE(run.WaitFor([&] { return !RunningFrom(programmer); }, 3600000)) << "the programmer never ended";
    EXPECT_EQ(run.AwaitEnd(), 128u + 2u) << testsupport::ReadFile(output);

    const std::string said = testsupport::ReadFile(output);
    EXPECT_NE(said.find("[ #################### 100% ]"), std::string::npos) << said;
    std::unique_ptr<sim::Machine> kept = run.TalvsimMachine();
    sim::IspChip* chip = BoardChip(*kept);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->Running(), sim::IspRunning::Aprom);
    const std::vector<uint8_t> written = chip->Aprom();
    ASSERT_GE(written.size(), newApplication.size());
    EXPECT_TRUE(std::equal(newApplication.begin(), newApplication.end(), written.begin()))
        << "the chip does not hold the new application";
}

}  // namespace
