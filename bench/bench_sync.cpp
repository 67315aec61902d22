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
#include "devices/outside/Haldriver.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Vcolormem.h"
#include "devices/sync/Comphub.h"
#include "devices/sync/Syncallthread.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/outside/Halservers.h"
#include "smbus/Smbus.h"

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
        smbus = std::make_unique<TSMBus>();
        for (const char* kind : {"ssd", "exthdd", "mousepad"}) {
            sim::HalServerSpec spec;
            std::string problem;
            if (sim::ParseHalStatement(kind, &spec, &problem)) hal.Add(spec);
        }
        ComponentDrivers drivers;
        drivers.smbus = [this] { return smbus.get(); };
        drivers.corsair = [this] { return Keep(corsair); };
        drivers.kingston = [this] { return Keep(kingston); };
        drivers.vcolor = [this] { return Keep(vcolor); };
        drivers.corsairCmr = [this] { return Keep(corsairCmr); };
        hub = std::make_unique<TCOMPLedCtrl>(drivers, nullptr);
        ok = hub->Init();
        hub->RunDimmSync(false);
    }
    ~Machine() {
        // The lighting-HAL drivers let go of the servers' devices before the servers go.
        hub.reset();
        ASUSTypeMemV2::FreeInstance();
        ASUSTypeSSD::FreeInstance();
        ASUSTypeSSDv1::FreeInstance();
        EneExtHDD::FreeInstance();
        EneMousePad::FreeInstance();
        platform::SetHardware(nullptr);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    template <typename T>
    T* Keep(std::unique_ptr<T>& slot) {
        slot = std::make_unique<T>(smbus.get());
        return slot.get();
    }

    bool ok = false;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<TSMBus> smbus;
    sim::HalServers hal;
    std::unique_ptr<CorsairMem> corsair;
    std::unique_ptr<KingstonMem> kingston;
    std::unique_ptr<VcolorMem> vcolor;
    std::unique_ptr<CorsairCMRMem> corsairCmr;
    std::unique_ptr<TCOMPLedCtrl> hub;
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
    SyncAllThread thread(true, m.hub.get());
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
