// The state folder lost (removed to start afresh, a new home) while the
// runtime folder still holds the driver's markers of an earlier start: the
// next start loads the driver again, its window shows with no box over it,
// and the board is driven.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Machinerun.h"
#include "sim/smbus/Ledmcu.h"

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

}  // namespace
