// The lighting-HAL servers of a profile seen by a program `talvsim run`
// starts: the program creates them by class id, what their devices show is
// kept in the state folder, and `talvsim event` plugs them out and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/outside/Halservers.h"
#include "sim/outside/Halstate.h"
#include "support/Testsupport.h"

namespace {

using Result = testsupport::ProgramResult;

// The shipped profile has no hal lines; it is the base of the fixture's profile and also serves as
// a machine without servers.
const std::string kBase = std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile";
// What the probe prints when it cannot create a server by class id; every run that prints it also
// exits with code 4.
const std::string kNotRegistered = "failed 80040154\n";

// Each test gets fresh state and runtime folders, a profile of the shipped machine plus three
// lighting-HAL servers, and helpers that run programs under talvsim and read back device state
// files.
class TalvsimHalServers : public testing::Test {
protected:
    void SetUp() override {
        // leds=12 gives the drive one device, leds=4,6 gives the mouse pad two, and leds=none
        // gives the memory server none, as the counts 1, 2 and 0 below show.
        ASSERT_TRUE(testsupport::WriteFile(profile, testsupport::ReadFile(kBase) +
                                                        "\nhal = exthdd leds=12\nhal = mousepad leds=4,6\n"
                                                        "hal = memory leds=none\n"));
    }

    // Builds `talvsim run --state <state> [options] <profile> -- <command>`; an empty machine
    // means the fixture's profile, so passing kBase runs a machine without servers.
    Result Run(const std::vector<std::string>& command, const std::vector<std::string>& options = {},
               const std::string& machine = {}) {
        std::vector<std::string> args = {TALVSIM_PATH, "run", "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(machine.empty() ? profile : machine);
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return testsupport::RunProgram(args);
    }

    // Puts the probe's path in front of its own arguments and runs it inside the machine.
    Result Probe(std::vector<std::string> args, const std::vector<std::string>& options = {}) {
        args.insert(args.begin(), TALVSIM_HALPROBE_PATH);
        return Run(args, options);
    }

    // Reads the state file of device `index` of server `id`, and fails the test if the file is
    // missing or damaged.
    sim::HalDeviceView Shown(const std::string& id, size_t index) {
        sim::HalDeviceView shown;
        std::string error;
        EXPECT_TRUE(sim::ReadHalState(sim::HalStateFile(state, id, index), &shown, &error)) << error;
        return shown;
    }

    testsupport::ScopedStateDirs dirs;
    // Both variables are unset during the test, so no description or machine choice from the
    // surrounding environment reaches the programs.
    testsupport::ScopedEnv noHal{"TALV_SIM_HAL", std::nullopt};
    testsupport::ScopedEnv noMachine{"TALV_MACHINE", std::nullopt};
    // Declared after dirs, so dirs already exists when these initialisers call State().
    std::string state = dirs.State() + "/machine";
    std::string profile = dirs.State() + "/hal.profile";
};

}  // namespace

TEST_F(TalvsimHalServers, ProgramFindsTheProfilesServers) {
    const std::pair<std::string, std::string> cases[] = {
        {"exthdd", "1\n"}, {"mousepad", "2\n"}, {"memory", "0\n"}, {"ssd", kNotRegistered}};
    for (const auto& [kind, expected] : cases) {
        // count prints the number of devices the server offers; ssd is not in the profile, so
        // creating it fails.
        Result r = Probe({"count", kind});
        EXPECT_EQ(r.out, expected) << kind << ": " << r.err;
        EXPECT_EQ(r.code, expected == kNotRegistered ? 4 : 0) << kind;
    }
    // The same description as the servers in a test's own process give.
    sim::HalDeviceSpec drive;
    drive.leds = 12;
    Result r = Probe({"describe", "exthdd"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Device 0 of a twelve-LED drive must describe itself to the child exactly as a server built
    // in this process does.
    EXPECT_EQ(r.out, sim::HalDescription(drive, 0));
    // The description talvsim writes into the state folder holds a header comment, the folder
    // line, and then the hal lines as given.
    EXPECT_EQ(testsupport::ReadFile(state + "/hal.desc"),
              "# The lighting-HAL servers of the machine profile.\nfolder = " + state +
                  "\nhal = exthdd leds=12\nhal = mousepad leds=4,6\nhal = memory leds=none\n");
}

TEST_F(TalvsimHalServers, WhatDevicesShowIsKeptInTheStateFolder) {
    // Colours are given in hex and go to every device of the mouse pad, so both device 0 and
    // device 1 must show them.
    Result r = Probe({"colors", "mousepad", "ff", "00ff00"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (size_t device : {0u, 1u}) {
        sim::HalDeviceView shown = Shown("mousepad", device);
        EXPECT_EQ(shown.how, "colors");
        EXPECT_EQ(shown.code, 1u);
        EXPECT_EQ(shown.colours, (std::vector<uint32_t>{0xFF, 0x00FF00}));
    }
    r = Probe({"effect", "exthdd", "3", "42", "0000ff"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    sim::HalDeviceView shown = Shown("exthdd", 0);
    EXPECT_EQ(shown.how, "effect");
    EXPECT_EQ(shown.code, 3u);
    EXPECT_EQ(shown.step, 42u);
    EXPECT_EQ(shown.arg1, 0u);
    EXPECT_EQ(shown.arg2, 1u);
    EXPECT_EQ(shown.colours, std::vector<uint32_t>{0x0000FF});
    // The mouse pad still shows what the earlier program left.
    EXPECT_EQ(Shown("mousepad", 1).colours, (std::vector<uint32_t>{0xFF, 0x00FF00}));

    // A later program that only looks changes nothing; one that moves the
    // effect on finds the device showing it still.
    ASSERT_EQ(Probe({"count", "exthdd"}).code, 0);
    // The count run does not rewrite the state file, so the step stays at 42.
    EXPECT_EQ(Shown("exthdd", 0).step, 42u);
    // Advancing effect 3 to step 50 changes only the step; the colour and arg2 from the earlier
    // run remain.
    ASSERT_EQ(Probe({"advance", "exthdd", "3", "50"}).code, 0);
    shown = Shown("exthdd", 0);
    EXPECT_EQ(shown.how, "effect");
    EXPECT_EQ(shown.step, 50u);
    EXPECT_EQ(shown.arg2, 1u);
    EXPECT_EQ(shown.colours, std::vector<uint32_t>{0x0000FF});
    // A fresh machine forgets.
    ASSERT_EQ(Probe({"count", "exthdd"}, {"--fresh"}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(sim::HalStateFile(state, "exthdd", 0)));
    EXPECT_FALSE(std::filesystem::exists(sim::HalStateFile(state, "mousepad", 1)));
}

TEST_F(TalvsimHalServers, HotPlugHidesTheDeviceAndRaisesItsEvents) {
    // Given talvsim's path, the probe unplugs the drive and plugs it back: removal lists hid
    // before usb, arrival lists usb before hid, and the write fails while unplugged and succeeds
    // afterwards.
    Result r = Probe({"plug", TALVSIM_PATH, "exthdd"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "device 8004 hid sim:hid#hal_exthdd\n"
              "device 8004 usb sim:usb#hal_exthdd\n"
              "enumerated 0 write 8007048f\n"
              "device 8000 usb sim:usb#hal_exthdd\n"
              "device 8000 hid sim:hid#hal_exthdd\n"
              "enumerated 1 write 00000000\n");
    // Only the write made while plugged in shows.
    EXPECT_EQ(Shown("exthdd", 0).colours, std::vector<uint32_t>{0x123456});

    // A machine starts with every server plugged in.
    ASSERT_TRUE(testsupport::WriteFile(sim::HalGoneFile(state, "exthdd"), ""));
    // The marker written into the state folder beforehand does not hide the drive in this run.
    r = Probe({"count", "exthdd"});
    EXPECT_EQ(r.out, "1\n") << r.err;

    // $0 is talvsim itself; keyboard is neither a HID device nor a server of this profile, so
    // event exits with 125 and the shell echoes that code.
    r = Run({"/bin/sh", "-c", "\"$0\" event remove keyboard; echo \"code $?\"", TALVSIM_PATH});
    EXPECT_EQ(r.out, "code 125\n");
    EXPECT_NE(r.err.find("no HID device 'keyboard' nor a lighting-HAL server"), std::string::npos) << r.err;
}

TEST_F(TalvsimHalServers, HostAndMachinesWithoutServersRegisterNothing) {
    // On the host, even with a description lying about.
    Result r = testsupport::RunProgram({TALVSIM_HALPROBE_PATH, "count", "exthdd"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, kNotRegistered);
    // This run leaves hal.desc in the state folder for the loop below to point at.
    ASSERT_EQ(Probe({"count", "exthdd"}).code, 0);
    for (const char* machine : {"", "host"}) {
        // An empty or host machine name means the host, where even a given description registers
        // nothing and prints no error.
        testsupport::ScopedEnv host("TALV_MACHINE", std::string(machine));
        testsupport::ScopedEnv hal("TALV_SIM_HAL", state + "/hal.desc");
        r = testsupport::RunProgram({TALVSIM_HALPROBE_PATH, "count", "exthdd"});
        EXPECT_EQ(r.out, kNotRegistered) << machine;
        EXPECT_EQ(r.err, "") << machine;
    }

    // A profile without hal lines hands the program no description.
    r = Run({"/bin/sh", "-c", "printf '%s' \"${TALV_SIM_HAL-unset}\""}, {}, kBase);
    EXPECT_EQ(r.out, "unset");
    r = Run({TALVSIM_HALPROBE_PATH, "count", "exthdd"}, {}, kBase);
    EXPECT_EQ(r.out, kNotRegistered);
}

TEST_F(TalvsimHalServers, MissingOrDamagedDescriptionIsRefusedCleanly) {
    std::filesystem::create_directories(dirs.State());
    const std::string damaged = dirs.State() + "/damaged.desc";
    // The first line names a kind the parser refuses, and control bytes follow it.
    ASSERT_TRUE(testsupport::WriteFile(damaged, "hal = keyboard\n\x01\x02"));
    const std::pair<std::string, std::string> cases[] = {
        {dirs.State() + "/missing.desc", "missing.desc: unreadable"},
        {damaged, "damaged.desc: line 1: expected 'hal = memory"},
    };
    for (const auto& [description, message] : cases) {
        // talvsim keeps a description the caller chose.
        testsupport::ScopedEnv hal("TALV_SIM_HAL", description);
        Result r = Probe({"count", "exthdd"});
        EXPECT_EQ(r.code, 4) << description;
        EXPECT_EQ(r.out, kNotRegistered) << description;
        // Either failure leaves the class unregistered with exit 4 and a message naming the file.
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST_F(TalvsimHalServers, ProgramWithoutTheServerLibraryBesideIt) {
    const std::string folder = dirs.State() + "/elsewhere";
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/talvsim_halprobe";
    // The copy has no talvsimhal.so beside it, so loading fails and the library is named in the
    // error.
    std::filesystem::copy_file(TALVSIM_HALPROBE_PATH, copy);
    Result r = Run({copy, "count", "exthdd"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, kNotRegistered);
    EXPECT_NE(r.err.find("talvsimhal.so cannot be loaded"), std::string::npos) << r.err;
}

TEST_F(TalvsimHalServers, WithoutAStateFolderTheFilesGoWithTheRun) {
    // The shell runs the probe and then prints the drive's state file from the folder that holds
    // the description; colour ff is written back six digits wide.
    Result r = Run({"/bin/sh", "-c", "\"$0\" colors exthdd ff && cat \"$(dirname \"$TALV_SIM_HAL\")\"/hal-exthdd-0.state",
                    TALVSIM_HALPROBE_PATH},
                   {"--no-state"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("colours=0000ff\n"), std::string::npos) << r.out;
    // With --no-state the state folder is never created.
    EXPECT_FALSE(std::filesystem::exists(state));
    // No entry ending in .hal is left in the runtime folder once the run ends.
    for (const auto& entry : std::filesystem::directory_iterator(dirs.Runtime()))
        EXPECT_FALSE(entry.path().string().ends_with(".hal")) << entry.path();
}
