// The firmware programmer's automatic board update ("/I 0 /AUTO") of a
// controller with an old boot loader, on the simulated USB boot loader with
// the shipped update table and images:
// - the CPU time of the whole update (updater image, boot loader,
//   configuration, application, data flash) per run;
// - "waited_s": the seconds of pauses and restarts the flow spends (virtual
//   time), the part of the update a user waits for that the program does not
//   work; the flow's fixed pauses set it, so it stays the same run to run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Benchenvironment.h"
#include "isp/Autoupdate.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Updateini.h"
#include "platform/Hid.h"
#include "platform/Programconsole.h"
#include "sim/isp/Ispimages.h"
#include "sim/isp/Ispprofile.h"
#include "sim/isp/Usbloader.h"

namespace {

sim::IspChipSpec OldLoader() {
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.aprom = sim::MakeIspImage(0x400, 0x00010100, 0x20210601, 0, 1);
    spec.ldrom = sim::MakeIspImage(0x400, 0x00000100, 0x20200101, 0, 2);
    spec.config0 = 0xFFFFFB7E;
    spec.config1 = 0x7A00;
    return spec;
}

void BoardUpdate(benchmark::State& state) {
    bench::Environment env("bench_ispupdate");
    const std::string folder = std::string(TALV_PROGRAM_DIR) + "/../TALVISP/";
    platform::MemoryProgramConsole console;
    platform::SetProgramConsole(&console);
    uint64_t waitedMs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bus = std::make_shared<sim::HidBus>();
        sim::HidConnection connection(bus);
        platform::SetHid(&connection);
        sim::IspUsbSpec spec;
        auto loader = sim::IspUsbLoader::Install(*bus, spec, std::make_shared<sim::IspChip>(OldLoader()));
        TUpdateIni::FreeInstance();
        ResetIspOptions();
        IspSession() = TIspSession{};
        IspOptions().programFolder = folder;
        console.Forget();
        state.ResumeTiming();

        const uint64_t start = env.Clock().NowMs();
        const bool ok = AutoUsbConnect(false) &&
                        TUpdateIni::GetInstance(folder + "UpdateFW.ini", kUpdateKindBoard, GetBoardKey("TZ390 Lumen")) &&
                        AutoUpdateUsb();
        waitedMs += env.Clock().NowMs() - start;
        ++runs;

        state.PauseTiming();
        if (!ok) state.SkipWithError("the update failed");
        IspSession().command.reset();
        platform::SetHid(nullptr);
        state.ResumeTiming();
    }
    TUpdateIni::FreeInstance();
    platform::SetProgramConsole(nullptr);
    state.counters["waited_s"] = runs > 0 ? static_cast<double>(waitedMs) / 1000.0 / static_cast<double>(runs) : 0.0;
}

}  // namespace

BENCHMARK(BoardUpdate)->Unit(benchmark::kMillisecond);
