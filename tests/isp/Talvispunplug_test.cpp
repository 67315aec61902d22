// The programmer's device unplugged in the middle of an update, with the real
// TalvISP under `talvsim run` and the unplug raised by `talvsim event remove`
// while the application is being written: the program gives up within its
// retries and exits with a failure, the controller keeps its boot loader and
// stays in it, and a plain automatic update, with the controller back,
// rewrites the application.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/isp/Ispchip.h"
#include "sim/isp/Ispimages.h"
#include "support/Testsupport.h"

extern char** environ;

namespace {

const std::string kTalvsim = TALVSIM_PATH;
const std::string kProfile = std::string(TALV_PROFILE_DIR) + "/isp-board-oldapp.profile";
const std::string kProgram = std::string(TALV_ISP_DIR) + "/TalvISP";

std::vector<uint8_t> Shipped(const std::string& file) {
    for (const sim::ShippedIspImage& image : sim::ShippedIspImages())
        if (file == image.file) return sim::BuildShippedImage(image);
    ADD_FAILURE() << "no shipped image " << file;
    return {};
}

bool StartsWith(const std::vector<uint8_t>& area, const std::vector<uint8_t>& image) {
    return !image.empty() && area.size() >= image.size() && std::equal(image.begin(), image.end(), area.begin());
}

// `talvsim run` with its output on a pipe the test reads as it comes.
class Watched {
public:
    explicit Watched(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Watched() {
        if (pid_ > 0 && !ended_) {
            if (child_ > 0) ::kill(child_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Output() const { return text_; }

    // Reads until `done` holds on the output so far, the output ends or the
    // limit passes; answers whether `done` held.
    template <typename Done>
    bool ReadUntil(Done done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(text_)) {
            if (closed_ || std::chrono::steady_clock::now() > end) return false;
            ReadSome(100);
        }
        return true;
    }
    // What is on the pipe now, without waiting.
    void Drain() {
        while (!closed_ && ReadSome(0)) {
        }
    }
    // The program talvsim runs (its one child).
    pid_t Child() {
        if (child_ > 0) return child_;
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        list >> child_;
        return child_;
    }
    // Waits for talvsim to end, bounded; its exit code, -1 on time-out.
    int Wait(std::chrono::seconds limit) {
        ReadUntil([](const std::string&) { return false; }, limit);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            ReadSome(50);
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool ReadSome(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1, child_ = -1;
    int out_ = -1;
    bool closed_ = false, ended_ = false;
    std::string text_;
};

// The last percentage shown on the "Update APROM" line; -1 before it shows.
int ApromPercent(const std::string& out) {
    const size_t at = out.find("Update APROM ");
    if (at == std::string::npos) return -1;
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t percent = line.rfind('%');
    if (percent == std::string::npos || percent < 3) return -1;
    return std::atoi(line.substr(percent - 3, 3).c_str());
}

TEST(TalvIspUnplug, ControllerGoneMidWriteFailsCleanlyAndThePlainUpdateRepairsIt) {
    testsupport::ScopedStateDirs dirs;
    testsupport::ScopedEnv scale("TALV_TIME_SCALE", "0.02");
    const std::string state = dirs.State() + "/machine";
    const std::vector<std::string> run = {kTalvsim, "run", "--state", state, kProfile, "--", kProgram, "/I", "0",
                                          "/AUTO"};
    {
        Watched isp(run);
        ASSERT_TRUE(isp.Started());
        ASSERT_TRUE(isp.ReadUntil([](const std::string& out) { return !out.empty(); }, std::chrono::seconds(60)));
        const pid_t program = isp.Child();
        ASSERT_GT(program, 0);
        // Stopped a tenth into the application write, then unplugged.
        ASSERT_TRUE(isp.ReadUntil([](const std::string& out) { return ApromPercent(out) >= 10; },
                                  std::chrono::seconds(60)))
            << isp.Output();
        ASSERT_EQ(::kill(program, SIGSTOP), 0);
        isp.Drain();
        ASSERT_LT(ApromPercent(isp.Output()), 100) << "the write ended before the unplug\n" << isp.Output();

        const std::string socket = dirs.Runtime() + "/talvsim-" + std::to_string(isp.Pid()) + ".sock";
        const auto unplug = testsupport::RunProgram({kTalvsim, "event", "--socket", socket, "remove", "26CE:01A1"});
        EXPECT_EQ(unplug.code, 0) << unplug.err;
        ASSERT_EQ(::kill(program, SIGCONT), 0);

        EXPECT_EQ(isp.Wait(std::chrono::seconds(240)), 1) << isp.Output();
        EXPECT_EQ(isp.Output().find("Update APROM                      [ #################### 100% ]"),
                  std::string::npos)
            << isp.Output();
    }
    // The controller kept its boot loader and did not get the whole application.
    sim::IspChip chip;
    ASSERT_TRUE(chip.LoadState(testsupport::ReadFile(state + "/isp-26ce01a2.state")));
    EXPECT_TRUE(StartsWith(chip.Ldrom(), sim::MakeIspImage(0x400, 0x0200, 0x20210601, 0, 2)));
    EXPECT_FALSE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    // Powered up again, the half-written application does not start.
    EXPECT_EQ(chip.Running(), sim::IspRunning::Ldrom);

    // Plugged in again (a new run of the machine), the plain automatic update
    // finds the application missing and rewrites it.
    const auto again = testsupport::RunProgram(run);
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("APROM Need Update ? true"), std::string::npos) << again.out;
    const std::string kept = testsupport::ReadFile(state + "/isp-26ce01a2.state");
    EXPECT_EQ(kept.find("unfinished"), std::string::npos);
    sim::IspChip updated;
    ASSERT_TRUE(updated.LoadState(kept));
    EXPECT_TRUE(StartsWith(updated.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_TRUE(StartsWith(updated.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_TRUE(StartsWith(updated.Ldrom(), sim::MakeIspImage(0x400, 0x0200, 0x20210601, 0, 2)));
    EXPECT_EQ(updated.Running(), sim::IspRunning::Aprom);

    // Now current: the next run has nothing to do.
    const auto after = testsupport::RunProgram(run);
    EXPECT_EQ(after.code, 1) << after.out << after.err;
    EXPECT_EQ(after.out.find("Update APROM"), std::string::npos) << after.out;
}

}  // namespace
