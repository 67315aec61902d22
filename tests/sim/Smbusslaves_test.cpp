// The simulated SMBus and its devices: the register file's rules, silent and
// holding devices, and the machine's faults and trace reaching the bus.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "sim/Machine.h"
#include "sim/Smbusslaves.h"
#include "support/Testsupport.h"

namespace {

using sim::SmbusAnswer;
using sim::SmbusProtocol;
using sim::SmbusTransfer;

// Defaults to 0xD4, the same device as Read's default 0xD5, because bit 0 is the direction bit and
// is not part of the address.
SmbusTransfer Write(SmbusProtocol protocol, uint8_t command, std::vector<uint8_t> data, uint8_t address = 0xD4) {
    SmbusTransfer t;
    t.address = address;
    t.protocol = protocol;
    t.command = command;
    t.data = std::move(data);
    return t;
}

// Data is left empty. The device's Move fills t.data, and for block reads it also sets
// t.announced.
SmbusTransfer Read(SmbusProtocol protocol, uint8_t command, uint8_t address = 0xD5) {
    SmbusTransfer t;
    t.address = address;
    t.read = true;
    t.protocol = protocol;
    t.command = command;
    return t;
}

// Address phase and data phase, as a host controller runs them.
SmbusAnswer Transact(sim::SmbusBus& bus, SmbusTransfer& t) {
    // Move runs only after an Ack. On a Nack or Hold the transfer is left untouched, as a host
    // would stop after the address phase.
    sim::SmbusAddressed addressed = bus.Address(t);
    if (addressed.answer == SmbusAnswer::Ack) bus.Move(t, addressed);
    return addressed.answer;
}

}  // namespace

TEST(SmbusRegisterFile, BytesWordsAndBlocks) {
    // The 16 passed here is the block length a block read announces for a command that has no
    // block written to it, as the 0x41 read below shows.
    sim::SmbusRegisterFile file(16);
    auto t = Write(SmbusProtocol::ByteData, 0x30, {0x12});
    file.Move(t);
    EXPECT_EQ(file.Get(0x30), 0x12);

    // The low byte 0x34 goes to register 0xFF and the high byte 0x56 wraps round to register 0x00.
    t = Write(SmbusProtocol::WordData, 0xFF, {0x34, 0x56});  // low byte first, wrapping at 256
    file.Move(t);
    EXPECT_EQ(file.Get(0xFF), 0x34);
    EXPECT_EQ(file.Get(0x00), 0x56);
    t = Read(SmbusProtocol::WordData, 0xFF);
    file.Move(t);
    EXPECT_EQ(t.data, (std::vector<uint8_t>{0x34, 0x56}));

    // A block read announces what was written with its command, else the block length.
    t = Write(SmbusProtocol::Block, 0x40, {1, 2, 3});
    file.Move(t);
    t = Read(SmbusProtocol::Block, 0x40);
    file.Move(t);
    EXPECT_EQ(t.announced, 3);
    EXPECT_EQ(t.data, (std::vector<uint8_t>{1, 2, 3}));
    // The block {1, 2, 3} written at 0x40 also filled registers 0x40 to 0x42, so a read from 0x41
    // starts with 2. No block was written with 0x41, so the announced length is the 16 given at
    // construction.
    t = Read(SmbusProtocol::Block, 0x41);
    file.Move(t);
    EXPECT_EQ(t.announced, 16);
    EXPECT_EQ(t.data.size(), 16u);
    EXPECT_EQ(t.data[0], 2);

    // A fixed announcement wins, whatever was written.
    file.SetAnnounce(40);
    t = Read(SmbusProtocol::Block, 0x40);
    file.Move(t);
    EXPECT_EQ(t.announced, 40);
    EXPECT_EQ(t.data.size(), 40u);
    // Zero is a fixed length in its own right, not a reset: the read announces 0 and returns no
    // bytes.
    file.SetAnnounce(0);
    t = Read(SmbusProtocol::Block, 0x40);
    file.Move(t);
    EXPECT_EQ(t.announced, 0);
    EXPECT_TRUE(t.data.empty());
    // Only the data bytes of the three writes are counted, giving 1 + 2 + 3. Reads add nothing.
    EXPECT_EQ(file.BytesWritten(), 1u + 2u + 3u);
}

TEST(SmbusRegisterFile, StateOutlivesTheProcess) {
    sim::SmbusRegisterFile file;
    file.Set(0x10, 0xAB);
    auto t = Write(SmbusProtocol::Block, 0x20, {9, 8});
    file.Move(t);
    const std::string saved = file.SaveState();

    sim::SmbusRegisterFile again;
    // The loaded state also carries the block written with 0x20, so the read returns exactly its
    // two bytes rather than a length set at construction.
    ASSERT_TRUE(again.LoadState(saved));
    EXPECT_EQ(again.Get(0x10), 0xAB);
    t = Read(SmbusProtocol::Block, 0x20);
    again.Move(t);
    EXPECT_EQ(t.data, (std::vector<uint8_t>{9, 8}));
    // A string that does not load is refused and leaves the state already loaded in place.
    EXPECT_FALSE(again.LoadState("short"));
    EXPECT_EQ(again.Get(0x10), 0xAB);
}

TEST(SmbusBus, WhoAnswers) {
    sim::Machine machine;
    sim::SmbusBus bus(&machine);
    // Tracing has to be on before the transactions, or TakeTrace has nothing to describe.
    machine.SetTracing(true);
    auto led = std::make_shared<sim::SmbusRegisterFile>();
    ASSERT_TRUE(bus.Attach(0xD5, led));  // bit 0 is the direction, not the address
    EXPECT_FALSE(bus.Attach(0xD4, led));
    ASSERT_TRUE(bus.Attach(0xA0, std::make_shared<sim::SmbusSilentDevice>()));

    auto t = Write(SmbusProtocol::ByteData, 0x30, {0x77});
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Ack);
    EXPECT_EQ(led->Get(0x30), 0x77);
    t = Write(SmbusProtocol::ByteData, 0x30, {0x77}, 0xA0);
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Nack);
    // The trace shows 0x51 as 0x50 because the direction bit is dropped. Both Nacks are traced as
    // FAILED.
    t = Read(SmbusProtocol::ByteData, 0x30, 0x51);
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Nack);  // nobody there

    std::vector<std::string> lines;
    for (const sim::Access& a : machine.TakeTrace()) lines.push_back(sim::Describe(a));
    EXPECT_EQ(lines, (std::vector<std::string>{"smbus write 0xd4 cmd 0x30/1 = 0x77",
                                                "smbus write 0xa0 cmd 0x30/0 = 0x0 FAILED",
                                                "smbus read 0x50 cmd 0x30/0 = 0x0 FAILED"}));
    EXPECT_EQ(machine.AccessCount(), 0u);  // bus transactions are no requests of the machine
}

TEST(SmbusBus, AHoldingDeviceHoldsTheWholeBus) {
    testsupport::ScopedVirtualClock clock;
    sim::SmbusBus bus;
    ASSERT_TRUE(bus.Attach(0xD4, std::make_shared<sim::SmbusRegisterFile>()));
    // One device holds for 50 clock units and the other, given 0, holds until Release is called,
    // as the second half of the test shows.
    ASSERT_TRUE(bus.Attach(0x60, std::make_shared<sim::SmbusHoldingDevice>(50)));
    ASSERT_TRUE(bus.Attach(0x62, std::make_shared<sim::SmbusHoldingDevice>(0)));
    auto t = Write(SmbusProtocol::ByteData, 0, {1}, 0x60);
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Hold);
    // A different, present device also gets Hold, because the hold applies to the whole bus and
    // not just the holding address.
    t = Write(SmbusProtocol::ByteData, 0, {1});
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Hold);
    clock->Advance(49);
    EXPECT_TRUE(bus.Held());
    clock->Advance(1);
    EXPECT_FALSE(bus.Held());
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Ack);

    t = Write(SmbusProtocol::ByteData, 0, {1}, 0x62);  // for good
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Hold);
    clock->Advance(1000000);
    EXPECT_TRUE(bus.Held());
    bus.Release();
    t = Write(SmbusProtocol::ByteData, 0, {1});
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Ack);
}

TEST(SmbusBus, MachineFaultsReachTheDevices) {
    testsupport::ScopedVirtualClock clock;
    sim::Machine machine;
    sim::SmbusBus bus(&machine);
    auto led = std::make_shared<sim::SmbusRegisterFile>();
    led->Set(0x30, 0x11);
    ASSERT_TRUE(bus.Attach(0xD4, led));
    // The fault covers only address 0xD4. Its pattern 0xEE is what a Garbage fault puts in place
    // of the data.
    auto fault = [&](sim::FaultKind kind, uint32_t delayMs = 0) {
        sim::Fault f;
        f.path = sim::Path::Smbus;
        f.kind = kind;
        f.first = f.last = 0xD4;
        f.delayMs = delayMs;
        f.pattern = 0xEE;
        return machine.AddFault(f);
    };

    int id = fault(sim::FaultKind::Fail);
    auto t = Read(SmbusProtocol::ByteData, 0x30);
    // Only the address phase runs here, so a Fail fault shows up as a Nack without any Move.
    EXPECT_EQ(bus.Address(t).answer, SmbusAnswer::Nack);
    machine.RemoveFault(id);

    id = fault(sim::FaultKind::Delay, 7);
    // A Delay fault is reported in the delayMs field of the addressed result.
    EXPECT_EQ(bus.Address(t).delayMs, 7u);
    machine.RemoveFault(id);

    id = fault(sim::FaultKind::Garbage);
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Ack);
    EXPECT_EQ(t.data, (std::vector<uint8_t>{0xEE}));
    auto w = Write(SmbusProtocol::ByteData, 0x31, {0x22});
    EXPECT_EQ(Transact(bus, w), SmbusAnswer::Ack);
    // Garbage works in both directions: read data is replaced by the pattern, and the 0x22 written
    // is replaced before the device stores it.
    EXPECT_EQ(led->Get(0x31), 0xEE);  // the device got garbage
    machine.RemoveFault(id);

    id = fault(sim::FaultKind::Hold, 20);
    EXPECT_EQ(bus.Address(t).answer, SmbusAnswer::Hold);
    machine.RemoveFault(id);
    EXPECT_TRUE(bus.Held());  // the hold outlives the fault
    clock->Advance(20);
    // After the 20 units the bus is free again and the original 0x11 is read, because the garbled
    // read earlier did not change the register.
    EXPECT_EQ(Transact(bus, t), SmbusAnswer::Ack);
    EXPECT_EQ(t.data, (std::vector<uint8_t>{0x11}));
}
