// Every raw hardware operation, through the sealed driver, over the simulated machine.
#include "core/Readwrite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "core/Rwconfig.h"
#include "platform/Clock.h"
#include "platform/Drvinterface.h"
#include "sim/Faults.h"
#include "sim/Profile.h"
#include "tests/core/Driverfixture.h"

namespace {

using drivertest::DriverFixture;
using drivertest::PciFunction;
using Lines = std::vector<std::string>;

// Builds a fault that makes every access on one path fail, in one direction or both. Its kind
// keeps the default, which the tests below see as a failed request (reads answer all ones, writes
// report false); the garbage test changes the kind itself.
sim::Fault FailOn(sim::Path path, sim::Direction direction = sim::Direction::Both) {
    sim::Fault fault;
    fault.path = path;
    fault.direction = direction;
    return fault;
}

// A small board: host bridge, graphics, a multi-function chipset device, an
// add-in card with two functions, and two devices the search must pass over.
struct Board {
    // The fourth argument of PciFunction is passed as 0x80 only for functions 0 of multi-function
    // devices; the search reads it to decide whether functions 1 to 7 are probed.
    explicit Board(sim::Machine& m) {
        m.AddPciFunction(0, 0, 0, PciFunction(0x8086, 0x3E30, 0x060000));
        m.AddPciFunction(0, 2, 0, PciFunction(0x8086, 0x3E92, 0x030000));
        // Function 0 of device 5 reads zero ids, so the search treats device 5 as absent and never
        // reaches 00:05.1, even though that function holds a vendor 0x8086 id.
        m.AddPciFunction(0, 5, 0, PciFunction(0x0000, 0x0000, 0x000000, 0x80));  // reads 0: passed over
        m.AddPciFunction(0, 5, 1, PciFunction(0x8086, 0x5555, 0x0C0500));
        // Without 0x80 here device 7 counts as single function, so 00:07.1 stays invisible to the
        // search.
        m.AddPciFunction(0, 7, 0, PciFunction(0x10EC, 0x8168, 0x020000));  // single function
        m.AddPciFunction(0, 7, 1, PciFunction(0x8086, 0x7777, 0x0C0500));  // never looked at
        m.AddPciFunction(0, 31, 0, PciFunction(0x8086, 0xA305, 0x060100, 0x80));
        m.AddPciFunction(0, 31, 3, PciFunction(0x8086, 0xA348, 0x040300));
        m.AddPciFunction(0, 31, 4, smbus);
        m.AddPciFunction(1, 0, 0, PciFunction(0x1002, 0x67DF, 0x030000, 0x80));
        m.AddPciFunction(1, 0, 1, audio);
        m.AddPciFunction(3, 0, 0, PciFunction(0x1022, 0x790B, 0x0C0500));
    }
    // Kept as members so tests can set and inspect their configuration space directly. Member
    // initializers run before the constructor body, so both exist when the constructor attaches
    // them.
    std::shared_ptr<sim::BasicPciFunction> smbus = PciFunction(0x8086, 0xA323, 0x0C0580);
    std::shared_ptr<sim::BasicPciFunction> audio = PciFunction(0x1002, 0xAAF0, 0x040300);
};

// Each test gets the singleton over the simulated machine and asserts that the sealed driver
// opened a handle. The first Trace() drains whatever start-up left in the trace, so later Trace()
// calls show only the test's own accesses.
class ReadWriteTest : public DriverFixture {
protected:
    void SetUp() override {
        rw_ = TReadWrite::GetInstance();
        ASSERT_NE(rw_->GetHandle(), platform::kInvalidHandleValue);
        Trace();
    }
    // Built during fixture construction, so the board is on the machine before SetUp fetches the
    // instance; machine_ belongs to the base fixture and is initialized first.
    Board board_{machine_};
    TReadWrite* rw_ = nullptr;
};

// ---------------------------------------------------------------- ports

TEST_F(ReadWriteTest, PortsOfEveryWidthAreOneAccessEach) {
    // Ports 0x70 to 0x73 hold 0x11, 0x22, 0x33, 0x44, so the wider reads show little-endian
    // assembly: the word at 0x70 is 0x2211 and the dword is 0x44332211.
    for (uint16_t p = 0; p < 4; ++p) SetPort(static_cast<uint16_t>(0x70 + p), static_cast<uint8_t>(0x11 * (p + 1)));
    EXPECT_EQ(rw_->ReadPortByte(0x71), 0x22);
    EXPECT_EQ(rw_->ReadPortWord(0x70), 0x2211);
    EXPECT_EQ(rw_->ReadPortDword(0x70), 0x44332211u);
    EXPECT_TRUE(rw_->WritePortByte(0x80, 0xA5));
    EXPECT_TRUE(rw_->WritePortWord(0x84, 0xBEEF));
    EXPECT_TRUE(rw_->WritePortDword(0x88, 0x8000F840));
    EXPECT_EQ(Trace(), (Lines{"port read 0x0071/1 = 0x22", "port read 0x0070/2 = 0x2211",
                              "port read 0x0070/4 = 0x44332211", "port write 0x0080/1 = 0xa5",
                              "port write 0x0084/2 = 0xbeef", "port write 0x0088/4 = 0x8000f840"}));
    // The word 0xBEEF written at 0x84 puts 0xEF at 0x84 and 0xBE at 0x85, and the dword 0x8000F840
    // at 0x88 puts its high byte 0x80 at 0x8B.
    EXPECT_EQ(Port(0x85), 0xBE);
    EXPECT_EQ(Port(0x8B), 0x80);
}

TEST_F(ReadWriteTest, PortAndPciWritesReportTheirRealResult) {
    // AddFault returns an id, and RemoveFault takes it back, so the PCI fault below is tested
    // without port writes also failing.
    const int ports = machine_.AddFault(FailOn(sim::Path::Port, sim::Direction::Write));
    EXPECT_FALSE(rw_->WritePortByte(0x80, 1));
    EXPECT_FALSE(rw_->WritePortWord(0x80, 1));
    EXPECT_FALSE(rw_->WritePortDword(0x80, 1));
    // Index writes go through the same port path, so they fail with it.
    EXPECT_FALSE(rw_->WriteIndexByte(0x2E, 0x2F, 0x07, 1));
    EXPECT_FALSE(rw_->WriteIndexWord(0x2E, 0x2F, 0x07, 1));
    // Still 0xFF: none of the failed writes reached port 0x80.
    EXPECT_EQ(Port(0x80), 0xFF);
    machine_.RemoveFault(ports);
    machine_.AddFault(FailOn(sim::Path::Pci, sim::Direction::Write));
    EXPECT_FALSE(rw_->WritePciDword(0, 31, 4, 0x40, 1));
    EXPECT_FALSE(rw_->WritePciByteBdf(MakePciBdf(0, 31, 4), 0x40, 1));
    // The failed configuration writes leave the dword at 0x40 at zero.
    EXPECT_EQ(board_.smbus->Get(0x40, 4), 0u);
}

TEST_F(ReadWriteTest, FailedReadsAnswerAllOnes) {
    SetPort(0x80, 0x12);
    machine_.AddFault(FailOn(sim::Path::Port, sim::Direction::Read));
    machine_.AddFault(FailOn(sim::Path::Pci, sim::Direction::Read));
    EXPECT_EQ(rw_->ReadPortByte(0x80), 0xFF);
    EXPECT_EQ(rw_->ReadPortWord(0x80), 0xFFFF);
    EXPECT_EQ(rw_->ReadPortDword(0x80), 0xFFFFFFFFu);
    EXPECT_EQ(rw_->ReadPciByte(0, 31, 4, 0), 0xFF);
    EXPECT_EQ(rw_->ReadPciDword(0, 31, 4, 0), 0xFFFFFFFFu);
    // Every vendor id now reads 0xFFFF, so the search matches nothing and returns kPciBdfNone
    // instead of failing some other way.
    EXPECT_EQ(rw_->FindPciDeviceById(0xFFFF8086, 0), kPciBdfNone);
}

// The TryRead forms tell a failed request from a register that reads all ones.
TEST_F(ReadWriteTest, TryReadsTellAFailedRequestFromAllOnes) {
    auto pair = std::make_shared<testsupport::IndexedPair>();
    ASSERT_TRUE(machine_.AttachPorts(0x2E, 2, pair));
    pair->Set(0x20, 0xA0);
    pair->Set(0x21, 0xA1);
    SetPort(0x80, 0xFF);
    SetPort(0x81, 0x12);
    uint32_t value = 0;
    EXPECT_TRUE(rw_->TryReadPort(0x80, 1, &value));
    EXPECT_EQ(value, 0xFFu);  // a register that reads all ones
    EXPECT_TRUE(rw_->TryReadPort(0x80, 2, &value));
    // Ports 0x80 and 0x81 hold 0xFF and 0x12, so the word is 0x12FF and the call still reports
    // success.
    EXPECT_EQ(value, 0x12FFu);
    EXPECT_TRUE(rw_->TryReadIndex(0x2E, 0x2F, 0x20, 2, &value));
    EXPECT_EQ(value, 0xA1A0u);
    EXPECT_TRUE(rw_->TryReadPci(0, 31, 4, 0, 4, &value));
    EXPECT_EQ(value, 0xA3238086u);
    // A missing function is not a failed request: the read succeeds and returns 0xFFFF.
    EXPECT_TRUE(rw_->TryReadPci(0, 9, 0, 0, 2, &value));  // no function there: the bus answers all ones
    EXPECT_EQ(value, 0xFFFFu);
    EXPECT_TRUE(rw_->TryReadMem(0xE0000, 4, &value));
    Trace();

    // Beyond 255 a PCIe read makes no request.
    EXPECT_TRUE(rw_->TryReadPcie(0, 31, 4, 0x100, 2, &value));
    EXPECT_EQ(value, 0xFFFFu);
    EXPECT_TRUE(Trace().empty());

    machine_.AddFault(FailOn(sim::Path::Port, sim::Direction::Read));
    machine_.AddFault(FailOn(sim::Path::Pci, sim::Direction::Read));
    value = 0;
    // On failure the value is still written, as all ones of the requested width: 0xFF for one
    // byte, 0xFFFFFFFF for four.
    EXPECT_FALSE(rw_->TryReadPort(0x81, 1, &value));
    EXPECT_EQ(value, 0xFFu);
    EXPECT_FALSE(rw_->TryReadPort(0x81, 4, &value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // An index read stops at its first failed request.
    Trace();
    // A four-byte index read starts at its highest register, 0x20 + 3 = 0x23, so the trace shows
    // index 0x23 written and its one failed data read, and nothing after.
    EXPECT_FALSE(rw_->TryReadIndex(0x2E, 0x2F, 0x20, 4, &value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(Trace(), (Lines{"port write 0x002e/1 = 0x23", "port read 0x002f/1 = 0x0 FAILED"}));
    EXPECT_FALSE(rw_->TryReadPci(0, 31, 4, 0, 2, &value));
    EXPECT_EQ(value, 0xFFFFu);
    // Offset 0x10 is below 256, so this PCIe read goes through the PCI path and meets the PCI read
    // fault.
    EXPECT_FALSE(rw_->TryReadPcie(0, 31, 4, 0x10, 1, &value));
    EXPECT_EQ(value, 0xFFu);
    EXPECT_FALSE(rw_->TryReadMem(0x200000, 2, &value));  // no memory there
    EXPECT_EQ(value, 0xFFFFu);
    // The plain forms keep answering all ones.
    EXPECT_EQ(rw_->ReadPortByte(0x81), 0xFF);
    // The plain forms share the failure handling but give no way to tell it from a register that
    // reads all ones.
    EXPECT_EQ(rw_->ReadIndexWord(0x2E, 0x2F, 0x20), 0xFFFF);
}

TEST_F(ReadWriteTest, GarbageFromTheMachinePassesThroughUntouched) {
    sim::Fault garbage = FailOn(sim::Path::Port, sim::Direction::Read);
    garbage.kind = sim::FaultKind::Garbage;
    // A garbage fault answers reads with the pattern rather than failing, and the driver returns
    // that value unchanged.
    garbage.pattern = 0xA5;
    machine_.AddFault(garbage);
    EXPECT_EQ(rw_->ReadPortByte(0x80), 0xA5);
}

TEST_F(ReadWriteTest, IndexDataPairsReadTheHighRegisterFirst) {
    auto pair = std::make_shared<testsupport::IndexedPair>();
    ASSERT_TRUE(machine_.AttachPorts(0x2E, 2, pair));
    for (int i = 0; i < 4; ++i) pair->Set(static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(0xA0 + i));
    // Index 0xFF and index 0x00 are set to show the 8-bit wrap in the word read below.
    pair->Set(0xFF, 0x5F);
    pair->Set(0x00, 0x50);

    EXPECT_EQ(rw_->ReadIndexByte(0x2E, 0x2F, 0x22), 0xA2);
    Trace();
    EXPECT_EQ(rw_->ReadIndexWord(0x2E, 0x2F, 0x20), 0xA1A0);
    // For a word at 0x20 the high register 0x21 is selected and read before 0x20; each byte costs
    // one index write and one data read.
    EXPECT_EQ(Trace(), (Lines{"port write 0x002e/1 = 0x21", "port read 0x002f/1 = 0xa1", "port write 0x002e/1 = 0x20",
                              "port read 0x002f/1 = 0xa0"}));
    EXPECT_EQ(rw_->ReadIndexDword(0x2E, 0x2F, 0x20), 0xA3A2A1A0u);
    // The high register of index 0xFF is 0xFF + 1, which wraps to 0x00, so the high byte is 0x50
    // and the low byte is 0x5F.
    EXPECT_EQ(rw_->ReadIndexWord(0x2E, 0x2F, 0xFF), 0x505F);  // the index wraps at 8 bits

    Trace();
    EXPECT_TRUE(rw_->WriteIndexWord(0x2E, 0x2F, 0x30, 0x1234));
    // Writes go the other way, low register first: 0x34 to index 0x30, then 0x12 to index 0x31.
    EXPECT_EQ(Trace(), (Lines{"port write 0x002e/1 = 0x30", "port write 0x002f/1 = 0x34", "port write 0x002e/1 = 0x31",
                              "port write 0x002f/1 = 0x12"}));
    EXPECT_EQ(pair->Get(0x30), 0x34);
    EXPECT_EQ(pair->Get(0x31), 0x12);
    EXPECT_TRUE(rw_->WriteIndexByte(0x2E, 0x2F, 0x07, 0x0B));
    EXPECT_EQ(pair->Get(0x07), 0x0B);
}

// ---------------------------------------------------------------- PCI

TEST_F(ReadWriteTest, PciByLocationAndByPciBdf) {
    board_.smbus->Set(0x41, 1, 0x9C);
    EXPECT_EQ(rw_->ReadPciDword(0, 31, 4, 0), 0xA3238086u);
    EXPECT_EQ(rw_->ReadPciWord(0, 31, 4, 2), 0xA323);
    EXPECT_EQ(rw_->ReadPciByte(0, 31, 4, 0x41), 0x9C);
    EXPECT_EQ(rw_->ReadPciDword(0, 9, 0, 0), 0xFFFFFFFFu);  // nothing there

    const PciBdf smbus = MakePciBdf(0, 31, 4);
    // The address packs bus, device and function as bus << 8 | device << 3 | function: 0 << 8 | 31
    // << 3 | 4 = 248 + 4 = 0xFC.
    EXPECT_EQ(smbus, 0x00FC);
    EXPECT_EQ(rw_->ReadPciDwordBdf(smbus, 0), 0xA3238086u);
    EXPECT_EQ(rw_->ReadPciWordBdf(MakePciBdf(1, 0, 1), 2), 0xAAF0);
    EXPECT_EQ(rw_->ReadPciByteBdf(smbus, 0x41), 0x9C);
    Trace();

    EXPECT_TRUE(rw_->WritePciByte(0, 31, 4, 0x40, 0x01));
    EXPECT_TRUE(rw_->WritePciWord(0, 31, 4, 0x48, 0xEFA0));
    EXPECT_TRUE(rw_->WritePciDword(0, 31, 4, 0x4C, 0xFE000004));
    EXPECT_TRUE(rw_->WritePciByteBdf(smbus, 0x44, 0x22));
    EXPECT_TRUE(rw_->WritePciWordBdf(smbus, 0x46, 0x3344));
    EXPECT_TRUE(rw_->WritePciDwordBdf(MakePciBdf(1, 0, 1), 0x50, 0xCAFEF00D));
    EXPECT_EQ(Trace(), (Lines{"pci write 00:1f.4+0x040/1 = 0x1", "pci write 00:1f.4+0x048/2 = 0xefa0",
                              "pci write 00:1f.4+0x04c/4 = 0xfe000004", "pci write 00:1f.4+0x044/1 = 0x22",
                              "pci write 00:1f.4+0x046/2 = 0x3344", "pci write 01:00.1+0x050/4 = 0xcafef00d"}));
    // The dword at 0x40 combines the byte 0x01 written at 0x40 with the 0x9C preset at 0x41:
    // 0x00009C01. The dword at 0x44 combines 0x22 at 0x44 with the word 0x3344 at 0x46:
    // 0x33440022.
    EXPECT_EQ(board_.smbus->Get(0x40, 4), 0x00009C01u);
    EXPECT_EQ(board_.smbus->Get(0x44, 4), 0x33440022u);
    EXPECT_EQ(board_.audio->Get(0x50, 4), 0xCAFEF00Du);
}

// An id holds the vendor in its low 16 bits and the device in its high 16 bits, and 0xFFFF in
// either half matches anything. A class is base, sub-class and interface in three bytes, and 0xFF
// in any byte matches anything. nth counts from zero in bus, device, function order.
TEST_F(ReadWriteTest, DeviceSearchWithWildCards) {
    struct Case {
        const char* what;
        uint32_t id;
        uint8_t nth, mode;
        PciBdf expected;
    };
    // Vendor 0x8086 functions in search order are 00:00.0, 00:02.0, 00:1f.0, 00:1f.3 and 00:1f.4,
    // so nth 4 is 00:1f.4 and nth 5 finds none. Class 0x0C05FF matches 00:1f.4 (interface 0x80)
    // and then 03:00.0, while the skipped functions 00:05.1 and 00:07.1 never count. The bridge
    // case matches only 00:00.0 and 00:1f.0, so a third one does not exist.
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
    // Checks one function of one device in the given mode. Function 4 of device 31 has class
    // 0x0C0580, so the exact class 0x0C0500 does not match it while the vendor wildcard does.
    EXPECT_TRUE(rw_->MatchPciDevice(0, 31, PciMatch::Id, 0xFFFF8086, 4));
    EXPECT_FALSE(rw_->MatchPciDevice(0, 31, PciMatch::Class, 0x0C0500, 4));
}

TEST_F(ReadWriteTest, TheSearchLooksOnlyAtFunctionZeroOfSingleFunctionDevices) {
    EXPECT_EQ(rw_->FindPciDeviceById(0x12345678, 0), kPciBdfNone);
    const Lines trace = Trace();
    // Offset 0 of every function 0, the header type of the six devices found,
    // eight functions of each multi-function device, function 0 of the four others.
    EXPECT_EQ(trace.size(), 256u * 32 + 6 + 2 * 8 + 4);
    // Neither function that the board leaves unprobed appears anywhere in the trace.
    for (const std::string& line : trace) {
        EXPECT_EQ(line.find("00:07.1"), std::string::npos) << line;
        EXPECT_EQ(line.find("00:05.1"), std::string::npos) << line;
    }
}

TEST_F(ReadWriteTest, PcieStopsAtOffset255) {
    // Below offset 256 the PCIe forms give the same answer as the PCI forms.
    EXPECT_EQ(rw_->ReadPcieDword(0, 31, 0, 0), rw_->ReadPciDword(0, 31, 0, 0));
    EXPECT_EQ(rw_->ReadPcieWord(0, 31, 4, 2), 0xA323);
    EXPECT_EQ(rw_->ReadPcieByteBdf(MakePciBdf(0, 31, 4), 0), 0x86);
    EXPECT_EQ(rw_->ReadPcieDwordBdf(MakePciBdf(0, 31, 4), 0), 0xA3238086u);
    EXPECT_EQ(rw_->ReadPcieWordBdf(MakePciBdf(0, 31, 4), 0), 0x8086);
    EXPECT_TRUE(rw_->WritePcieByte(0, 31, 4, 0x7F, 0x12));
    EXPECT_EQ(board_.smbus->Get(0x7F, 1), 0x12u);
    Trace();

    // At offset 0x100 and above, reads answer all ones and writes report false, and no request
    // reaches the machine.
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
    EXPECT_TRUE(Trace().empty());  // nothing reached the machine
    EXPECT_TRUE(rw_->WritePcieDwordBdf(MakePciBdf(0, 31, 4), 0x60, 7));
    EXPECT_EQ(board_.smbus->Get(0x60, 4), 7u);
    EXPECT_TRUE(rw_->WritePcieWordBdf(MakePciBdf(0, 31, 4), 0x64, 8));
    EXPECT_TRUE(rw_->WritePcieByteBdf(MakePciBdf(0, 31, 4), 0x66, 9));
    EXPECT_TRUE(rw_->WritePcieWord(0, 31, 4, 0x68, 10));
    EXPECT_TRUE(rw_->WritePcieDword(0, 31, 4, 0x6C, 11));
    // The word 8 at 0x64 and the byte 9 at 0x66 give 08 00 09 00 from 0x64 upwards, which reads
    // back as 0x00090008.
    EXPECT_EQ(board_.smbus->Get(0x64, 4), 0x00090008u);
    EXPECT_EQ(board_.smbus->Get(0x6C, 4), 11u);
}

// ---------------------------------------------------------------- memory

TEST_F(ReadWriteTest, MemoryValuesMoveInTheirUnits) {
    ASSERT_TRUE(machine_.AddMemory(0xFED80000, 0x1000, sim::MemoryKind::Ram));
    const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(machine_.LoadMemory(0xFED80300, bytes, 4));
    EXPECT_EQ(rw_->ReadMemByte(0xFED80301), 0x56);
    EXPECT_EQ(rw_->ReadMemWord(0xFED80302), 0x1234);
    EXPECT_EQ(rw_->ReadMemDword(0xFED80300), 0x12345678u);
    // What the start-up does on AMD boards: set bit 16 of that register.
    EXPECT_TRUE(rw_->WriteMemDword(rw_->ReadMemDword(0xFED80300) | 0x10000, 0xFED80300));
    EXPECT_TRUE(rw_->WriteMemWord(0xABCD, 0x1000));
    EXPECT_TRUE(rw_->WriteMemByte(0xEF, 0x1002));
    // Each memory trace line shows the address, the size and unit of the access, and the value.
    // The read-modify-write appears as a second read followed by one write.
    EXPECT_EQ(Trace(), (Lines{"mem read 0xfed80301 1x1 = 0x56", "mem read 0xfed80302 2x2 = 0x1234",
                              "mem read 0xfed80300 4x4 = 0x12345678", "mem read 0xfed80300 4x4 = 0x12345678",
                              "mem write 0xfed80300 4x4 = 0x12355678", "mem write 0x00001000 2x2 = 0xabcd",
                              "mem write 0x00001002 1x1 = 0xef"}));
}

TEST_F(ReadWriteTest, BlocksAndPages) {
    std::vector<uint8_t> data(300);
    // Byte i holds i × 7 modulo 256, so every offset has a known value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(machine_.LoadMemory(0xF0000, data.data(), data.size()));
    std::vector<uint8_t> block(300), page(300, 0xEE);
    ASSERT_TRUE(rw_->ReadMemBlock(block.data(), 300, 0xF0000));
    EXPECT_EQ(block, data);
    ASSERT_TRUE(rw_->ReadMemPage(page.data(), 0xF0010));
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 256, data.begin() + 16));
    // The page copied 256 bytes from 0xF0010, that is data[16] to data[271], and left the byte
    // after it at its 0xEE fill.
    EXPECT_EQ(page[256], 0xEE);  // a page is 256 bytes
    uint16_t words[2] = {};
    ASSERT_TRUE(rw_->ReadMem(words, 4, 0xF0000, MemUnit::Word));
    // Bytes 2 and 3 are 14 and 21, that is 0x0E and 0x15, so the second little-endian word is
    // 0x150E.
    EXPECT_EQ(words[1], 0x150E);
    const uint8_t out[] = {9, 8, 7};
    ASSERT_TRUE(rw_->WriteMem(out, 3, 0x2000, MemUnit::Byte));
    uint8_t back[3] = {};
    ASSERT_TRUE(machine_.MemRead(0x2000, back, 3, 1));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(ReadWriteTest, RefusedMemoryReadsAllOnes) {
    uint8_t buffer[16];
    EXPECT_EQ(rw_->ReadMemDword(0x200000), 0xFFFFFFFFu);  // no memory there
    EXPECT_EQ(rw_->ReadMemWord(0x200000), 0xFFFF);
    EXPECT_EQ(rw_->ReadMemByte(0x200000), 0xFF);
    // 0x9FFF8 + 16 passes the end of the RAM, so the whole block read fails.
    EXPECT_FALSE(rw_->ReadMemBlock(buffer, 16, 0x9FFF8));  // runs off the end of RAM
    EXPECT_FALSE(rw_->WriteMemDword(1, 0x200000));
    // Three bytes are not a whole number of two-byte words, so the read is refused.
    EXPECT_FALSE(rw_->ReadMem(buffer, 3, 0, MemUnit::Word));  // not a whole number of words
    machine_.AddFault(FailOn(sim::Path::Memory));
    EXPECT_EQ(rw_->ReadMemDword(0x1000), 0xFFFFFFFFu);
}

class FindMemPatternTest : public ReadWriteTest {
protected:
    // Eight bytes long; Put and Find both pass length 8, so the terminating zero is never part of
    // the pattern.
    static constexpr char kPattern[] = "$CN1368$";
    void Put(uint64_t address) { ASSERT_TRUE(machine_.LoadMemory(address, kPattern, 8)); }
    // Argument order follows FindMemPattern: region size, step between candidate positions, start
    // address and zero-based match count, with the direction last.
    uint64_t Find(uint32_t size, uint32_t step, uint64_t start, uint32_t nth, bool backward = false) {
        return rw_->FindMemPattern(size, step, start, nth, kPattern, 8, backward);
    }
};

TEST_F(FindMemPatternTest, APatternAcrossAChunkBorderIsFound) {
    // The pattern spans 0xE0FFD to 0xE1004, across the border of the first 4096-byte chunk, and is
    // found because chunks overlap by the pattern length minus one.
    Put(0xE0000 + 4096 - 3);
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 0), 0xE0FFDu);
    Trace();
    Put(0xF8000 - 2);  // in a later chunk
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 1), 0xF7FFEu);
    const Lines trace = Trace();
    // Chunks of 4096 bytes, each 7 bytes over the last: the match at 0x17FFE lies in the 25th.
    EXPECT_EQ(trace.size(), 0x17FFEu / (4096 - 7) + 1);
    for (const std::string& line : trace) EXPECT_NE(line.find(" 4096x1 "), std::string::npos) << line;
}

TEST_F(FindMemPatternTest, StepsNthAndShortRegions) {
    Put(0xE0100);
    Put(0xE0211);
    Put(0xE0300);
    Put(0xE0400);
    // The four copies sit at 0xE0100, 0xE0211, 0xE0300 and 0xE0400. With step 0, nth 1 is the
    // second, 0xE0211, and with four copies nth 4 asks for a fifth that does not exist.
    EXPECT_EQ(Find(0x20000, 0, 0xE0000, 1), 0xE0211u);   // step 0 searches every byte
    EXPECT_EQ(Find(0x20000, 16, 0xE0000, 1), 0xE0300u);  // 0xE0211 is off the 16-byte grid
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 2), 0xE0300u);   // nth 2: the third match
    EXPECT_EQ(Find(0x20000, 1, 0xE0000, 4), kMemPatternNotFound);
    Trace();
    // A region of 7 bytes cannot hold the 8-byte pattern, so no chunk is read; a region of exactly
    // 8 is enough.
    EXPECT_EQ(Find(7, 1, 0xE0100, 0), kMemPatternNotFound);
    EXPECT_TRUE(Trace().empty());  // shorter than the pattern: nothing read
    EXPECT_EQ(Find(8, 1, 0xE0100, 0), 0xE0100u);
}

TEST_F(FindMemPatternTest, ALastStepBeyondTheRegionEndsTheSearch) {
    // In a 10-byte region the only candidate position is the start, because the next step of 16
    // lies beyond the region. One chunk is read and nothing matches there.
    EXPECT_EQ(Find(10, 16, 0xE0000, 0), kMemPatternNotFound);
    EXPECT_EQ(Trace().size(), 1u);
}

TEST_F(FindMemPatternTest, AStepBeyondFourGigabytesLooksAtTheFirstPositionOnly) {
    // Steps come from scripts; one this large must not carry the index past the buffer.
    Put(0xE0000);
    Put(0xE0800);
    // Each of these steps passes the region after the first position, so the copy at 0xE0000 is
    // found and the one at 0xE0800 never is.
    for (uint32_t step : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF9u}) {
        EXPECT_EQ(Find(0x20000, step, 0xE0000, 0), 0xE0000u) << step;
        EXPECT_EQ(Find(0x20000, step, 0xE0000, 1), kMemPatternNotFound) << step;
    }
}

TEST_F(FindMemPatternTest, AnUnreadableChunkMatchesNothing) {
    Put(0x9F100);
    // The second chunk runs past the end of RAM: what the buffer held before must not match again.
    EXPECT_EQ(Find(0x2000, 1, 0x9F000, 1), kMemPatternNotFound);
    EXPECT_EQ(Find(0x2000, 1, 0x9F000, 0), 0x9F100u);
}

TEST_F(FindMemPatternTest, BackwardSearchesTheChunkBelowTheStart) {
    Put(0xE1000);
    // Searching backward from 0xE2000 covers 0xE1000 to 0xE1FFF, where the copy lies. From 0xE3000
    // the search covers only 0xE2000 to 0xE2FFF and misses it.
    EXPECT_EQ(Find(0x1000, 1, 0xE2000, 0, true), 0xE1000u);
    EXPECT_EQ(Find(0x1000, 1, 0xE3000, 0, true), kMemPatternNotFound);
}

TEST_F(FindMemPatternTest, OverlongAndEmptyPatternsAreRefused) {
    std::vector<uint8_t> big(4097, 0);
    // A pattern longer than one 4096-byte chunk, an empty pattern and a null pattern are all
    // refused before any memory read.
    EXPECT_EQ(rw_->FindMemPattern(0x20000, 1, 0xE0000, 0, big.data(), 4097, false), kMemPatternNotFound);
    EXPECT_EQ(rw_->FindMemPattern(0x20000, 1, 0xE0000, 0, big.data(), 0, false), kMemPatternNotFound);
    EXPECT_EQ(rw_->FindMemPattern(0x20000, 1, 0xE0000, 0, nullptr, 8, false), kMemPatternNotFound);
    EXPECT_TRUE(Trace().empty());
    // 4096 is the longest length accepted: the zero bytes at 0xE0000 match 4096 zeros.
    EXPECT_EQ(rw_->FindMemPattern(0x2000, 1, 0xE0000, 0, big.data(), 4096, false), 0xE0000u);
}

// ---------------------------------------------------------------- processor

TEST_F(ReadWriteTest, ModelSpecificRegisters) {
    // The 64-bit value splits into EAX for the low half, 0x00850089, and EDX for the high half,
    // 0x1.
    machine_.SetMsr(0, 0x1A0, 0x0000000100850089ull);
    _MSR_REQUEST msr{0, 0, 0x1A0, 0};
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 0x00850089u);
    EXPECT_EQ(msr.EDX, 0x1u);
    msr.EAX = 0x89;
    msr.EDX = 0x2;
    ASSERT_TRUE(rw_->WriteMsr(&msr));
    uint64_t value = 0;
    ASSERT_TRUE(machine_.MsrRead(0, 0x1A0, &value));
    // Writing EDX 2 and EAX 0x89 joins them back as 0x2_00000089.
    EXPECT_EQ(value, 0x200000089u);
    _MSR_REQUEST unknown{0, 0, 0xC0DE, 0};
    EXPECT_FALSE(rw_->ReadMsr(&unknown));
    EXPECT_FALSE(rw_->WriteMsr(&unknown));
}

TEST_F(ReadWriteTest, ControlRegistersCountersAndCpuid) {
    machine_.SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
    machine_.SetPmc(0, 1, 123456);
    machine_.SetTscTicksPerMs(4'000'000);
    EXPECT_EQ(rw_->ReadCr(0), 0x80050033u);
    // CR1 is refused and answers all ones, and a write to CR2 is refused as well.
    EXPECT_EQ(rw_->ReadCr(1), ~uint64_t{0});  // there is no CR1
    EXPECT_TRUE(rw_->WriteCr(4, 0x3406F8));
    EXPECT_EQ(rw_->ReadCr(4), 0x3406F8u);
    EXPECT_FALSE(rw_->WriteCr(2, 0));
    // The counter keeps counting from its preset while the machine serves requests, so only a
    // lower bound can be checked.
    EXPECT_GT(rw_->ReadPmc(1), 123456u);  // the preset plus what the machine has served
    EXPECT_EQ(rw_->ReadPmc(9), 0u);

    clock_->Advance(1000);
    // With the virtual clock at 1000 ms and 4,000,000 ticks per ms the counter reads
    // 4,000,000,000. The 5 ms sleep adds 20,000,000.
    EXPECT_EQ(rw_->ReadTsc(), 4'000'000'000u);
    platform::SleepMs(5);
    EXPECT_EQ(rw_->ReadTsc(), 4'020'000'000u);

    _CPUID_REGS regs{0, 0, 0, 0};
    ASSERT_TRUE(rw_->Cpuid(&regs));
    char vendor[13] = {};
    // The vendor string is the bytes of EBX, EDX and ECX in that order.
    std::memcpy(vendor, &regs.EBX, 4);
    std::memcpy(vendor + 4, &regs.EDX, 4);
    std::memcpy(vendor + 8, &regs.ECX, 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
    EXPECT_EQ(regs.EAX, 0x16u);
    // An unknown leaf still succeeds, with the registers answered as zero.
    _CPUID_REGS unknown{0x8000FFFF, 1, 2, 3};
    EXPECT_TRUE(rw_->Cpuid(&unknown));
    EXPECT_EQ(unknown.EBX, 0u);

    // Under these faults the counters fall back to 0 and the control register to all ones, while
    // Cpuid still reports success with zeros.
    for (sim::Path path : {sim::Path::Tsc, sim::Path::Pmc, sim::Path::Cr, sim::Path::Cpuid}) machine_.AddFault(FailOn(path));
    EXPECT_EQ(rw_->ReadTsc(), 0u);
    EXPECT_EQ(rw_->ReadPmc(1), 0u);
    EXPECT_EQ(rw_->ReadCr(0), ~uint64_t{0});
    _CPUID_REGS failed{0, 9, 9, 9};
    EXPECT_TRUE(rw_->Cpuid(&failed));  // always true; the machine's silence reads as zeros
    EXPECT_EQ(failed.EBX, 0u);
}

TEST_F(ReadWriteTest, AffinityChoosesTheProcessorOfLaterRequests) {
    // Each processor's MSR 0x10 holds 100 plus its index, so the value read shows which processor
    // served the request.
    for (uint32_t cpu = 0; cpu < 4; ++cpu) machine_.SetMsr(cpu, 0x10, 100 + cpu);
    clock_->Advance(1);
    _MSR_REQUEST msr{0, 0, 0x10, 0};
    // Affinity numbers processors from 1, so 3 selects processor index 2, whose MSR reads 102.
    ASSERT_TRUE(rw_->SetAffinity(3, false));
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 102u);
    EXPECT_TRUE(rw_->SetAffinity(33, false));  // counted modulo 32: processor 1
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 100u);
    // A refused affinity leaves the previous choice in place: processor index 0 still answers 100.
    EXPECT_FALSE(rw_->SetAffinity(0, false));
    EXPECT_FALSE(rw_->SetAffinity(5, false));  // the machine has four
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 100u);

    // A thread's own affinity leaves the others where they were.
    std::thread([&] {
        _MSR_REQUEST mine{0, 0, 0x10, 0};
        // The true form sets the affinity of the calling thread only: this thread uses processor
        // index 3, and the main thread stays on index 0.
        ASSERT_TRUE(rw_->SetAffinity(4, true));
        ASSERT_TRUE(rw_->ReadMsr(&mine));
        EXPECT_EQ(mine.EAX, 103u);
        EXPECT_NE(rw_->ReadTsc(), 0u);
    }).join();
    ASSERT_TRUE(rw_->ReadMsr(&msr));
    EXPECT_EQ(msr.EAX, 100u);
    const Lines trace = Trace();
    // Six lines: the main thread's three MSR reads, then the other thread's MSR and TSC reads on
    // cpu3, then the main thread's read on cpu0.
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[3].rfind("msr read cpu3 ", 0), 0u) << trace[3];
    EXPECT_EQ(trace[4].rfind("tsc read cpu3 ", 0), 0u) << trace[4];
    EXPECT_EQ(trace[5].rfind("msr read cpu0 ", 0), 0u) << trace[5];
}

class OneProcessorTest : public DriverFixture {};

TEST_F(OneProcessorTest, AffinityIsRefused) {
    platform::OsIdentity os;
    os.processorCount = 1;
    // The one-processor identity is set before the instance is fetched; both affinity forms then
    // refuse even processor 1.
    platform::SetOsIdentity(os);
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_FALSE(rw->SetAffinity(1, false));
    EXPECT_FALSE(rw->SetAffinity(1, true));
}

// ---------------------------------------------------------------- threads

TEST_F(ReadWriteTest, ThreadsDoingPciAndPortRequestsNeverMix) {
    // Tracing is turned off for the thousands of requests below.
    machine_.SetTracing(false);
    SetPort(0x70, 0x11);
    SetPort(0x71, 0x22);
    SetPort(0x90, 0x33);
    SetPort(0x91, 0x44);
    constexpr int kRounds = 1500;
    std::atomic<int> wrong{0};
    // Each thread checks only values it can predict, so any cross-over between one thread's
    // address and another's data shows up as a wrong count.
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
    std::thread threads[] = {std::thread(pci, 0, 31, 4, 0xA3238086u), std::thread(pci, 1, 0, 1, 0xAAF01002u),
                             std::thread(port, 0x70, 0x2211, 0x80), std::thread(port, 0x90, 0x4433, 0x84)};
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- life

TEST_F(ReadWriteTest, OneInstanceWithTheSettingsRecord) {
    // Once made, the instance is returned again whatever the argument, so asking for the plain
    // driver does not change it.
    EXPECT_EQ(TReadWrite::GetInstance(true), rw_);
    EXPECT_FALSE(rw_->IsPlainDriver());
    EXPECT_EQ(rw_->GetConfig(), TRwConfig::GetInstance());
    EXPECT_EQ(rw_->GetConfigData(), TRwConfig::GetInstance()->GetData());
    EXPECT_EQ(rw_->GetConfigData()->EcCommandPort, 0x66);
    rw_->GetConfigData()->EcCommandPort = 0x6C;
    // Freeing the instance releases the settings record with it, so the changed command port is
    // lost.
    TReadWrite::FreeInstance();
    // Released with the object and made afresh with its defaults.
    EXPECT_EQ(TReadWrite::GetInstance()->GetConfigData()->EcCommandPort, 0x66);
}

class PlainReadWriteTest : public DriverFixture {};

TEST_F(PlainReadWriteTest, ThePlainDriverCarriesTheSameOperations) {
    // This fixture has no Board member, so the board is added before the plain driver is created.
    Board board(machine_);
    SetPort(0x80, 0x7E);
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
    // Runs after board_ is built, since members are constructed before SetUp. The identity is in
    // place before any test fetches the instance.
    void SetUp() override { platform::SetOsIdentity(drivertest::Win9x()); }
    Board board_{machine_};
};

TEST_F(Win9xReadWriteTest, PciGoesThroughTheConfigurationPorts) {
    // A function with 4096 bytes of configuration space, so a register above 255 can be reached.
    auto express = std::make_shared<sim::BasicPciFunction>(4096);
    express->SetIds(0x8086, 0xA348, 0x040300, 1);
    express->Set(0x104, 4, 0xA500005A);
    machine_.AddPciFunction(0, 31, 3, express);
    TReadWrite* rw = TReadWrite::GetInstance();
    Trace();
    EXPECT_EQ(rw->ReadPciDword(0, 31, 3, 0x104), 0xA500005Au);
    // The address dword is 0x80000000 | (0x104 >> 8) << 24 | 31 << 11 | 3 << 8 | 0x04 =
    // 0x8100FB04, and the data comes from 0xCFC.
    EXPECT_EQ(Trace(), (Lines{"port write 0x0cf8/4 = 0x8100fb04", "port read 0x0cfc/4 = 0xa500005a"}));

    EXPECT_EQ(rw->ReadPciByte(0, 31, 4, 0x02), 0x23);
    EXPECT_TRUE(rw->WritePciWord(0, 31, 4, 0x42, 0xBEEF));
    // Narrow accesses write the dword-aligned address, 0x8000FC00 or 0x8000FC40, and use data port
    // 0xCFC plus the low two offset bits, here 0xCFE.
    EXPECT_EQ(Trace(), (Lines{"port write 0x0cf8/4 = 0x8000fc00", "port read 0x0cfe/1 = 0x23",
                              "port write 0x0cf8/4 = 0x8000fc40", "port write 0x0cfe/2 = 0xbeef"}));
    EXPECT_EQ(board_.smbus->Get(0x42, 2), 0xBEEFu);
    EXPECT_EQ(rw->FindPciDeviceById(0xA3238086, 0), MakePciBdf(0, 31, 4));
}

TEST_F(Win9xReadWriteTest, MemoryGoesThroughMappedWindows) {
    std::vector<uint8_t> data(0x40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
    ASSERT_TRUE(machine_.LoadMemory(0xF00E0, data.data(), data.size()));
    TReadWrite* rw = TReadWrite::GetInstance();
    std::vector<uint8_t> block(0x40);
    // 0xF00E0 plus 0x40 ends at 0xF0120, past the window border at 0xF0100.
    ASSERT_TRUE(rw->ReadMemBlock(block.data(), 0x40, 0xF00E0));  // across two 256-byte windows
    EXPECT_EQ(block, data);
    // Offset 0x10 into the loaded bytes holds 0xD0 to 0xD3.
    EXPECT_EQ(rw->ReadMemDword(0xF00F0), 0xD3D2D1D0u);
    Trace();
    EXPECT_TRUE(rw->WriteMemWord(0x1234, 0xF0100));
    EXPECT_EQ(Trace(), (Lines{"mem write 0x000f0100 2x2 = 0x1234"}));  // one 16-bit access through the window
    uint8_t none = 0;
    // A zero-length read succeeds without touching the buffer.
    EXPECT_TRUE(rw->ReadMem(&none, 0, 0xF0000, MemUnit::Byte));
    EXPECT_EQ(rw->ReadMemDword(0x200000), 0xFFFFFFFFu);  // no memory behind the window
}

TEST_F(Win9xReadWriteTest, PortsNeedNoDriverButMemoryAndMsrsDo) {
    // A damaged driver file is written in place of the VxD, so opening it fails and no handle
    // exists.
    ASSERT_TRUE(testsupport::WriteFile(
        State("Windows/System/TalvDrv104.vxd"),
        drivertest::FullLength(platform::MakeDriverImage("TalvDrv104", platform::DriverTarget::Vxd, true), "damaged")));
    SetPort(0x80, 0x66);
    machine_.SetMsr(0, 0x1B, 1);
    const uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_TRUE(machine_.LoadMemory(0xE0000, bytes, 4));
    TReadWrite* rw = TReadWrite::GetInstance();
    ASSERT_EQ(rw->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(rw->ReadPortByte(0x80), 0x66);
    EXPECT_TRUE(rw->WritePortByte(0x80, 0x67));
    EXPECT_EQ(Port(0x80), 0x67);
    // Configuration space still answers through the configuration ports, while memory and MSRs,
    // which need the driver, fail.
    EXPECT_EQ(rw->ReadPciDword(0, 31, 4, 0), 0xA3238086u);
    EXPECT_EQ(rw->ReadMemDword(0xE0000), 0xFFFFFFFFu);
    _MSR_REQUEST msr{0, 0, 0x1B, 0};
    EXPECT_FALSE(rw->ReadMsr(&msr));
}

TEST_F(Win9xReadWriteTest, MsrsControlRegistersAndCountersFailEvenWithTheVxd) {
    machine_.SetMsr(0, 0x1B, 1);
    TReadWrite* rw = TReadWrite::GetInstance();
    // Here the VxD loads and the handle is valid, yet every sealed request below fails.
    ASSERT_NE(rw->GetHandle(), platform::kInvalidHandleValue);
    _MSR_REQUEST msr{0, 0, 0x1B, 0};
    EXPECT_FALSE(rw->ReadMsr(&msr));  // sealing needs the cryptography library
    EXPECT_EQ(rw->ReadTsc(), 0u);
    EXPECT_EQ(rw->ReadPmc(0), 0u);
    EXPECT_EQ(rw->ReadCr(0), ~uint64_t{0});
}

}  // namespace

// ---------------------------------------------------------------- the shipped board

namespace {

class FirstGenerationBoardTest : public ::testing::Test {
protected:
    // The machine comes from a profile file, and the OS processor count is copied from it so that
    // affinity limits match the machine. The hardware is attached before the instance is fetched.
    void SetUp() override {
        sim::Profile profile;
        std::string error;
        ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile", &profile, &error))
            << error;
        machine_ = sim::BuildMachine(profile);
        platform::OsIdentity os;
        os.processorCount = machine_->ProcessorCount();
        platform::SetOsIdentity(os);
        hardware_.emplace(machine_.get());
        rw_ = TReadWrite::GetInstance();
    }
    void TearDown() override {
        // The attached hardware is released first, while the machine it points to still exists,
        // and the OS identity is reset after it.
        hardware_.reset();
        platform::ResetOsIdentity();
    }

    testsupport::ScopedVirtualClock clock_;
    testsupport::ScopedStateDirs dirs_;
    std::unique_ptr<sim::Machine> machine_;
    // Optional so that it can be built once machine_ exists and reset explicitly in TearDown.
    std::optional<testsupport::ScopedHardware> hardware_;
    TReadWrite* rw_ = nullptr;
};

TEST_F(FirstGenerationBoardTest, DetectionFindsTheChipsetThroughTheSealedDriver) {
    ASSERT_NE(rw_->GetHandle(), platform::kInvalidHandleValue);
    const PciBdf smbus = rw_->FindPciDeviceByClass(0x0C05FF, 0);
    EXPECT_EQ(smbus, MakePciBdf(0, 0x1F, 4));
    EXPECT_EQ(rw_->FindPciDeviceById(0xA1238086, 0), smbus);
    EXPECT_EQ(rw_->ReadPciWordBdf(smbus, 0x2C), 0x1849);  // the maker's subsystem vendor
    // Bit 0 of the base register is masked off, leaving the I/O base address.
    EXPECT_EQ(rw_->ReadPciWordBdf(smbus, 0x20) & 0xFFFE, 0xF000);  // the SMBus I/O base
    EXPECT_EQ(rw_->ReadPcieDword(0, 0, 0, 0), 0x191F8086u);

    _CPUID_REGS regs{0, 0, 0, 0};
    rw_->Cpuid(&regs);
    EXPECT_EQ(regs.EBX, 0x756E6547u);  // "Genu"
    // Processor 8 is accepted and processor 9 refused, so the profile has eight processors.
    EXPECT_TRUE(rw_->SetAffinity(8, false));
    _MSR_REQUEST target{0, 0, 0x1A2, 0};
    ASSERT_TRUE(rw_->ReadMsr(&target));
    // Bits 16 to 23 of MSR 0x1A2 on processor index 7 read 100.
    EXPECT_EQ((target.EAX >> 16) & 0xFF, 100u);  // Tj max
    EXPECT_FALSE(rw_->SetAffinity(9, false));
}

}  // namespace
