// Every command word over the simulated machine: what it does to the machine
// (the access trace), its value, its message, its range checks and its
// output lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/Osversion.h"
#include "core/Readwrite.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Osidentity.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "smbus/Ioobject.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "support/Testsupport.h"

namespace {

// Every Run resets the result variable to this value, so a case that expects 0x5A5A proves the
// command wrote no value at all.
constexpr int kUntouched = 0x5A5A;
// RAM covers 0x100000 to 0x103FFF. Addresses such as 0x5000 lie outside it, so reads there fail,
// and 0x103FF8 plus 0x10 runs past its end.
constexpr uint64_t kRamBase = 0x100000;
constexpr uint64_t kRamSize = 0x4000;

// A run of byte registers behind ports; wider accesses touch consecutive
// registers, least significant first.
struct PortRegisters final : sim::PortDevice {
    // Sixteen byte registers, which the fixture attaches at ports 0x80 to 0x8F. Indexes wrap
    // modulo 16, so a 2-byte access at offset 15 touches registers 15 and 0.
    std::array<uint8_t, 16> regs{};
    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override {
        uint32_t v = 0;
        // Byte i of the value comes from register offset+i. With the registers holding 0x10+i, a
        // 2-byte read at offset 2 gives 0x12 | 0x13 << 8 = 0x1312, as the I16(0x82) case expects.
        for (unsigned i = 0; i < width; ++i) v |= uint32_t{regs[(offset + i) % regs.size()]} << (8 * i);
        *value = v;
        return true;
    }
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override {
        // Stores each byte of the value least significant first. A 2-byte write of 0xBEEF puts
        // 0xEF at the offset and 0xBE one above it, which the check after the Ports loop confirms.
        for (unsigned i = 0; i < width; ++i) regs[(offset + i) % regs.size()] = static_cast<uint8_t>(value >> (8 * i));
        return true;
    }
};

// A register file behind an index port and a data port (offsets 0 and 1).
struct IndexedRegisters final : sim::PortDevice {
    // Every 8-bit index has a register, so no access can fall outside the array.
    std::array<uint8_t, 256> regs{};
    // Stays between accesses. Every data-port access uses whatever the last write to offset 0 left
    // here.
    uint8_t index = 0;
    // Width is ignored, so each access moves one byte. Reading offset 0 returns the index itself
    // rather than a register.
    bool PortRead(uint16_t offset, unsigned /*width*/, uint32_t* value) override {
        *value = offset == 0 ? index : regs[index];
        return true;
    }
    // A write to offset 0 only selects the register. Any other offset stores the low byte of the
    // value in the selected register.
    bool PortWrite(uint16_t offset, unsigned /*width*/, uint32_t value) override {
        if (offset == 0)
            index = static_cast<uint8_t>(value);
        else
            regs[index] = static_cast<uint8_t>(value);
        return true;
    }
};

// Builds a bare PCI function with the given ids.
std::shared_ptr<sim::BasicPciFunction> Function(uint16_t vendor, uint16_t device, uint32_t classCode,
                                                bool multiFunction = false) {
    auto f = std::make_shared<sim::BasicPciFunction>();
    f->SetIds(vendor, device, classCode, 0x02);
    // Sets bit 7 of the header-type byte at 0x0E, which marks the function as multi-function in
    // standard PCI config space.
    if (multiFunction) f->Set(0x0E, 1, 0x80);
    // Only bytes 0x40 to 0x43 accept writes, so the write cases aim there and read the result back
    // with Get.
    f->SetWriteMask(0x40, 4, 0xFFFFFFFF);  // a scratch register for the write commands
    return f;
}

class CommandTest : public ::testing::Test {
protected:
    // Sets the OS processor count before anything probes it, then reprobes so the cached OS data
    // sees it. SingleProcessorTest passes 1 to get the single-CPU refusal of Cpu.
    explicit CommandTest(uint32_t processors = 2) : machine_(processors) {
        platform::OsIdentity identity;
        identity.processorCount = processors;
        platform::SetOsIdentity(identity);
        Reprobe();
    }

    // Makes this machine the hardware that the platform layer reaches, for the length of the test.
    void SetUp() override {
        platform::SetHardware(&machine_);

        // 0:1F.0 bridge and 0:1F.3 SMBus of one vendor, 1:0.0 another vendor's function.
        lpc_ = Function(0x8086, 0x2410, 0x060100, true);
        smbus_ = Function(0x8086, 0x2413, 0x0C0500);
        other_ = Function(0x10B9, 0x1563, 0x0C0310);
        machine_.AddPciFunction(0, 0x1F, 0, lpc_);
        machine_.AddPciFunction(0, 0x1F, 3, smbus_);
        machine_.AddPciFunction(1, 0, 0, other_);

        ports_ = std::make_shared<PortRegisters>();
        // Sixteen ports from 0x80, matching the sixteen registers, so offsets 0 to 15 reach
        // distinct registers.
        machine_.AttachPorts(0x80, 16, ports_);
        indexed_ = std::make_shared<IndexedRegisters>();
        // Two ports: 0x2E is the index port and 0x2F the data port used by the Iid and Oid cases.
        machine_.AttachPorts(0x2E, 2, indexed_);

        machine_.AddMemory(kRamBase, kRamSize, sim::MemoryKind::Ram);
        std::vector<uint8_t> bytes(kRamSize);
        // Byte i holds (i * 7 + 1) mod 256. Offset 0x10 holds 0x71 and offset 0x11 holds 0x78, the
        // values behind MemoryValues and the dump rows.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        machine_.LoadMemory(kRamBase, bytes.data(), bytes.size());

        // A fresh interpreter with no rules, so values, output lines and the list of PCI functions
        // read start empty in every test.
        interpreter_ = std::make_unique<TInterpreter>();
        machine_.SetTracing(true);
        // Drops whatever was recorded so far, so a test's first Trace() holds only the script's
        // own accesses.
        machine_.TakeTrace();
    }

    void TearDown() override {
        // Undoes SetUp in reverse: the interpreter goes first, then the hardware and the identity.
        // Reprobe then clears the processor count from the cached OS data before the next test.
        interpreter_.reset();
        platform::SetHardware(nullptr);
        platform::ResetOsIdentity();
        Reprobe();
    }

    // The OS is probed once per process (its probe, and the access object's
    // own): this fixture's processor count is put in them, and taken out again.
    static void Reprobe() {
        // Frees the shared access object so that its next use builds a new one from the current
        // identity.
        TReadWrite::FreeInstance();
        TOsVersion::GetInstance()->Detect();
    }

    // Runs a script; the result variable starts at kUntouched.
    bool Run(const std::string& script) {
        result_ = kUntouched;
        // Execute writes a command's value into result_ by reference. Its return is the script's
        // success, which the cases compare with `ok`.
        return interpreter_->Execute(script, result_);
    }
    // The int sentinel reads back as 0x5A5A, so cases can compare it with uint32_t expectations.
    uint32_t Result() const { return static_cast<uint32_t>(result_); }
    const std::string& Message() const { return interpreter_->GetMessage(); }
    const std::vector<std::string>& Lines() const { return interpreter_->GetLines(); }
    // Reads an interpreter value slot. Rdmsr, Rdcr, Rdpmc, Rdtsc and Cpuid leave their register
    // halves in slots 0xA to 0xD, as the tests below show.
    uint32_t Local(int index) const { return interpreter_->GetValue(index); }

    // Takes and clears the machine's trace, so each call returns only the accesses since the
    // previous call. Calls whose result is ignored just discard accesses.
    std::vector<std::string> Trace() {
        std::vector<std::string> lines;
        for (const sim::Access& access : machine_.TakeTrace()) lines.push_back(sim::Describe(access));
        return lines;
    }

    // Reads straight from the machine, one byte wide, to check what the commands stored.
    std::vector<uint8_t> Memory(uint64_t address, uint32_t count) {
        std::vector<uint8_t> bytes(count);
        EXPECT_TRUE(machine_.MemRead(address, bytes.data(), count, 1));
        // Discards this check's own read so it never shows up in a later Trace() comparison.
        machine_.TakeTrace();
        return bytes;
    }

    // Virtual time, so Delay and Rdtsc move the clock by exact amounts without waiting. Members
    // are built in declaration order, so the clock and state directories exist before the machine
    // and outlive it.
    testsupport::ScopedVirtualClock clock_;
    testsupport::ScopedStateDirs dirs_;
    sim::Machine machine_;
    std::shared_ptr<sim::BasicPciFunction> lpc_, smbus_, other_;
    std::shared_ptr<PortRegisters> ports_;
    std::shared_ptr<IndexedRegisters> indexed_;
    std::unique_ptr<TInterpreter> interpreter_;
    int result_ = kUntouched;
};

// One expected outcome: Run's return, the value, the message and the trace lines. An empty trace
// means the command touched no hardware.
struct CommandCase {
    const char* script;
    bool ok;
    uint32_t result;
    const char* message;
    std::vector<std::string> trace;
};

}  // namespace

// Each case starts with the port registers 0x80.. holding 0x10, 0x11, ...
TEST_F(CommandTest, Ports) {
    // Port numbers above 0xFFFF and missing operands fail before any access. Values too wide for
    // the access are cut without a message: 0x1FF writes 0xFF. Port 0xFFFF has no device here, and
    // the read still gives 0xFF.
    const CommandCase cases[] = {
        {"I(0x81)", true, 0x11, "In Port 0x81 = 0x11", {"port read 0x0081/1 = 0x11"}},
        {"I16(0x82)", true, 0x1312, "In Port 0x82 = 0x1312", {"port read 0x0082/2 = 0x1312"}},
        {"I32(0x84)", true, 0x17161514, "In Port 0x84 = 0x17161514", {"port read 0x0084/4 = 0x17161514"}},
        {"I(0xFFFF)", true, 0xFF, "In Port 0xFFFF = 0xFF", {"port read 0xffff/1 = 0xff"}},
        {"I(0x10000)", false, kUntouched, "Operand range is 0 to 0xFFFF!", {}},
        {"I()", false, kUntouched, "parameter error!", {}},
        {"O(0x80,0x1FF)", true, kUntouched, "Out port 0x80 = 0xFF", {"port write 0x0080/1 = 0xff"}},
        {"O16(0x80,0x12345)", true, kUntouched, "Out port 0x80 = 0x2345", {"port write 0x0080/2 = 0x2345"}},
        {"O32(0x80,0xCAFEF00D)", true, kUntouched, "Out port 0x80 = 0xCAFEF00D",
         {"port write 0x0080/4 = 0xcafef00d"}},
        {"O(0x10000,1)", false, kUntouched, "Operand range is 0 to 0xFFFF!", {}},
        {"O(0x80)", false, kUntouched, "parameter error!", {}},
    };
    for (const CommandCase& c : cases) {
        for (size_t i = 0; i < ports_->regs.size(); ++i) ports_->regs[i] = static_cast<uint8_t>(0x10 + i);
        EXPECT_EQ(Run(c.script), c.ok) << c.script;
        EXPECT_EQ(Result(), c.result) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
        EXPECT_EQ(Trace(), c.trace) << c.script;
    }
    // Checks the register contents directly: a 16-bit write goes to two consecutive registers, low
    // byte first.
    ASSERT_TRUE(Run("O16(0x80,0xBEEF)"));
    EXPECT_EQ(ports_->regs[0], 0xEF);
    EXPECT_EQ(ports_->regs[1], 0xBE);
}

TEST_F(CommandTest, DecorationDoesNotMatter) {
    // The undecorated form below has no parentheses, commas or lower case, and must give the same
    // single port write.
    ASSERT_TRUE(Run("Local0=0x80; o(Local0,0xff)"));
    std::vector<std::string> decorated = Trace();
    ASSERT_TRUE(Run("LOCAL0=0X80; O LOCAL0 0XFF"));
    EXPECT_EQ(Trace(), decorated);
    EXPECT_EQ(decorated, std::vector<std::string>{"port write 0x0080/1 = 0xff"});

    // The ports are not refilled in this test, so register 0 still holds the 0xFF written above,
    // and both read forms must see it.
    ASSERT_TRUE(Run("Local1=i(Local0)"));
    uint32_t first = Local(1);
    ASSERT_TRUE(Run("LOCAL1=I LOCAL0"));
    EXPECT_EQ(Local(1), first);
    EXPECT_EQ(first, 0xFFu);
}

TEST_F(CommandTest, ValueGoesToTheAssignedLocalOrTheHiddenSlot) {
    // The hidden result slot is seeded with 0x99 to show that an assigned statement leaves it
    // alone.
    ports_->regs[3] = 0x42;
    interpreter_->SetValue(TInterpreter::kResultSlot, 0x99);
    ASSERT_TRUE(Run("Local2=I(0x83)"));
    EXPECT_EQ(Local(2), 0x42u);
    EXPECT_EQ(Result(), 0x42u);
    EXPECT_EQ(Local(TInterpreter::kResultSlot), 0x99u);

    ports_->regs[3] = 0x43;
    // Without an assignment, the value goes to the hidden slot, and Local2 keeps the 0x42 from
    // before.
    ASSERT_TRUE(Run("I(0x83)"));
    EXPECT_EQ(Local(TInterpreter::kResultSlot), 0x43u);
    EXPECT_EQ(Result(), 0x43u);
    EXPECT_EQ(Local(2), 0x42u);
}

TEST_F(CommandTest, LoopOfPortWrites) {
    interpreter_->SetValue(0, 0x80);
    // Local1 is 0x80 + 1, so every write targets port 0x81. A trace of exactly 256 writes shows
    // the loop count 0x100 is read as hexadecimal, and "Local1=" alone sets the result to Local1,
    // now 0.
    ASSERT_TRUE(Run("Local1=Add(Local0,1);Loop{0x100,o(Local1,0xff)}; Local1=0; Local1="));
    std::vector<std::string> trace = Trace();
    EXPECT_EQ(trace.size(), 0x100u);
    EXPECT_EQ(trace.front(), "port write 0x0081/1 = 0xff");
    EXPECT_EQ(trace.back(), "port write 0x0081/1 = 0xff");
    EXPECT_EQ(Result(), 0u);

    ASSERT_TRUE(Run("Local1=Add(Local0,1);Loop{3,o(Local1,0xff)}; Local1=0"));
    EXPECT_EQ(Result(), 0x81u);  // without the final read the ADD's value stays
}

TEST_F(CommandTest, IndexDataPairs) {
    // Register i holds i ^ 0xA5, so register 0x20 holds 0x85 and register 0x21 holds 0x84.
    for (size_t i = 0; i < indexed_->regs.size(); ++i) indexed_->regs[i] = static_cast<uint8_t>(i ^ 0xA5);
    ASSERT_TRUE(Run("Iid(0x2E,0x2F,0x20)"));
    // The index write must come before the data read. The trace pins that order.
    EXPECT_EQ(Result(), 0x20u ^ 0xA5u);
    EXPECT_EQ(Message(), "In Index/Data/Offset 0x2E/0x2F/0x20 = 0x85");
    EXPECT_EQ(Trace(), (std::vector<std::string>{"port write 0x002e/1 = 0x20", "port read 0x002f/1 = 0x85"}));

    ASSERT_TRUE(Run("Iid16(0x2E,0x2F,0x20)"));
    // Registers 0x20 to 0x23 hold 0x85, 0x84, 0x87 and 0x86, so the 32-bit form gives 0x86878485.
    EXPECT_EQ(Result(), 0x8485u);  // register 0x21 is the high byte
    EXPECT_EQ(Message(), "In Index/Data/Offset 0x2E/0x2F/0x20 = 0x8485");
    ASSERT_TRUE(Run("Iid32(0x2E,0x2F,0x20)"));
    EXPECT_EQ(Result(), 0x86878485u);
    EXPECT_EQ(Message(), "In Index/Data/Offset 0x2E/0x2F/0x20 = 0x86878485");
    // Drops the 16-bit and 32-bit reads so that the Oid trace check sees only its own two
    // accesses.
    Trace();

    // 0x1AB is cut to the byte 0xAB, with no range message.
    ASSERT_TRUE(Run("Oid(0x2E,0x2F,0x30,0x1AB)"));
    EXPECT_EQ(indexed_->regs[0x30], 0xAB);
    EXPECT_EQ(Message(), "Out Index/Data/Offset 0x2E/0x2F/0x30 = 0xAB");
    EXPECT_EQ(Trace(), (std::vector<std::string>{"port write 0x002e/1 = 0x30", "port write 0x002f/1 = 0xab"}));
    ASSERT_TRUE(Run("Oid16(0x2E,0x2F,0x30,0xBEEF)"));
    EXPECT_EQ(indexed_->regs[0x30], 0xEF);
    EXPECT_EQ(indexed_->regs[0x31], 0xBE);
    EXPECT_EQ(Message(), "Out Index/Data/Offset 0x2E/0x2F/0x30 = 0xBEEF");
    // OID32 writes four bytes, least significant first, the index wrapping at 8 bits.
    ASSERT_TRUE(Run("Oid32(0x2E,0x2F,0xFE,0x44332211)"));
    EXPECT_EQ(indexed_->regs[0xFE], 0x11);
    EXPECT_EQ(indexed_->regs[0xFF], 0x22);
    EXPECT_EQ(indexed_->regs[0x00], 0x33);
    EXPECT_EQ(indexed_->regs[0x01], 0x44);
    EXPECT_EQ(Message(), "Out Index/Data/Offset 0x2E/0x2F/0xFE = 0x44332211");

    // Ports are checked against 0xFFFF and the register offset against 0xFF before anything is
    // touched, so every trace is empty.
    const CommandCase errors[] = {
        {"Iid(0x10000,0x2F,0)", false, kUntouched, "Operand range is 0 to 0xFFFF!", {}},
        {"Iid(0x2E,0x10000,0)", false, kUntouched, "Operand range is 0 to 0xFFFF!", {}},
        {"Iid(0x2E,0x2F,0x100)", false, kUntouched, "Operand range is 0 to 0xFF!", {}},
        {"Oid32(0x2E,0x2F,0x100,1)", false, kUntouched, "Operand range is 0 to 0xFF!", {}},
        {"Oid(0x2E,0x2F,1)", false, kUntouched, "parameter error!", {}},
    };
    // Drops the write accesses of the Oid checks above, so each error case must show an empty
    // trace.
    Trace();
    for (const CommandCase& c : errors) {
        EXPECT_EQ(Run(c.script), c.ok) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
        EXPECT_EQ(Trace(), c.trace) << c.script;
    }
}

TEST_F(CommandTest, PciByBusDeviceFunction) {
    // Ranges are bus 0 to 0xFF, device 0 to 0x1F, function 0 to 7 and offset 0 to 0xFF, even for
    // the PCIE forms. Rpci32 on 0:2.0, where nothing is attached, reads all ones.
    const CommandCase cases[] = {
        {"Rpci(0,0x1f,0,0)", true, 0x86, "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x00 = 0x86",
         {"pci read 00:1f.0+0x000/1 = 0x86"}},
        {"Rpci16(0,0x1f,3,2)", true, 0x2413, "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x02 = 0x2413",
         {"pci read 00:1f.3+0x002/2 = 0x2413"}},
        {"Rpci32(1,0,0,0)", true, 0x156310B9, "Read PCI Bus/Dev/Fun/Offset 0x01/0x00/0x00/0x00 = 0x156310B9",
         {"pci read 01:00.0+0x000/4 = 0x156310b9"}},
        {"Rpcie32(0,0x1f,0,0)", true, 0x24108086, "Read PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x00 = 0x24108086",
         {"pci read 00:1f.0+0x000/4 = 0x24108086"}},
        {"Rpcie(0,0x1f,0,0xFF)", true, 0, "Read PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0xFF = 0x00",
         {"pci read 00:1f.0+0x0ff/1 = 0x0"}},
        {"Rpci32(0,2,0,0)", true, 0xFFFFFFFF, "Read PCI Bus/Dev/Fun/Offset 0x00/0x02/0x00/0x00 = 0xFFFFFFFF",
         {"pci read 00:02.0+0x000/4 = 0xffffffff"}},
        {"Wpci(0,0x1f,0,0x40,0x1AB)", true, kUntouched, "Write PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x40 = 0xAB",
         {"pci write 00:1f.0+0x040/1 = 0xab"}},
        {"Wpci16(0,0x1f,3,0x40,0xc00)", true, kUntouched,
         "Write PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0x0C00", {"pci write 00:1f.3+0x040/2 = 0xc00"}},
        {"Wpci32(0,0x1f,3,0x40,0x12345678)", true, kUntouched,
         "Write PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0x12345678", {"pci write 00:1f.3+0x040/4 = 0x12345678"}},
        {"Wpcie16(0,0x1f,3,0x40,0xc01)", true, kUntouched,
         "Write PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0x0C01", {"pci write 00:1f.3+0x040/2 = 0xc01"}},
        {"Rpci(0x100,0,0,0)", false, kUntouched, "Operand range is 0 to 0xFF!", {}},
        {"Rpci(0,32,0,0)", false, kUntouched, "Operand range is 0 to 0x1F!", {}},
        {"Rpci16(0,0x1f,8,0)", false, kUntouched, "Operand range is 0 to 0x7!", {}},
        {"Rpcie(0,0x1f,0,0x100)", false, kUntouched, "Operand range is 0 to 0xFF!", {}},
        {"Wpcie32(0,0x1f,0,0x100,0)", false, kUntouched, "Operand range is 0 to 0xFF!", {}},
        {"Wpci(0,0x20,0,0,0)", false, kUntouched, "Operand range is 0 to 0x1F!", {}},
        {"Rpci(0,0x1f,0)", false, kUntouched, "parameter error!", {}},
        {"Wpci(0,0x1f,0,0x40)", false, kUntouched, "parameter error!", {}},
    };
    // The write cases run in order: 0x12345678 goes to 0:1F.3 offset 0x40, then the Wpcie16 case
    // puts 0x0C01 in its low half.
    for (const CommandCase& c : cases) {
        EXPECT_EQ(Run(c.script), c.ok) << c.script;
        EXPECT_EQ(Result(), c.result) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
        EXPECT_EQ(Trace(), c.trace) << c.script;
    }
    // 0x1234 from the 32-bit write over 0x0C01 from the later 16-bit one gives 0x12340C01.
    EXPECT_EQ(smbus_->Get(0x40, 4), 0x12340C01u);
    EXPECT_EQ(lpc_->Get(0x40, 1), 0xABu);
}

TEST_F(CommandTest, PciByLocation) {
    // Locations decode as bus = location >> 8, device = (location >> 3) & 0x1F, function =
    // location & 7. So 0xFB is 0:1F.3 and 0x100 is 1:0.0.
    const CommandCase cases[] = {
        // The PCI forms cut the offset to 8 bits without a message.
        {"Erpci16(0xF8,0x102)", true, 0x2410, "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x02 = 0x2410",
         {"pci read 00:1f.0+0x002/2 = 0x2410"}},
        // The PCIE forms pass the whole offset; beyond 0xFF they read all ones without an access.
        {"Erpcie16(0xF8,0x102)", true, 0xFFFF, "Read PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x02 = 0xFFFF", {}},
        {"Erpci(0xFB,0)", true, 0x86, "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x00 = 0x86",
         {"pci read 00:1f.3+0x000/1 = 0x86"}},
        {"Erpci32(0x100,0)", true, 0x156310B9, "Read PCI Bus/Dev/Fun/Offset 0x01/0x00/0x00/0x00 = 0x156310B9",
         {"pci read 01:00.0+0x000/4 = 0x156310b9"}},
        {"Erpcie32(0x100F8,0)", true, 0x24108086, "Read PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x00 = 0x24108086",
         {"pci read 00:1f.0+0x000/4 = 0x24108086"}},  // only the low 16 bits of the location count
        {"Ewpci(0xFB,0x140,0x5A)", true, kUntouched, "Write PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0x5A",
         {"pci write 00:1f.3+0x040/1 = 0x5a"}},
        {"Ewpci16(0xFB,0x40,0x1234)", true, kUntouched, "Write PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0x1234",
         {"pci write 00:1f.3+0x040/2 = 0x1234"}},
        {"Ewpcie32(0xFB,0x40,0xA5A5A5A5)", true, kUntouched,
         "Write PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0xA5A5A5A5", {"pci write 00:1f.3+0x040/4 = 0xa5a5a5a5"}},
        {"Ewpcie(0xFB,0x140,0x77)", true, kUntouched, "Write PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x40 = 0x77", {}},
        {"Erpci(0xF8)", false, kUntouched, "parameter error!", {}},
        {"Ewpci(0xF8,0x40)", false, kUntouched, "parameter error!", {}},
    };
    for (const CommandCase& c : cases) {
        EXPECT_EQ(Run(c.script), c.ok) << c.script;
        EXPECT_EQ(Result(), c.result) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
        EXPECT_EQ(Trace(), c.trace) << c.script;
    }
    // The last Ewpcie case, at offset 0x140, made no access, so the earlier 0xA5A5A5A5 stays.
    EXPECT_EQ(smbus_->Get(0x40, 4), 0xA5A5A5A5u);
}

TEST_F(CommandTest, PciSearch) {
    struct Case {
        const char* script;
        uint32_t result;
        const char* message;
    };
    // The id is device << 16 | vendor, and device 0xFFFF matches any device of the vendor. The
    // index picks the nth match, 0xF8 before 0xFB. No match gives 0xFFFF. Class low bytes of 0xFF
    // act as wildcards: 0x0CFFFF index 1 skips 0x0C0500 at 0xFB and finds 0x0C0310 at 0x100.
    const Case cases[] = {
        {"Fpci(0x24108086)", 0xF8, "Find PCI Device: 0x24108086 Index 0x0 = 0x00F8"},
        {"Fpci(0x24138086,0)", 0xFB, "Find PCI Device: 0x24138086 Index 0x0 = 0x00FB"},
        {"Fpci(0xFFFF8086)", 0xF8, "Find PCI Device: 0xFFFF8086 Index 0x0 = 0x00F8"},
        {"Fpci(0xFFFF8086,1)", 0xFB, "Find PCI Device: 0xFFFF8086 Index 0x1 = 0x00FB"},
        {"Fpci(0xFFFF8086,2)", 0xFFFF, "Find PCI Device: 0xFFFF8086 Index 0x2 = 0xFFFF"},
        {"Fpci(0x24108086,ZZ)", 0xF8, "Find PCI Device: 0x24108086 Index 0x0 = 0x00F8"},  // bad index: the first
        {"Fpci(0x12345678)", 0xFFFF, "Find PCI Device: 0x12345678 Index 0x0 = 0xFFFF"},
        {"FpciClass(0x0C05FF)", 0xFB, "Find PCI Class: 0xC05FF Index 0x0 = 0x00FB"},
        {"FpciClass(0x0C03FF)", 0x100, "Find PCI Class: 0xC03FF Index 0x0 = 0x0100"},
        {"FpciClass(0x0CFFFF,1)", 0x100, "Find PCI Class: 0xCFFFF Index 0x1 = 0x0100"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(c.script)) << c.script << ": " << Message();
        EXPECT_EQ(Result(), c.result) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
    }
    EXPECT_FALSE(Run("Fpci()"));
    EXPECT_EQ(Message(), "parameter error!");

    // The recipes' presence test ends with 0 when the device is there.
    ASSERT_TRUE(Run("LocalF=Fpci(0x156310b9); Local0=Xor(LocalF,0xFFFF); Cmz(Local0)"));
    // Fpci finds 0x100, 0x100 ^ 0xFFFF = 0xFEFF is nonzero, and Cmz gives 0.
    EXPECT_EQ(Result(), 0u);
    ASSERT_TRUE(Run("LocalF=Fpci(0x156410b9); Local0=Xor(LocalF,0xFFFF); Cmz(Local0)"));
    // No such device: Fpci gives 0xFFFF, the Xor gives 0, and Cmz turns that zero into all ones.
    EXPECT_EQ(Result(), 0xFFFFFFFFu);
}

// The functions a script read or found: what the SMBus access asks the
// operating system about before it touches a controller.
TEST_F(CommandTest, EveryWayOfReadingPciNamesItsFunction) {
    struct Case {
        const char* script;
        std::vector<uint16_t> named;
    };
    // A 32-bit write of 0x8000FB08 to port 0xCF8 has the enable bit 31 set, bus 0 and
    // device/function byte 0xFB, so it names 0xFB. The last case names 0xFB once, in order of
    // first use.
    const Case cases[] = {
        {"Rpci(0,0x1f,3,0)", {0xFB}},
        {"Rpcie16(0,0x1f,0,0x10)", {0xF8}},
        {"eRpci16(0xFB,0)", {0xFB}},
        {"eRpcie32(0x100,0)", {0x100}},
        {"LocalF=Fpci(0x156310b9); Local0=Xor(LocalF,0xFFFF); Cmz(Local0)", {0x100}},
        {"Fpci(0xFFFF8086,1)", {0xFB}},
        {"FpciClass(0x0C05FF)", {0xFB}},
        {"Fpci(0x12345678)", {}},  // found nothing, named nothing
        {"o32(0xCF8,0x8000FB08)", {0xFB}},
        {"o32(0xCF8,0x0000FB08)", {}},  // the address register without its enable bit
        {"o(0xCF8,0x80)", {}},
        {"Rpci(0,0x1f,3,0); Fpci(0x24108086); Rpci(0,0x1f,3,4)", {0xFB, 0xF8}},
    };
    for (const Case& c : cases) {
        // The list lives in the interpreter across runs, so it is cleared before each script.
        interpreter_->ClearPciFunctionsRead();
        Run(c.script);
        EXPECT_EQ(interpreter_->PciFunctionsRead(), c.named) << c.script;
    }
}

TEST_F(CommandTest, MemoryValues) {
    // RAM offset 0x10. Its bytes 0x71, 0x78, 0x7F and 0x86 give the read values, and the final
    // check compares the eight bytes that the writes changed.
    const uint32_t a = kRamBase + 0x10;
    // RAM byte i holds i * 7 + 1.
    const CommandCase cases[] = {
        {"R(0x100010)", true, 0x71, "Read Memory Address 0x100010 = 0x71", {"mem read 0x00100010 1x1 = 0x71"}},
        {"R16(0x100010)", true, 0x7871, "Read Memory Address 0x100010 = 0x7871", {"mem read 0x00100010 2x2 = 0x7871"}},
        {"R32(0x100010)", true, 0x867F7871, "Read Memory Address 0x100010 = 0x867F7871",
         {"mem read 0x00100010 4x4 = 0x867f7871"}},
        // Unbacked memory fails in the driver; the value is all ones and the script goes on.
        {"R32(0x5000)", true, 0xFFFFFFFF, "Read Memory Address 0x5000 = 0xFFFFFFFF",
         {"mem read 0x00005000 4x4 = 0x0 FAILED"}},
        {"R(0x5000)", true, 0xFF, "Read Memory Address 0x5000 = 0xFF", {"mem read 0x00005000 1x1 = 0x0 FAILED"}},
        {"W(0x100010,0x1AB)", true, kUntouched, "Write Memory Address 0x100010 = 0xAB",
         {"mem write 0x00100010 1x1 = 0xab"}},
        {"W16(0x100012,0xBEEF)", true, kUntouched, "Write Memory Address 0x100012 = 0xBEEF",
         {"mem write 0x00100012 2x2 = 0xbeef"}},
        {"W32(0x100014,0x12345678)", true, kUntouched, "Write Memory Address 0x100014 = 0x12345678",
         {"mem write 0x00100014 4x4 = 0x12345678"}},
        {"W32(0x5000,1)", true, kUntouched, "Write Memory Address 0x5000 = 0x00000001",
         {"mem write 0x00005000 4x4 = 0x1 FAILED"}},
        {"R()", false, kUntouched, "parameter error!", {}},
        {"W(0x100010)", false, kUntouched, "parameter error!", {}},
    };
    for (const CommandCase& c : cases) {
        EXPECT_EQ(Run(c.script), c.ok) << c.script;
        EXPECT_EQ(Result(), c.result) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
        EXPECT_EQ(Trace(), c.trace) << c.script;
    }
    // Byte 0x10 got 0xAB from W, byte 0x11 keeps 0x78, bytes 0x12 and 0x13 hold 0xBEEF low byte
    // first, and bytes 0x14 to 0x17 hold 0x12345678.
    EXPECT_EQ(Memory(a, 8), (std::vector<uint8_t>{0xAB, 0x78, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(CommandTest, DumpMemory) {
    // Without a size the dump is 0x100 bytes: one header line plus sixteen rows of sixteen, hence
    // 17 lines.
    ASSERT_TRUE(Run("Dmem(0x100000)"));
    EXPECT_EQ(Message(), "Dump Memory: Address=0x100000, Size=0x100");
    ASSERT_EQ(Lines().size(), 17u);
    EXPECT_EQ(Lines()[0].substr(0, 9), "   00 01 ");
    // Each row starts with its offset. Row 0 shows bytes 0x01, 0x08, 0x0F and 0x16, which are
    // 0*7+1, 1*7+1 and so on.
    EXPECT_EQ(Lines()[1].substr(0, 15), "00 01 08 0F 16 ");
    EXPECT_EQ(Lines()[16].substr(0, 6), "F0 91 ");  // byte 0xF0 = 0xF0 * 7 + 1
    // The whole dump is one 256-byte read of width 1. The traced value shows its first eight
    // bytes, least significant first.
    EXPECT_EQ(Trace(), std::vector<std::string>{"mem read 0x00100000 256x1 = 0x322b241d160f0801"});

    ASSERT_TRUE(Run("Dmem(0x100000,0x14)"));
    EXPECT_EQ(Message(), "Dump Memory: Address=0x100000, Size=0x14");
    // 0x14 bytes need two rows, 16 bytes and then 4. The row at offset 0x10 starts 71 78 7F 86.
    ASSERT_EQ(Lines().size(), 3u);  // the lines of one run only
    EXPECT_EQ(Lines()[2].substr(0, 15), "10 71 78 7F 86 ");

    ASSERT_TRUE(Run("Dmem(0x100000,0)"));
    EXPECT_EQ(Lines().size(), 1u);  // header alone

    ASSERT_TRUE(Run("Dmem(0x100000,0xFFFFFFFF)"));
    // A size that cannot be allocated still lets the script succeed. Only the message reports it,
    // and no lines are produced.
    EXPECT_EQ(Message(), "Dump Memory: Address=0x100000, Size=0xFFFFFFFF - Allocate buffer error");
    EXPECT_TRUE(Lines().empty());

    EXPECT_FALSE(Run("Dmem()"));
    EXPECT_EQ(Message(), "parameter error!");
}

TEST_F(CommandTest, DumpMemoryAcrossPageEdges) {
    // A dump that crosses the simulated machine's 4096-byte pages and the end of RAM.
    ASSERT_TRUE(Run("Dmem(0x100FF8,0x10)"));
    // Sixteen bytes from offset 0xFF8 fit in one row, so there is one header and one row. The
    // bytes come from both sides of the 0x101000 page edge.
    ASSERT_EQ(Lines().size(), 2u);
    std::vector<uint8_t> expected = Memory(kRamBase + 0xFF8, 0x10);
    char row[64];
    std::snprintf(row, sizeof row, "0 %02X %02X %02X %02X %02X %02X %02X %02X %02X", expected[0], expected[1],
                  expected[2], expected[3], expected[4], expected[5], expected[6], expected[7], expected[8]);
    EXPECT_EQ(Lines()[1].substr(0, 28), row);

    // Past the end of RAM the whole request fails: the dump shows zeros, the script goes on.
    ASSERT_TRUE(Run("Dmem(0x103FF8,0x10); Add(1,1)"));
    EXPECT_EQ(Lines()[1].substr(0, 26), "0 00 00 00 00 00 00 00 00 ");
    EXPECT_EQ(Result(), 2u);
}

TEST_F(CommandTest, DumpMemoryToAFile) {
    testsupport::TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // A relative file name is then resolved inside the temporary directory.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);

    // A second operand that is no number is taken as the file name, with the default size 0x100.
    // The name is written in upper case.
    ASSERT_TRUE(Run("Dmem(0x100000,4); Dmem(0x100010,dump.txt)"));
    EXPECT_EQ(Message(), "Dump Memory: Address=0x100010, Size=0x100, File=DUMP.TXT");
    std::string file = testsupport::ReadFile(dir / "DUMP.TXT");
    std::string expected;
    for (const std::string& line : Lines()) expected += line + "\r\n";
    // The file holds every line of this run, both dumps, each ended with CRLF.
    EXPECT_EQ(file, expected);
    EXPECT_EQ(Lines().size(), 2u + 17u);  // both dumps of this run

    ASSERT_TRUE(Run("Dmem(0x100000,2,\"dump.txt\")"));
    EXPECT_EQ(Message(), "Dump Memory: Address=0x100000, Size=0x2, File=DUMP.TXT");
    // A new run replaces the file with only its own two lines.
    EXPECT_EQ(testsupport::ReadFile(dir / "DUMP.TXT"), Lines()[0] + "\r\n" + Lines()[1] + "\r\n");

    ASSERT_TRUE(Run("Dmem(0x100000,2,nodir/dump.txt)"));
    // A missing directory only changes the message. The run still succeeds.
    EXPECT_EQ(Message(), "Dump Memory: Address=0x100000, Size=0x2, File=NODIR/DUMP.TXT - Write file error");
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(CommandTest, FindMemory) {
    const uint8_t text[] = {'5', 'F', 'H', 0x5F, 0xAA, 0x5F};
    // Memory at 0x100200 holds '5', 'F', 'H', then 0x5F, 0xAA, 0x5F. There is another 0x5F at
    // 0x100300.
    ASSERT_TRUE(machine_.LoadMemory(kRamBase + 0x200, text, sizeof text));
    ASSERT_TRUE(machine_.MemWrite(kRamBase + 0x300, "\x5F", 1, 1));
    machine_.TakeTrace();

    struct Case {
        const char* script;
        uint32_t result;
        const char* message;
    };
    const Case cases[] = {
        // The byte list "5FH" is the one byte 0x5F; with "/S" the three characters.
        {"Fmem(0x100200,0x200,1,0,5FH)", 0x100203, "Find Memory: 0x100200, 0x200, 0x1, 0x0 - 0x100203"},
        {"Fmem(0x100200,0x200,1,1,5FH)", 0x100205, "Find Memory: 0x100200, 0x200, 0x1, 0x1 - 0x100205"},
        {"Fmem(0x100200,0x200,1,0,5FH,/S)", 0x100200, "Find Memory: 0x100200, 0x200, 0x1, 0x0 - 0x100200"},
        {"Fmem(0x100200,0x200,1,0,\"5FH AAH 5FH\")", 0x100203, "Find Memory: 0x100200, 0x200, 0x1, 0x0 - 0x100203"},
        {"Fmem(0x100200,0x200,1,0,\"0X5F 0XAA\")", 0x100203, "Find Memory: 0x100200, 0x200, 0x1, 0x0 - 0x100203"},
        {"Fmem(0x100200,0x200,1,0,AAAH)", 0xFFFFFFFF,
         "Find Memory: 0x100200, 0x200, 0x1, 0x0 - not found"},  // above 0xFF: searched as text
        {"Fmem(0x100200,0x4,1,0,5FH)", 0x100203, "Find Memory: 0x100200, 0x4, 0x1, 0x0 - 0x100203"},
        {"Fmem(0x100200,0x3,1,0,5FH)", 0xFFFFFFFF, "Find Memory: 0x100200, 0x3, 0x1, 0x0 - not found"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(c.script)) << c.script << ": " << Message();
        EXPECT_EQ(Result(), c.result) << c.script;
        EXPECT_EQ(Message(), c.message) << c.script;
        // Each match dumps 0x100 bytes (17 lines). Not found gives 0xFFFFFFFF and no lines.
        EXPECT_EQ(Lines().size(), c.result == 0xFFFFFFFF ? 0u : 17u) << c.script;
    }
    // The dump of a match starts at the match.
    ASSERT_TRUE(Run("Fmem(0x100200,0x200,1,0,5FH,/S)"));
    // The row at the match shows '5', 'F' and 'H' (0x35 0x46 0x48) and then the 0x5F after them.
    EXPECT_EQ(Lines()[1].substr(0, 15), "00 35 46 48 5F ");

    // A missing pattern and an empty quoted pattern are both parameter errors.
    EXPECT_FALSE(Run("Fmem(0x100200,0x200,1,0)"));
    EXPECT_EQ(Message(), "parameter error!");
    EXPECT_FALSE(Run("Fmem(0x100200,0x200,1,0,\"\")"));
    EXPECT_EQ(Message(), "parameter error!");
}

TEST_F(CommandTest, FindMemoryAcrossChunkEdges) {
    // A pattern that straddles the 4096-byte chunks of the search is found.
    const uint8_t pattern[] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The four bytes sit at 0x100FFE to 0x101001, across the 0x101000 edge between the first and
    // second 4096-byte chunks.
    ASSERT_TRUE(machine_.LoadMemory(kRamBase + 0xFFE, pattern, sizeof pattern));
    ASSERT_TRUE(Run("Fmem(0x100000,0x2000,1,0,\"DEH ADH BEH EFH\")"));
    EXPECT_EQ(Result(), 0x100FFEu);
    // With step 2 only even addresses are tried.
    ASSERT_TRUE(Run("Fmem(0x100001,0x2000,2,0,\"DEH ADH BEH EFH\")"));
    EXPECT_EQ(Result(), 0xFFFFFFFFu);
}

TEST_F(CommandTest, CpuSelection) {
    // Each CPU gets a distinct value at MSR 0x1A2, so the trace and locals show which CPU was
    // read.
    machine_.SetMsr(0, 0x1A2, 0x0000000100000000ull);
    machine_.SetMsr(1, 0x1A2, 0x0000000200000001ull);
    // Cpu numbers start at 1: Cpu(2) reads cpu1. That is also why Cpu(0) fails below.
    ASSERT_TRUE(Run("Cpu(2); Rdmsr(0x1A2)"));
    EXPECT_EQ(Message(), "Read MSR 0x1A2 : High 32bit(EDX) = 0x00000002, Low 32bit(EAX) = 0x00000001");
    EXPECT_EQ(Trace(), std::vector<std::string>{"msr read cpu1 0x000001a2 = 0x200000001"});
    ASSERT_TRUE(Run("Cpu(1)"));
    EXPECT_EQ(Message(), "Current CPU = CPU1");
    ASSERT_TRUE(Run("Rdmsr(0x1A2)"));
    // cpu0's value 0x100000000 splits into the low half in 0xA (EAX) and the high half in 0xD
    // (EDX).
    EXPECT_EQ(Local(0xA), 0u);
    EXPECT_EQ(Local(0xD), 1u);
    EXPECT_EQ(Trace(), std::vector<std::string>{"msr read cpu0 0x000001a2 = 0x100000000"});

    EXPECT_FALSE(Run("Cpu(3)"));  // the machine has two
    EXPECT_EQ(Message(), "Error to switch CPU!");
    EXPECT_FALSE(Run("Cpu(0)"));
    EXPECT_EQ(Message(), "Error to switch CPU!");
    EXPECT_FALSE(Run("Cpu()"));
    EXPECT_EQ(Message(), "parameter error!");
}

class SingleProcessorTest : public CommandTest {
protected:
    // With one processor, Cpu refuses every switch.
    SingleProcessorTest() : CommandTest(1) {}
};

TEST_F(SingleProcessorTest, CpuFails) {
    EXPECT_FALSE(Run("Cpu(1)"));
    EXPECT_EQ(Message(), "Error: single CPU system!");
}

TEST_F(CommandTest, Msr) {
    // kAllCpus gives every CPU the same value, so the selected CPU does not matter.
    machine_.SetMsr(sim::kAllCpus, 0x10, 0x123456789ABCDEF0ull);
    // Seeded so that the check below shows Rdmsr overwriting slot 0xB with 0.
    interpreter_->SetValue(0xB, 0x77);
    ASSERT_TRUE(Run("Rdmsr(0x10)"));
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));
    EXPECT_EQ(Local(0xA), 0x9ABCDEF0u);
    EXPECT_EQ(Local(0xB), 0u);
    // Slot 0xC holds the MSR number that was read. The value itself stays out of the result
    // variable.
    EXPECT_EQ(Local(0xC), 0x10u);
    EXPECT_EQ(Local(0xD), 0x12345678u);
    EXPECT_EQ(Message(), "Read MSR 0x10 : High 32bit(EDX) = 0x12345678, Low 32bit(EAX) = 0x9ABCDEF0");
    ASSERT_EQ(Lines().size(), 2u);
    // The second line is the 64-bit value in binary, eight bits per group, highest byte first,
    // under this line of bit positions.
    EXPECT_EQ(Lines()[0], "63    56 55    48 47    40 39    32 31    24 23    16 15     8 7      0");
    EXPECT_EQ(Lines()[1], "00010010-00110100-01010110-01111000-10011010-10111100-11011110-11110000");

    // Operands are MSR, high half, then low half. The read below shows 0xF00D in EAX and 0xCAFE in
    // EDX.
    ASSERT_TRUE(Run("Wrmsr(0x10,0xCAFE,0xF00D)"));
    EXPECT_EQ(Message(), "Write MSR 0x10 : High 32bit(EDX) = 0x0000CAFE, Low 32bit(EAX) = 0x0000F00D");
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[1], "00000000-00000000-11001010-11111110-00000000-00000000-11110000-00001101");
    Trace();
    ASSERT_TRUE(Run("Rdmsr(0x10)"));
    EXPECT_EQ(Local(0xA), 0xF00Du);
    EXPECT_EQ(Local(0xD), 0xCAFEu);

    // An MSR the machine lacks: the command fails and writes no locals.
    interpreter_->SetValue(0xA, 0xAAAA);
    EXPECT_FALSE(Run("Rdmsr(0x999)"));
    EXPECT_EQ(Message(), "Command fail!");
    EXPECT_EQ(Local(0xA), 0xAAAAu);
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(Run("Wrmsr(0x999,0,0)"));
    EXPECT_EQ(Message(), "Command fail!");
    EXPECT_FALSE(Run("Wrmsr(0x10,0)"));
    EXPECT_EQ(Message(), "parameter error!");
}

TEST_F(CommandTest, ControlRegisters) {
    // Low half 0x80050033 goes to slot 0xA and high half 1 to slot 0xB. Only two slots, unlike
    // Rdmsr.
    machine_.SetCr(sim::kAllCpus, 0, 0x0000000180050033ull);
    ASSERT_TRUE(Run("Rdcr(0)"));
    EXPECT_EQ(Local(0xA), 0x80050033u);
    EXPECT_EQ(Local(0xB), 1u);
    EXPECT_EQ(Message(), "Read CR0 : High 32bit = 0x00000001, Low 32bit = 0x80050033");
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));

    // Operands are register, high half, low half, the same order as Wrmsr.
    ASSERT_TRUE(Run("Wrcr(4,0,0x6F0)"));
    EXPECT_EQ(Message(), "Write CR4 : High 32bit = 0x00000000, Low 32bit = 0x000006F0");
    EXPECT_EQ(Lines().size(), 2u);
    ASSERT_TRUE(Run("Rdcr(4)"));
    EXPECT_EQ(Local(0xA), 0x6F0u);

    // Seeded to show that a failed read keeps the slot's earlier value.
    interpreter_->SetValue(0xA, 0x1234);
    EXPECT_FALSE(Run("Rdcr(1)"));  // CR1 does not exist: all ones
    EXPECT_EQ(Message(), "Command fail!");
    EXPECT_EQ(Local(0xA), 0x1234u);
    EXPECT_FALSE(Run("Wrcr(1,0,0)"));
    EXPECT_EQ(Message(), "Command fail!");
    EXPECT_FALSE(Run("Wrcr(4,0)"));
    EXPECT_EQ(Message(), "parameter error!");
}

TEST_F(CommandTest, PerformanceCounterAndTsc) {
    // Counter 1 is preset with high half 5 and low half 0.
    machine_.SetPmc(sim::kAllCpus, 1, 0x0000000500000000ull);
    ASSERT_TRUE(Run("Rdpmc(1)"));
    EXPECT_EQ(Local(0xB), 5u);
    uint32_t low = Local(0xA);
    EXPECT_GT(low, 0u);  // the preset plus the accesses served
    char expected[128];
    std::snprintf(expected, sizeof expected, "Read PMC 1 : High 32bit = 0x00000005, Low 32bit = 0x%08X", low);
    EXPECT_EQ(Message(), expected);
    EXPECT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));
    EXPECT_EQ(Trace().size(), 1u);

    machine_.SetTscTicksPerMs(0x100000);
    clock_->Advance(0x12345);
    // With 0x100000 ticks per ms, a clock reading of 0x12345 ms would give 0x1234500000: slot 0xB
    // gets 0x12 and slot 0xA gets 0x34500000.
    uint64_t tsc = platform::NowMs() * 0x100000;
    ASSERT_TRUE(Run("Rdtsc"));
    EXPECT_EQ(Local(0xA), static_cast<uint32_t>(tsc));
    EXPECT_EQ(Local(0xB), static_cast<uint32_t>(tsc >> 32));
    char tscMessage[64];
    std::snprintf(tscMessage, sizeof tscMessage, "Read TSC = 0x%016llX", static_cast<unsigned long long>(tsc));
    EXPECT_EQ(Message(), tscMessage);
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));
    EXPECT_EQ(Trace().size(), 1u);

    // Only the first five characters count.
    ASSERT_TRUE(Run("RdtscAnything goes"));
    EXPECT_EQ(Message(), tscMessage);
    // Only as a statement of its own.
    EXPECT_FALSE(Run("Local1=Rdtsc"));
    // Assigned, the bare word is a command error. With operands, it is no longer recognised.
    EXPECT_EQ(Message(), "Command error!");
    EXPECT_FALSE(Run("Local1=Rdtsc(1)"));
    EXPECT_EQ(Message(), "Unknown command!");
    EXPECT_FALSE(Run("BkIf1 Rdtsc"));
    EXPECT_EQ(Message(), "Command error!");
    EXPECT_FALSE(Run("BkIf1 Rdtsc 1"));
    EXPECT_EQ(Message(), "Unknown command!");
}

TEST_F(CommandTest, Cpuid) {
    // Leaf 0 for every CPU and any subleaf. Its four words land in slots 0xA to 0xD as EAX to EDX.
    machine_.SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
    // Seeded to show that Cpuid does not touch the hidden result slot.
    interpreter_->SetValue(TInterpreter::kResultSlot, 0x31);
    ASSERT_TRUE(Run("Cpuid(0)"));
    EXPECT_EQ(Local(0xA), 0x16u);
    EXPECT_EQ(Local(0xB), 0x756E6547u);
    EXPECT_EQ(Local(0xC), 0x6C65746Eu);
    EXPECT_EQ(Local(0xD), 0x49656E69u);
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));
    EXPECT_EQ(Local(TInterpreter::kResultSlot), 0x31u);
    EXPECT_EQ(Message(), "CPUID 0x0");
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "                 31    24 23    16 15     8 7      0",
                           "EAX = 0x00000016 00000000-00000000-00000000-00010110",
                           "EBX = 0x756E6547 01110101-01101110-01100101-01000111",
                           "ECX = 0x6C65746E 01101100-01100101-01110100-01101110",
                           "EDX = 0x49656E69 01001001-01100101-01101110-01101001",
                       }));
    // The output lines belong to one run.
    ASSERT_TRUE(Run("Add(1,1)"));
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(Run("Cpuid()"));
    EXPECT_EQ(Message(), "parameter error!");
}

TEST_F(CommandTest, DelayAndUnknownWords) {
    uint64_t start = platform::NowMs();
    ASSERT_TRUE(Run("Delay 10"));
    // Virtual time advances by exactly 10 ms, with no hardware access.
    EXPECT_EQ(platform::NowMs() - start, 10u);
    EXPECT_EQ(Message(), "Delay 10 ms");
    EXPECT_TRUE(Trace().empty());
    EXPECT_FALSE(Run("Frobnicate(1)"));
    EXPECT_EQ(Message(), "Unknown command!");
    // Width suffixes must match exactly: "i16x" is no word.
    EXPECT_FALSE(Run("i16x(0x80)"));
    EXPECT_EQ(Message(), "Unknown command!");
}

TEST_F(CommandTest, RecipeStatusWaitOverPorts) {
    // The recipes' wait for the host status register, with the status in port 0x80.
    const char* wait = "Local0=0x80; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}";
    ports_->regs[0] = 0x42;
    ASSERT_TRUE(Run(wait));
    EXPECT_EQ(Result(), 2u);
    EXPECT_FALSE(interpreter_->WaitTimedOut());
    EXPECT_EQ(Trace().size(), 1u);

    ports_->regs[0] = 0x04;
    ASSERT_TRUE(Run(wait));
    EXPECT_EQ(Result(), 4u);
    EXPECT_EQ(Message(), "Command break");
    EXPECT_EQ(Trace().size(), 1u);

    ports_->regs[0] = 0x00;
    // With a cap of 0x100 and a status that never changes, the wait makes exactly 256 reads and
    // reports a timeout.
    ASSERT_TRUE(Run("Local0=0x80; Wait{2,0x100,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}"));
    EXPECT_EQ(Result(), 0u);
    EXPECT_TRUE(interpreter_->WaitTimedOut());
    EXPECT_EQ(Trace().size(), 0x100u);
}

namespace {

// The commands as the SMBus access runs them: with its caps, and with a read
// whose request failed failing its statement.
class RuledCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        Fresh();
    }
    // A new interpreter with the SMBus rules. Each case starts with RequestFailed clear and fresh
    // value slots.
    void Fresh() { interpreter_ = std::make_unique<TInterpreter>(TSMBus::kScriptRules); }
    // Makes every read on the given path fail until RemoveFault gets the returned id.
    int Fail(sim::Path path) {
        sim::Fault fault;
        fault.path = path;
        fault.kind = sim::FaultKind::Fail;
        fault.direction = sim::Direction::Read;
        return machine_.AddFault(fault);
    }
};

}  // namespace

TEST_F(RuledCommandTest, AFailedReadFailsItsStatementAndTheScript) {
    struct Case {
        const char* script;
        std::optional<sim::Path> fault;  // none: the read fails by itself
        const char* message;
    };
    const Case cases[] = {
        {"I(0x81)", sim::Path::Port, "In Port 0x81 - request failed!"},
        {"I32(0x84)", sim::Path::Port, "In Port 0x84 - request failed!"},
        {"Iid16(0x2E,0x2F,0x20)", sim::Path::Port, "In Index/Data/Offset 0x2E/0x2F/0x20 - request failed!"},
        {"Rpci16(0,0x1f,3,2)", sim::Path::Pci, "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x02 - request failed!"},
        {"Rpcie32(0,0x1f,0,0)", sim::Path::Pci, "Read PCIE Bus/Dev/Fun/Offset 0x00/0x1F/0x00/0x00 - request failed!"},
        {"Erpci(0xFB,0)", sim::Path::Pci, "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x00 - request failed!"},
        {"Erpcie16(0x100,4)", sim::Path::Pci, "Read PCIE Bus/Dev/Fun/Offset 0x01/0x00/0x00/0x04 - request failed!"},
        {"R32(0x5000)", std::nullopt, "Read Memory Address 0x5000 - request failed!"},
        {"Local3=R(0x100010)", sim::Path::Memory, "Read Memory Address 0x100010 - request failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Fresh();
        // Seeded so that a failed Local3 assignment shows the slot kept its value.
        interpreter_->SetValue(3, 0x33);
        const int fault = c.fault ? Fail(*c.fault) : 0;
        EXPECT_FALSE(interpreter_->RequestFailed());
        // The port write after the read must not run. Register 0 starts at zero here, since
        // nothing in this test fills the ports.
        EXPECT_FALSE(Run(std::string(c.script) + "; o(0x80,0x55)"));
        EXPECT_EQ(Message(), c.message);
        EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));
        EXPECT_EQ(Local(3), 0x33u);
        EXPECT_TRUE(interpreter_->RequestFailed());
        EXPECT_EQ(ports_->regs[0], 0x00);  // the statement after it never ran
        // The machine is shared by all the cases, so the fault is removed before the next one.
        if (c.fault) machine_.RemoveFault(fault);
    }
}

TEST_F(RuledCommandTest, AStatusWaitEndsAtItsFirstFailedRead) {
    // With every port read failing, the wait stops at the first read instead of retrying 0x8000
    // times.
    Fail(sim::Path::Port);
    EXPECT_FALSE(Run("Local0=0x80; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}"));
    EXPECT_EQ(Message(), "In Port 0x80 - request failed!");
    EXPECT_EQ(Trace(), std::vector<std::string>{"port read 0x0080/1 = 0x0 FAILED"});
}

TEST_F(RuledCommandTest, ReadsWithoutARequestOrThatSucceedStillWork) {
    // An offset above 0xFF makes no request, so nothing can fail.
    ASSERT_TRUE(Run("Erpcie16(0xF8,0x102)"));  // beyond 255: no request, all ones
    EXPECT_EQ(Result(), 0xFFFFu);
    ASSERT_TRUE(Run("Rpci16(0,0x1f,3,2)"));
    EXPECT_EQ(Result(), 0x2413u);
    // An absent function is a read that succeeded, not a failed request.
    ASSERT_TRUE(Run("Rpci32(0,2,0,0)"));  // no function there: the bus answers all ones
    EXPECT_EQ(Result(), 0xFFFFFFFFu);
    EXPECT_FALSE(interpreter_->RequestFailed());
}

TEST_F(CommandTest, WithoutRulesAFailedReadAnswersAllOnesButIsNoted) {
    EXPECT_FALSE(interpreter_->RequestFailed());
    // Outside the SMBus rules the failed read gives 0xFFFFFFFF, and Add wraps it to 0.
    ASSERT_TRUE(Run("Local1=R32(0x5000); Local2=Add(Local1,1)"));
    EXPECT_TRUE(interpreter_->RequestFailed());
    EXPECT_EQ(Local(1), 0xFFFFFFFFu);
    EXPECT_EQ(Local(2), 0u);  // the script went on
}

TEST_F(RuledCommandTest, ADelayPastTheCapFails) {
    const uint64_t start = platform::NowMs();
    // The cap is inclusive: 1000 ms is allowed and advances the clock by exactly that.
    ASSERT_TRUE(Run("Delay 1000"));
    EXPECT_EQ(platform::NowMs() - start, 1000u);
    EXPECT_FALSE(Run("Delay 1001"));
    EXPECT_EQ(Message(), "Delay range is 0 to 1000 ms!");
    EXPECT_FALSE(Run("Delay(0xFFFFFFFF)"));
    EXPECT_EQ(Message(), "Delay range is 0 to 1000 ms!");
    // The refused delays did not move the clock.
    EXPECT_EQ(platform::NowMs() - start, 1000u);
}

TEST_F(RuledCommandTest, OneRunsOutputIsCapped) {
    // A dump that would pass the cap is refused before anything is read.
    EXPECT_FALSE(Run("Dmem(0x100000,0x200000)"));
    EXPECT_EQ(Message(), "Output limit of 100000 lines reached!");
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(Trace().empty());

    // A loop of outputs stops at the cap: 20,000 CPUID tables fill it exactly.
    EXPECT_FALSE(Run("Loop{30000,Cpuid(0)}"));
    EXPECT_EQ(Message(), "Output limit of 100000 lines reached!");
    EXPECT_EQ(Lines().size(), TSMBus::kScriptRules.maxOutputLines);

    // A match FMEM could not show fails without a value.
    EXPECT_FALSE(Run("Loop{19999,Cpuid(0)}; Fmem(0x100000,0x100,1,0,1)"));
    EXPECT_EQ(Message(), "Output limit of 100000 lines reached!");
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));

    // The cap is per run.
    ASSERT_TRUE(Run("Dmem(0x100000,0x100)"));
    // A new run starts its own count, so a normal dump fits.
    EXPECT_EQ(Lines().size(), 17u);
}

TEST_F(RuledCommandTest, ASearchPastTheCapFails) {
    // One byte past the 0x1000000 limit fails before any read.
    EXPECT_FALSE(Run("Fmem(0x100000,0x1000001,1,0,5FH)"));
    EXPECT_EQ(Message(), "Search length range is 0 to 0x1000000!");
    EXPECT_EQ(Result(), static_cast<uint32_t>(kUntouched));
    EXPECT_TRUE(Trace().empty());
    ASSERT_TRUE(Run("Fmem(0x100000,0x100,1,0,1)"));
    // Byte 0 of RAM is 0*7+1 = 1, so the search ends at the start.
    EXPECT_EQ(Result(), 0x100000u);
}

TEST_F(RuledCommandTest, AnEndlessLoopStaysEndless) {
    // A loop count of 0 keeps looping under the rules too, and only Bkif0 ends it, once Local1
    // reaches 0x20000.
    ASSERT_TRUE(Run("Local1=0; Loop{0,Local1=Add(Local1,1); Bkif0(Sub(Local1,0x20000))}"));
    EXPECT_EQ(Local(1), 0x20000u);
}

TEST(ScriptRules, NoBuiltInRecipeComesNearTheDelayCap) {
    // Catches decimal and 0x values after "delay", with spaces or an opening parenthesis between,
    // in any case. std::stoul with base 0 reads both forms.
    const std::regex delay(R"(delay[ (]*(0x[0-9a-f]+|[0-9]+))", std::regex::icase);
    uint32_t longest = 0;
    std::vector<TSMBusCfg> recipes = BuiltInSmBusCfgs();
    for (TSMBusCfg& cfg : BuiltInDimmCfgs()) recipes.push_back(cfg);
    for (const TSMBusCfg& cfg : recipes) {
        // Only text fields are scanned. cfg.*field.text selects the field through a pointer to
        // member.
        for (const TSMBusCfgField& field : SmBusCfgFields()) {
            if (field.text == nullptr) continue;
            const std::string& text = cfg.*field.text;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), delay); it != std::sregex_iterator(); ++it)
                longest = std::max(longest, static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 0)));
        }
    }
    // The longest built-in delay is 300 ms. Three of them, 900 ms, stay within the 1000 ms cap.
    EXPECT_EQ(longest, 300u);
    EXPECT_LE(3 * longest, TSMBus::kScriptRules.maxDelayMs);
}
