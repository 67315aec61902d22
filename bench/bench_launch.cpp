// What a user waits for and what the program holds: the real VantorixRGB
// started by `talvsim run` on a shipped machine profile, offscreen, timed from
// the launch to its window (the picture TALV_SCREENSHOT asks for, written once
// the start-up has shown the window), then its resident memory (VmRSS) after
// two idle seconds. Real time throughout.
//
// Each machine is launched twice: on real time and with every process's clock
// running 20 times faster (TALV_TIME_SCALE). What shrinks by that factor is
// the waits made on the clock (pauses, time-outs, the SMBus recipes' 10 ms
// per transaction); what stays is the rest: the work and the round trips a
// user waits for beyond the waits.
//
// Counters: launch_s (launch to window), waits_s (the clock's waits in it),
// rest_s (the rest: goal below 1 s), designed_s (the start-up's known pauses:
// launcher, five one-second pauses, the detection dialog's pauses and, on a
// board without the USB LED controller, the programmer's search for it, four
// identities of three seconds; waits_s well above it means a wait the start-up
// should not make, such as a programmer waiting out its time-outs), cpu_ms (the
// program's CPU time up to its window), rss_MB (goal: below 40 MB).
//
// TALV_BENCH_PROGRAM_DIR runs another build's programs (a program folder
// holding talvsim and VantorixRGB), so two builds are measured side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Benchenvironment.h"
#include "platform/Process.h"
#include "platform/Singleinstance.h"
#include "platform/Timescale.h"
#include "ui/main/Mainwindowseam.h"

namespace fs = std::filesystem;

namespace {

std::string ProgramDir() {
    const char* other = std::getenv("TALV_BENCH_PROGRAM_DIR");
    return other != nullptr && *other != '\0' ? other : TALV_PROGRAM_DIR;
}

struct Machine {
    const char* profile;
    double designedS;
};

// Launcher 0 s; five pauses of 1 s; the detection dialog's 1.5 s before each
// of the three programmer runs and before it closes (the board check finds
// nothing to do, so no raw commands follow). The board check itself: without
// the board's USB LED controller it spends 4 x 3 s and 3 x 0.1 s looking for
// it; with the controller it asks the application, restarts the chip in its
// boot loader and back (each run command 1.5 s, each reconnection 2 x 1 s of
// pauses, the first one 3 s more while the application's identity is gone and
// 0.1 s before the next identity), 0.1 s and 1.5 s pauses between. A board
// without LEDs and without USB LED headers sleeps 2 s before it looks for the
// mini-PC's controller.
constexpr double kPauses = 5.0 + 4 * 1.5;
constexpr double kControllerSearch = 4 * 3.0 + 3 * 0.1;
constexpr double kBoardCheck = 1.5 + (1.0 + 3.0 + 0.1 + 1.0) + 0.1 + 1.5 + 1.5 + (1.0 + 1.0);
const Machine kMachines[] = {
    {"gen1-intel", kPauses + kControllerSearch},
    {"gen1-components", kPauses + kControllerSearch},
    {"gen2-intel", kPauses + kBoardCheck},
    {"gen2-components", kPauses + kBoardCheck},
    {"header-intel", kPauses + kControllerSearch},
    {"minipc-intel", kPauses + kControllerSearch + 2.0},
};

constexpr double kFastScale = 0.05;

struct Launched {
    double seconds = -1;
    double cpuMs = -1;
    long rssKb = 0;
};

// One launch to the window; `error` says why there was none.
Launched LaunchOnce(const Machine& machine, const std::string& shot, double scale, std::string* error) {
    setenv(platform::kTimeScaleVariable, std::to_string(scale).c_str(), 1);
    const std::string programs = ProgramDir();
    Launched result;
    fs::remove(shot);
    const auto start = std::chrono::steady_clock::now();
    auto run = platform::Process::Start(
        {programs + "/talvsim", "run", "--no-state", machine.profile, "--", programs + "/VantorixRGB"});
    if (!run) {
        *error = "talvsim did not start";
        return result;
    }
    const auto deadline = start + std::chrono::seconds(300);
    int program = 0;
    while (!fs::exists(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (program == 0) program = bench::ChildOf(run->Pid());
        if (program > 0) {
            const double now = bench::CpuMsOf(program);
            if (now >= 0) result.cpuMs = now;
        }
    }
    const double launch = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!fs::exists(shot)) {
        *error = "the program's window did not appear";
        run->Terminate();
        return result;
    }
    result.seconds = launch;
    if (program == 0) program = bench::ChildOf(run->Pid());
    if (program > 0 && bench::CpuMsOf(program) >= 0) result.cpuMs = bench::CpuMsOf(program);
    // Idle: the start-up's timers have run.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    result.rssKb = program > 0 ? bench::RssKb(program) : 0;
    platform::PostInstanceMessage("VantorixRGB", MsgClose);
    if (run->Wait(30000) != platform::WaitResult::Signaled) run->Terminate();
    return result;
}

void LaunchToWindow(benchmark::State& state) {
    const Machine& machine = kMachines[state.range(0)];
    const std::string dir = fs::temp_directory_path().string() + "/bench_launch." + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("TALV_STATE_DIR", (dir + "/state").c_str(), 1);
    setenv("TALV_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    setenv("TALV_OBJECT_DIR", (dir + "/objects").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string shot = dir + "/window.png";
    setenv("TALV_SCREENSHOT", shot.c_str(), 1);
    for (auto _ : state) {
        std::string error;
        const Launched real = LaunchOnce(machine, shot, 1.0, &error);
        const Launched fast = error.empty() ? LaunchOnce(machine, shot, kFastScale, &error) : Launched();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(real.seconds);
        const double waits = (real.seconds - fast.seconds) / (1.0 - kFastScale);
        state.counters["launch_s"] = real.seconds;
        state.counters["waits_s"] = waits;
        state.counters["rest_s"] = real.seconds - waits;
        state.counters["designed_s"] = machine.designedS;
        state.counters["cpu_ms"] = real.cpuMs;
        state.counters["rss_MB"] = static_cast<double>(real.rssKb) / 1024.0;
    }
    unsetenv(platform::kTimeScaleVariable);
    state.SetLabel(std::string(machine.profile) + "; goal: rest_s below 1, rss_MB below 40");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(LaunchToWindow)
    ->DenseRange(0, static_cast<int>(std::size(kMachines)) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
