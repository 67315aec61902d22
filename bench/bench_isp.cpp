// The firmware programmer on the simulated boot loader:
// - USB: the CPU time of one 56-byte data packet (request, reply, checks),
//   shown as a share of the 1 ms USB full-speed frame ("frame_share" below 1
//   keeps up with one packet per frame). The simulated device runs in the
//   same process, so its share is included.
// - Display I2C: the throughput of an image transfer counted with the
//   protocol's own pauses (10 ms before each packet, 10 ms before each reply,
//   2 s after the first and the last) plus the CPU time the transfers took,
//   against the limit the pauses alone allow ("of_limit" close to 1: the pauses
//   bound the transfer, not the program).
#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>
#include <memory>

#include "Benchenvironment.h"
#include "gpu/Videoadapterbuilder.h"
#include "isp/Ispldcmd.h"
#include "platform/Hardware.h"
#include "platform/Hid.h"
#include "sim/Displaylibrary.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "sim/isp/I2cloader.h"
#include "sim/isp/Ispprofile.h"
#include "sim/isp/Usbloader.h"
#include "tests/support/Quietadapter.h"

namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

sim::IspChipSpec LoaderOnly() {
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.aprom.clear();
    return spec;
}

// A card that only carries display I2C: the tuning operations do nothing.
class I2cOnlyAdapter final : public testsupport::QuietVideoAdapter {
public:
    I2cOnlyAdapter(int32_t overdriveVersion, int32_t adapterIndex) : QuietVideoAdapter(adapterIndex) {
        m_iOverdriveVersion = overdriveVersion;
    }
};

IVideoAdapter* CreateI2cOnlyAdapter(int32_t overdriveVersion, int32_t adapterIndex) {
    return new I2cOnlyAdapter(overdriveVersion, adapterIndex);
}

// Sends a whole image; the number of packets, or 0 when one failed.
size_t SendImage(ISPLdCMD& command, const std::vector<uint8_t>& image) {
    size_t packets = 0;
    uint32_t offset = 0;
    while (offset < image.size()) {
        uint32_t written = 0;
        if (!command.UpdateAprom(0, static_cast<uint32_t>(image.size()), offset, image.data() + offset, &written))
            return 0;
        offset += written;
        ++packets;
    }
    return packets;
}

void UsbPacket(benchmark::State& state) {
    bench::Environment env("bench_isp_usb");
    auto bus = std::make_shared<sim::HidBus>();
    sim::HidConnection connection(bus);
    platform::SetHid(&connection);
    {
        sim::IspUsbSpec spec;
        auto loader = sim::IspUsbLoader::Install(*bus, spec, std::make_shared<sim::IspChip>(LoaderOnly()));
        ISPLdCMD command;
        command.SetInterface(kIspUsb, "");
        if (!command.Open(0x26CE01A1) || !command.SyncPackno()) {
            state.SkipWithError("no boot loader");
        } else {
            const std::vector<uint8_t> fits(0x8000, 0x5A);
            size_t packets = 0;
            for (auto _ : state) {
                if (!command.SyncPackno()) state.SkipWithError("sync failed");
                size_t sent = SendImage(command, fits);
                if (sent == 0) state.SkipWithError("transfer failed");
                packets += sent;
            }
            state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
            // Seconds per packet over the 1 ms frame.
            state.counters["frame_share"] =
                benchmark::Counter(static_cast<double>(packets) * 0.001,
                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        }
    }
    platform::SetHid(nullptr);
}

void I2cThroughput(benchmark::State& state) {
    bench::Environment env("bench_isp_i2c");
    sim::Machine machine;
    platform::SetHardware(&machine);
    TVideoAdapterBuilder::SetAdapterFactory(CreateI2cOnlyAdapter);
    auto card = std::make_shared<sim::BasicPciFunction>();
    card->SetIds(0x1002, 0x731F, 0x030000, 0xC1);
    card->SetSubsystem(0x1849, 0x5041);
    machine.AddPciFunction(3, 0, 0, card);
    const std::string program = platform::GetModuleFileName();
    const std::string folder = std::filesystem::path(program).parent_path();
    std::filesystem::copy_file(std::string(TALV_PROGRAM_DIR) + "/atiadlxx.dll", folder + "/atiadlxx.dll",
                               std::filesystem::copy_options::overwrite_existing);
    {
        sim::DisplayLibrary library(folder + "/atiadlxx.dll");
        std::string error;
        auto chip = std::make_shared<sim::IspChip>(LoaderOnly());
        if (library.Control() == nullptr ||
            !library.Control()->Load("card A pci=03:00.0 subsystem=0x50411849 od=8\nadapter A\n", &error) ||
            !library.Control()->Attach("A", 1, 0x6C, std::make_shared<sim::IspI2cLoader>(chip))) {
            state.SkipWithError("no display library");
        } else {
            ISPLdCMD command;
            command.SetInterface(kIspI2c, "");
            command.SetAdlTarget(0, 0x6C, 1);
            const std::vector<uint8_t> image(1024, 0xA5);
            size_t bytes = 0;
            uint64_t virtualMs = 0;
            const double cpuStart = CpuSeconds();
            for (auto _ : state) {
                if (!command.SyncPackno()) state.SkipWithError("sync failed");
                uint64_t start = env.Clock().NowMs();
                if (SendImage(command, image) == 0) state.SkipWithError("transfer failed");
                virtualMs += env.Clock().NowMs() - start;
                bytes += image.size();
            }
            // The pauses alone: what the protocol allows at best; then with the
            // program's own time added.
            const double cpuSeconds = CpuSeconds() - cpuStart;
            const double pauseSeconds = static_cast<double>(virtualMs) / 1000.0;
            const double limit = static_cast<double>(bytes) / pauseSeconds;
            const double throughput = static_cast<double>(bytes) / (pauseSeconds + cpuSeconds);
            state.counters["limit_Bps"] = limit;
            state.counters["throughput_Bps"] = throughput;
            state.counters["of_limit"] = throughput / limit;
        }
    }
    platform::SetHardware(nullptr);
    TVideoAdapterBuilder::SetAdapterFactory(nullptr);
}
// The adapter layer enumerates once per process: the display-I2C figures run
// first, while the stand-in library is there to be found.
BENCHMARK(I2cThroughput)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(UsbPacket)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
