// What a component sync costs the machine in real time: the synchronisation
// thread animating the first-generation board and Kingston memory on the
// SMBus over talvsim's socket (`talvsim serve`, a process of its own: the
// program's real transport) and an SSD, an external drive and a mouse pad
// behind lighting-HAL servers, for some seconds per effect. Beside it, in the
// same run and over the same seconds, a bare loop sleeps 10 ms at a time: the
// least a thread that paces itself by 10 ms costs on this machine now.
//
// Counters: sync_pct (the program side's CPU time as a share of one core),
// talvsim_pct (the server's), loop_pct (the bare loop's), ratio (sync / loop;
// goal at most 1.2, and about 0 for Static once its colour is shown).
// bench_sync gives the program side's own work on virtual time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "devices/Ledtypes.h"
#include "Componentparts.h"
#include "devices/sync/Syncallthread.h"
#include "platform/Hardware.h"
#include "platform/Paths.h"
#include "Benchenvironment.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

double CpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// talvsim serving the machine, and the parts over it, for the whole run.
struct Served {
    Served() {
        dir = fs::temp_directory_path().string() + "/bench_synccpu." + std::to_string(getpid());
        fs::create_directories(dir + "/bin");
        setenv("TALV_STATE_DIR", (dir + "/state").c_str(), 1);
        setenv("TALV_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        setenv("TALV_OBJECT_DIR", (dir + "/objects").c_str(), 1);
        platform::SetModuleFileNameOverride(dir + "/bin/VantorixRGB");
        const std::string profile = dir + "/bench.profile";
        std::ofstream(profile) << bench::ShippedProfile("gen1-intel.profile")
                               << "\nsmbus.slave = 0x4E kingston\n";
        const std::string socket = dir + "/machine.sock";
        server = platform::Process::Start({std::string(TALV_PROGRAM_DIR) + "/talvsim", "serve", "--no-state",
                                           "--socket", socket, profile});
        if (!server) return;
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        setenv("TALV_MACHINE", ("sim:" + socket).c_str(), 1);
        platform::SetHardware(nullptr);
        if (platform::GetHardware() == nullptr) return;
        parts = std::make_unique<bench::ComponentParts>();
        ok = parts->ok;
    }
    ~Served() {
        parts.reset();
        if (server) {
            server->Terminate();
            server->Wait(5000);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    bool ok = false;
    std::string dir;
    std::unique_ptr<platform::Process> server;
    std::unique_ptr<bench::ComponentParts> parts;
};

Served& TheMachine() {
    static Served served;
    return served;
}

// Sleeps 10 ms at a time and publishes its own CPU time.
class BareLoop {
public:
    BareLoop() : thread_([this] {
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cpuUs_.store(static_cast<int64_t>(CpuMs(CLOCK_THREAD_CPUTIME_ID) * 1e3));
        }
    }) {}
    ~BareLoop() {
        stop_.store(true);
        thread_.join();
    }
    double CpuMsNow() const { return static_cast<double>(cpuUs_.load()) / 1e3; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> cpuUs_{0};
    std::thread thread_;
};

constexpr int kSeconds = 5;

void SyncCpu(benchmark::State& state) {
    Served& m = TheMachine();
    if (!m.ok) {
        state.SkipWithError("talvsim's machine did not come up");
        return;
    }
    const uint8_t channels[] = {CompDram, CompSSD, CompExtHdd, CompMousePad};
    for (auto _ : state) {
        SyncFlagArray flags{};
        auto thread = std::make_unique<SyncAllThread>(true, m.parts->hub.get());
        thread->Mode = static_cast<uint8_t>(state.range(0));
        thread->Color = 0xFF8040;
        thread->ModeInit();
        thread->SyncFlags = &flags;
        for (uint8_t channel : channels) {
            flags[channel] = true;
            thread->StartCompSync(channel);
        }
        BareLoop loop;
        thread->Resume();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // taken in, the effect entered

        const double loopStart = loop.CpuMsNow();
        const double processStart = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double serverStart = bench::CpuMsOf(m.server->Pid());
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
        const double loopMs = loop.CpuMsNow() - loopStart;
        const double syncMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processStart - loopMs;
        const double serverMs = bench::CpuMsOf(m.server->Pid()) - serverStart;

        state.SetIterationTime(wall / 1e3);
        state.counters["sync_pct"] = syncMs / wall * 100.0;
        state.counters["talvsim_pct"] = serverMs / wall * 100.0;
        state.counters["loop_pct"] = loopMs / wall * 100.0;
        state.counters["ratio"] = loopMs > 0 ? syncMs / loopMs : 0;

        for (uint8_t channel : channels) {
            flags[channel] = false;
            thread->StopCompSync(channel);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        thread->Terminate();
        thread->WaitFor();
        thread->MBRestore();
    }
    state.SetLabel("goal: ratio at most 1.2");
}
BENCHMARK(SyncCpu)
    ->ArgName("mode")
    ->Arg(LedModeStatic)
    ->Arg(LedModeBreathing)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
