// What one full colour change of the board's USB LED controller costs on the
// simulated controller: every channel 0 to 7 selected and given a colour, one
// write-channel report each. USB full speed moves at most one 64-byte report
// per 1 ms frame in each direction, so the change cannot take less than one
// frame per report on a real bus; "ratio_to_floor" is the measured time over
// that floor (below 1: the driver and the simulation add less than the bus
// itself would).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/Benchenvironment.h"
#include "devices/usb/Usbledctrl.h"
#include "platform/Hid.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/usb/Hidbus.h"

namespace {

bench::Environment& Env() {
    static bench::Environment environment("bench_usbled");
    return environment;
}

constexpr double kFrameMs = 1.0;

void BM_UsbLedFullColourChange(benchmark::State& state) {
    Env();
    sim::Profile profile;
    std::string error;
    if (!sim::ParseProfile(bench::ShippedProfile("gen2-intel.profile"), "gen2-intel.profile", &profile, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto machine = sim::BuildMachine(profile);
    sim::HidConnection connection(machine->Hid());
    platform::SetHid(&connection);
    {
        TTalvUSBLedCtrl ctrl;
        if (!ctrl.Detect()) {
            state.SkipWithError("the board's USB LED controller was not found");
        } else {
            ctrl.InitLedProperty();
            int32_t colour = 0;
            double seconds = 0;
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                colour = (colour + 0x010203) & 0xFFFFFF;
                for (uint8_t channel = 0; channel < TTalvUSBLedCtrl::kChannelCount; ++channel) {
                    auto hold = ctrl.Hold();
                    if (!ctrl.SetChannel(channel) || !ctrl.SetColor(colour)) {
                        state.SkipWithError("a colour was not taken");
                        break;
                    }
                }
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            const double floorMs = TTalvUSBLedCtrl::kChannelCount * kFrameMs;
            state.counters["reports"] = TTalvUSBLedCtrl::kChannelCount;
            state.counters["floor_ms"] = floorMs;
            state.counters["ratio_to_floor"] =
                state.iterations() ? seconds * 1000.0 / static_cast<double>(state.iterations()) / floorMs : 0.0;
        }
    }
    platform::SetHid(nullptr);
}
BENCHMARK(BM_UsbLedFullColourChange)->Unit(benchmark::kMicrosecond);

}  // namespace
