/*
 * Tests the simulated machine through its public calls: PCI configuration space reached directly
 * and through ports 0xCF8/0xCFC, port and MMIO device windows, RAM and ROM, per-processor MSRs,
 * CPUID, control registers, TSC and counters, the access trace and concurrent use. Recorder serves
 * as both a port and an MMIO device. It logs each access and answers answer plus offset, so a test
 * can see which window-relative offset and width the machine passed on. The PciRead and PortRead
 * helpers preset 0x12345678, so a value the machine failed to fill still shows.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Testsupport.h"

namespace {

using sim::Access;
using sim::BarKind;
using sim::BasicPciFunction;
using sim::Machine;
using sim::MemoryKind;
using sim::Path;

// The space size sets where configuration offsets stop being backed: 256 by default, 4096 for
// functions given extended space.
std::shared_ptr<BasicPciFunction> Function(uint16_t vendor, uint16_t device, uint16_t space = 256) {
    auto f = std::make_shared<BasicPciFunction>(space);
    f->SetIds(vendor, device, 0x0C0500, 0x31);
    return f;
}

// Remembers every access it sees and answers from a small register file.
struct Recorder final : sim::PortDevice, sim::MmioDevice {
    // One record per access; reads store value 0 so expected lists can be written as aggregates
    // and compared with the defaulted operator==.
    struct Seen {
        bool write;
        uint64_t offset;
        unsigned width;
        uint32_t value;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Reads return answer plus the offset, e.g. answer 0x40 read at offset 4 gives 0x44.
    uint32_t answer = 0;
    // When set, every access returns false but is still logged in seen.
    bool refuse = false;

    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override { return Read(offset, width, value); }
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override { return Write(offset, width, value); }
    bool MmioRead(uint64_t offset, unsigned width, uint32_t* value) override { return Read(offset, width, value); }
    bool MmioWrite(uint64_t offset, unsigned width, uint32_t value) override { return Write(offset, width, value); }

    // Logs and fills value even when refusing, so the tests that check the caller's value stays
    // untouched depend on the machine not passing a refused result on.
    bool Read(uint64_t offset, unsigned width, uint32_t* value) {
        seen.push_back({false, offset, width, 0});
        *value = answer + static_cast<uint32_t>(offset);
        return !refuse;
    }
    bool Write(uint64_t offset, unsigned width, uint32_t value) {
        seen.push_back({true, offset, width, value});
        return !refuse;
    }
};

// EXPECT_TRUE reports a failed read but the function still returns, so the preset 0x12345678 shows
// up in the caller's comparison.
uint32_t PciRead(Machine& m, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, unsigned width) {
    uint32_t v = 0x12345678;
    EXPECT_TRUE(m.PciRead(bus, dev, fn, offset, width, &v));
    return v;
}

uint32_t PortRead(Machine& m, uint16_t port, unsigned width) {
    uint32_t v = 0x12345678;
    EXPECT_TRUE(m.PortRead(port, width, &v));
    return v;
}

// --- PCI configuration space ---

TEST(MachinePci, AbsentFunctionReadsAllOnesAndIgnoresWrites) {
    Machine m;
    // An absent function reads all ones at every width, and a write to it succeeds but changes
    // nothing.
    EXPECT_EQ(PciRead(m, 0, 3, 0, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(PciRead(m, 0, 3, 0, 0, 2), 0xFFFFu);
    EXPECT_EQ(PciRead(m, 0, 3, 0, 0x3F, 1), 0xFFu);
    EXPECT_TRUE(m.PciWrite(0, 3, 0, 0x04, 2, 0x0007));
    EXPECT_EQ(PciRead(m, 0, 3, 0, 0x04, 2), 0xFFFFu);

    // Adding the function makes the same address answer its ids; removing it brings back all ones.
    m.AddPciFunction(0, 3, 0, Function(0x8086, 0xA123));
    EXPECT_EQ(PciRead(m, 0, 3, 0, 0, 4), 0xA1238086u);
    m.RemovePciFunction(0, 3, 0);
    EXPECT_EQ(PciRead(m, 0, 3, 0, 0, 4), 0xFFFFFFFFu);
}

TEST(MachinePci, RequestsOutsideConfigurationAddressingFail) {
    Machine m;
    uint32_t v = 0x55;
    EXPECT_FALSE(m.PciRead(0, 32, 0, 0, 4, &v));  // device numbers end at 31
    EXPECT_FALSE(m.PciRead(0, 0, 8, 0, 4, &v));   // functions at 7
    EXPECT_FALSE(m.PciRead(0, 0, 0, 4094, 4, &v));  // past 4096
    EXPECT_FALSE(m.PciRead(0, 0, 0, 0, 3, &v));   // no 3-byte access
    EXPECT_FALSE(m.PciWrite(0, 0, 0, 4096, 1, 0));
    // No failed request writes the caller's value.
    EXPECT_EQ(v, 0x55u);
}

TEST(MachinePci, WriteMaskKeepsReadOnlyBits) {
    Machine m;
    auto f = Function(0x8086, 0xA123);
    f->SetWriteMask(0x40, 1, 0x1F);
    m.AddPciFunction(0, 0x1F, 4, f);

    EXPECT_TRUE(m.PciWrite(0, 0x1F, 4, 0x00, 4, 0));  // ids are read-only
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x00, 4), 0xA1238086u);
    m.PciWrite(0, 0x1F, 4, 0x04, 2, 0xFFFF);
    // The word at 0x04 has a default mask: writing 0xFFFF reads back 0x0547.
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x04, 2), 0x0547u);
    m.PciWrite(0, 0x1F, 4, 0x40, 1, 0xFF);
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x40, 1), 0x1Fu);
    // A dword write over masked and unmasked bytes changes only the masked ones.
    m.PciWrite(0, 0x1F, 4, 0x3C, 4, 0xFFFFFFFF);
    // Only byte 0x3C takes the write, so 0xFFFFFFFF reads back as 0x000000FF; bytes 0x3D..0x3F
    // keep 0.
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x3C, 4), 0x000000FFu);
}

TEST(MachinePci, BarsAnswerTheirSizeWhenWrittenWithOnes) {
    Machine m;
    auto f = Function(0x8086, 0xA123);
    f->SetBar(4, BarKind::Io, 0xF000, 32);
    f->SetBar(0, BarKind::Mem64, 0x1DF24A000, 256);
    m.AddPciFunction(0, 0x1F, 4, f);

    // The I/O BAR reads base 0xF000 with bit 0 set; the 64-bit memory BAR splits 0x1DF24A000 into
    // low 0xDF24A004 (type bits 0x4) and high 0x1.
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x20, 4), 0xF001u);
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x10, 4), 0xDF24A004u);
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x14, 4), 0x1u);
    m.PciWrite(0, 0x1F, 4, 0x20, 4, 0xFFFFFFFF);
    // Sizing: ones against a 32-byte I/O BAR give ~(32-1) within 16 bits, 0xFFE0, plus bit 0, so
    // 0xFFE1; for 256 bytes of memory, 0xFFFFFF00 plus type bits 0x4.
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x20, 4), 0xFFE1u);
    m.PciWrite(0, 0x1F, 4, 0x10, 4, 0xFFFFFFFF);
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x10, 4), 0xFFFFFF04u);
    m.PciWrite(0, 0x1F, 4, 0x20, 4, 0xE000);
    // A later ordinary write moves the base, which BarBase reports.
    EXPECT_EQ(f->BarBase(4), 0xE000u);
}

TEST(MachinePci, OffsetsPastTheFunctionsSpaceReadAllOnes) {
    Machine m;
    m.AddPciFunction(0, 2, 0, Function(0x8086, 0x1912));
    m.AddPciFunction(0, 1, 0, Function(0x8086, 0x1901, 4096));
    auto f = std::static_pointer_cast<BasicPciFunction>(m.GetPciFunction(0, 2, 0));
    f->Set(0xFC, 4, 0xAABBCCDD);
    EXPECT_EQ(PciRead(m, 0, 2, 0, 0x100, 4), 0xFFFFFFFFu);
    // 0xAABBCCDD at 0xFC is stored low byte first, so bytes 0xFE and 0xFF are 0xBB and 0xAA; the
    // two bytes past 0x100 read 0xFF, giving 0xFFFFAABB.
    EXPECT_EQ(PciRead(m, 0, 2, 0, 0xFE, 4), 0xFFFFAABBu);  // straddles the end
    // With 4096 bytes of space the same offset is backed and reads its initial 0.
    EXPECT_EQ(PciRead(m, 0, 1, 0, 0x100, 4), 0u);          // express space is there
}

// --- Configuration mechanism on ports 0xCF8/0xCFC ---

uint32_t ConfigAddress(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset) {
    // Enable bit 31, offset bits 8..11 in bits 24..27, bus in 16..23, device in 11..15, function
    // in 8..10 and the dword-aligned low offset; (0, 0x1F, 4, 0x104) gives 0x8100FC04.
    return 0x80000000u | ((offset >> 8 & 0xF) << 24) | (uint32_t{bus} << 16) | (uint32_t{dev} << 11) |
           (uint32_t{fn} << 8) | (offset & 0xFC);
}

uint32_t ReadThroughPorts(Machine& m, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, unsigned width) {
    EXPECT_TRUE(m.PortWrite(0xCF8, 4, ConfigAddress(bus, dev, fn, offset)));
    // The data port is 0xCFC plus the offset's low two bits, so a byte at 0x41 is read from 0xCFD.
    return PortRead(m, static_cast<uint16_t>(0xCFC + (offset & 3)), width);
}

TEST(MachineConfigPorts, ReadsAgreeWithDirectAccess) {
    Machine m;
    auto f = Function(0x8086, 0xA123, 4096);
    f->Set(0x40, 4, 0x11223344);
    f->Set(0x104, 4, 0xCAFEF00D);
    m.AddPciFunction(0, 0x1F, 4, f);
    m.AddPciFunction(3, 0, 1, Function(0x10DE, 0x1B80));

    struct Case {
        uint8_t bus, dev, fn;
        uint16_t offset;
        unsigned width;
    };
    // Includes a word at 0x42, the extended offset 0x104, another bus and the absent 0:5.0, which
    // must float the same way on both paths.
    const Case cases[] = {
        {0, 0x1F, 4, 0x00, 4}, {0, 0x1F, 4, 0x02, 2}, {0, 0x1F, 4, 0x0B, 1}, {0, 0x1F, 4, 0x41, 1},
        {0, 0x1F, 4, 0x42, 2}, {0, 0x1F, 4, 0x104, 4}, {3, 0, 1, 0x00, 4},   {0, 5, 0, 0x00, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bus) << ":" << int(c.dev) << "." << int(c.fn) << "+" << c.offset);
        EXPECT_EQ(ReadThroughPorts(m, c.bus, c.dev, c.fn, c.offset, c.width),
                  PciRead(m, c.bus, c.dev, c.fn, c.offset, c.width));
    }
    // The extended offset reaches the function through bits 24..27 of the address.
    EXPECT_EQ(ReadThroughPorts(m, 0, 0x1F, 4, 0x104, 4), 0xCAFEF00Du);
}

TEST(MachineConfigPorts, WritesReachTheSameSpace) {
    Machine m;
    auto f = Function(0x8086, 0xA123);
    f->SetWriteMask(0x40, 4, 0xFFFFFFFF);
    m.AddPciFunction(0, 0x1F, 4, f);
    m.PortWrite(0xCF8, 4, ConfigAddress(0, 0x1F, 4, 0x40));
    // A byte at 0xCFE lands in byte 2 of the latched dword 0x40, hence 0x00AB0000.
    m.PortWrite(0xCFE, 1, 0xAB);
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x40, 4), 0x00AB0000u);
    m.PortWrite(0xCFC, 4, 0x01020304);
    EXPECT_EQ(PciRead(m, 0, 0x1F, 4, 0x40, 4), 0x01020304u);
}

TEST(MachineConfigPorts, OnlyAnEnabledDwordAddressWriteCounts) {
    Machine m;
    m.AddPciFunction(0, 0, 0, Function(0x8086, 0x191F));
    m.PortWrite(0xCF8, 4, ConfigAddress(0, 0, 0, 0));
    // Reading 0xCF8 returns the latched address, here the enabled address of offset 0.
    EXPECT_EQ(PortRead(m, 0xCF8, 4), 0x80000000u);
    // Byte and word writes to 0xCF8 do not latch an address.
    m.PortWrite(0xCF8, 1, 0x08);
    m.PortWrite(0xCF8, 2, 0x0008);
    // The dword address latched earlier still selects offset 0 of 0:0.0, so the ids come back.
    EXPECT_EQ(PortRead(m, 0xCFC, 4), 0x191F8086u);
    // Without the enable bit the data port floats.
    m.PortWrite(0xCF8, 4, 0x00000000);
    EXPECT_EQ(PortRead(m, 0xCFC, 4), 0xFFFFFFFFu);
}

// --- Ports ---

TEST(MachinePorts, UndecodedPortsFloatAndDevicesSeeTheirOffsets) {
    Machine m;
    // Undecoded ports read all ones at the access width, and writes to them still succeed.
    EXPECT_EQ(PortRead(m, 0x80, 1), 0xFFu);
    EXPECT_EQ(PortRead(m, 0x2E, 2), 0xFFFFu);
    EXPECT_TRUE(m.PortWrite(0x80, 1, 0x12));

    auto dev = std::make_shared<Recorder>();
    dev->answer = 0x40;
    ASSERT_TRUE(m.AttachPorts(0xF000, 32, dev));
    EXPECT_FALSE(m.AttachPorts(0xF01F, 2, std::make_shared<Recorder>()));  // overlaps
    EXPECT_FALSE(m.AttachPorts(0xCFC, 1, std::make_shared<Recorder>()));   // the configuration ports
    EXPECT_FALSE(m.AttachPorts(0xFFFF, 2, std::make_shared<Recorder>()));  // past the last port

    // The device sees offset 4 inside its window and answers 0x40 + 4.
    EXPECT_EQ(PortRead(m, 0xF004, 1), 0x44u);
    m.PortWrite(0xF01F, 1, 0x1FF);  // wider value than the access
    // 0xF020 lies past the 32-port window starting at 0xF000, so it floats and the device sees
    // nothing.
    EXPECT_EQ(PortRead(m, 0xF020, 1), 0xFFu);
    // The write arrives cut to the one-byte width, 0xFF.
    EXPECT_EQ(dev->seen, (std::vector<Recorder::Seen>{{false, 4, 1, 0}, {true, 0x1F, 1, 0xFF}}));

    dev->refuse = true;
    uint32_t v = 7;
    // A refused device read makes the machine fail and leave the caller's value as it was.
    EXPECT_FALSE(m.PortRead(0xF000, 4, &v));
    EXPECT_EQ(v, 7u);

    m.DetachPorts(dev.get());
    // After detaching, the window floats again.
    EXPECT_EQ(PortRead(m, 0xF004, 1), 0xFFu);
}

// --- Memory ---

TEST(MachineMemory, RamStartsZeroAndKeepsWritesAcrossPagesAndRegions) {
    Machine m;
    ASSERT_TRUE(m.AddMemory(0x0, 0x2000, MemoryKind::Ram));
    ASSERT_TRUE(m.AddMemory(0x2000, 0x1000, MemoryKind::Ram));  // adjacent region
    // 0x2800 falls inside the region 0x2000..0x2FFF added just before.
    EXPECT_FALSE(m.AddMemory(0x2800, 0x1000, MemoryKind::Ram));  // overlap

    std::vector<uint8_t> data(0x20);
    EXPECT_TRUE(m.MemRead(0x1FF0, data.data(), 0x20, 1));
    // The 32 bytes span both regions and read zero before any write.
    EXPECT_EQ(data, std::vector<uint8_t>(0x20, 0));

    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    EXPECT_TRUE(m.MemWrite(0x0FF8, data.data(), 0x10, 4));  // across a page edge
    EXPECT_TRUE(m.MemWrite(0x1FF0, data.data(), 0x20, 2));  // across the region edge
    std::vector<uint8_t> back(0x20);
    EXPECT_TRUE(m.MemRead(0x1FF0, back.data(), 0x20, 1));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(m.MemRead(0x0FF8, back.data(), 0x10, 4));
    // The 0x1FF0 write does not reach 0x0FF8..0x1007, so those 16 bytes still hold the first
    // write.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 0x10, data.begin()));
}

TEST(MachineMemory, RequestsReachingPastBackedMemoryFailWhole) {
    Machine m;
    m.AddMemory(0x1000, 0x1000, MemoryKind::Ram);
    uint8_t pattern[16];
    std::memset(pattern, 0x5A, sizeof pattern);
    m.MemWrite(0x1FF0, pattern, 16, 1);

    uint8_t buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_FALSE(m.MemRead(0x1FF0, buffer, 32, 1));  // runs into the hole at 0x2000
    EXPECT_EQ(buffer[0], 0xEE);                      // caller's buffer untouched
    uint8_t ones[32];
    std::memset(ones, 0x11, sizeof ones);
    EXPECT_FALSE(m.MemWrite(0x1FF0, ones, 32, 1));
    EXPECT_TRUE(m.MemRead(0x1FF0, buffer, 16, 1));
    EXPECT_EQ(buffer[0], 0x5A);  // nothing was written
    // Address 0 is not backed at all.
    EXPECT_FALSE(m.MemRead(0x0, buffer, 4, 4));
    EXPECT_FALSE(m.MemRead(0x1000, buffer, 3, 2));    // count not a multiple of the unit
    EXPECT_FALSE(m.MemRead(0x1000, buffer, 4, 3));    // no such unit
    EXPECT_FALSE(m.MemRead(UINT64_MAX - 1, buffer, 4, 1));  // wraps
    // A zero count succeeds without touching memory.
    EXPECT_TRUE(m.MemRead(0x0, buffer, 0, 1));        // nothing asked, nothing to fail
}

TEST(MachineMemory, RomIgnoresWritesButTakesLoadedContents) {
    Machine m;
    m.AddMemory(0xE0000, 0x20000, MemoryKind::Rom);
    const char sig[] = "$CN1368$";
    ASSERT_TRUE(m.LoadMemory(0xE0010, sig, 8));
    // 0xFFFFC plus 8 passes the region's end at 0x100000, so nothing is loaded.
    EXPECT_FALSE(m.LoadMemory(0xFFFFC, sig, 8));  // past the region
    uint32_t word = 0xDEADBEEF;
    // A write to ROM succeeds but leaves the loaded bytes, as the read below shows.
    EXPECT_TRUE(m.MemWrite(0xE0010, &word, 4, 4));
    char back[8];
    EXPECT_TRUE(m.MemRead(0xE0010, back, 8, 1));
    EXPECT_EQ(std::string(back, 8), "$CN1368$");
}

TEST(MachineMemory, MappedRegistersAreReachedUnitByUnit) {
    Machine m;
    m.AddMemory(0xF0000000, 0x1000, MemoryKind::Ram);
    auto dev = std::make_shared<Recorder>();
    dev->answer = 0xA0;
    ASSERT_TRUE(m.AttachMmio(0xF0001000, 0x100, dev));
    // 0xF0000F00..0xF00010FF overlaps the RAM ending at 0xF0000FFF.
    EXPECT_FALSE(m.AttachMmio(0xF0000F00, 0x200, std::make_shared<Recorder>()));

    uint16_t words[2];
    // A 2-byte unit makes two device reads at offsets 0x10 and 0x12, answering 0xA0 + 0x10 = 0xB0
    // and 0xB2.
    ASSERT_TRUE(m.MemRead(0xF0001010, words, 4, 2));
    EXPECT_EQ(words[0], 0xB0);
    EXPECT_EQ(words[1], 0xB2);
    uint32_t dword = 0x11223344;
    ASSERT_TRUE(m.MemWrite(0xF00010FC, &dword, 4, 4));
    EXPECT_EQ(dev->seen, (std::vector<Recorder::Seen>{{false, 0x10, 2, 0}, {false, 0x12, 2, 0}, {true, 0xFC, 4, 0x11223344}}));

    // RAM then registers in one request: works when the edge falls between units.
    uint8_t block[8] = {};
    // The first four bytes come from RAM and the next unit from device offset 0, whose 0xA0 lands
    // in block[4], the low byte.
    EXPECT_TRUE(m.MemRead(0xF0000FFC, block, 8, 4));
    EXPECT_EQ(block[4], 0xA0);
    // A unit cut by the edge fails, and no register is touched.
    dev->seen.clear();
    // At 0xF0000FFE a 4-byte unit straddles the RAM edge; the whole request fails before reaching
    // the device.
    EXPECT_FALSE(m.MemRead(0xF0000FFE, block, 4, 4));
    EXPECT_FALSE(m.MemRead(0xF00010FE, block, 4, 4));  // past the window's end
    EXPECT_TRUE(dev->seen.empty());

    dev->refuse = true;
    // A refused register access fails the request; after detaching, the address is unbacked and
    // fails as well.
    EXPECT_FALSE(m.MemRead(0xF0001000, block, 4, 4));
    m.DetachMmio(dev.get());
    EXPECT_FALSE(m.MemRead(0xF0001000, block, 4, 4));
}

// --- Processors ---

TEST(MachineCpu, MsrsExistPerProcessorAsDefined) {
    Machine m(4);
    // kAllCpus defines the MSR on every processor; the 0x19C value is defined only on processor 2.
    m.SetMsr(sim::kAllCpus, 0x1A2, 0x00640000);
    m.SetMsr(2, 0x19C, 0x88430000);
    uint64_t v = 0;
    for (uint32_t cpu = 0; cpu < 4; ++cpu) {
        EXPECT_TRUE(m.MsrRead(cpu, 0x1A2, &v));
        EXPECT_EQ(v, 0x00640000u);
    }
    EXPECT_TRUE(m.MsrRead(2, 0x19C, &v));
    EXPECT_EQ(v, 0x88430000u);
    v = 5;
    // Processor 1 never had 0x19C defined, so the read fails and leaves v.
    EXPECT_FALSE(m.MsrRead(1, 0x19C, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(m.MsrRead(4, 0x1A2, &v));  // no fifth processor
    EXPECT_FALSE(m.MsrWrite(0, 0x123, 1));  // undefined MSR
    // Writes are kept per processor, as the read of processor 0 below shows.
    EXPECT_TRUE(m.MsrWrite(1, 0x1A2, 0x00550000));
    m.MsrRead(1, 0x1A2, &v);
    EXPECT_EQ(v, 0x00550000u);
    m.MsrRead(0, 0x1A2, &v);
    EXPECT_EQ(v, 0x00640000u);  // the other processors keep theirs
}

TEST(MachineCpu, CpuidAnswersPerProcessorAndSubleaf) {
    Machine m(2);
    m.SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
    // Leaf 1 differs per processor only in EBX bits 24..31, checked below as 1 and 0.
    m.SetCpuid(0, 1, sim::kAnySubleaf, {0x506E3, 0x00000800, 0, 0});
    m.SetCpuid(1, 1, sim::kAnySubleaf, {0x506E3, 0x01000800, 0, 0});
    m.SetCpuid(sim::kAllCpus, 4, sim::kAnySubleaf, {0xA, 0, 0, 0});
    // An exact subleaf entry takes precedence over the kAnySubleaf one: subleaf 1 reads 0xB,
    // subleaf 2 falls back to 0xA.
    m.SetCpuid(sim::kAllCpus, 4, 1, {0xB, 0, 0, 0});
    uint32_t regs[4];
    ASSERT_TRUE(m.Cpuid(1, 1, 0, regs));
    EXPECT_EQ(regs[1] >> 24, 1u);
    ASSERT_TRUE(m.Cpuid(0, 1, 77, regs));
    EXPECT_EQ(regs[1] >> 24, 0u);
    m.Cpuid(0, 4, 1, regs);
    EXPECT_EQ(regs[0], 0xBu);
    m.Cpuid(0, 4, 2, regs);
    EXPECT_EQ(regs[0], 0xAu);
    // An undefined leaf answers all four registers zero.
    m.Cpuid(0, 0x40000000, 0, regs);
    EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0u);
    // Processor 2 does not exist in a two-processor machine.
    EXPECT_FALSE(m.Cpuid(2, 0, 0, regs));
}

TEST(MachineCpu, ControlRegistersReadAndWriteAsTheDriverAllows) {
    Machine m;
    uint64_t v = 0;
    // CR0, 2, 3, 4 and 8 read; CR2 reads but does not write; CR1, 5 and 9 are refused.
    for (uint32_t cr : {0u, 2u, 3u, 4u, 8u}) EXPECT_TRUE(m.ReadCr(0, cr, &v)) << cr;
    for (uint32_t cr : {1u, 5u, 9u}) EXPECT_FALSE(m.ReadCr(0, cr, &v)) << cr;
    for (uint32_t cr : {0u, 3u, 4u, 8u}) EXPECT_TRUE(m.WriteCr(0, cr, 0x1000 + cr)) << cr;
    for (uint32_t cr : {1u, 2u, 5u}) EXPECT_FALSE(m.WriteCr(0, cr, 1)) << cr;
    m.ReadCr(0, 4, &v);
    EXPECT_EQ(v, 0x1004u);
}

TEST(MachineCpu, TscFollowsTheProcessClockAndPmcCountsAccesses) {
    // The exact difference 250 ms × 4,000,000 = 1,000,000,000 ticks needs SleepMs to advance time
    // by exactly 250 ms under the scoped clock; reads on two processors share one time base.
    testsupport::ScopedVirtualClock clock;
    Machine m(2);
    m.SetTscTicksPerMs(4000000);
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(m.ReadTsc(0, &a));
    platform::SleepMs(250);
    ASSERT_TRUE(m.ReadTsc(1, &b));
    EXPECT_EQ(b - a, 250u * 4000000u);

    m.SetPmc(1, 2, 1000);
    uint64_t before = m.AccessCount();
    uint32_t port;
    m.PortRead(0x80, 1, &port);
    m.PortRead(0x80, 1, &port);
    uint64_t pmc = 0;
    ASSERT_TRUE(m.ReadPmc(1, 2, &pmc));
    // Counter 2 on processor 1 starts at 1000 and counts machine accesses: two port reads plus
    // this ReadPmc make 3.
    EXPECT_EQ(pmc, 1000 + before + 3);
    ASSERT_TRUE(m.ReadPmc(0, 2, &pmc));
    // Processor 0's counter 2 has no start value, and the previous ReadPmc adds a fourth access.
    EXPECT_EQ(pmc, before + 4);
    // Only counters 0..3 exist.
    EXPECT_FALSE(m.ReadPmc(0, 4, &pmc));  // four counters
}

// --- Trace ---

TEST(MachineTrace, RecordsEveryPathInOrder) {
    Machine m(2);
    m.AddMemory(0xE0000, 0x1000, MemoryKind::Rom);
    m.LoadMemory(0xE0000, "\x24\x43\x4E\x31", 4);
    m.AddPciFunction(0, 0x1F, 4, Function(0x8086, 0xA123));
    m.SetMsr(sim::kAllCpus, 0x1A2, 0x640000);
    uint32_t v;
    uint64_t q;
    uint32_t regs[4];
    uint8_t bytes[4];
    // Accesses before SetTracing(true) are not recorded.
    m.PortRead(0x80, 1, &v);  // before tracing: not recorded
    m.SetTracing(true);
    m.PciRead(0, 0x1F, 4, 0, 4, &v);
    m.PortWrite(0xCF8, 4, 0x8000FC00);
    m.PortRead(0xCFC, 2, &v);
    m.MemRead(0xE0000, bytes, 4, 1);
    m.MemRead(0xD0000, bytes, 4, 1);
    m.MsrRead(1, 0x1A2, &q);
    m.MsrWrite(0, 0x1A3, 1);
    m.Cpuid(1, 0x80000002, 0, regs);
    std::vector<std::string> lines;
    for (const Access& a : m.TakeTrace()) lines.push_back(sim::Describe(a));
    // Each path appears in call order; the 0xCFC read yields one port entry, ROM bytes 0x24, 0x43,
    // 0x4E, 0x31 show as 0x314e4324 with the first byte lowest, failures carry FAILED and an
    // undefined CPUID leaf is not a failure.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "pci read 00:1f.4+0x000/4 = 0xa1238086",
                         "port write 0x0cf8/4 = 0x8000fc00",
                         "port read 0x0cfc/2 = 0x8086",
                         "mem read 0x000e0000 4x1 = 0x314e4324",
                         "mem read 0x000d0000 4x1 = 0x0 FAILED",
                         "msr read cpu1 0x000001a2 = 0x640000",
                         "msr write cpu0 0x000001a3 = 0x1 FAILED",
                         "cpuid read cpu1 0x80000002.0 = 0x0",
                     }));
    // TakeTrace empties the trace but leaves tracing on, so the next read is recorded alone with
    // its floating 0xFF.
    EXPECT_TRUE(m.TakeTrace().empty());
    m.PortRead(0x80, 1, &v);
    EXPECT_EQ(m.TakeTrace(), (std::vector<Access>{{Path::Port, false, 0x80, 1, 0xFF, 0, 0, true}}));
}

// --- Threads ---

TEST(MachineThreads, ConcurrentAccessesNeitherMixNorGetLost) {
    Machine m(4);
    m.AddMemory(0, 0x10000, MemoryKind::Ram);
    m.AddPciFunction(0, 0x1F, 4, Function(0x8086, 0xA123));
    m.SetTracing(true);
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                uint32_t value = (t << 24) | static_cast<uint32_t>(i);
                // Each thread works in its own 4 KiB slice, cycling over 64 dwords, and tags
                // values with its number in the top byte so a mixed-up write shows as a mismatch.
                uint64_t address = 0x1000 * t + 4 * (i % 64);
                m.MemWrite(address, &value, 4, 4);
                uint32_t back = 0, id = 0;
                m.MemRead(address, &back, 4, 4);
                m.PciRead(0, 0x1F, 4, 0, 4, &id);
                if (back != value || id != 0xA1238086) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Three traced accesses per round: 4 threads × 500 rounds × 3 = 6000 entries, none lost.
    EXPECT_EQ(m.TakeTrace().size(), 4u * kRounds * 3);
}

}  // namespace
