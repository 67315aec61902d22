// SMBus host controllers at register level, driven port by port the way
// software drives them, and the chipset side that places, enables and hides
// them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/Smbushost.h"
#include "sim/Smbusslaves.h"
#include "support/Testsupport.h"

namespace {

// Parses the text under the name t.profile and builds the machine. A parse error is reported with
// its message, and BuildMachine still runs on whatever was parsed.
std::unique_ptr<sim::Machine> Build(const std::string& text) {
    sim::Profile profile;
    std::string error;
    EXPECT_TRUE(sim::ParseProfile(text, "t.profile", &profile, &error)) << error;
    return sim::BuildMachine(profile);
}

// Wraps the machine for one-byte port I/O and bus-0 configuration access. Every call EXPECTs
// success, so a refused access fails the test at the line where it happens. Port reads return only
// the low byte.
class Ports {
public:
    explicit Ports(sim::Machine& m) : m_(m) {}
    uint8_t In(uint16_t port) {
        uint32_t v = 0;
        EXPECT_TRUE(m_.PortRead(port, 1, &v));
        return static_cast<uint8_t>(v);
    }
    void Out(uint16_t port, uint8_t value) { EXPECT_TRUE(m_.PortWrite(port, 1, value)); }
    uint32_t Cfg(uint8_t device, uint8_t function, uint16_t offset, unsigned width) {
        uint32_t v = 0;
        EXPECT_TRUE(m_.PciRead(0, device, function, offset, width, &v));
        return v;
    }
    void SetCfg(uint8_t device, uint8_t function, uint16_t offset, unsigned width, uint32_t value) {
        EXPECT_TRUE(m_.PciWrite(0, device, function, offset, width, value));
    }

private:
    sim::Machine& m_;
};

// The Intel registers: status, control, command, address, data 0, data 1, block data, auxiliary control.
enum : uint16_t { kSts = 0, kCnt = 2, kCmd = 3, kAddr = 4, kD0 = 5, kD1 = 6, kBlk = 7, kAux = 0xD };

// Places function 00:1f.4 with BAR4 as a 32-port I/O range at 0xF000, bit 0 of the command
// register set and 0x01 at offset 0x40, then puts an intel controller on it and a register-file
// device at 0xD4. Later tests show the command bit gating decoding and the 0x40 bit gating starts.
const char* const kPch =
    "pci = 00:1f.4 vendor=0x8086 device=0xA123 class=0x0C0500 bar4=io:0xF000/32 cfg16.0x04=0x0001 cfg8.0x40=0x01\n"
    "smbus = intel at=00:1f.4\n"
    "smbus.slave = 0xD4 registers\n";

// Each test gets a fresh machine from kPch and the register-file device at 0xD4, cast from the bus
// lookup. In and Out reach the controller's registers as offsets from 0xF000.
class IntelHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_ = Build(kPch);
        led_ = std::dynamic_pointer_cast<sim::SmbusRegisterFile>(m_->Smbus()->Find(0xD4));
        ASSERT_NE(led_, nullptr);
    }
    uint8_t In(uint16_t reg) { return Ports(*m_).In(static_cast<uint16_t>(0xF000 + reg)); }
    void Out(uint16_t reg, uint8_t value) { Ports(*m_).Out(static_cast<uint16_t>(0xF000 + reg), value); }

    // Declared first, so it is destroyed last, after the machine.
    testsupport::ScopedVirtualClock clock_;
    std::unique_ptr<sim::Machine> m_;
    std::shared_ptr<sim::SmbusRegisterFile> led_;
};

}  // namespace

TEST_F(IntelHost, ByteDataWriteAndRead) {
    Out(kAddr, 0xD4);
    Out(kCmd, 0x30);
    Out(kD0, 0x5A);
    // 0x48 is the start bit 0x40 combined with the byte-data protocol 0x08. Address 0xD4 has bit 0
    // clear, so this writes D0 to command 0x30.
    Out(kCnt, 0x48);
    EXPECT_EQ(In(kSts), 0x02);  // done; the in-use bit reads set from now on
    EXPECT_EQ(In(kSts), 0x42);
    EXPECT_EQ(led_->Get(0x30), 0x5A);
    // Writing ones clears the status bits, the in-use bit included.
    Out(kSts, 0xFF);
    EXPECT_EQ(In(kSts), 0x00);

    led_->Set(0x31, 0xC3);
    // 0xD5 sets bit 0 of the address, which turns the same transfer into a read into D0.
    Out(kAddr, 0xD5);
    Out(kCmd, 0x31);
    Out(kCnt, 0x48);
    // The mask 0x9F leaves out bits 0x40 and 0x20, so the in-use bit does not disturb the
    // comparison.
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
    EXPECT_EQ(In(kD0), 0xC3);
    EXPECT_EQ(In(kCnt), 0x08);  // the start bit does not read back
}

TEST_F(IntelHost, WordDataLowByteFirst) {
    Out(kAddr, 0xD4);
    Out(kCmd, 0x20);
    Out(kD0, 0x34);
    Out(kD1, 0x12);
    // 0x4C starts the word-data protocol 0x0C. D0 goes to the command register and D1 to the next
    // one, low byte first, and a read returns them the same way.
    Out(kCnt, 0x4C);
    EXPECT_EQ(led_->Get(0x20), 0x34);
    EXPECT_EQ(led_->Get(0x21), 0x12);
    Out(kSts, 0xFF);
    Out(kAddr, 0xD5);
    Out(kCnt, 0x4C);
    EXPECT_EQ(In(kD0), 0x34);
    EXPECT_EQ(In(kD1), 0x12);
}

TEST_F(IntelHost, NoAnswerAndUnsupportedProtocolsSetTheErrorBit) {
    // Nothing answers at 0xA0, so the transfer ends with the error bit 0x04 instead of done.
    Out(kAddr, 0xA0);
    Out(kCmd, 0);
    Out(kCnt, 0x48);
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
    Out(kSts, 0xFF);
    Out(kAddr, 0xD4);
    Out(kCnt, 0x40);  // quick command: not modelled
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
    EXPECT_EQ(led_->BytesWritten(), 0u);
}

TEST_F(IntelHost, StartsNeedTheHostEnableBit) {
    Ports ports(*m_);
    // Clearing configuration byte 0x40 drops the host-enable bit. The start is then ignored: no
    // status bit is set and nothing is written.
    ports.SetCfg(0x1F, 4, 0x40, 1, 0x00);
    Out(kAddr, 0xD4);
    Out(kD0, 1);
    Out(kCnt, 0x48);
    EXPECT_EQ(In(kSts) & 0x9F, 0x00);
    EXPECT_EQ(led_->BytesWritten(), 0u);
    // With the bit set again, the same start completes.
    ports.SetCfg(0x1F, 4, 0x40, 1, 0x01);
    Out(kCnt, 0x48);
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
}

TEST_F(IntelHost, RegistersFollowTheBarAndTheIoEnable) {
    Ports ports(*m_);
    // Moves BAR4 to 0x0C00. It reads back as 0x0C01 because bit 0 marks an I/O BAR.
    ports.SetCfg(0x1F, 4, 0x20, 4, 0x0C00);
    EXPECT_EQ(ports.Cfg(0x1F, 4, 0x20, 4), 0x0C01u);
    EXPECT_EQ(ports.In(0xF000 + kAddr), 0xFF);  // nothing decodes the old place
    ports.Out(0x0C00 + kAddr, 0xD4);
    EXPECT_EQ(ports.In(0x0C00 + kAddr), 0xD4);
    // Clearing the command register's I/O enable stops decoding, and the port floats at 0xFF.
    ports.SetCfg(0x1F, 4, 0x04, 2, 0x0000);
    EXPECT_EQ(ports.In(0x0C00 + kAddr), 0xFF);
    ports.SetCfg(0x1F, 4, 0x04, 2, 0x0001);
    EXPECT_EQ(ports.In(0x0C00 + kAddr), 0xD4);  // the registers kept their contents
}

TEST_F(IntelHost, BlockThroughTheBuffer) {
    Out(kAux, 0x02);  // E32B
    Out(kAddr, 0xD4);
    Out(kCmd, 0x40);
    // D0 holds the block count, 3 bytes.
    Out(kD0, 3);
    In(kCnt);  // rewinds the buffer
    for (uint8_t b : {0x11, 0x22, 0x33}) Out(kBlk, b);
    // 0x54 is the start bit with the block protocol 0x14. The three bytes land in registers 0x40
    // to 0x42, so 0x42 holds the last one.
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
    EXPECT_EQ(led_->Get(0x42), 0x33);
    Out(kSts, 0xFF);

    Out(kAddr, 0xD5);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
    // After a block read, D0 holds the count the device gave and the buffer holds the data.
    // Reading the control register rewinds the buffer, so 0x11 comes out again.
    EXPECT_EQ(In(kD0), 3);
    In(kCnt);
    EXPECT_EQ(In(kBlk), 0x11);
    EXPECT_EQ(In(kBlk), 0x22);
    In(kCnt);
    EXPECT_EQ(In(kBlk), 0x11);

    // More than the buffer holds is an error, and so is none to write.
    Out(kSts, 0xFF);
    Out(kAddr, 0xD4);
    // 33 is more than the 32-byte buffer holds.
    Out(kD0, 33);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
    Out(kSts, 0xFF);
    // A write count of zero is refused as well.
    Out(kD0, 0);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
    // A device announcing 33 bytes on a read overflows the buffer the same way.
    led_->SetAnnounce(33);
    Out(kSts, 0xFF);
    Out(kAddr, 0xD5);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
    led_->SetAnnounce(0);  // an empty block read ends normally, with the count 0
    Out(kSts, 0xFF);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
    EXPECT_EQ(In(kD0), 0);
}

TEST_F(IntelHost, BlockByteByByte) {
    // Write: the first byte goes with the start, each later one when byte-done is cleared.
    Out(kAux, 0x00);
    Out(kAddr, 0xD4);
    Out(kCmd, 0x50);
    Out(kD0, 3);
    // With Aux set to 0 there is no buffer. The first byte waits in the block register before the
    // start.
    Out(kBlk, 0xA1);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x81);  // byte done, busy
    Out(kBlk, 0xA2);
    // Writing 0x80 clears byte-done, which lets the transfer take the byte just placed.
    Out(kSts, 0x80);
    EXPECT_EQ(In(kSts) & 0x9F, 0x81);
    Out(kBlk, 0xA3);
    Out(kSts, 0x80);
    EXPECT_EQ(In(kSts) & 0x9F, 0x81);
    EXPECT_EQ(led_->BytesWritten(), 0u);  // the device gets the block when it is complete
    // Clearing byte-done after the third byte ends the transfer with done (0x02), and only then
    // does the device hold all three bytes.
    Out(kSts, 0x80);
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
    EXPECT_EQ(led_->Get(0x50), 0xA1);
    EXPECT_EQ(led_->Get(0x52), 0xA3);

    // Read: count and first byte, then one byte per cleared byte-done.
    Out(kSts, 0xFF);
    Out(kAddr, 0xD5);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x81);
    EXPECT_EQ(In(kD0), 3);
    // The first byte is ready together with the count. Each clear of byte-done brings the next
    // byte, and the clear after the third byte ends the transfer with done.
    std::vector<uint8_t> got = {In(kBlk)};
    for (int i = 0; i < 2; ++i) {
        Out(kSts, 0x80);
        EXPECT_EQ(In(kSts) & 0x9F, 0x81);
        got.push_back(In(kBlk));
    }
    Out(kSts, 0x80);
    EXPECT_EQ(In(kSts) & 0x9F, 0x02);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));

    // A block of none cannot go byte by byte.
    led_->SetAnnounce(0);
    Out(kSts, 0xFF);
    Out(kCnt, 0x54);
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
}

TEST_F(IntelHost, TimeOnTheControllerPassesWithEveryAccess) {
    // A device 3 ms late: 3000 register accesses (1 us each) later the byte is there.
    sim::Fault late;
    late.path = sim::Path::Smbus;
    late.kind = sim::FaultKind::Delay;
    // first and last bound an address range that holds only 0xD4, and the delay still reaches the
    // read sent to 0xD5.
    late.first = late.last = 0xD4;
    late.delayMs = 3;
    m_->AddFault(late);
    led_->Set(0x10, 0x99);
    Out(kAddr, 0xD5);
    Out(kCmd, 0x10);
    Out(kCnt, 0x48);
    int polls = 1;
    while ((In(kSts) & 0x9F) == 0x01) ++polls;
    // EXPECT_NEAR allows a difference of 5 around the 3000 accesses.
    EXPECT_NEAR(polls, 3000, 5);
    EXPECT_EQ(In(kD0), 0x99);

    // A start while busy is ignored; a held bus ends at the SMBus time-out with the error bit.
    Out(kSts, 0xFF);
    m_->ClearFaults();
    // The holding device keeps the bus for the 1000 it was given.
    ASSERT_TRUE(m_->Smbus()->Attach(0x60, std::make_shared<sim::SmbusHoldingDevice>(1000)));
    Out(kAddr, 0x60);
    // The start at 0x60 begins a held transfer. The second start, for 0xD4, comes while the
    // controller is busy and must be ignored, as the final BytesWritten check confirms.
    Out(kCnt, 0x48);
    Out(kAddr, 0xD4);
    Out(kD0, 0x55);
    Out(kCnt, 0x48);
    // One step before kTimeoutMs the controller is still busy; one more and the error bit replaces
    // busy.
    clock_->Advance(sim::SmbusHost::kTimeoutMs - 1);
    EXPECT_EQ(In(kSts) & 0x9F, 0x01);
    clock_->Advance(1);
    EXPECT_EQ(In(kSts) & 0x9F, 0x04);
    EXPECT_EQ(led_->BytesWritten(), 0u);
}

TEST(SmbusChipset, IchHiddenByItsLpcBridge) {
    testsupport::ScopedVirtualClock clock;
    // The LPC bridge's word at 0x40, 0x0481, gives the power-management base 0x0480 with bit 0
    // set. disable=f2 hidden=1 starts the SMBus function hidden through the LPC byte at 0xF2.
    auto m = Build(
        "pci = 00:1f.0 vendor=0x8086 device=0x2640 class=0x060100 cfg16.0x40=0x0481\n"
        "pci = 00:1f.3 vendor=0x8086 device=0x266A class=0x0C0500 bar4=io:0x0500/32 cfg16.0x04=0x0001\n"
        "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=f2 hidden=1\n");
    Ports p(*m);
    // The hiding shows as 0x08 in that byte. The hidden function reads all ones, and its ports
    // float.
    EXPECT_EQ(p.Cfg(0x1F, 0, 0xF2, 1), 0x08u);
    EXPECT_EQ(p.Cfg(0x1F, 3, 0x00, 4), 0xFFFFFFFFu);
    EXPECT_EQ(p.In(0x0504), 0xFF);
    p.SetCfg(0x1F, 3, 0x40, 1, 0x01);  // a hidden function takes no writes
    // Clearing the byte reveals the function. The write to 0x40 made while hidden left it at 0.
    p.SetCfg(0x1F, 0, 0xF2, 1, 0x00);
    EXPECT_EQ(p.Cfg(0x1F, 3, 0x00, 4), 0x266A8086u);
    EXPECT_EQ(p.Cfg(0x1F, 3, 0x40, 1), 0x00u);
    p.Out(0x0504, 0xD4);
    EXPECT_EQ(p.In(0x0504), 0xD4);

    // The power-management block: plain registers at PMBASE, moving with it.
    p.Out(0x0480 + 0x69, 0x5C);
    EXPECT_EQ(p.In(0x0480 + 0x69), 0x5C);
    // 0x0801 moves the base to 0x0800. The old place floats, and the register shows 0x5C at the
    // new place.
    p.SetCfg(0x1F, 0, 0x40, 2, 0x0801);
    EXPECT_EQ(p.In(0x0480 + 0x69), 0xFF);
    EXPECT_EQ(p.In(0x0800 + 0x69), 0x5C);
}

TEST(SmbusChipset, IchHiddenThroughTheRootComplex) {
    testsupport::ScopedVirtualClock clock;
    // LPC configuration dword 0xF0 holds 0xFED1C001. The disable register is read at that base
    // without bit 0, plus 0x3418.
    auto m = Build(
        "pci = 00:1f.0 vendor=0x8086 device=0x2918 class=0x060100 cfg32.0xF0=0xFED1C001\n"
        "pci = 00:1f.3 vendor=0x8086 device=0x2930 class=0x0C0500\n"
        "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd hidden=1\n");
    Ports p(*m);
    uint32_t fd = 0;
    ASSERT_TRUE(m->MemRead(0xFED1C000 + 0x3418, &fd, 4, 4));
    // 0x08 there hides the function.
    EXPECT_EQ(fd, 0x08u);
    EXPECT_EQ(p.Cfg(0x1F, 3, 0x00, 4), 0xFFFFFFFFu);
    fd = 0;
    // Writing 0 reveals the function.
    ASSERT_TRUE(m->MemWrite(0xFED1C000 + 0x3418, &fd, 4, 4));
    EXPECT_EQ(p.Cfg(0x1F, 3, 0x00, 4), 0x29308086u);
    // The block moves with RCBA and keeps its contents; disabled, it decodes nothing.
    fd = 0x08;
    ASSERT_TRUE(m->MemWrite(0xFED1C000 + 0x3418, &fd, 4, 4));
    // After RCBA moves, the old address is refused and the new one still holds 0x08, so the
    // function stays hidden.
    p.SetCfg(0x1F, 0, 0xF0, 4, 0xFED20001);
    EXPECT_FALSE(m->MemRead(0xFED1C000 + 0x3418, &fd, 4, 4));
    ASSERT_TRUE(m->MemRead(0xFED20000 + 0x3418, &fd, 4, 4));
    EXPECT_EQ(fd, 0x08u);
    EXPECT_EQ(p.Cfg(0x1F, 3, 0x00, 4), 0xFFFFFFFFu);
    // With bit 0 cleared, the block decodes nowhere.
    p.SetCfg(0x1F, 0, 0xF0, 4, 0xFED20000);
    EXPECT_FALSE(m->MemRead(0xFED20000 + 0x3418, &fd, 4, 4));
}

TEST(SmbusChipset, AmdBaseFromEachGenerationsRegister) {
    testsupport::ScopedVirtualClock clock;
    struct Case {
        const char* line;
        uint16_t base;
        bool followsPm00;
    };
    // Each line picks where the registers start. decode=pci and decode=pm2c place them at base=
    // alone, decode=pm00 also follows PM register 0x00, and a line with no attributes falls back
    // to pm00 with no base to check.
    const Case cases[] = {
        {"smbus = amd at=00:14.0 decode=pci base=0x0B00", 0x0B00, false},
        {"smbus = amd at=00:14.0 decode=pm2c base=0x0B20", 0x0B20, false},
        {"smbus = amd at=00:14.0 decode=pm00 base=0x0A00", 0x0A00, true},
        {"smbus = amd at=00:14.0", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto m = Build(std::string("pci = 00:14.0 vendor=0x1022 device=0x780B class=0x0C0500\n") + c.line + "\n");
        Ports p(*m);
        // The case with base 0 skips the first probe, because nothing decodes yet.
        if (c.base) {
            p.Out(c.base + kAddr, 0xD4);
            EXPECT_EQ(p.In(c.base + kAddr), 0xD4);
        }
        // Moving the base through PM register 0x00 takes effect at once where that register holds it.
        const uint16_t word = 0x0C10;
        // The word is expected to put the registers at 0x0C00. Only modes that take their base
        // from this register decode there; the others leave the port floating at 0xFF.
        ASSERT_TRUE(m->MemWrite(0xFED80300, &word, 2, 2));
        p.Out(0x0C00 + kAddr, 0x60);
        EXPECT_EQ(p.In(0x0C00 + kAddr), c.followsPm00 ? 0x60 : 0xFF);
    }
}

TEST(SmbusChipset, OtherFamiliesDecodeWhereTheirRegistersSay) {
    testsupport::ScopedVirtualClock clock;
    struct Case {
        const char* profile;
        std::vector<std::pair<uint16_t, uint32_t>> config;  // configuration writes that place and enable it
        uint8_t device, function;
        uint16_t base;
    };
    // Each case gives the profile, the configuration writes that place and enable the controller,
    // the function they go to, and the base expected to decode afterwards. Some bases differ from
    // the value written, such as 0x08E0 and 0x08D0 after 0x0800.
    const Case cases[] = {
        {"pci = 00:11.0 vendor=0x1106 device=0x3227\nsmbus = via at=00:11.0\n", {{0xD0, 0x0C00}, {0xD2, 1}}, 0x11, 0, 0x0C00},
        {"pci = 00:0f.0 vendor=0x1166 device=0x0201\nsmbus = serverworks at=00:0f.0\n", {{0x90, 0x0C00}, {0xD2, 1}}, 0x0F, 0, 0x0C00},
        {"pci = 00:03.0 vendor=0x10B9 device=0x1563\nsmbus = uli at=00:03.0\n", {{0x80, 0x0C03}}, 0x03, 0, 0x0C00},
        {"pci = 00:02.0 vendor=0x1039 device=0x0964\nsmbus = sis964 at=00:02.0\n", {{0x74, 0x0800}, {0x76, 3}}, 0x02, 0, 0x08E0},
        {"pci = 00:02.0 vendor=0x1039 device=0x0966\nsmbus = sis965 at=00:02.0\n", {{0x74, 0x0800}, {0x76, 3}}, 0x02, 0, 0x08D0},
        {"pci = 00:02.0 vendor=0x1039 device=0x0968\nsmbus = sis968 at=00:02.0\n", {{0x9A, 0x0C03}}, 0x02, 0, 0x0C00},
        {"pci = 00:01.0 vendor=0x10DE device=0x50\npci = 00:01.1 vendor=0x10DE device=0x00E4\nsmbus = nvidia at=00:01.1\n",
         {{0x54, 0x0E41}}, 0x01, 1, 0x0E40},
        {"pci = 00:1f.0 vendor=0x8086 device=0x8119\nsmbus = sch at=00:1f.0\n", {{0x40, 0x80000C00}}, 0x1F, 0, 0x0C00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        auto m = Build(c.profile);
        Ports p(*m);
        const uint16_t probe = c.base + 4;  // the address register of every family
        // Before the writes, nothing decodes at the probe.
        EXPECT_EQ(p.In(probe), 0xFF);
        for (const auto& [offset, value] : c.config)
            p.SetCfg(c.device, c.function, offset, value > 0xFFFF ? 4 : value > 0xFF ? 2 : 1, value);
        p.Out(probe, 0xD4);
        EXPECT_EQ(p.In(probe), 0xD4);
    }
}

// Register 0x31 is set only at run time, so finding it in a fresh machine built from the same
// profile shows that SaveState and LoadState carried it through the directory.
TEST(SmbusChipset, RegisterFileStateOutlivesTheMachine) {
    testsupport::TempDir dir;
    std::string error;
    {
        auto m = Build("smbus.slave = 0xD4 registers reg.0x30=0x12\n");
        auto led = std::dynamic_pointer_cast<sim::SmbusRegisterFile>(m->Smbus()->Find(0xD4));
        ASSERT_NE(led, nullptr);
        EXPECT_EQ(led->Get(0x30), 0x12);
        led->Set(0x31, 0x34);
        ASSERT_TRUE(m->SaveState(dir.Path(), &error)) << error;
    }
    auto m = Build("smbus.slave = 0xD4 registers reg.0x30=0x12\n");
    ASSERT_TRUE(m->LoadState(dir.Path(), &error)) << error;
    auto led = std::dynamic_pointer_cast<sim::SmbusRegisterFile>(m->Smbus()->Find(0xD4));
    EXPECT_EQ(led->Get(0x31), 0x34);
}
