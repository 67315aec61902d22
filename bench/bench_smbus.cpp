// What SMBus transactions cost on the simulated machine, per chipset family:
// one byte write and one 32-byte block write of the LED controller at 0xD4,
// each a complete transaction through the family's built-in recipe. Counters:
// "requests" are the sealed driver requests one transaction makes, "bus_ms"
// the time its recipe's delays take on the machine's (virtual) clock; the
// benchmark's own time is what the interpreter, the sealing and the
// simulated machine cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Paths.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"

namespace {

std::string Shipped(const char* name) {
    std::ifstream in(std::string(TALV_PROFILE_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Family {
    const char* name;
    std::string profile;
    bool blocks;
};

std::vector<Family> Families() {
    const std::string led = "smbus.slave = 0xD4 registers\n";
    return {
        {"IntelPch", Shipped("gen1-intel.profile"), true},
        {"IntelIch",
         "pci = 00:1f.0 vendor=0x8086 device=0x2918 class=0x060100 cfg16.0x40=0x0401 cfg32.0xF0=0xFED1C001\n"
         "pci = 00:1f.3 vendor=0x8086 device=0x2930 class=0x0C0500 bar4=io:0x0C00/32 cfg16.0x04=0x0001 cfg8.0x40=0x01\n"
         "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd\n" + led,
         true},
        {"Amd", Shipped("gen1-amd.profile"), true},
        {"Via",
         "pci = 00:11.0 vendor=0x1106 device=0x3227 cfg16.0xD0=0x0C00 cfg8.0xD2=0x01\nsmbus = via at=00:11.0\n" + led, true},
        {"ServerWorks",
         "pci = 00:0f.0 vendor=0x1166 device=0x0201 cfg16.0x90=0x0C00 cfg8.0xD2=0x01\n"
         "smbus = serverworks at=00:0f.0\n" + led,
         true},
        {"Uli", "pci = 00:03.0 vendor=0x10B9 device=0x1563 cfg16.0x80=0x0C01\nsmbus = uli at=00:03.0\n" + led, true},
        {"Sis", "pci = 00:02.0 vendor=0x1039 device=0x0964 cfg16.0x74=0x0800 cfg8.0x76=0x03\nsmbus = sis964 at=00:02.0\n" + led,
         false},
        {"Sis968", "pci = 00:02.0 vendor=0x1039 device=0x0968 cfg16.0x9A=0x0C03\nsmbus = sis968 at=00:02.0\n" + led, true},
        {"Nvidia",
         "pci = 00:01.0 vendor=0x10DE device=0x0060\n"
         "pci = 00:01.1 vendor=0x10DE device=0x0084 class=0x0C0500 cfg16.0x50=0x0C01\nsmbus = nvidia at=00:01.1\n" + led,
         true},
        {"Sch", "pci = 00:1f.0 vendor=0x8086 device=0x8119 cfg32.0x40=0x80000C00\nsmbus = sch at=00:1f.0\n" + led, true},
    };
}

// A private state, runtime and object folder, a program folder without
// "SMBUS.ini", and virtual time, for the whole run.
class Environment {
public:
    Environment() {
        char pattern[] = "/tmp/bench_smbus.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        dir_ = made;
        setenv("TALV_STATE_DIR", (dir_ + "/state").c_str(), 1);
        setenv("TALV_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
        setenv("TALV_OBJECT_DIR", (dir_ + "/objects").c_str(), 1);
        platform::MakeDirs(dir_ + "/bin");
        platform::SetModuleFileNameOverride(dir_ + "/bin/VantorixRGB");
        platform::SetClock(&clock_);
    }
    ~Environment() {
        platform::SetClock(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    platform::VirtualClock& Clock() { return clock_; }

private:
    std::string dir_;
    platform::VirtualClock clock_;
};

Environment& Env() {
    static Environment environment;
    return environment;
}

void Transactions(benchmark::State& state, const std::string& profileText, bool block) {
    Env();
    sim::Profile profile;
    std::string error;
    if (!sim::ParseProfile(profileText, "bench.profile", &profile, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto machine = sim::BuildMachine(profile);
    platform::SetHardware(machine.get());
    {
        TSMBus smbus;
        if (smbus.GetSmBusCfg() == nullptr) {
            state.SkipWithError("no SMBus controller detected");
        } else {
            std::vector<uint8_t> data(block ? 32 : 1, 0x5A);
            const uint64_t requests = machine->AccessCount();
            const uint64_t started = Env().Clock().NowMs();
            bool ok = true;
            for (auto _ : state) {
                ok &= block ? smbus.WriteBlock(0xD4, data.data(), 0x40, 32) : smbus.WriteBytes(0xD4, data.data(), 0x30, 1);
            }
            if (!ok) state.SkipWithError("a transaction failed");
            const double n = static_cast<double>(state.iterations());
            state.counters["requests"] = static_cast<double>(machine->AccessCount() - requests) / n;
            state.counters["bus_ms"] = static_cast<double>(Env().Clock().NowMs() - started) / n;
            state.SetLabel(smbus.GetSmBusCfg()->Name);
        }
    }
    platform::SetHardware(nullptr);
}

const bool registered = [] {
    for (const Family& family : Families()) {
        benchmark::RegisterBenchmark((std::string("ByteWrite/") + family.name).c_str(),
                                     [profile = family.profile](benchmark::State& state) {
                                         Transactions(state, profile, false);
                                     })
            ->Unit(benchmark::kMicrosecond);
        if (family.blocks)
            benchmark::RegisterBenchmark((std::string("BlockWrite32/") + family.name).c_str(),
                                         [profile = family.profile](benchmark::State& state) {
                                             Transactions(state, profile, true);
                                         })
                ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
