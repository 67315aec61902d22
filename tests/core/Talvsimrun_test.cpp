// End to end across processes: talvsim serves a profile, and a program's
// TReadWrite reaches it through the sealed driver path and TALV_MACHINE.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Process.h"
#include "support/Testsupport.h"

namespace {

struct Outcome {
    uint32_t code;
    std::string out;
};

Outcome RunProbe(const std::string& state, const std::vector<std::string>& probeArgs) {
    testsupport::TempDir dir;
    std::string outPath = dir / "out";
    // talvsim passes its own descriptors on to the command: point stdout at a file.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"" + outPath + "\"", TALVSIM_PATH,
                                     "run", "--state", state, TALV_PROFILE_DIR "/gen1-intel.profile", "--",
                                     TALV_RW_PROBE_PATH};
    argv.insert(argv.end(), probeArgs.begin(), probeArgs.end());
    auto process = platform::Process::Start(argv);
    if (!process) return {9999, ""};
    process->Wait(platform::kInfinite);
    return {process->ExitCode(), testsupport::ReadFile(outPath)};
}

}  // namespace

TEST(CrossProcess, ChildsReadWriteSeesTheProfilesPciDevices) {
    testsupport::ScopedStateDirs dirs;
    // The profile's SMBus controller at 0:1F.4 and an absent function.
    Outcome smbus = RunProbe(dirs.State() + "/machine", {"0", "1f", "4"});
    EXPECT_EQ(smbus.code, 0u);
    EXPECT_EQ(smbus.out, "a1238086\n");
    Outcome absent = RunProbe(dirs.State() + "/machine", {"0", "1e", "7"});
    EXPECT_EQ(absent.code, 0u);
    EXPECT_EQ(absent.out, "ffffffff\n");
}
