#include "core/Readwrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/Rwconfig.h"
#include "platform/Drvinterface.h"
#include "tests/core/Driverfixture.h"

namespace {

using drivertest::DriverFixture;
using Access = testsupport::FakeMachine::Access;
using Kind = testsupport::FakeMachine::Kind;

uint64_t PciAt(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
    return uint64_t{bus} << 24 | uint64_t{device} << 19 | uint64_t{function} << 16 | offset;
}

// A small board: host bridge, graphics, a multi-function chipset device, an
// add-in card with two functions, and two devices the search must pass over.
void BuildBoard(testsupport::FakeMachine& m) {
    m.AddPciFunction(0, 0, 0, 0x8086, 0x3E30, 0x060000);
    m.AddPciFunction(0, 2, 0, 0x8086, 0x3E92, 0x030000);
    m.AddPciFunction(0, 5, 0, 0x0000, 0x0000, 0x000000, 0x80);  // reads 0: skipped with its functions
    m.AddPciFunction(0, 5, 1, 0x8086, 0x5555, 0x0C0500);
    m.AddPciFunction(0, 7, 0, 0x10EC, 0x8168, 0x020000);  // single function
    m.AddPciFunction(0, 7, 1, 0x8086, 0x7777, 0x0C0500);  // never looked at
    m.AddPciFunction(0, 31, 0, 0x8086, 0xA305, 0x060100, 0x80);
    m.AddPciFunction(0, 31, 3, 0x8086, 0xA348, 0x040300);
    m.AddPciFunction(0, 31, 4, 0x8086, 0xA323, 0x0C0580);
    m.AddPciFunction(1, 0, 0, 0x1002, 0x67DF, 0x030000, 0x80);
    m.AddPciFunction(1, 0, 1, 0x1002, 0xAAF0, 0x040300);
    m.AddPciFunction(3, 0, 0, 0x1022, 0x790B, 0x0C0500);
}

class ReadWriteTest : public DriverFixture {
protected:
    void SetUp() override {
        BuildBoard(machine_);
        rw_ = TReadWrite::GetInstance();
        ASSERT_NE(rw_->GetHandle(), platform::kInvalidHandleValue);
        machine_.ClearTrace();
    }
    TReadWrite* rw_ = nullptr;
};

// ---------------------------------------------------------------- ports

TEST_F(ReadWriteTest, PortsOfEveryWidthAreOneAccessEach) {
    for (uint16_t p = 0; p < 4; ++p) machine_.SetPort(static_cast<uint16_t>(0x70 + p), static_cast<uint8_t>(0x11 * (p + 1)));
    EXPECT_EQ(rw_->ReadPortByte(0x71), 0x22);
    EXPECT_EQ(rw_->ReadPortWord(0x70), 0x2211);
    EXPECT_EQ(rw_->ReadPortDword(0x70), 0x44332211u);
    EXPECT_TRUE(rw_->WritePortByte(0x80, 0xA5));
    EXPECT_TRUE(rw_->WritePortWord(0x84, 0xBEEF));
    EXPECT_TRUE(rw_->WritePortDword(0xCF8, 0x8000F840));
    const std::vector<Access> expected = {
        {Kind::PortRead, 0x71, 1, 0x22, 0},         {Kind::PortRead, 0x70, 2, 0x2211, 0},
        {Kind::PortRead, 0x70, 4, 0x44332211, 0},   {Kind::PortWrite, 0x80, 1, 0xA5, 0},
        {Kind::PortWrite, 0x84, 2, 0xBEEF, 0},      {Kind::PortWrite, 0xCF8, 4, 0x8000F840, 0},
    };
    EXPECT_EQ(machine_.Trace(), expected);
}

TEST_F(ReadWriteTest, PortAndPciWritesReportTheirRealResult) {
    machine_.SetPortWritesFail(true);
    EXPECT_FALSE(rw_->WritePortByte(0x80, 1));
    EXPECT_FALSE(rw_->WritePortDword(0x80, 1));
    machine_.SetPortWritesFail(false);
    machine_.SetFailing(true);
    EXPECT_FALSE(rw_->WritePciDword(0, 31, 4, 0x40, 1));
    EXPECT_FALSE(rw_->WriteIndexByte(0x2E, 0x2F, 0x07, 1));
    // Failed reads answer all ones.
    EXPECT_EQ(rw_->ReadPortByte(0x80), 0xFF);
    EXPECT_EQ(rw_->ReadPortWord(0x80), 0xFFFF);
    EXPECT_EQ(rw_->ReadPciDword(0, 0, 0, 0), 0xFFFFFFFFu);
}

TEST_F(ReadWriteTest, IndexDataPairsReadTheHighRegisterFirst) {
    machine_.AddIndexPair(0x2E, 0x2F);
    for (int i = 0; i < 4; ++i) machine_.SetIndexed(0x2E, static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(0xA0 + i));
    machine_.SetIndexed(0x2E, 0xFF, 0x5F);
    machine_.SetIndexed(0x2E, 0x00, 0x50);

    EXPECT_EQ(rw_->ReadIndexByte(0x2E, 0x2F, 0x22), 0xA2);
    machine_.ClearTrace();
    EXPECT_EQ(rw_->ReadIndexWord(0x2E, 0x2F, 0x20), 0xA1A0);
    const std::vector<Access> expected = {
        {Kind::PortWrite, 0x2E, 1, 0x21, 0},
        {Kind::PortRead, 0x2F, 1, 0xA1, 0},
        {Kind::PortWrite, 0x2E, 1, 0x20, 0},
        {Kind::PortRead, 0x2F, 1, 0xA0, 0},
    };
    EXPECT_EQ(machine_.Trace(), expected);
    EXPECT_EQ(rw_->ReadIndexDword(0x2E, 0x2F, 0x20), 0xA3A2A1A0u);
    EXPECT_EQ(rw_->ReadIndexWord(0x2E, 0x2F, 0xFF), 0x505F);  // the index wraps at 8 bits

    machine_.ClearTrace();
    EXPECT_TRUE(rw_->WriteIndexWord(0x2E, 0x2F, 0x30, 0x1234));
    EXPECT_EQ(machine_.Indexed(0x2E, 0x30), 0x34);
    EXPECT_EQ(machine_.Indexed(0x2E, 0x31), 0x12);
    const auto trace = machine_.Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].value, 0x30u);  // low byte first
    EXPECT_EQ(trace[2].value, 0x31u);
    EXPECT_TRUE(rw_->WriteIndexByte(0x2E, 0x2F, 0x07, 0x0B));
    EXPECT_EQ(machine_.Indexed(0x2E, 0x07), 0x0B);
}

// ---------------------------------------------------------------- PCI

TEST_F(ReadWriteTest, PciByLocationAndByPciBdf) {
    machine_.SetPciByte(0, 31, 4, 0x41, 0x9C);
    EXPECT_EQ(rw_->ReadPciDword(0, 31, 4, 0), 0xA3238086u);
    EXPECT_EQ(rw_->ReadPciWord(0, 31, 4, 2), 0xA323);
    EXPECT_EQ(rw_->ReadPciByte(0, 31, 4, 0x41), 0x9C);
    EXPECT_EQ(rw_->ReadPciDword(0, 9, 0, 0), 0xFFFFFFFFu);  // nothing there

    const PciBdf smbus = MakePciBdf(0, 31, 4);
    EXPECT_EQ(smbus, 0x00FC);
    EXPECT_EQ(rw_->ReadPciDwordBdf(smbus, 0), 0xA3238086u);
    EXPECT_EQ(rw_->ReadPciWordBdf(MakePciBdf(1, 0, 1), 2), 0xAAF0);
    EXPECT_EQ(rw_->ReadPciByteBdf(smbus, 0x41), 0x9C);

    EXPECT_TRUE(rw_->WritePciByte(0, 31, 4, 0x40, 0x01));
    EXPECT_TRUE(rw_->WritePciWord(0, 31, 4, 0x20, 0xEFA0));
    EXPECT_TRUE(rw_->WritePciDword(0, 31, 4, 0x10, 0xFE000004));
    EXPECT_TRUE(rw_->WritePciByteBdf(smbus, 0x44, 0x22));
    EXPECT_TRUE(rw_->WritePciWordBdf(smbus, 0x46, 0x3344));
    EXPECT_TRUE(rw_->WritePciDwordBdf(MakePciBdf(1, 0, 1), 0x50, 0xCAFEF00D));
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0x40), 0x00009C01u);
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0x20), 0x0000EFA0u);
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0x10), 0xFE000004u);
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0x44), 0x33440022u);
    EXPECT_EQ(machine_.PciDword(1, 0, 1, 0x50), 0xCAFEF00Du);
}

TEST_F(ReadWriteTest, DeviceSearchWithWildCards) {
    struct Case {
        const char* what;
        uint32_t id;
        uint8_t nth, mode;
        PciBdf expected;
    };
    const Case cases[] = {
        {"any Intel device, first", 0xFFFF8086, 0, PciMatch::Id, MakePciBdf(0, 0, 0)},
        {"any Intel device, second", 0xFFFF8086, 1, PciMatch::Id, MakePciBdf(0, 2, 0)},
        {"any Intel device, fifth", 0xFFFF8086, 4, PciMatch::Id, MakePciBdf(0, 31, 4)},
        {"any Intel device, sixth: none", 0xFFFF8086, 5, PciMatch::Id, kPciBdfNone},
        {"exact id", 0xA3238086, 0, PciMatch::Id, MakePciBdf(0, 31, 4)},
        {"device 67DF of any vendor", 0x67DFFFFF, 0, PciMatch::Id, MakePciBdf(1, 0, 0)},
        {"second function of a card", 0xAAF01002, 0, PciMatch::Id, MakePciBdf(1, 0, 1)},
        {"behind a zero function 0", 0x55558086, 0, PciMatch::Id, kPciBdfNone},
        {"beyond a single function", 0x77778086, 0, PciMatch::Id, kPciBdfNone},
        {"absent", 0x12345678, 0, PciMatch::Id, kPciBdfNone},
        {"SMBus, any interface", 0x0C05FF, 0, PciMatch::Class, MakePciBdf(0, 31, 4)},
        {"SMBus, any interface, second", 0x0C05FF, 1, PciMatch::Class, MakePciBdf(3, 0, 0)},
        {"SMBus, interface 00 only", 0x0C0500, 0, PciMatch::Class, MakePciBdf(3, 0, 0)},
        {"audio, second", 0x040300, 1, PciMatch::Class, MakePciBdf(1, 0, 1)},
        {"any display controller", 0x03FFFF, 0, PciMatch::Class, MakePciBdf(0, 2, 0)},
        {"sub-class 03 of any base", 0xFF0300, 0, PciMatch::Class, MakePciBdf(0, 31, 3)},
        {"bridge of any sub-class, interface 00", 0x06FF00, 2, PciMatch::Class, kPciBdfNone},
        {"unknown mode", 0xFFFF8086, 0, 2, kPciBdfNone},
    };
    for (const Case& c : cases) EXPECT_EQ(rw_->FindPciDevice(c.id, c.nth, c.mode), c.expected) << c.what;
    EXPECT_EQ(rw_->FindPciDeviceById(0xFFFF8086, 1), MakePciBdf(0, 2, 0));
    EXPECT_EQ(rw_->FindPciDeviceByClass(0x0C05FF, 0), MakePciBdf(0, 31, 4));
    EXPECT_TRUE(rw_->MatchPciDevice(0, 31, PciMatch::Id, 0xFFFF8086, 4));
    EXPECT_FALSE(rw_->MatchPciDevice(0, 31, PciMatch::Class, 0x0C0500, 4));
}

TEST_F(ReadWriteTest, TheSearchLooksOnlyAtFunctionZeroOfSingleFunctionDevices) {
    rw_->FindPciDeviceById(0x12345678, 0);
    for (const Access& a : machine_.Trace()) {
        ASSERT_EQ(a.kind, Kind::PciRead);
        EXPECT_NE(a.address, PciAt(0, 7, 1, 0));
        EXPECT_NE(a.address, PciAt(0, 5, 1, 0));
    }
}

TEST_F(ReadWriteTest, PcieStopsAtOffset255) {
    EXPECT_EQ(rw_->ReadPcieDword(0, 31, 0, 0), rw_->ReadPciDword(0, 31, 0, 0));
    EXPECT_EQ(rw_->ReadPcieWord(0, 31, 4, 2), 0xA323);
    EXPECT_EQ(rw_->ReadPcieByteBdf(MakePciBdf(0, 31, 4), 0), 0x86);
    EXPECT_EQ(rw_->ReadPcieDwordBdf(MakePciBdf(0, 31, 4), 0), 0xA3238086u);
    EXPECT_EQ(rw_->ReadPcieWordBdf(MakePciBdf(0, 31, 4), 0), 0x8086);
    EXPECT_TRUE(rw_->WritePcieByte(0, 31, 4, 0xFF, 0x12));
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0xFC) >> 24, 0x12u);
    machine_.ClearTrace();

    EXPECT_EQ(rw_->ReadPcieDword(0, 31, 0, 0x100), 0xFFFFFFFFu);
    EXPECT_EQ(rw_->ReadPcieWord(0, 31, 0, 0x100), 0xFFFF);
    EXPECT_EQ(rw_->ReadPcieByte(0, 31, 0, 0xFFF), 0xFF);
    EXPECT_EQ(rw_->ReadPcieDwordBdf(MakePciBdf(0, 31, 4), 0x100), 0xFFFFFFFFu);
    EXPECT_FALSE(rw_->WritePcieDword(0, 31, 4, 0x100, 1));
    EXPECT_FALSE(rw_->WritePcieWord(0, 31, 4, 0x100, 1));
    EXPECT_FALSE(rw_->WritePcieByte(0, 31, 4, 0x100, 1));
    EXPECT_FALSE(rw_->WritePcieDwordBdf(MakePciBdf(0, 31, 4), 0x100, 1));
    EXPECT_FALSE(rw_->WritePcieWordBdf(MakePciBdf(0, 31, 4), 0x200, 1));
    EXPECT_FALSE(rw_->WritePcieByteBdf(MakePciBdf(0, 31, 4), 0x300, 1));
    EXPECT_TRUE(machine_.Trace().empty());
    EXPECT_TRUE(rw_->WritePcieDwordBdf(MakePciBdf(0, 31, 4), 0x60, 7));
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0x60), 7u);
}

// ---------------------------------------------------------------- memory

TEST_F(ReadWriteTest, MemoryValuesMoveInTheirUnits) {
    const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
    machine_.PokeMemory(0xFED80300, bytes, 4);
    EXPECT_EQ(rw_->ReadMemByte(0xFED80301), 0x56);
    EXPECT_EQ(rw_->ReadMemWord(0xFED80302), 0x1234);
    EXPECT_EQ(rw_->ReadMemDword(0xFED80300), 0x12345678u);
    EXPECT_TRUE(rw_->WriteMemDword(0x12345678u | 0x10000, 0xFED80300));
    EXPECT_TRUE(rw_->WriteMemWord(0xABCD, 0x1000));
    EXPECT_TRUE(rw_->WriteMemByte(0xEF, 0x1002));
    EXPECT_EQ(machine_.PeekMemory(0xFED80300, 4), (std::vector<uint8_t>{0x78, 0x56, 0x35, 0x12}));
    EXPECT_EQ(machine_.PeekMemory(0x1000, 3), (std::vector<uint8_t>{0xCD, 0xAB, 0xEF}));
    std::vector<unsigned> units;
    for (const Access& a : machine_.Trace()) units.push_back(a.width);
    EXPECT_EQ(units, (std::vector<unsigned>{1, 2, 4, 4, 2, 1}));
}

TEST_F(ReadWriteTest, BlocksAndPages) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    machine_.PokeMemory(0xF0000, data.data(), data.size());
    std::vector<uint8_t> block(300), page(300, 0xEE);
    ASSERT_TRUE(rw_->ReadMemBlock(block.data(), 300, 0xF0000));
    EXPECT_EQ(block, data);
    ASSERT_TRUE(rw_->ReadMemPage(page.data(), 0xF0010));
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 256, data.begin() + 16));
    EXPECT_EQ(page[256], 0xEE);  // a page is 256 bytes
    uint16_t words[2] = {};
    ASSERT_TRUE(rw_->ReadMem(words, 4, 0xF0000, MemUnit::Word));
    EXPECT_EQ(words[1], 0x150E);
    const uint8_t out[] = {9, 8, 7};
    ASSERT_TRUE(rw_->WriteMem(out, 3, 0x2000, MemUnit::Byte));
    EXPECT_EQ(machine_.PeekMemory(0x2000, 3), (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(ReadWriteTest, RefusedMemoryReadsAllOnes) {
    machine_.SetMemoryLimit(0x100000);
    uint8_t buffer[16];
    EXPECT_EQ(rw_->ReadMemDword(0x200000), 0xFFFFFFFFu);
    EXPECT_EQ(rw_->ReadMemWord(0x200000), 0xFFFF);
    EXPECT_EQ(rw_->ReadMemByte(0x200000), 0xFF);
    EXPECT_FALSE(rw_->ReadMemBlock(buffer, 16, 0xFFFF8));
    EXPECT_FALSE(rw_->WriteMemDword(1, 0x200000));
    EXPECT_FALSE(rw_->ReadMem(buffer, 3, 0, MemUnit::Word));  // not a whole number of words
}

class FindMemPatternTest : public ReadWriteTest {
protected:
    static constexpr char kPattern[] = "$CN1368$";
    void Put(uint64_t address) { machine_.PokeMemory(address, kPattern, 8); }
    uint64_t Find(uint32_t size, uint32_t step, uint64_t start, uint32_t nth, bool backward = false) {
        return rw_->FindMemPattern(size, step, start, nth, kPattern, 8, backward);
    }
};

TEST_F(FindMemPatternTest, APatternAcrossAChunkBorderIsFound) {
    Put(0xE0000 + 4096 - 3);
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 0), 0xE0FFDu);
    machine_.ClearTrace();
    Put(0xF8000 - 2);  // near the end of the region, in a later chunk
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 1), 0xF7FFEu);
    for (const Access& a : machine_.Trace()) EXPECT_LE(a.value, 4096u);  // read in chunks
}

TEST_F(FindMemPatternTest, StepsNthAndShortRegions) {
    Put(0xE0100);
    Put(0xE0211);
    Put(0xE0300);
    Put(0xE0400);
    EXPECT_EQ(Find(0x20000, 0, 0xE0000, 1), 0xE0211u);  // step 0 searches every byte
    EXPECT_EQ(Find(0x20000, 16, 0xE0000, 1), 0xE0300u);  // 0xE0211 is off the 16-byte grid
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 2), 0xE0300u);  // nth 2: the third match
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 4), kMemPatternNotFound);
    machine_.ClearTrace();
    EXPECT_EQ(Find(7, 1, 0xE0100, 0), kMemPatternNotFound);
    EXPECT_TRUE(machine_.Trace().empty());  // shorter than the pattern: nothing read
    EXPECT_EQ(Find(8, 1, 0xE0100, 0), 0xE0100u);
}

TEST_F(FindMemPatternTest, ALastStepBeyondTheRegionEndsTheSearch) {
    EXPECT_EQ(Find(10, 16, 0xE0000, 0), kMemPatternNotFound);
    EXPECT_EQ(machine_.Trace().size(), 1u);
}

TEST_F(FindMemPatternTest, AnUnreadableChunkMatchesNothing) {
    machine_.SetMemoryLimit(0xE1000);
    Put(0xE0100);
    // The second chunk runs past the end of memory: what the buffer held before must not match again.
    EXPECT_EQ(Find(0x2000, 1, 0xE0000, 1), kMemPatternNotFound);
    EXPECT_EQ(Find(0x2000, 1, 0xE0000, 0), 0xE0100u);
}

TEST_F(FindMemPatternTest, BackwardSearchesTheChunkBelowTheStart) {
    Put(0xDF000);
    EXPECT_EQ(Find(0x1000, 1, 0xE0000, 0, true), 0xDF000u);
    EXPECT_EQ(Find(0x1000, 1, 0xE1000, 0, true), kMemPatternNotFound);
}

TEST_F(FindMemPatternTest, OverlongAndEmptyPatternsAreRefused) {
    std::vector<uint8_t> big(4097, 0);
    EXPECT_EQ(rw_->FindMemPattern(0x20000, 1, 0xE0000, 0, big.data(), 4097, false), kMemPatternNotFound);
    EXPECT_EQ(rw_->FindMemPattern(0x20000, 1, 0xE0000, 0, big.data(), 0, false), kMemPatternNotFound);
    EXPECT_EQ(rw_->FindMemPattern(0x20000, 1, 0xE0000, 0, nullptr, 8, false), kMemPatternNotFound);
    EXPECT_TRUE(machine_.Trace().empty());
    EXPECT_EQ(rw_->FindMemPattern(0x2000, 1, 0xE0000, 0, big.data(), 4096, false), 0xE0000u);
}

// ---------------------------------------------------------------- processor

TEST_F(ReadWriteTest, ModelSpecificRegisters) {
    machine_.SetMsr(0, 0x1A0, 0x0000000100850089ull);
    _MSR_REQUEST msr{0, 0, 0x1A0, 0};
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 0x00850089u);
    EXPECT_EQ(msr.EDX, 0x1u);
    msr.EAX = 0x89;
    msr.EDX = 0;
    ASSERT_TRUE(rw_->WriteMsr(&msr));
    EXPECT_EQ(machine_.Msr(0, 0x1A0), 0x89u);
    _MSR_REQUEST unknown{0, 0, 0xC0DE, 0};
    EXPECT_FALSE(rw_->ReadMsr(&unknown));
    EXPECT_FALSE(rw_->WriteMsr(&unknown));
}

TEST_F(ReadWriteTest, ControlRegistersCountersAndCpuid) {
    machine_.SetCr(0, 0x80050033);
    machine_.SetPmc(0, 123456);
    machine_.SetTsc(1'000'000);
    machine_.SetCpuid(0, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
    EXPECT_EQ(rw_->ReadCr(0), 0x80050033u);
    EXPECT_EQ(rw_->ReadCr(1), ~uint64_t{0});  // the driver has no CR1
    EXPECT_TRUE(rw_->WriteCr(4, 0x3406F8));
    EXPECT_EQ(machine_.Cr(4), 0x3406F8u);
    EXPECT_FALSE(rw_->WriteCr(2, 0));
    EXPECT_EQ(rw_->ReadPmc(0), 123456u);
    EXPECT_EQ(rw_->ReadPmc(5), 0u);
    const uint64_t first = rw_->ReadTsc();
    EXPECT_EQ(first, 1'000'000u);
    EXPECT_GT(rw_->ReadTsc(), first);

    _CPUID_REGS regs{0, 0, 0, 0};
    ASSERT_TRUE(rw_->Cpuid(&regs));
    char vendor[13] = {};
    std::memcpy(vendor, &regs.EBX, 4);
    std::memcpy(vendor + 4, &regs.EDX, 4);
    std::memcpy(vendor + 8, &regs.ECX, 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
    EXPECT_EQ(regs.EAX, 0x16u);
    _CPUID_REGS none{0x8000FFFF, 1, 2, 3};
    EXPECT_TRUE(rw_->Cpuid(&none));
    EXPECT_EQ(none.EBX, 0u);

    machine_.SetFailing(true);
    EXPECT_EQ(rw_->ReadTsc(), 0u);
    EXPECT_EQ(rw_->ReadPmc(0), 0u);
    EXPECT_EQ(rw_->ReadCr(0), ~uint64_t{0});
}

TEST_F(ReadWriteTest, AffinityChoosesTheProcessorOfLaterRequests) {
    for (uint32_t cpu = 0; cpu < 4; ++cpu) machine_.SetMsr(cpu, 0x10, 100 + cpu);
    _MSR_REQUEST msr{0, 0, 0x10, 0};
    ASSERT_TRUE(rw_->SetAffinity(3, false));
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 102u);
    EXPECT_TRUE(rw_->SetAffinity(33, false));  // counted modulo 32: processor 1
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 100u);
    EXPECT_FALSE(rw_->SetAffinity(0, false));
    EXPECT_FALSE(rw_->SetAffinity(5, false));  // the machine has four
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 100u);

    // A thread's own affinity leaves the others where they were.
    std::thread([&] {
        _MSR_REQUEST mine{0, 0, 0x10, 0};
        ASSERT_TRUE(rw_->SetAffinity(4, true));
        ASSERT_TRUE(rw_->ReadMsr(&mine));
        EXPECT_EQ(mine.EAX, 103u);
    }).join();
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 100u);
}

class OneProcessorTest : public DriverFixture {};

TEST_F(OneProcessorTest, AffinityIsRefused) {
    platform::OsIdentity os;
    os.processorCount = 1;
    platform::SetOsIdentity(os);
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_FALSE(rw->SetAffinity(1, false));
    EXPECT_FALSE(rw->SetAffinity(1, true));
}

// ---------------------------------------------------------------- threads

TEST_F(ReadWriteTest, ThreadsDoingPciAndPortRequestsNeverMix) {
    machine_.SetPort(0x70, 0x11);
    machine_.SetPort(0x71, 0x22);
    machine_.SetPort(0x90, 0x33);
    machine_.SetPort(0x91, 0x44);
    constexpr int kRounds = 1500;
    std::atomic<int> wrong{0};
    auto pci = [&](uint8_t bus, uint8_t device, uint8_t function, uint32_t expected) {
        for (int i = 0; i < kRounds; ++i)
            if (rw_->ReadPciDword(bus, device, function, 0) != expected) ++wrong;
    };
    auto port = [&](uint16_t at, uint16_t expected, uint16_t scratch) {
        for (int i = 0; i < kRounds; ++i) {
            if (rw_->ReadPortWord(at) != expected) ++wrong;
            if (!rw_->WritePortByte(scratch, static_cast<uint8_t>(i))) ++wrong;
        }
    };
    std::thread threads[] = {
        std::thread(pci, 0, 31, 4, 0xA3238086u), std::thread(pci, 1, 0, 1, 0xAAF01002u),
        std::thread(port, 0x70, 0x2211, 0x80), std::thread(port, 0x90, 0x4433, 0x84)};
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- life

TEST_F(ReadWriteTest, OneInstanceWithTheSettingsRecord) {
    EXPECT_EQ(TReadWrite::GetInstance(true), rw_);
    EXPECT_FALSE(rw_->IsPlainDriver());
    EXPECT_EQ(rw_->GetConfig(), TRwConfig::GetInstance());
    EXPECT_EQ(rw_->GetConfigData(), TRwConfig::GetInstance()->GetData());
    EXPECT_EQ(rw_->GetConfigData()->EcCommandPort, 0x66);
    rw_->GetConfigData()->EcCommandPort = 0x6C;
    TReadWrite::FreeInstance();
    // Released with the object and made afresh with its defaults.
    EXPECT_EQ(TReadWrite::GetInstance()->GetConfigData()->EcCommandPort, 0x66);
}

class PlainReadWriteTest : public DriverFixture {};

TEST_F(PlainReadWriteTest, ThePlainDriverCarriesTheSameOperations) {
    BuildBoard(machine_);
    machine_.SetPort(0x80, 0x7E);
    machine_.SetMsr(0, 0x1B, 0xFEE00900);
    TReadWrite* rw = TReadWrite::GetInstance(true);
    ASSERT_TRUE(rw->IsPlainDriver());
    EXPECT_EQ(rw->ReadPortByte(0x80), 0x7E);
    EXPECT_EQ(rw->FindPciDeviceByClass(0x0C05FF, 0), MakePciBdf(0, 31, 4));
    EXPECT_TRUE(rw->WriteMemDword(0x11223344, 0x3000));
    EXPECT_EQ(rw->ReadMemDword(0x3000), 0x11223344u);
    _MSR_REQUEST msr{0, 0, 0x1B, 0};
    ASSERT_TRUE(rw->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 0xFEE00900u);
}

// ---------------------------------------------------------------- Windows 9x

class Win9xReadWriteTest : public DriverFixture {
protected:
    void SetUp() override {
        platform::SetOsIdentity(drivertest::Win9x());
        BuildBoard(machine_);
    }
};

TEST_F(Win9xReadWriteTest, PciGoesThroughTheConfigurationPorts) {
    machine_.SetPciByte(0, 31, 3, 0x104, 0x5A);
    machine_.SetPciByte(0, 31, 3, 0x107, 0xA5);
    TReadWrite* rw = TReadWrite::GetInstance();
    machine_.ClearTrace();
    EXPECT_EQ(rw->ReadPciDword(0, 31, 3, 0x104), 0xA500005Au);
    const std::vector<Access> expected = {
        {Kind::PortWrite, 0xCF8, 4, 0x8100FB04, 0},
        {Kind::PortRead, 0xCFC, 4, 0xA500005A, 0},
    };
    EXPECT_EQ(machine_.Trace(), expected);

    machine_.ClearTrace();
    EXPECT_EQ(rw->ReadPciByte(0, 31, 4, 0x02), 0x23);
    EXPECT_TRUE(rw->WritePciWord(0, 31, 4, 0x42, 0xBEEF));
    const auto trace = machine_.Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[1], (Access{Kind::PortRead, 0xCFE, 1, 0x23, 0}));
    EXPECT_EQ(trace[2], (Access{Kind::PortWrite, 0xCF8, 4, 0x8000FC40, 0}));
    EXPECT_EQ(trace[3], (Access{Kind::PortWrite, 0xCFE, 2, 0xBEEF, 0}));
    EXPECT_EQ(machine_.PciDword(0, 31, 4, 0x40) >> 16, 0xBEEFu);
    EXPECT_EQ(rw->FindPciDeviceById(0xA3238086, 0), MakePciBdf(0, 31, 4));
}

TEST_F(Win9xReadWriteTest, MemoryGoesThroughMappedWindows) {
    std::vector<uint8_t> data(0x40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
    machine_.PokeMemory(0xF00E0, data.data(), data.size());
    TReadWrite* rw = TReadWrite::GetInstance();
    std::vector<uint8_t> block(0x40);
    ASSERT_TRUE(rw->ReadMemBlock(block.data(), 0x40, 0xF00E0));  // across two 256-byte windows
    EXPECT_EQ(block, data);
    EXPECT_EQ(rw->ReadMemDword(0xF00F0), 0xD3D2D1D0u);
    machine_.ClearTrace();
    EXPECT_TRUE(rw->WriteMemWord(0x1234, 0xF0100));
    EXPECT_EQ(machine_.PeekMemory(0xF0100, 2), (std::vector<uint8_t>{0x34, 0x12}));
    ASSERT_EQ(machine_.Trace().size(), 1u);
    EXPECT_EQ(machine_.Trace()[0].width, 2u);  // one 16-bit access through the window
    uint8_t none = 0;
    EXPECT_TRUE(rw->ReadMem(&none, 0, 0xF0000, MemUnit::Byte));
}

TEST_F(Win9xReadWriteTest, PortsNeedNoDriverButMemoryAndMsrsDo) {
    ASSERT_TRUE(testsupport::WriteFile(State("Windows/System/TalvDrv104.vxd"), "damaged"));
    machine_.SetPort(0x80, 0x66);
    machine_.SetMsr(0, 0x1B, 1);
    const uint8_t bytes[] = {1, 2, 3, 4};
    machine_.PokeMemory(0xE0000, bytes, 4);
    TReadWrite* rw = TReadWrite::GetInstance();
    ASSERT_EQ(rw->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(rw->ReadPortByte(0x80), 0x66);
    EXPECT_TRUE(rw->WritePortByte(0x80, 0x67));
    EXPECT_EQ(rw->ReadPciDword(0, 31, 4, 0), 0xA3238086u);
    EXPECT_EQ(rw->ReadMemDword(0xE0000), 0xFFFFFFFFu);
    _MSR_REQUEST msr{0, 0, 0x1B, 0};
    EXPECT_FALSE(rw->ReadMsr(&msr));
}

TEST_F(Win9xReadWriteTest, MsrsControlRegistersAndCountersFailEvenWithTheVxd) {
    machine_.SetMsr(0, 0x1B, 1);
    machine_.SetPmc(0, 5);
    TReadWrite* rw = TReadWrite::GetInstance();
    ASSERT_NE(rw->GetHandle(), platform::kInvalidHandleValue);
    _MSR_REQUEST msr{0, 0, 0x1B, 0};
    EXPECT_FALSE(rw->ReadMsr(&msr));  // sealing needs the cryptography library
    EXPECT_EQ(rw->ReadTsc(), 0u);
    EXPECT_EQ(rw->ReadPmc(0), 0u);
    EXPECT_EQ(rw->ReadCr(0), ~uint64_t{0});
}

}  // namespace
