// Byte and block transactions end to end: TSMBus running the built-in
// recipes over the simulated Intel PCH, Intel ICH and AMD controllers against
// the register file at 0xD4, the failures a device can cause, and the
// controller state every transaction must leave as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "Simboard.h"

namespace {

std::string ShippedProfile(const char* name) { return ShippedBoardWithRegisterFile(name); }

// ICH9 as a BIOS may leave it: the SMBus function disabled through the root
// complex's FD register, no base, I/O and host off.
const char* const kIch9 = R"(
pci = 00:00.0 vendor=0x8086 device=0x2E20 class=0x060000
pci = 00:1f.0 vendor=0x8086 device=0x2918 class=0x060100 cfg16.0x40=0x0401 cfg32.0xF0=0xFED1C001
pci = 00:1f.3 vendor=0x8086 device=0x2930 class=0x0C0500
smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd hidden=1
smbus.slave = 0xD4 registers
)";

// ICH6: hidden through the LPC bridge's byte 0xF2, with a base and host settings of its own.
const char* const kIch6 = R"(
pci = 00:1f.0 vendor=0x8086 device=0x2640 class=0x060100 cfg16.0x40=0x0481
pci = 00:1f.3 vendor=0x8086 device=0x266A class=0x0C0500 bar4=io:0x0500/32 cfg16.0x04=0x0001 cfg8.0x40=0x04
smbus = intel at=00:1f.3 lpc=00:1f.0 disable=f2 hidden=1
smbus.slave = 0xD4 registers
)";

// The ATI recipe's three ways to the base.
const char* const kSb700 = R"(
pci = 00:14.0 vendor=0x1002 device=0x4385 class=0x0C0500 rev=0x3A
smbus = amd at=00:14.0 decode=pci base=0x0B00
smbus.slave = 0xD4 registers
)";
const char* const kSb800 = R"(
pci = 00:14.0 vendor=0x1002 device=0x4385 class=0x0C0500 rev=0x42
smbus = amd at=00:14.0 decode=pm2c base=0x0B20
smbus.slave = 0xD4 registers
)";
const char* const kHudson = R"(
pci = 00:00.0 vendor=0x1022 device=0x1566 class=0x060000
pci = 00:14.0 vendor=0x1022 device=0x780B class=0x0C0500 rev=0x3A
smbus = amd at=00:14.0 decode=pm00 base=0x0A00
smbus.slave = 0xD4 registers
)";

struct Board {
    const char* name;
    std::string profile;
    const char* recipe;
};

void PrintTo(const Board& board, std::ostream* out) { *out << board.name; }

const std::vector<Board>& Boards() {
    static const std::vector<Board> boards = {
        {"Pch", ShippedProfile("gen1-intel.profile"), "Intel Skylake PCH"},
        {"Ich9", kIch9, "Intel ICH7/ICH8/ICH9/ICH10"},
        {"Ich6", kIch6, "Intel ICHx"},
        {"Promontory", ShippedProfile("gen1-amd.profile"), "AMD Promontory"},
        {"Sb700", kSb700, "ATI SB400/SB600/SB700/SB800/Hudson"},
        {"Sb800", kSb800, "ATI SB400/SB600/SB700/SB800/Hudson"},
        {"Hudson", kHudson, "ATI SB400/SB600/SB700/SB800/Hudson"},
    };
    return boards;
}

// Everything a transaction may change on the way and must put back: every
// PCI function's configuration space, the power-management ports and the
// root complex's FD register of an ICH, the PCH's auxiliary control.
std::vector<uint32_t> ControllerState(sim::Machine& m) {
    std::vector<uint32_t> state;
    for (uint8_t device : {0x00, 0x14, 0x1F})
        for (uint8_t function = 0; function < 8; ++function)
            for (uint16_t offset = 0; offset < 256; offset += 4)
                state.push_back(m.ConfigRead(0, device, function, offset, 4));
    for (uint16_t port : {0x0400, 0x0480}) {
        for (uint16_t at = 0; at < 0x80; at += 4) {
            uint32_t v = 0;
            m.PortRead(static_cast<uint16_t>(port + at), 4, &v);
            state.push_back(v);
        }
    }
    uint32_t fd = 0;
    m.MemRead(0xFED1C000 + 0x3418, &fd, 4, 4);
    state.push_back(fd);
    uint32_t aux = 0;
    m.PortRead(0xF00D, 1, &aux);
    state.push_back(aux);
    return state;
}

const Board& FindBoard(const std::string& name) {
    for (const Board& board : Boards())
        if (name == board.name) return board;
    throw std::invalid_argument(name);
}

class SmbusOnBoard : public ::testing::Test {
protected:
    void Open(const Board& board) {
        board_ = std::make_unique<SimBoard>(board.profile);
        smbus_ = std::make_unique<TSMBus>();
        ASSERT_NE(smbus_->GetSmBusCfg(), nullptr);
        ASSERT_EQ(smbus_->GetSmBusCfg()->Name, board.recipe);
        led_ = board_->Registers(0xD4);
        ASSERT_NE(led_, nullptr);
        before_ = ControllerState(board_->Machine());
    }
    void TearDown() override {
        smbus_.reset();
        board_.reset();
    }
    void ExpectStateRestored() { EXPECT_EQ(ControllerState(board_->Machine()), before_); }

    // Exact-size heap buffers: a byte stored past the end is an ASan error.
    static std::unique_ptr<uint8_t[]> Buffer(size_t size, uint8_t fill) {
        auto buffer = std::make_unique<uint8_t[]>(size);
        std::memset(buffer.get(), fill, size);
        return buffer;
    }

    std::unique_ptr<SimBoard> board_;
    std::unique_ptr<TSMBus> smbus_;
    std::shared_ptr<sim::SmbusRegisterFile> led_;
    std::vector<uint32_t> before_;
};

class SmbusTransfer : public SmbusOnBoard, public ::testing::WithParamInterface<Board> {
protected:
    void SetUp() override { Open(GetParam()); }
};

sim::Fault DeviceFault(sim::FaultKind kind, uint8_t address, uint32_t delayMs = 0) {
    sim::Fault fault;
    fault.path = sim::Path::Smbus;
    fault.kind = kind;
    fault.first = fault.last = address;
    fault.delayMs = delayMs;
    return fault;
}

std::string BoardName(const ::testing::TestParamInfo<Board>& info) { return info.param.name; }

}  // namespace

TEST_P(SmbusTransfer, BytesWrittenAreReadBack) {
    const uint8_t colours[] = {0x12, 0x34, 0x56, 0xFF, 0x00};
    ASSERT_TRUE(smbus_->WriteBytes(0xD5, colours, 0x30, 5));  // bit 0 of the address is the transfer's business
    ExpectStateRestored();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(led_->Get(static_cast<uint8_t>(0x30 + i)), colours[i]) << i;

    led_->Set(0x80, 0xA5);
    auto buffer = Buffer(6, 0xEE);
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, buffer.get(), 0x30, 6));
    ExpectStateRestored();
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 6),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 0xFF, 0x00, 0x00}));
    auto one = Buffer(1, 0);
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, one.get(), 0x80, 1));
    EXPECT_EQ(one[0], 0xA5);
}

TEST_P(SmbusTransfer, NoRegistersStillRunsTheFrame) {
    board_->Machine().SetTracing(true);
    EXPECT_TRUE(smbus_->ReadBytes(0xD4, nullptr, 0x30, 0));
    EXPECT_TRUE(smbus_->WriteBytes(0xD4, nullptr, 0x30, -3));
    EXPECT_FALSE(board_->Machine().TakeTrace().empty());
    EXPECT_EQ(led_->BytesWritten(), 0u);
    ExpectStateRestored();
}

TEST_P(SmbusTransfer, BlocksWrittenAreReadBack) {
    std::vector<uint8_t> block(32);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xC0 ^ (i * 7));
    ASSERT_TRUE(smbus_->WriteBlock(0xD4, block.data(), 0x40, 32));
    ExpectStateRestored();
    for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(led_->Get(static_cast<uint8_t>(0x40 + i)), block[i]) << i;

    auto buffer = Buffer(32, 0);
    int count = 32;
    ASSERT_TRUE(smbus_->ReadBlock(0xD5, buffer.get(), 0x40, count));
    ExpectStateRestored();
    EXPECT_EQ(count, 32);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 32), block);

    // A short block: the device announces what was written with that command.
    const uint8_t mode[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(smbus_->WriteBlock(0xD4, mode, 0x20, 5));
    auto roomy = Buffer(8, 0xEE);
    count = 8;
    ASSERT_TRUE(smbus_->ReadBlock(0xD4, roomy.get(), 0x20, count));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::vector<uint8_t>(roomy.get(), roomy.get() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
    ExpectStateRestored();
}

TEST_P(SmbusTransfer, AnEmptyBlockWriteSendsNothing) {
    EXPECT_TRUE(smbus_->WriteBlock(0xD4, nullptr, 0x40, 0));
    EXPECT_EQ(led_->BytesWritten(), 0u);
    EXPECT_FALSE(smbus_->WriteBlock(0xD4, nullptr, 0x40, -1));
    ExpectStateRestored();
}

TEST_P(SmbusTransfer, NoAnswerFails) {
    auto buffer = Buffer(3, 0xEE);
    EXPECT_FALSE(smbus_->ReadBytes(0xA0, buffer.get(), 0, 3));
    EXPECT_EQ(buffer[0], 0xEE);
    const uint8_t data[] = {1, 2, 3};
    EXPECT_FALSE(smbus_->WriteBytes(0xA0, data, 0, 3));
    EXPECT_FALSE(smbus_->WriteBlock(0xA0, data, 0, 3));
    int count = 3;
    EXPECT_FALSE(smbus_->ReadBlock(0xA0, buffer.get(), 0, count));
    ExpectStateRestored();
    // The controller is fine afterwards.
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, data, 0x10, 3));
    EXPECT_EQ(led_->Get(0x12), 3);
}

TEST_P(SmbusTransfer, ADeviceThatStopsAnsweringFailsAndComesBack) {
    const int fault = board_->Machine().AddFault(DeviceFault(sim::FaultKind::Fail, 0xD4));
    const uint8_t data[] = {9};
    EXPECT_FALSE(smbus_->WriteBytes(0xD4, data, 0x10, 1));
    EXPECT_EQ(led_->Get(0x10), 0);
    board_->Machine().RemoveFault(fault);
    EXPECT_TRUE(smbus_->WriteBytes(0xD4, data, 0x10, 1));
    EXPECT_EQ(led_->Get(0x10), 9);
    ExpectStateRestored();
}

TEST_P(SmbusTransfer, ALateDeviceIsWaitedForUpToTheTimeOut) {
    sim::Machine& m = board_->Machine();
    const int fault = m.AddFault(DeviceFault(sim::FaultKind::Delay, 0xD4, 15));
    led_->Set(0x10, 0x77);
    auto buffer = Buffer(1, 0);
    EXPECT_TRUE(smbus_->ReadBytes(0xD4, buffer.get(), 0x10, 1));
    EXPECT_EQ(buffer[0], 0x77);
    m.RemoveFault(fault);
    // Later than the SMBus time-out: the controller gives up.
    m.AddFault(DeviceFault(sim::FaultKind::Delay, 0xD4, 40));
    buffer[0] = 0xEE;
    EXPECT_FALSE(smbus_->ReadBytes(0xD4, buffer.get(), 0x10, 1));
    EXPECT_EQ(buffer[0], 0xEE);
    ExpectStateRestored();
}

TEST_P(SmbusTransfer, AHeldBusFailsEveryTransactionWhileItIsHeld) {
    ASSERT_TRUE(board_->Bus().Attach(0x60, std::make_shared<sim::SmbusHoldingDevice>(200)));
    const uint8_t data[] = {5};
    EXPECT_FALSE(smbus_->WriteBytes(0x60, data, 0, 1));
    EXPECT_TRUE(board_->Bus().Held());
    EXPECT_FALSE(smbus_->WriteBytes(0xD4, data, 0x10, 1));  // whoever it is for
    EXPECT_EQ(led_->Get(0x10), 0);
    ExpectStateRestored();
    board_->Clock().Advance(200);
    EXPECT_FALSE(board_->Bus().Held());
    EXPECT_TRUE(smbus_->WriteBytes(0xD4, data, 0x10, 1));
    EXPECT_EQ(led_->Get(0x10), 5);
}

TEST_P(SmbusTransfer, OverAnnouncingBlockFailsWithinTheBuffer) {
    auto chatty = std::make_shared<sim::SmbusRegisterFile>();
    chatty->SetAnnounce(20);
    for (int i = 0; i < 256; ++i) chatty->Set(static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    ASSERT_TRUE(board_->Bus().Attach(0xB0, chatty));
    auto buffer = Buffer(4, 0xEE);
    int count = 4;
    EXPECT_FALSE(smbus_->ReadBlock(0xB0, buffer.get(), 0x50, count));
    EXPECT_EQ(count, 20);  // what the device announced
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 4), (std::vector<uint8_t>{0x50, 0x51, 0x52, 0x53}));
    ExpectStateRestored();
    // The controller took the rest of the block off the bus: the next transaction is clean.
    led_->Set(0x11, 0x42);
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, buffer.get(), 0x11, 1));
    EXPECT_EQ(buffer[0], 0x42);
}

TEST_P(SmbusTransfer, ZeroAnnouncingBlockFails) {
    auto mute = std::make_shared<sim::SmbusRegisterFile>();
    mute->SetAnnounce(0);
    ASSERT_TRUE(board_->Bus().Attach(0xB2, mute));
    auto buffer = Buffer(4, 0xEE);
    int count = 4;
    EXPECT_FALSE(smbus_->ReadBlock(0xB2, buffer.get(), 0x50, count));
    EXPECT_LE(count, 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 4), (std::vector<uint8_t>(4, 0xEE)));
    ExpectStateRestored();
}

INSTANTIATE_TEST_SUITE_P(Boards, SmbusTransfer, ::testing::ValuesIn(Boards()), BoardName);

// The wait step running out is a failure, whatever its last value says: here
// the controller's status reads "busy" for exactly the passes of the byte
// wait. One Intel and one AMD board (without a second base, which would try
// again) carry this slow case.
class SmbusWaitRunsOut : public SmbusOnBoard {
protected:
    void Check(const char* boardName, uint16_t statusPort) {
        Open(FindBoard(boardName));
        led_->Set(0x10, 0x77);
        // The frame's status check and the register's read the status once
        // each before the wait starts.
        sim::Fault busy;
        busy.path = sim::Path::Port;
        busy.kind = sim::FaultKind::Garbage;
        busy.direction = sim::Direction::Read;
        busy.first = busy.last = statusPort;
        busy.pattern = 0x01;
        busy.skip = 2;
        busy.times = 0x8000;
        board_->Machine().AddFault(busy);
        auto buffer = Buffer(1, 0xEE);
        EXPECT_FALSE(smbus_->ReadBytes(0xD4, buffer.get(), 0x10, 1));
        EXPECT_EQ(buffer[0], 0xEE);
        ExpectStateRestored();
    }
};

TEST_F(SmbusWaitRunsOut, OnTheIntelPch) { Check("Pch", 0xF000); }
TEST_F(SmbusWaitRunsOut, OnTheAtiSb800) { Check("Sb800", 0x0B20); }
