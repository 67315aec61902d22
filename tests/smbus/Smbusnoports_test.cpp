// SMBus access on a machine whose port requests fail (no port access, as for
// an ordinary user on a host, who also reads no PCI configuration past the
// 64-byte header): the controller is still recognised from PCI configuration
// space, but it is not usable, and a transaction ends at its first failed
// request instead of running the status wait's 32,768 passes. Either way the
// chipset is left as it was found.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Debugconsole.h"
#include "platform/Namedobjects.h"
#include "smbus/Smbus.h"
#include "Simboard.h"

namespace {

std::string IntelBoard() { return ShippedBoardWithRegisterFile("gen1-intel.profile"); }

// ICH9 with its SMBus function hidden: the recipe's InitSmBus reads a
// power-management port before it saves the PCI state RestoreSmBus puts back.
const char* const kIch9 = R"(
pci = 00:00.0 vendor=0x8086 device=0x2E20 class=0x060000
pci = 00:1f.0 vendor=0x8086 device=0x2918 class=0x060100 cfg16.0x40=0x0401 cfg32.0xF0=0xFED1C001
pci = 00:1f.3 vendor=0x8086 device=0x2930 class=0x0C0500
smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd hidden=1
smbus.slave = 0xD4 registers
memory = ram 0x00000000 0x00001000
)";

struct Board {
    const char* name;
    std::string profile;
    const char* recipe;
};

void PrintTo(const Board& board, std::ostream* out) { *out << board.name; }

std::vector<Board> Boards() {
    return {{"Pch", IntelBoard(), "Intel Skylake PCH"}, {"Ich9", kIch9, "Intel ICH7/ICH8/ICH9/ICH10"}};
}

// What the recipes touch on the way: the chipset's configuration spaces, the
// root complex's FD register, and the first bytes of memory (where a restore
// of values never saved would write).
std::vector<uint32_t> ChipsetState(sim::Machine& m) {
    std::vector<uint32_t> state;
    for (uint8_t device : {0x00, 0x1F})
        for (uint8_t function = 0; function < 8; ++function)
            for (uint16_t offset = 0; offset < 256; offset += 4)
                state.push_back(m.ConfigRead(0, device, function, offset, 4));
    uint32_t fd = 0;
    m.MemRead(0xFED1C000 + 0x3418, &fd, 4, 4);
    state.push_back(fd);
    uint32_t low = 0;
    m.MemRead(0, &low, 4, 4);
    state.push_back(low);
    return state;
}

int NoPortAccess(sim::Machine& m) {
    sim::Fault fault;
    fault.path = sim::Path::Port;
    fault.kind = sim::FaultKind::Fail;
    return m.AddFault(fault);
}

// Configuration past the 64-byte header of every function of device 0x1F.
void NoConfigurationPastTheHeader(sim::Machine& m) {
    for (uint8_t function = 0; function < 8; ++function) {
        sim::Fault fault;
        fault.path = sim::Path::Pci;
        fault.kind = sim::FaultKind::Fail;
        fault.first = sim::PciAddress(0, 0x1F, function, 0x40);
        fault.last = sim::PciAddress(0, 0x1F, function, 0xFFF);
        m.AddFault(fault);
    }
}

bool SemaphoreFree() {
    auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    if (other->Wait(0) != platform::WaitResult::Signaled) return false;
    other->Release();
    return true;
}

class SmbusNoPorts : public ::testing::TestWithParam<Board> {};

std::string BoardName(const ::testing::TestParamInfo<Board>& info) { return info.param.name; }

}  // namespace

TEST_P(SmbusNoPorts, DetectionReportsNoUsableController) {
    SimBoard board(GetParam().profile);
    const std::vector<uint32_t> before = ChipsetState(board.Machine());
    NoPortAccess(board.Machine());
    TSMBus smbus;
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    EXPECT_EQ(ChipsetState(board.Machine()), before);
    EXPECT_TRUE(SemaphoreFree());

    std::vector<platform::CaptureConsole::Line> named;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == "Detect SMBus Name") named.push_back(line);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].text, std::string(GetParam().recipe) + " - no register access");
    EXPECT_EQ(named[0].colour, LogColour::Red);

    board.Machine().SetTracing(true);
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus.ReadBytes(0xD4, &value, 0x10, 1));
    EXPECT_TRUE(board.Machine().TakeTrace().empty());
}

TEST_P(SmbusNoPorts, DetectionAsAnOrdinaryUserReportsNoUsableController) {
    SimBoard board(GetParam().profile);
    const std::vector<uint32_t> before = ChipsetState(board.Machine());
    NoPortAccess(board.Machine());
    NoConfigurationPastTheHeader(board.Machine());
    TSMBus smbus;
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    EXPECT_EQ(ChipsetState(board.Machine()), before);
    EXPECT_TRUE(SemaphoreFree());
}

TEST_P(SmbusNoPorts, ATransactionEndsAtItsFirstFailedConfigurationRead) {
    SimBoard board(GetParam().profile);
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    const std::vector<uint32_t> before = ChipsetState(board.Machine());
    NoConfigurationPastTheHeader(board.Machine());
    board.Machine().SetTracing(true);
    const uint8_t data[] = {0x42};
    EXPECT_FALSE(smbus.WriteBytes(0xD4, data, 0x10, 1));
    // InitSmBus stops at its first read past the header: no port is touched
    // and nothing is written back from values never saved.
    int ports = 0, failed = 0;
    for (const sim::Access& a : board.Machine().TakeTrace()) {
        ports += a.path == sim::Path::Port;
        failed += !a.ok;
    }
    EXPECT_EQ(ports, 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(board.Registers(0xD4)->Get(0x10), 0);
    EXPECT_EQ(ChipsetState(board.Machine()), before);
}

TEST_P(SmbusNoPorts, ATransactionEndsAtItsFirstFailedRequest) {
    SimBoard board(GetParam().profile);
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    ASSERT_EQ(smbus.GetSmBusCfg()->Name, GetParam().recipe);
    auto led = board.Registers(0xD4);
    led->Set(0x10, 0x77);
    const std::vector<uint32_t> before = ChipsetState(board.Machine());
    const int fault = NoPortAccess(board.Machine());
    board.Machine().SetTracing(true);
    const uint64_t start = board.Clock().NowMs();

    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus.ReadBytes(0xD4, &value, 0x10, 1));
    const uint8_t data[] = {0x42};
    EXPECT_FALSE(smbus.WriteBytes(0xD4, data, 0x10, 1));
    int count = 1;
    EXPECT_FALSE(smbus.ReadBlock(0xD4, &value, 0x10, count));
    EXPECT_FALSE(smbus.WriteBlock(0xD4, data, 0x10, 1));

    // Each transaction makes at most the failed request of its opening steps
    // and the port write of RestoreSmBus; no status wait, no delay.
    int portRequests = 0;
    for (const sim::Access& a : board.Machine().TakeTrace()) portRequests += a.path == sim::Path::Port;
    EXPECT_LE(portRequests, 4 * 2);
    EXPECT_EQ(board.Clock().NowMs(), start);
    EXPECT_EQ(value, 0xEE);
    EXPECT_EQ(led->Get(0x10), 0x77);
    EXPECT_EQ(ChipsetState(board.Machine()), before);
    EXPECT_TRUE(SemaphoreFree());

    // With port access back the same object works again.
    board.Machine().RemoveFault(fault);
    EXPECT_TRUE(smbus.WriteBytes(0xD4, data, 0x10, 1));
    EXPECT_EQ(led->Get(0x10), 0x42);
    EXPECT_EQ(ChipsetState(board.Machine()), before);
}

INSTANTIATE_TEST_SUITE_P(Boards, SmbusNoPorts, ::testing::ValuesIn(Boards()), BoardName);
