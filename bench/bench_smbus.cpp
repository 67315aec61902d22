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
// Host/...: the byte transactions of the shipped boards' families through
// the host backend (platform/Hosthardware.cpp) over a kernel whose ports, PCI
// configuration files and /dev/mem are the simulated machine's, with the
// watch for kernel drivers binding as on a host where udevd runs: a monitor
// polled without blocking as libudev's is, which hears nothing. The virtual
// clock moves 1 ms per transaction, so the once-a-second look runs more often
// than a bus at full use would make it. Their goal is 5 % of the bus time;
// "polls" and "looks" count the monitor's polls and the sysfs driver-link
// reads per transaction.
//
// WaitWhileHeld: what a thread costs while it waits for the machine-wide
// semaphore another process holds (real time, 200 ms timed waits that run
// out): "wakeups_per_s" its context switches per second of waiting, "cpu_%"
// its CPU time as a share of the time waited. WaitWhileOthersOpenAndClose:
// the same while a third process opens and closes the semaphore every 10 ms.
//
// UncontendedTakeAndGive: a take and give of the free machine-wide semaphore
// ("pair_ns"), beside a bare pair of flock calls (try, unlock) on a file of
// the same folder ("bare_flock_pair_ns"), and their ratio ("vs_bare").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Benchenvironment.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Hostsyscalls.h"
#include "platform/Namedobjects.h"
#include "platform/Paths.h"
#include "platform/Systemevents.h"
#include "platform/Udevdevices.h"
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
    bool shipped = false;  // a shipped board's: its host figures are taken too
};

std::vector<Family> Families() {
    const std::string led = "smbus.slave = 0xD4 registers\n";
    return {
        {"IntelPch", ShippedProfile("gen1-intel.profile"), true, true},
        {"IntelIch",
         "pci = 00:1f.0 vendor=0x8086 device=0x2918 class=0x060100 cfg16.0x40=0x0401 cfg32.0xF0=0xFED1C001\n"
         "pci = 00:1f.3 vendor=0x8086 device=0x2930 class=0x0C0500 bar4=io:0x0C00/32 cfg16.0x04=0x0001 cfg8.0x40=0x01\n"
         "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd\n" + led,
         true},
        {"Amd", ShippedProfile("gen1-amd.profile"), true, true},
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
enum class Path { Simulated, Host };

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

// The kernel under the host backend for the host figures: ports, PCI
// configuration files and /dev/mem are the simulated machine's, no PCI
// function has a driver bound, and the process has root's rights.
class SimulatedKernel final : public platform::HostSyscalls {
public:
    explicit SimulatedKernel(platform::HardwareBackend& machine) : machine_(machine) {}

    int Readlinks() const { return readlinks_; }

    int Open(const char* path, int) override {
        unsigned bus = 0, device = 0, function = 0;
        int end = 0;
        const bool config = std::sscanf(path, "/sys/bus/pci/devices/0000:%2x:%2x.%1x/config%n", &bus, &device,
                                        &function, &end) == 3 &&
                            path[end] == '\0';
        if (!config && std::strcmp(path, "/dev/mem") != 0) return Fail(ENOENT);
        const int fd = next_++;
        files_[fd] = config ? File{true, static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                                   static_cast<uint8_t>(function)}
                            : File{false, 0, 0, 0};
        return fd;
    }
    int Close(int fd) override { return files_.erase(fd) == 1 ? 0 : Fail(EBADF); }

    ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) override {
        const File* file = Config(fd);
        uint32_t value = 0;
        if (file == nullptr || !Width(size) ||
            !machine_.PciRead(file->bus, file->device, file->function, static_cast<uint16_t>(offset),
                              static_cast<unsigned>(size), &value))
            return Fail(EIO);
        std::memcpy(buffer, &value, size);
        return static_cast<ssize_t>(size);
    }
    ssize_t Pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
        const File* file = Config(fd);
        uint32_t value = 0;
        if (file == nullptr || !Width(size)) return Fail(EIO);
        std::memcpy(&value, buffer, size);
        if (!machine_.PciWrite(file->bus, file->device, file->function, static_cast<uint16_t>(offset),
                               static_cast<unsigned>(size), value))
            return Fail(EIO);
        return static_cast<ssize_t>(size);
    }

    // The range is copied in dwords (what nothing decodes reads all ones);
    // at the unmapping, the dwords written are copied back.
    void* Mmap(size_t length, int prot, int fd, off_t offset) override {
        auto it = files_.find(fd);
        if (it == files_.end() || it->second.config || length == 0) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        const size_t dwords = (length + 3) / 4 * 4;
        Mapping mapping{static_cast<uint64_t>(offset), (prot & PROT_WRITE) != 0,
                        std::vector<uint8_t>(dwords, 0xFF), {}};
        for (size_t i = 0; i < dwords; i += 4) (void)machine_.MemRead(mapping.start + i, &mapping.bytes[i], 4, 4);
        mapping.read = mapping.bytes;
        void* at = mapping.bytes.data();
        mappings_[at] = std::move(mapping);
        return at;
    }
    int Munmap(void* address, size_t) override {
        auto it = mappings_.find(address);
        if (it == mappings_.end()) return Fail(EINVAL);
        const Mapping& mapping = it->second;
        for (size_t i = 0; mapping.writable && i < mapping.bytes.size(); i += 4)
            if (std::memcmp(&mapping.bytes[i], &mapping.read[i], 4) != 0)
                (void)machine_.MemWrite(mapping.start + i, &mapping.bytes[i], 4, 4);
        mappings_.erase(it);
        return 0;
    }
    long PageSize() override { return 4096; }

    ssize_t Readlink(const char*, char*, size_t) override {
        ++readlinks_;
        return Fail(ENOENT);
    }
    uid_t Geteuid() override { return 0; }
    int Iopl(int) override { return 0; }
    uint32_t PortIn(uint16_t port, unsigned width) override {
        uint32_t value = 0xFFFFFFFFu;
        return machine_.PortRead(port, width, &value) ? value : 0xFFFFFFFFu;
    }
    void PortOut(uint16_t port, unsigned width, uint32_t value) override {
        (void)machine_.PortWrite(port, width, value);
    }

private:
    struct File {
        bool config;
        uint8_t bus, device, function;
    };
    struct Mapping {
        uint64_t start;
        bool writable;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> read;  // as copied in
    };
    static int Fail(int error) {
        errno = error;
        return -1;
    }
    static bool Width(size_t size) { return size == 1 || size == 2 || size == 4; }
    const File* Config(int fd) const {
        auto it = files_.find(fd);
        return it != files_.end() && it->second.config ? &it->second : nullptr;
    }

    platform::HardwareBackend& machine_;
    std::map<int, File> files_;
    std::map<void*, Mapping> mappings_;
    int next_ = 100;
    int readlinks_ = 0;
};

// udev's "pci" monitor where udevd runs and no driver binds: read as
// libudev's is, a poll without blocking before each receive, over a pipe
// nobody writes to.
class QuietPciMonitor final : public platform::UdevMonitor {
public:
    explicit QuietPciMonitor(int* polls) : polls_(polls) {}
    ~QuietPciMonitor() override {
        for (int fd : pipe_)
            if (fd >= 0) close(fd);
    }
    bool Start(std::string* why) override {
        if (pipe(pipe_) == 0) return true;
        if (why) *why = "pipe failed";
        return false;
    }
    int Fd() override { return pipe_[0]; }
    std::optional<platform::UdevRecord> Receive() override {
        ++*polls_;
        (void)platform::WaitReadable(pipe_[0], 0);
        return std::nullopt;
    }

private:
    int* polls_;
    int pipe_[2] = {-1, -1};
};

void Transactions(benchmark::State& state, const std::string& profileText, const Transaction& transaction,
                  Path path) {
    Env();
    sim::Profile profile;
    std::string error;
    if (!sim::ParseProfile(profileText, "bench.profile", &profile, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto machine = sim::BuildMachine(profile);
    SimulatedKernel kernel(*machine);
    int polls = 0;
    std::unique_ptr<platform::HardwareBackend> host;
    if (path == Path::Host)
        host = platform::CreateHostHardware(kernel, [&polls] { return std::make_unique<QuietPciMonitor>(&polls); });
    platform::SetHardware(host ? host.get() : machine.get());
    {
        TSMBus smbus;
        if (smbus.GetSmBusCfg() == nullptr) {
            state.SkipWithError("no SMBus controller detected");
        } else {
            std::vector<uint8_t> data(32, 0x5A);
            const uint64_t requests = machine->AccessCount();
            const int pollsBefore = polls, looksBefore = kernel.Readlinks();
            bool ok = true;
            const double started = ThreadCpuNs();
            for (auto _ : state) {
                ok &= RunOnce(smbus, transaction.kind, data.data());
                if (host) Env().Clock().Advance(1);
            }
            const double cpuNs = ThreadCpuNs() - started;
            if (!ok) state.SkipWithError("a transaction failed");
            const double n = static_cast<double>(state.iterations());
            const double cpuUs = cpuNs / n / 1000.0;
            const double busUs = BusMicroseconds(transaction);
            const double share = 100.0 * cpuUs / busUs;
            const double goal = host ? 5.0 : transaction.goal;
            state.counters["requests"] = static_cast<double>(machine->AccessCount() - requests) / n;
            state.counters["cpu_us"] = cpuUs;
            state.counters["bus_us"] = busUs;
            state.counters["bus_%"] = share;
            state.counters["goal_%"] = goal;
            state.counters["vs_goal"] = share / goal;
            if (host) {
                state.counters["polls"] = (polls - pollsBefore) / n;
                state.counters["looks"] = (kernel.Readlinks() - looksBefore) / n;
            }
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

// Another process that opens and closes the semaphore's file every 10 ms,
// as other programs of the machine do with their own handles: it must not
// wake a waiter.
pid_t StartOpener() {
    const pid_t opener = fork();
    if (opener == 0) {
        for (;;) {
            platform::NamedSemaphore::Create(TSMBus::kSemaphoreName).reset();
            const timespec pause{0, 10 * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    return opener;
}

void WaitWhileOthersOpenAndClose(benchmark::State& state) {
    Env();
    const pid_t opener = StartOpener();
    WaitWhileHeld(state);
    kill(opener, SIGKILL);
    waitpid(opener, nullptr, 0);
}

// An uncontended take and give of the machine-wide semaphore, beside the
// kernel lock's own two calls on a file of the same folder: "vs_bare" is
// their ratio, and "calls_over_bare" what the pair costs above the two calls.
double BareFlockPairNs(const std::string& path, int rounds) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const double start = RealNs();
    for (int i = 0; i < rounds; ++i) {
        (void)flock(fd, LOCK_EX | LOCK_NB);
        (void)flock(fd, LOCK_UN);
    }
    const double ns = (RealNs() - start) / rounds;
    close(fd);
    unlink(path.c_str());
    return ns;
}

void UncontendedTakeAndGive(benchmark::State& state) {
    Env();
    auto semaphore = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    if (!semaphore) {
        state.SkipWithError("no semaphore");
        return;
    }
    bool ok = true;
    const double start = RealNs();
    for (auto _ : state) ok &= semaphore->Wait(3000) == platform::WaitResult::Signaled && semaphore->Release();
    const double ns = (RealNs() - start) / static_cast<double>(state.iterations());
    if (!ok) state.SkipWithError("a take or give failed");
    const std::string bare = platform::ObjectPath(TSMBus::kSemaphoreName, ".bare");
    const double bareNs = BareFlockPairNs(bare, static_cast<int>(std::min<int64_t>(state.iterations(), 200000)));
    state.counters["pair_ns"] = ns;
    state.counters["bare_flock_pair_ns"] = bareNs;
    state.counters["vs_bare"] = bareNs > 0 ? ns / bareNs : 0;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("UncontendedTakeAndGive", UncontendedTakeAndGive)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("WaitWhileHeld", WaitWhileHeld)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("WaitWhileOthersOpenAndClose", WaitWhileOthersOpenAndClose)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const Family& family : Families()) {
        for (const Transaction& transaction : kTransactions) {
            if (transaction.kind == Kind::BlockWrite32 && !family.blocks) continue;
            benchmark::RegisterBenchmark((std::string(transaction.name) + "/" + family.name).c_str(),
                                         [profile = family.profile, &transaction](benchmark::State& state) {
                                             Transactions(state, profile, transaction, Path::Simulated);
                                         })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const Family& family : Families()) {
        if (!family.shipped) continue;
        for (const Transaction& transaction : kTransactions) {
            if (transaction.kind == Kind::BlockWrite32) continue;
            benchmark::RegisterBenchmark(("Host/" + std::string(transaction.name) + "/" + family.name).c_str(),
                                         [profile = family.profile, &transaction](benchmark::State& state) {
                                             Transactions(state, profile, transaction, Path::Host);
                                         })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
