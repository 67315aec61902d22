// `talvsim run` end to end: the real program serving a profile to a child.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/Testsupport.h"

namespace {

using Result = testsupport::ProgramResult;
using testsupport::RunProgram;

const std::string kProfile = std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile";

Result Talvsim(std::vector<std::string> args) {
    args.insert(args.begin(), TALVSIM_PATH);
    return RunProgram(args);
}

class TalvsimRun : public testing::Test {
protected:
    testsupport::ScopedStateDirs dirs;
    std::string state = dirs.State() + "/machine";

    Result Probe(const std::vector<std::string>& probeArgs, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"run", "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kProfile);
        args.push_back("--");
        args.push_back(TALVSIM_PROBE_PATH);
        args.insert(args.end(), probeArgs.begin(), probeArgs.end());
        return Talvsim(args);
    }
};

TEST_F(TalvsimRun, CommandSeesTheProfilesMachine) {
    Result r = Probe({"pci", "0", "1f", "4", "0"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "a1238086\n");
    r = Probe({"cpus"});
    EXPECT_EQ(r.out, "8\n");
}

TEST_F(TalvsimRun, SerialDevicesAreItsPseudoTerminals) {
    const std::string builder = std::string(TALV_PROFILE_DIR) + "/builder-intel.profile";
    auto probe = [&](std::vector<std::string> probeArgs) {
        std::vector<std::string> args = {"run", "--state", state, builder, "--", TALVSIM_PROBE_PATH};
        args.insert(args.end(), probeArgs.begin(), probeArgs.end());
        return Talvsim(args);
    };
    Result r = probe({"serial"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "USB-SERIAL CH340 (COM3)\nUSB Serial Device (COM11)\n");
    r = probe({"serialprobe", "COM11"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(probe({"serialprobe", "COM3"}).out, "none\n");
    EXPECT_EQ(probe({"serialprobe", "COM4"}).code, 4);
}

TEST_F(TalvsimRun, CommandsExitCodeIsTalvsimsOwn) {
    EXPECT_EQ(Probe({"exit", "42"}).code, 42);
    EXPECT_EQ(Probe({"memread", "ffffffffffff0000"}).code, 4);  // refused by the machine, not by talvsim
    Result r = Talvsim({"run", "--no-state", kProfile, "--", dirs.State() + "/no-such-program"});
    EXPECT_EQ(r.code, 127);
    EXPECT_NE(r.err.find("cannot run"), std::string::npos) << r.err;
}

TEST_F(TalvsimRun, MemoryWrittenOutlivesTheServer) {
    ASSERT_EQ(Probe({"memwrite", "1000", "c0ffee"}).code, 0);
    Result r = Probe({"memread", "1000"});
    EXPECT_EQ(r.out, "c0ffee\n") << r.err;
    r = Probe({"memread", "1000"}, {"--fresh"});
    EXPECT_EQ(r.out, "0\n");
    // --fresh still saved at its end: the write is gone for good now.
    r = Probe({"memread", "1000"});
    EXPECT_EQ(r.out, "0\n");
}

TEST_F(TalvsimRun, WithoutStateNothingIsKept) {
    ASSERT_EQ(Probe({"memwrite", "1000", "1234"}, {"--no-state"}).code, 0);
    EXPECT_EQ(Probe({"memread", "1000"}).out, "0\n");
}

// What programs keep for the whole machine lives with the simulated machine's
// state: kept from run to run, gone with --fresh; a folder given is kept.
TEST_F(TalvsimRun, MachineStateFolderBelongsToTheSimulatedMachine) {
    testsupport::ScopedEnv unset("TALV_MACHINE_STATE_DIR", std::nullopt);
    auto shell = [&](const std::string& script, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"run", "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {kProfile, "--", "/bin/sh", "-c", script});
        return Talvsim(args);
    };
    const std::string keep = "mkdir -p \"$TALV_MACHINE_STATE_DIR\" && echo kept > \"$TALV_MACHINE_STATE_DIR/mark\"";
    const std::string show = "echo \"$TALV_MACHINE_STATE_DIR\"; cat \"$TALV_MACHINE_STATE_DIR/mark\" 2>/dev/null; true";
    ASSERT_EQ(shell(keep).code, 0);
    EXPECT_EQ(shell(show).out, state + "/machine\nkept\n");
    EXPECT_EQ(shell(show, {"--fresh"}).out, state + "/machine\n");
    testsupport::TempDir elsewhere;
    testsupport::ScopedEnv given("TALV_MACHINE_STATE_DIR", elsewhere.Path());
    EXPECT_EQ(shell(show).out, elsewhere.Path() + "\n");
}

TEST_F(TalvsimRun, ServesTheProfilesHidDevices) {
    const std::string profile = dirs.State() + "/hid.profile";
    ASSERT_TRUE(testsupport::WriteFile(profile, testsupport::ReadFile(kProfile) + "\nhid = 26ce:01a2 echo\n"));
    Result r = Talvsim({"run", "--no-state", profile, "--", TALVSIM_PROBE_PATH, "hid", "26ce", "1a2", "5a"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "5a\n");
    r = Talvsim({"run", "--no-state", profile, "--", TALVSIM_PROBE_PATH, "hid", "26ce", "1a4", "5a"});
    EXPECT_EQ(r.code, 4);  // no such device
}

// A runtime folder others may write to is no place for the machine's socket:
// talvsim says so and stops, and the command never runs.
TEST(Talvsim, WithoutARuntimeFolderOfItsOwnItStops) {
    testsupport::ScopedStateDirs dirs;
    testsupport::TempDir shared;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 0777), 0);
    testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", shared.Path());
    const Result r = Talvsim({"run", "--no-state", kProfile, "--", TALVSIM_PROBE_PATH, "exit", "42"});
    EXPECT_EQ(r.code, 125) << r.err;
    EXPECT_NE(r.err.find("talvsim: no runtime folder of this user's own for the socket"), std::string::npos) << r.err;
}

TEST(Talvsim, BadUseAndBadProfilesAreReported) {
    testsupport::ScopedStateDirs dirs;
    EXPECT_EQ(Talvsim({}).code, 125);
    EXPECT_EQ(Talvsim({"run", kProfile}).code, 125);                 // no command
    EXPECT_EQ(Talvsim({"run", kProfile, "--"}).code, 125);           // empty command
    EXPECT_EQ(Talvsim({"check", kProfile, "--socket", "x"}).code, 125);
    EXPECT_EQ(Talvsim({"fly", kProfile}).code, 125);

    std::string bad = dirs.State() + "/bad.profile";
    testsupport::WriteFile(bad, "name = bad\ncpu.count = many\n");
    Result r = Talvsim({"run", bad, "--", TALVSIM_PROBE_PATH, "exit", "0"});
    EXPECT_EQ(r.code, 125);
    EXPECT_EQ(r.err, "talvsim: bad.profile:2: cpu.count must be a number from 1 to 256\n");

    r = Talvsim({"check", kProfile});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("4 PCI functions"), std::string::npos) << r.out;
}

}  // namespace
