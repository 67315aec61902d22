// The state folder lost (removed to start afresh, a new home) while the
// runtime folder still holds the driver's markers of an earlier start: the
// next start loads the driver again, its window shows with no box over it,
// and the board is driven. A state folder that cannot take the driver's
// registration (as on a full disk) is said once, in the driver's box.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Machinerun.h"
#include "sim/smbus/Ledmcu.h"
#include "support/Testsupport.h"

namespace {

using e2e::MachineRun;

TEST(StateFolderLostThreads, TheNextStartLoadsTheDriverAgain) {
    MachineRun run("gen1-intel");
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Close());
    const std::string markers = run.RuntimeFolder() + "/services";
    ASSERT_FALSE(std::filesystem::is_empty(markers)) << "the driver runs on after the program";
    std::filesystem::remove_all(run.StateFolder());

    // A first start again (the detection box shows a moment); an error box stays.
    ASSERT_TRUE(run.Launch());
    std::string state;
    ASSERT_TRUE(run.WaitFor(
        [&] {
            return run.Do("state", &state) &&
                   (state.find("started=1") != std::string::npos || state.find(" box=Error") != std::string::npos);
        },
        3600000))
        << state;
    EXPECT_EQ(state.find(" box=Error"), std::string::npos) << state;
    ASSERT_NE(state.find("started=1"), std::string::npos) << state;

    auto mcu = run.LedMcu();
    ASSERT_NE(mcu, nullptr);
    ASSERT_TRUE(run.Do("tab Onboard"));
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem20"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return mcu->Mode() == 20; }, 2000)) << "mode " << int(mcu->Mode());
    EXPECT_TRUE(run.Close());
}

// The first start where the driver's registration cannot be written (as on
// a full disk): the "Driver cannot be loaded" box says why. The user presses
// its OK, and the program ends with 1: without the driver the board's
// controller cannot be reached, and no later box blames another cause (an
// empty controller) nor runs the firmware programmer, which could not reach
// it either. The terminal hears why in one line.
TEST(StateFolderFullThreads, TheDriverBoxsOkEndsTheProgramWithItsCause) {
    MachineRun run("gen1-intel");
    const std::string errors = run.ProgramRoot() + "/../program.err";
    run.SetErrorFile(errors);
    // Where the service table's folder would go stands a file.
    ASSERT_TRUE(testsupport::WriteFile(run.StateFolder() + "/services", "not a folder"));
    ASSERT_TRUE(run.Launch());
    std::string state;
    ASSERT_TRUE(run.WaitFor([&] { return run.Do("state", &state) && state.find(" box=Error ") != std::string::npos; },
                            600000))
        << state;
    ASSERT_TRUE(run.Do("press OK"));
    EXPECT_EQ(run.AwaitEnd(), 1u) << (run.Do("state", &state) ? state : "no answer");
    const std::string said = testsupport::ReadFile(errors);
    EXPECT_NE(said.find("VantorixRGB: stopped: the board's LED controller cannot be reached without the driver, which "
                        "could not be loaded.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("VantorixRGB: stopped ("), std::string::npos) << "a box of another cause: " << said;
}

}  // namespace
