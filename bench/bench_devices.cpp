// What the LED devices on the SMBus cost on the simulated machine: one colour
// change of the whole first-generation board (index, count and colour of
// the microcontroller at 0xD4) and one memory effect write per maker.
// Counters: "requests" are the sealed driver requests the operation makes,
// "bus_ms" the time its recipe delays and the driver's own waits take on the
// (virtual) process clock; the benchmark's time is what the interpreter, the
// sealing and the simulated machine cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "devices/Ledtypes.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/smbus/Vcolormem.h"
#include "bench/Benchenvironment.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Paths.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "smbus/Smbus.h"

namespace {

using bench::ShippedProfile;

// The function-local static builds the environment on first use and keeps it for the whole
// process, so every benchmark here shares one temporary folder, one program-folder override and
// one virtual clock.
bench::Environment& Env() {
    static bench::Environment environment("bench_devices");
    return environment;
}

// Runs `prepare` once on the board (gen1-intel plus `extra`), then measures `operation`.
void OnBoard(benchmark::State& state, const std::string& extra,
             const std::function<std::function<bool()>(TSMBus*)>& prepare) {
    // Called first so the state folders, the program path and the virtual clock are in place
    // before the profile is built into a machine and any driver runs.
    Env();
    sim::Profile profile;
    std::string error;
    // The profile is the shipped gen1-intel text with `extra` appended after a newline, so each
    // memory benchmark adds its own "smbus.slave" lines to the same board; a parse failure skips
    // the benchmark with the parser's message.
    if (!sim::ParseProfile(ShippedProfile("gen1-intel.profile") + "\n" + extra, "bench.profile", &profile, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto machine = sim::BuildMachine(profile);
    // The machine stays installed as the hardware for the whole measurement and is removed only
    // after the inner scope has destroyed the TSMBus.
    platform::SetHardware(machine.get());
    {
        TSMBus smbus;
        std::function<bool()> operation = prepare(&smbus);
        // An empty function from `prepare` means the device was absent or did not initialise.
        if (!operation) {
            state.SkipWithError("the device was not found");
        } else {
            // Both counters are read only around the timed loop, so the requests and delays that
            // `prepare` made are left out of them.
            const uint64_t requests = machine->AccessCount();
            const uint64_t started = Env().Clock().NowMs();
            bool ok = true;
            // `&=` keeps any failure from any iteration, and it is reported once after the loop.
            for (auto _ : state) ok &= operation();
            if (!ok) state.SkipWithError("an operation failed");
            const double n = static_cast<double>(state.iterations());
            // The per-operation figure is the difference over the loop divided by the iterations;
            // for example, 2,800 requests over 100 iterations gives 28.
            state.counters["requests"] = static_cast<double>(machine->AccessCount() - requests) / n;
            state.counters["bus_ms"] = static_cast<double>(Env().Clock().NowMs() - started) / n;
        }
    }
    platform::SetHardware(nullptr);
}

void BoardColour(benchmark::State& state) {
    std::unique_ptr<TTalvLedControl> control;
    OnBoard(state, "", [&](TSMBus* smbus) -> std::function<bool()> {
        control = std::make_unique<TTalvLedControl>(smbus);
        if (!control->IsSupported() || !control->InitLedProperty()) return nullptr;
        // The whole board: index 0 and every LED after it, then the colour.
        return [&, colour = uint32_t{0}]() mutable {
            // The guard is held across all three writes, and `&&` stops at the first write that
            // fails.
            auto guard = control->Guard();
            return control->SetIndex(0) && control->SetNumAftIdx(255) && control->SetCurrentColor(++colour & 0xFFFFFF);
        };
    });
}

void ChannelColour(benchmark::State& state) {
    std::unique_ptr<TTalvLedControl> control;
    OnBoard(state, "", [&](TSMBus* smbus) -> std::function<bool()> {
        control = std::make_unique<TTalvLedControl>(smbus);
        if (!control->IsSupported() || !control->InitLedProperty()) return nullptr;
        // One SetColor call per iteration, measured against the three separate writes of
        // BoardColour.
        return [&] { return control->SetColor(MbADSB, 0, 0x00FF00, true); };
    });
}

template <typename Driver>
void MemoryEffect(benchmark::State& state, const char* modules, std::function<bool(Driver&)> effect) {
    // The driver is created inside `prepare` but owned here, so the timed lambda's reference stays
    // valid through the whole loop.
    std::unique_ptr<Driver> driver;
    OnBoard(state, modules, [&](TSMBus* smbus) -> std::function<bool()> {
        driver = std::make_unique<Driver>(smbus);
        if (!driver->IsSupported()) return nullptr;
        return [&] { return effect(*driver); };
    });
}

// The lambda runs during static initialisation, before main, and registers every benchmark with
// microsecond units.
const bool registered = [] {
    benchmark::RegisterBenchmark("Board/WholeBoardColour", BoardColour)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Board/HeaderChannelColour", ChannelColour)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Memory/CorsairEffect/1module", [](benchmark::State& s) {
        MemoryEffect<CorsairMem>(s, "smbus.slave = 0xB0 corsair\n", [](CorsairMem& m) { return m.SetMode(3); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Memory/CorsairEffect/4modules", [](benchmark::State& s) {
        // These are four Corsair modules at 0xB0, 0xB2, 0xB4 and 0xB6, running the same SetMode(3)
        // as the one-module case, so the two figures show how the cost grows with the number of
        // modules.
        MemoryEffect<CorsairMem>(
            s, "smbus.slave = 0xB0 corsair\nsmbus.slave = 0xB2 corsair\nsmbus.slave = 0xB4 corsair\n"
               "smbus.slave = 0xB6 corsair\n",
            [](CorsairMem& m) { return m.SetMode(3); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Memory/CorsairStaticColour/1module", [](benchmark::State& s) {
        MemoryEffect<CorsairMem>(s, "smbus.slave = 0xB0 corsair\n", [](CorsairMem& m) { return m.SetColor(0x123456); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Memory/CorsairCmrEffect/2modules", [](benchmark::State& s) {
        MemoryEffect<CorsairCMRMem>(s, "smbus.slave = 0xB0 corsair-cmr\nsmbus.slave = 0xB2 corsair-cmr\n",
                                    [](CorsairCMRMem& m) { return m.SetEffect(1, 0x123456); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Memory/KingstonEffect", [](benchmark::State& s) {
        MemoryEffect<KingstonMem>(s, "smbus.slave = 0x4E kingston\n",
                                  [](KingstonMem& m) { return m.SetEffect(7, 0x123456); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Memory/VcolorEffect", [](benchmark::State& s) {
        MemoryEffect<VcolorMem>(s, "smbus.slave = 0xCC vcolor\n", [](VcolorMem& m) { return m.SetMode(7); });
    })->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
