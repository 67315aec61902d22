// What SMBus transactions cost on the simulated machine, per chipset family:
// one byte write, one byte read and one 32-byte block write of the LED
// controller at 0xD4, each a complete transaction through the family's
// built-in recipe. Every result is printed beside the time the same
// transaction takes on a real 100 kHz bus, computed from its bits on the wire:
// 9 per byte (8 bits and the acknowledge), 1 per start, repeated start and
// stop, no clock stretching and no packet error code. Counters: "cpu_us" is the
// thread's CPU time per transaction (the interpreter, the sealed driver
// requests and the simulated machine), "bus_us" the wire time, "bus_%" the
// first as a share of the second, "goal_%" the target (byte transactions
// 3 %, block transfers 1 %), "vs_goal" their ratio (at most 1 meets it) and
// "requests" the sealed driver requests one transaction makes.
//
// WaitWhileHeld: what a thread costs while it waits for the machine-wide
// semaphore another process holds (real time, 200 ms timed waits that run
// out): "wakeups_per_s" its context switches per second of waiting, "cpu_%"
// its CPU time as a share of the time waited.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Benchenvironment.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Namedobjects.h"
#include "platform/Paths.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"

namespace {

using bench::ShippedProfile;

struct Family {
    const char* name;
    std::string profile;
    bool blocks;
};

std::vector<Family> Families() {
    const std::string led = "smbus.slave = 0xD4 registers\n";
    return {
        {"IntelPch", ShippedProfile("gen1-intel.profile"), true},
        {"IntelIch",
         "pci = 00:1f.0 vendor=0x8086 device=0x2918 class=0x060100 cfg16.0x40=0x0401 cfg32.0xF0=0xFED1C001\n"
         "pci = 00:1f.3 vendor=0x8086 device=0x2930 class=0x0C0500 bar4=io:0x0C00/32 cfg16.0x04=0x0001 cfg8.0x40=0x01\n"
         "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd\n" + led,
         true},
        {"Amd", ShippedProfile("gen1-amd.profile"), true},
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


bench::Environment& Env() {
    static bench::Environment environment("bench_smbus");
    return environment;
}

enum class Kind { ByteWrite, ByteRead, BlockWrite32 };

struct Transaction {
    Kind kind;
    const char* name;
    int bytes;    // on the wire, the address bytes included
    int starts;   // start and repeated start conditions
    double goal;  // share of the bus time, per cent
};

// Write byte: address, command, data. Read byte: address, command, repeated
// start, address, data. Block write: address, command, count, 32 data bytes.
constexpr Transaction kTransactions[] = {
    {Kind::ByteWrite, "ByteWrite", 3, 1, 3.0},
    {Kind::ByteRead, "ByteRead", 4, 2, 3.0},
    {Kind::BlockWrite32, "BlockWrite32", 35, 1, 1.0},
};

constexpr double kBusHz = 100000.0;

double BusMicroseconds(const Transaction& t) {
    const int bits = 9 * t.bytes + t.starts + 1;  // and one stop
    return bits * 1e6 / kBusHz;
}

double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

bool RunOnce(TSMBus& smbus, Kind kind, uint8_t* data) {
    switch (kind) {
    case Kind::ByteWrite:
        return smbus.WriteBytes(0xD4, data, 0x30, 1);
    case Kind::ByteRead:
        return smbus.ReadBytes(0xD4, data, 0x30, 1);
    case Kind::BlockWrite32:
        return smbus.WriteBlock(0xD4, data, 0x40, 32);
    }
    return false;
}

void Transactions(benchmark::State& state, const std::string& profileText, const Transaction& transaction) {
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
            std::vector<uint8_t> data(32, 0x5A);
            const uint64_t requests = machine->AccessCount();
            bool ok = true;
            const double started = ThreadCpuNs();
            for (auto _ : state) ok &= RunOnce(smbus, transaction.kind, data.data());
            const double cpuNs = ThreadCpuNs() - started;
            if (!ok) state.SkipWithError("a transaction failed");
            const double n = static_cast<double>(state.iterations());
            const double cpuUs = cpuNs / n / 1000.0;
            const double busUs = BusMicroseconds(transaction);
            const double share = 100.0 * cpuUs / busUs;
            state.counters["requests"] = static_cast<double>(machine->AccessCount() - requests) / n;
            state.counters["cpu_us"] = cpuUs;
            state.counters["bus_us"] = busUs;
            state.counters["bus_%"] = share;
            state.counters["goal_%"] = transaction.goal;
            state.counters["vs_goal"] = share / transaction.goal;
            state.SetLabel(smbus.GetSmBusCfg()->Name);
        }
    }
    platform::SetHardware(nullptr);
}

double RealNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void WaitWhileHeld(benchmark::State& state) {
    Env();
    int ready[2];
    if (pipe(ready) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t holder = fork();
    if (holder == 0) {
        auto semaphore = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
        const char held = semaphore && semaphore->Wait(0) == platform::WaitResult::Signaled ? 'H' : 'F';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    if (read(ready[0], &held, 1) != 1 || held != 'H') state.SkipWithError("the holder did not get the semaphore");
    close(ready[0]);
    auto semaphore = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    platform::SetClock(nullptr);  // the waits are real ones
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const double cpuStart = ThreadCpuNs(), wallStart = RealNs();
    bool timedOut = semaphore != nullptr;
    for (auto _ : state) timedOut &= semaphore->Wait(200) == platform::WaitResult::Timeout;
    const double cpuNs = ThreadCpuNs() - cpuStart, wallNs = RealNs() - wallStart;
    getrusage(RUSAGE_THREAD, &after);
    platform::SetClock(&Env().Clock());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    if (!timedOut) state.SkipWithError("a wait did not run out");
    const double switches = static_cast<double>((after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw));
    state.counters["wakeups_per_s"] = switches / (wallNs / 1e9);
    state.counters["cpu_%"] = 100.0 * cpuNs / wallNs;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("WaitWhileHeld", WaitWhileHeld)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const Family& family : Families()) {
        for (const Transaction& transaction : kTransactions) {
            if (transaction.kind == Kind::BlockWrite32 && !family.blocks) continue;
            benchmark::RegisterBenchmark((std::string(transaction.name) + "/" + family.name).c_str(),
                                         [profile = family.profile, &transaction](benchmark::State& state) {
                                             Transactions(state, profile, transaction);
                                         })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
