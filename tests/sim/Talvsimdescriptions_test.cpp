// `talvsim run` with a profile that has graphics cards or outside libraries:
// the machine's PCI functions and the descriptions it hands the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Testsupport.h"

namespace {

using Output = testsupport::ProgramResult;

// Default profile for every run in this file; the vendor-library test passes its own.
const std::string kProfile = std::string(TALV_PROFILE_DIR) + "/gen1-amd-vga.profile";

class TalvsimDescriptions : public testing::Test {
protected:
    // Builds `talvsim run --state <state> [options] <profile> -- <command...>`, so any options,
    // such as --fresh, always come before the profile and the command comes after the separator.
    Output Run(const std::vector<std::string>& command, const std::vector<std::string>& options = {},
               const std::string& profile = kProfile) {
        std::vector<std::string> args = {TALVSIM_PATH, "run", "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(profile);
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return testsupport::RunProgram(args);
    }

    // Declared before `state`; members are initialised in declaration order, so `dirs` exists when
    // `state` is built from dirs.State().
    testsupport::ScopedStateDirs dirs;
    // Both description variables start unset, so a description path can only come from talvsim
    // itself or from a test that sets one. The final `[]` check depends on this.
    testsupport::ScopedEnv noDisplay{"TALV_SIM_DISPLAY", std::nullopt};
    testsupport::ScopedEnv noVendor{"TALV_SIM_VENDOR", std::nullopt};
    std::string state = dirs.State() + "/machine";
};

}  // namespace

TEST_F(TalvsimDescriptions, CardsSitOnTheMachinesPciBus) {
    // Reads the dword at offset 0x2C of function 0b:00.0, which holds the subsystem vendor in the
    // low 16 bits and the subsystem ID in the high 16 bits. The second read, at offset 0x00, gives
    // the vendor ID 0x1002 low and the device ID 0x73BF high.
    Output r = Run({TALVSIM_PROBE_PATH, "pci", "b", "0", "0", "2c"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "50411849\n");
    r = Run({TALVSIM_PROBE_PATH, "pci", "c", "0", "0", "0"});
    EXPECT_EQ(r.out, "73bf1002\n");
}

TEST_F(TalvsimDescriptions, ProgramGetsTheCardsDescription) {
    // The first output line is the variable's value, and the description's text follows it, which
    // is why the check below compares only the text before the first newline.
    Output r = Run({"/bin/sh", "-c", "printf '%s\\n' \"$TALV_SIM_DISPLAY\"; cat \"$TALV_SIM_DISPLAY\""});
    ASSERT_EQ(r.code, 0);
    std::string description = state + "/display.desc";
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), description);
    EXPECT_NE(r.out.find("card gpu0 pci=0b:00.0 vendor=0x1002 device=0x731F subsystem=0x50411849 od=7\n"),
              std::string::npos)
        << r.out;
    // The microcontroller's state file path is inside the run's state folder, so it changes with
    // `state`.
    EXPECT_NE(r.out.find("mcu gpu0 nu51 version=1.3 counts=12,8,0,20,6 \"state=" + state + "/vga-gpu0.state\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mcu gpu1 nu121 id=1183825 active=457"), std::string::npos) << r.out;

    // A description the caller chose is kept.
    testsupport::ScopedEnv own("TALV_SIM_DISPLAY", "/elsewhere/cards.desc");
    // `own` stays in force until the end of the test, so this run starts with the variable already
    // set and talvsim keeps the caller's path.
    r = Run({"/bin/sh", "-c", "printf '%s' \"$TALV_SIM_DISPLAY\""});
    EXPECT_EQ(r.out, "/elsewhere/cards.desc");
}

TEST_F(TalvsimDescriptions, FreshStartForgetsTheMicrocontrollers) {
    // In `sh -c`, "$0" is the first argument after the script, here the gpu1 state path, so the
    // program writes that file itself during the run.
    ASSERT_EQ(Run({"/bin/sh", "-c", "echo kept > \"$0\"", state + "/vga-gpu1.state"}).code, 0);
    ASSERT_TRUE(std::filesystem::exists(state + "/vga-gpu1.state"));
    // A second run of the same machine with --fresh must remove the microcontroller state file
    // that the first run left behind.
    ASSERT_EQ(Run({"/bin/true"}, {"--fresh"}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(state + "/vga-gpu1.state"));
}

TEST_F(TalvsimDescriptions, ProgramGetsTheVendorLibrariesDescription) {
    const std::string components = std::string(TALV_PROFILE_DIR) + "/gen1-components.profile";
    // No extra options; only the profile is replaced, by the one that declares vendor libraries.
    Output r = Run({"/bin/sh", "-c", "printf '%s\\n' \"$TALV_SIM_VENDOR\"; cat \"$TALV_SIM_VENDOR\""}, {}, components);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), state + "/vendor.desc");
    EXPECT_NE(r.out.find("MsIo32_Galax.dll CheckSPD=8\nPhison.dll scan_driver=0 fw=3\nLedCtrl.dll GetGpuCount=2\n"),
              std::string::npos)
        << r.out;

    // A machine without outside libraries hands none.
    r = Run({"/bin/sh", "-c", "printf '[%s]' \"$TALV_SIM_VENDOR\""});
    // The default profile declares no vendor libraries, so the variable is unset or empty; the
    // brackets make an empty value visible.
    EXPECT_EQ(r.out, "[]");
}
