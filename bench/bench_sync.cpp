// What the synchronisation costs: the CPU time one second of animation takes
// with every simulated part in the sync (the first-generation board, Kingston
// memory on the SMBus, an SSD, an external drive and a mouse pad behind
// lighting-HAL servers), per effect. The animation runs on virtual time, so
// one iteration is one second of the effect and its wall time is CPU time.
// Counter "core_pct": that time as a share of one core (goal: below 0.5 %).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

#include "bench/Benchenvironment.h"
#include "devices/Ledtypes.h"
#include "Componentparts.h"
#include "devices/sync/Syncallthread.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "sim/Profile.h"

namespace {

bench::Environment& Env() {
    static bench::Environment environment("bench_sync");
    return environment;
}

// The machine, its parts and a hub over them, for the whole run.
struct Machine {
    Machine() {
        Env();
        sim::Profile profile;
        std::string error;
        ok = sim::ParseProfile(bench::ShippedProfile("gen1-intel.profile") + "\nsmbus.slave = 0x4E kingston\n",
                               "bench.profile", &profile, &error);
        if (!ok) return;
        machine = sim::BuildMachine(profile);
        platform::SetHardware(machine.get());
        parts = std::make_unique<bench::ComponentParts>();
        ok = parts->ok;
    }
    ~Machine() {
        parts.reset();
        platform::SetHardware(nullptr);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    bool ok = false;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<bench::ComponentParts> parts;
};

Machine& TheMachine() {
    static Machine machine;
    return machine;
}

void BM_SyncSecond(benchmark::State& state) {
    Machine& m = TheMachine();
    if (!m.ok) {
        state.SkipWithError("the simulated machine did not come up");
        return;
    }
    SyncFlagArray flags{};
    SyncAllThread thread(true, m.parts->hub.get());
    thread.Mode = static_cast<uint8_t>(state.range(0));
    thread.Color = 0xFF8040;
    thread.ModeInit();
    thread.SyncFlags = &flags;
    for (uint8_t channel : {CompDram, CompSSD, CompExtHdd, CompMousePad}) {
        flags[channel] = true;
        thread.StartCompSync(channel);
    }
    thread.Pass();  // takes the parts in and enters the effect
    uint64_t passes = 0;
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        const uint64_t end = platform::NowMs() + 1000;
        while (platform::NowMs() < end) {
            thread.Pass();
            ++passes;
        }
    }
    // One iteration is one second of animation: its CPU time over one second.
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["core_pct"] = cpuSeconds / static_cast<double>(state.iterations()) * 100.0;
    state.counters["passes_per_s"] =
        benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
    for (uint8_t channel : {CompDram, CompSSD, CompExtHdd, CompMousePad}) {
        flags[channel] = false;
        thread.StopCompSync(channel);
    }
    thread.Pass();
    thread.Terminate();
    thread.MBRestore();
}

}  // namespace

BENCHMARK(BM_SyncSecond)
    ->ArgName("mode")
    ->Arg(LedModeStatic)
    ->Arg(LedModeBreathing)
    ->Arg(LedModeStrobe)
    ->Arg(LedModeCycling)
    ->Arg(LedModeRandom)
    ->Arg(LedModeNeon)
    ->Arg(LedModeWater)
    ->Arg(LedModeRainbow)
    ->Unit(benchmark::kMillisecond);
