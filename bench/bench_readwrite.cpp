// Cost of one driver request on the simulated machine: sealed (TalvDrv104, what
// the programs send) and plain (TalvDrv104n), each the PCI dword read that
// device detection starts with, carried out by the driver object.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/Loaddriver.h"
#include "core/Readwrite.h"
#include "platform/Drvinterface.h"
#include "platform/Fileio.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"

namespace {

// The service table and Windows folders of this run, removed at the end.
struct Setting {
    Setting() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
        setenv("TALV_STATE_DIR", (dir + "/state").c_str(), 1);
        setenv("TALV_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        auto smbus = std::make_shared<sim::BasicPciFunction>();
        smbus->SetIds(0x8086, 0xA123, 0x0C0500, 0x31);
        machine.AddPciFunction(0, 31, 4, smbus);
        platform::SetHardware(&machine);
    }
    ~Setting() {
        TReadWrite::FreeInstance();
        plain.reset();
        platform::SetHardware(nullptr);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    sim::Machine machine;
    std::unique_ptr<TLoadDriver> plain;
};

Setting& Run() {
    static Setting setting;
    return setting;
}

void BM_SealedRequest(benchmark::State& state) {
    Run();
    TReadWrite* rw = TReadWrite::GetInstance();
    if (rw->GetHandle() == platform::kInvalidHandleValue) {
        state.SkipWithError("driver not loaded");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(rw->ReadPciDword(0, 31, 4, 0));
}
BENCHMARK(BM_SealedRequest);

void BM_PlainRequest(benchmark::State& state) {
    Setting& run = Run();
    if (!run.plain) run.plain = std::make_unique<TLoadDriver>(false, false, false, DriverBuild::TalvDrv104n);
    const platform::Handle device = run.plain->GetHandle();
    if (device == platform::kInvalidHandleValue) {
        state.SkipWithError("driver not loaded");
        return;
    }
    for (auto _ : state) {
        _PCI_REQUEST request{0, 31, 4, 0, 0, 0, 0xFFFFFFFF};
        uint32_t returned = 0;
        benchmark::DoNotOptimize(platform::DeviceIoControl(device, platform::IOCTL_READ_PCI_DWORD, &request,
                                                           sizeof(request), &request, sizeof(request), &returned,
                                                           nullptr));
        benchmark::DoNotOptimize(request.Value);
    }
}
BENCHMARK(BM_PlainRequest);

}  // namespace
