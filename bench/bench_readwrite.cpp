// Cost of one driver request: sealed (TalvDrv104, what the programs send) and
// plain (TalvDrv104n), each a port byte read carried out by the driver object.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/Loaddriver.h"
#include "core/Readwrite.h"
#include "platform/Drvinterface.h"
#include "platform/Fileio.h"
#include "platform/Hardware.h"

namespace {

// Just enough machine for port reads.
class PortMachine final : public platform::HardwareBackend {
public:
    bool PortRead(uint16_t port, unsigned, uint32_t* value) override {
        *value = port & 0xFF;
        return true;
    }
    bool PortWrite(uint16_t, unsigned, uint32_t) override { return true; }
    bool PciRead(uint8_t, uint8_t, uint8_t, uint16_t, unsigned, uint32_t*) override { return false; }
    bool PciWrite(uint8_t, uint8_t, uint8_t, uint16_t, unsigned, uint32_t) override { return false; }
    bool MemRead(uint64_t, void*, uint32_t, unsigned) override { return false; }
    bool MemWrite(uint64_t, const void*, uint32_t, unsigned) override { return false; }
    bool MsrRead(uint32_t, uint32_t, uint64_t*) override { return false; }
    bool MsrWrite(uint32_t, uint32_t, uint64_t) override { return false; }
    bool ReadTsc(uint32_t, uint64_t*) override { return false; }
    bool ReadPmc(uint32_t, uint32_t, uint64_t*) override { return false; }
    bool ReadCr(uint32_t, uint32_t, uint64_t*) override { return false; }
    bool WriteCr(uint32_t, uint32_t, uint64_t) override { return false; }
    bool Cpuid(uint32_t, uint32_t, uint32_t, uint32_t*) override { return false; }
    uint32_t ProcessorCount() override { return 1; }
};

// The service table and Windows folders of this run, removed at the end.
struct Setting {
    Setting() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
        setenv("TALV_STATE_DIR", (dir + "/state").c_str(), 1);
        setenv("TALV_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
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
    PortMachine machine;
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
    for (auto _ : state) benchmark::DoNotOptimize(rw->ReadPortByte(0x80));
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
        _PORT_REQUEST request{0x80, 0xFFFFFFFF};
        uint32_t returned = 0;
        benchmark::DoNotOptimize(platform::DeviceIoControl(device, platform::IOCTL_READ_PORT_BYTE, &request,
                                                           sizeof(request), &request, sizeof(request), &returned,
                                                           nullptr));
        benchmark::DoNotOptimize(request.Value);
    }
}
BENCHMARK(BM_PlainRequest);

}  // namespace
