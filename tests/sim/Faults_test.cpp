/*
 * Tests the simulated machine's fault injection. A Fault names a path (port, PCI, memory, Msr, Cr,
 * Tsc, Pmc, Cpuid), an inclusive address range, optionally a direction, and a kind: Fail, Delay or
 * Garbage. Faults are added to the Machine, which returns an id; they are taken off by that id or
 * all at once by ClearFaults. Rig puts something on every path so that any access without a fault
 * succeeds, and ReadCases gives one read per path at the address a fault must cover. Each test
 * changes one thing and checks the result of the access, the value read, the time taken or the
 * trace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Testsupport.h"

namespace {

using sim::Direction;
using sim::Fault;
using sim::FaultKind;
using sim::Machine;
using sim::Path;

// A machine with something on every path.
struct Rig {
    // RAM at 0 to 0x10000 serves memory reads, and the PCI function at 0/0x1F/4 lets writes reach
    // the byte at 0x40. The MSR and CPUID values are set for all CPUs, so reads on CPU 0 or 1
    // succeed.
    Machine m{2};
    std::shared_ptr<sim::BasicPciFunction> smbus = std::make_shared<sim::BasicPciFunction>();
    Rig() {
        m.AddMemory(0, 0x10000, sim::MemoryKind::Ram);
        smbus->SetIds(0x8086, 0xA123, 0x0C0500, 0x31);
        smbus->SetWriteMask(0x40, 1, 0xFF);
        m.AddPciFunction(0, 0x1F, 4, smbus);
        m.SetMsr(sim::kAllCpus, 0x1A2, 0x640000);
        m.SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {1, 2, 3, 4});
    }
};

// first and last are inclusive, as tests passing the same address for both show. The defaults
// cover every address, and other Fault fields keep their defaults.
Fault Make(Path path, FaultKind kind, uint64_t first = 0, uint64_t last = UINT64_MAX) {
    Fault f;
    f.path = path;
    f.kind = kind;
    f.first = first;
    f.last = last;
    return f;
}

// One read per path, as the trace numbers its addresses.
struct PathCase {
    const char* name;
    Path path;
    uint64_t address;
    std::function<bool(Machine&)> access;
};

// Addresses match what a fault must name: PCI uses PciAddress at offset 0, Cr and Pmc use the
// register number passed, and Tsc and Cpuid use 0.
std::vector<PathCase> ReadCases() {
    return {
        {"port", Path::Port, 0x80, [](Machine& m) { uint32_t v; return m.PortRead(0x80, 1, &v); }},
        {"pci", Path::Pci, sim::PciAddress(0, 0x1F, 4, 0), [](Machine& m) { uint32_t v; return m.PciRead(0, 0x1F, 4, 0, 4, &v); }},
        {"memory", Path::Memory, 0x100, [](Machine& m) { uint32_t v; return m.MemRead(0x100, &v, 4, 4); }},
        {"msr", Path::Msr, 0x1A2, [](Machine& m) { uint64_t v; return m.MsrRead(1, 0x1A2, &v); }},
        {"cr", Path::Cr, 4, [](Machine& m) { uint64_t v; return m.ReadCr(0, 4, &v); }},
        {"tsc", Path::Tsc, 0, [](Machine& m) { uint64_t v; return m.ReadTsc(0, &v); }},
        {"pmc", Path::Pmc, 1, [](Machine& m) { uint64_t v; return m.ReadPmc(0, 1, &v); }},
        {"cpuid", Path::Cpuid, 0, [](Machine& m) { uint32_t r[4]; return m.Cpuid(0, 0, 0, r); }},
    };
}

// Each case faults only its own address, then tries every path: only the faulted one fails.
// Removing by the returned id restores it.
TEST(MachineFaults, FailReachesEveryPathAndOnlyItsOwn) {
    for (const PathCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        Rig rig;
        int id = rig.m.AddFault(Make(c.path, FaultKind::Fail, c.address, c.address));
        for (const PathCase& other : ReadCases()) EXPECT_EQ(other.access(rig.m), other.path != c.path) << other.name;
        rig.m.RemoveFault(id);
        EXPECT_TRUE(c.access(rig.m));
    }
}

// The fault covers 0x40 to 0x43 for writes only, so reads pass. A 4-byte write at 0x3E spans 0x3E
// to 0x41 and overlaps the range. In memory, 16 bytes at 0x1FF0 end at 0x1FFF, just short of
// 0x2000, while 16 bytes at 0x1FF8 reach 0x2007 and overlap.
TEST(MachineFaults, FailIsScopedByAddressRangeAndDirection) {
    Rig rig;
    Machine& m = rig.m;
    Fault f = Make(Path::Pci, FaultKind::Fail, sim::PciAddress(0, 0x1F, 4, 0x40), sim::PciAddress(0, 0x1F, 4, 0x43));
    f.direction = Direction::Write;
    m.AddFault(f);
    uint32_t v = 0;
    EXPECT_TRUE(m.PciRead(0, 0x1F, 4, 0x40, 1, &v));
    EXPECT_FALSE(m.PciWrite(0, 0x1F, 4, 0x40, 1, 0x55));
    EXPECT_FALSE(m.PciWrite(0, 0x1F, 4, 0x3E, 4, 0x55));  // overlaps the range
    EXPECT_TRUE(m.PciWrite(0, 0x1F, 4, 0x44, 1, 0x55));
    EXPECT_EQ(rig.smbus->Get(0x40, 1), 0u);  // the failed writes changed nothing

    Fault memory = Make(Path::Memory, FaultKind::Fail, 0x2000, 0x2FFF);
    m.AddFault(memory);
    uint8_t block[16];
    EXPECT_TRUE(m.MemRead(0x1FF0, block, 16, 1));
    EXPECT_FALSE(m.MemRead(0x1FF8, block, 16, 1));
    EXPECT_TRUE(m.MemRead(0x3000, block, 16, 1));
}

// skip=2 lets two matching accesses through and times=3 fails the next three, after which the
// fault stops applying; over seven reads that gives ooxxxoo.
TEST(MachineFaults, SkipAndTimesMakeADeviceDisappearAndComeBack) {
    Rig rig;
    Fault f = Make(Path::Pci, FaultKind::Fail);
    f.skip = 2;
    f.times = 3;
    rig.m.AddFault(f);
    std::string pattern;
    for (int i = 0; i < 7; ++i) {
        uint32_t v;
        pattern += rig.m.PciRead(0, 0x1F, 4, 0, 4, &v) ? 'o' : 'x';
    }
    EXPECT_EQ(pattern, "ooxxxoo");
}

// A delayed access still returns the real value; it only moves the virtual clock by delayMs.
TEST(MachineFaults, DelayAnswersLateOnTheProcessClock) {
    testsupport::ScopedVirtualClock clock;
    Rig rig;
    Fault f = Make(Path::Msr, FaultKind::Delay);
    f.delayMs = 1500;
    rig.m.AddFault(f);
    uint64_t start = platform::NowMs(), v = 0;
    EXPECT_TRUE(rig.m.MsrRead(0, 0x1A2, &v));
    EXPECT_EQ(v, 0x640000u);
    EXPECT_EQ(platform::NowMs() - start, 1500u);
    uint32_t port;
    rig.m.PortRead(0x80, 1, &port);
    EXPECT_EQ(platform::NowMs() - start, 1500u);  // other paths are not held up
}

// Each read takes the pattern's low bytes, starting fresh at each access: 4 bytes give 0x55667788,
// and 2 bytes at offset 2 give 0x7788. A write fault sends the device the pattern, not the value
// written. In memory the pattern repeats every 8 bytes, lowest byte first, so 12 bytes read 1 to 8
// then 1 to 4.
TEST(MachineFaults, GarbageWithAPatternIsPredictableOnReadsAndWrites) {
    Rig rig;
    Machine& m = rig.m;
    Fault f = Make(Path::Pci, FaultKind::Garbage);
    f.pattern = 0x1122334455667788;
    f.direction = Direction::Read;
    int id = m.AddFault(f);
    uint32_t v = 0;
    EXPECT_TRUE(m.PciRead(0, 0x1F, 4, 0, 4, &v));
    EXPECT_EQ(v, 0x55667788u);
    EXPECT_TRUE(m.PciRead(0, 0x1F, 4, 2, 2, &v));
    EXPECT_EQ(v, 0x7788u);
    m.RemoveFault(id);

    f.direction = Direction::Write;
    f.pattern = 0xA5;
    m.AddFault(f);
    EXPECT_TRUE(m.PciWrite(0, 0x1F, 4, 0x40, 1, 0x01));
    EXPECT_EQ(rig.smbus->Get(0x40, 1), 0xA5u);  // the device got the garbage

    Fault memory = Make(Path::Memory, FaultKind::Garbage);
    memory.pattern = 0x0807060504030201;
    m.AddFault(memory);
    uint8_t block[12];
    EXPECT_TRUE(m.MemRead(0x100, block, 12, 1));
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(block, expected, 12), 0);
}

// With no pattern, the seed drives the garbage. Seed 7 yields the same 64 bytes twice and seed 8
// yields different ones, and neither matches the zeros in RAM.
TEST(MachineFaults, RandomGarbageFollowsItsSeed) {
    auto readWith = [](uint64_t seed) {
        Rig rig;
        Fault f = Make(Path::Memory, FaultKind::Garbage);
        f.seed = seed;
        rig.m.AddFault(f);
        std::vector<uint8_t> data(64);
        EXPECT_TRUE(rig.m.MemRead(0x200, data.data(), 64, 1));
        return data;
    };
    std::vector<uint8_t> a = readWith(7), b = readWith(7), c = readWith(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, std::vector<uint8_t>(64, 0));  // RAM there holds zeros
}

// One Fail per path over the full range blocks every read; ClearFaults removes them all without
// needing their ids.
TEST(MachineFaults, ClearFaultsRestoresEveryPath) {
    Rig rig;
    for (const PathCase& c : ReadCases()) rig.m.AddFault(Make(c.path, FaultKind::Fail));
    for (const PathCase& c : ReadCases()) EXPECT_FALSE(c.access(rig.m)) << c.name;
    rig.m.ClearFaults();
    for (const PathCase& c : ReadCases()) EXPECT_TRUE(c.access(rig.m)) << c.name;
}

// The trace records faulted accesses too, marked not ok. A write to 0x81 lies outside the 0x80
// fault and is traced as ok.
TEST(MachineFaults, FaultedAccessesShowInTheTrace) {
    Rig rig;
    rig.m.SetTracing(true);
    rig.m.AddFault(Make(Path::Port, FaultKind::Fail, 0x80, 0x80));
    uint32_t v;
    rig.m.PortRead(0x80, 1, &v);
    rig.m.PortWrite(0x81, 1, 3);
    std::vector<sim::Access> trace = rig.m.TakeTrace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_FALSE(trace[0].ok);
    EXPECT_TRUE(trace[1].ok);
}

}  // namespace
