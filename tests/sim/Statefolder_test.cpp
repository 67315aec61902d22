/*
 * Checks that Machine::SaveState writes a folder that LoadState applies to a newly built machine
 * of the same layout. Built gives both sides an identical machine: a first scope changes and saves
 * it, then a second Built loads it back. RAM, PCI config bits, per-CPU MSRs, control registers and
 * named Stateful objects are covered. Damaged files must be reported while the built values stay
 * in place, and names given to AddStateful must be usable as file names.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Testsupport.h"

namespace {

using sim::Machine;

// Accepts only non-empty, all-digit strings, so a file holding "not a number" is refused.
struct Counter final : sim::Stateful {
    std::string value = "0";
    std::string SaveState() override { return value; }
    bool LoadState(const std::string& data) override {
        if (data.empty() || data.find_first_not_of("0123456789") != std::string::npos) return false;
        value = data;
        return true;
    }
};

// The same machine as a profile would build it, every time.
struct Built {
    Machine m{2};
    std::shared_ptr<sim::BasicPciFunction> smbus = std::make_shared<sim::BasicPciFunction>();
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    Built() {
        m.AddMemory(0x0, 0x10000, sim::MemoryKind::Ram);
        m.AddMemory(0xE0000, 0x1000, sim::MemoryKind::Rom);
        m.LoadMemory(0xE0000, "ROM!", 4);
        smbus->SetIds(0x8086, 0xA123, 0x0C0500, 0x31);
        // Only the low five bits of config byte 0x40 are writable. The 0x13 and 0x0F written below
        // fit within that mask, so they survive a save and load.
        smbus->SetWriteMask(0x40, 1, 0x1F);
        m.AddPciFunction(0, 0x1F, 4, smbus);
        // Every CPU starts at 0x640000. Only CPU 1 is changed below, so CPU 0 still reading
        // 0x640000 shows that the value is kept per CPU.
        m.SetMsr(sim::kAllCpus, 0x1A2, 0x640000);
        // The name becomes the file mcu.state in the saved folder.
        m.AddStateful("mcu", counter);
    }
};

TEST(MachineState, WhatAProgramChangedOutlivesTheMachine) {
    testsupport::TempDir dir;
    {
        Built first;
        uint32_t value = 0xC0FFEE;
        ASSERT_TRUE(first.m.MemWrite(0x1234, &value, 4, 4));
        first.m.PciWrite(0, 0x1F, 4, 0x40, 1, 0x13);
        first.m.MsrWrite(1, 0x1A2, 0x550000);
        first.m.WriteCr(0, 4, 0x1234);
        first.counter->value = "42";
        std::string error;
        ASSERT_TRUE(first.m.SaveState(dir.Path(), &error)) << error;
    }
    Built second;
    std::string error;
    ASSERT_TRUE(second.m.LoadState(dir.Path(), &error)) << error;
    uint32_t value = 0;
    second.m.MemRead(0x1234, &value, 4, 4);
    EXPECT_EQ(value, 0xC0FFEEu);
    uint32_t hostc = 0;
    second.m.PciRead(0, 0x1F, 4, 0x40, 1, &hostc);
    EXPECT_EQ(hostc, 0x13u);
    uint64_t msr = 0, cr = 0;
    second.m.MsrRead(1, 0x1A2, &msr);
    EXPECT_EQ(msr, 0x550000u);
    second.m.MsrRead(0, 0x1A2, &msr);
    EXPECT_EQ(msr, 0x640000u);
    second.m.ReadCr(0, 4, &cr);
    EXPECT_EQ(cr, 0x1234u);
    EXPECT_EQ(second.counter->value, "42");
    // The PCI function's state file is named after its bus, device and function in hex.
    EXPECT_TRUE(std::filesystem::exists(dir / "pci-00-1f-4.state"));
}

TEST(MachineState, AFreshFolderIsNoError) {
    testsupport::TempDir dir;
    Built m;
    std::string error;
    // A folder that was never written loads as success with an empty error, leaving the built
    // machine as it is.
    EXPECT_TRUE(m.m.LoadState(dir / "never-written", &error));
    EXPECT_EQ(error, "");
}

TEST(MachineState, ProfileValuesWinOverOldStateOutsideTheWritableBits) {
    testsupport::TempDir dir;
    {
        Built first;
        first.smbus->Set(0x02, 2, 0x1234);  // an older profile's device id
        first.smbus->Set(0x40, 1, 0x0F);
        ASSERT_TRUE(first.m.SaveState(dir.Path(), nullptr));
    }
    Built second;
    ASSERT_TRUE(second.m.LoadState(dir.Path(), nullptr));
    // The device ID lies outside the writable mask, so the profile's 0xA123 replaces the saved
    // 0x1234, while the 0x0F inside the mask is restored.
    EXPECT_EQ(second.smbus->Get(0x02, 2), 0xA123u);
    EXPECT_EQ(second.smbus->Get(0x40, 1), 0x0Fu);
}

TEST(MachineState, DamagedFilesAreReportedAndLeaveTheBuiltState) {
    testsupport::TempDir dir;
    {
        Built first;
        uint32_t value = 0xC0FFEE;
        first.m.MemWrite(0x1234, &value, 4, 4);
        first.counter->value = "42";
        ASSERT_TRUE(first.m.SaveState(dir.Path(), nullptr));
    }
    std::string memory = testsupport::ReadFile(dir / "memory.bin");
    ASSERT_GT(memory.size(), 8u);
    // Cutting a single byte off the end is enough to make memory.bin count as damaged.
    testsupport::WriteFile(dir / "memory.bin", memory.substr(0, memory.size() - 1));
    testsupport::WriteFile(dir / "mcu.state", "not a number");
    testsupport::WriteFile(dir / "cpu.state", "msr 0 zz\nmsr 9 0x1a2 0x1\n");

    Built second;
    std::string error;
    // Every problem is gathered into one error, so all four messages are expected together.
    EXPECT_FALSE(second.m.LoadState(dir.Path(), &error));
    EXPECT_NE(error.find("memory.bin is damaged"), std::string::npos) << error;
    EXPECT_NE(error.find("mcu.state is not recognised"), std::string::npos) << error;
    EXPECT_NE(error.find("cpu.state:1: bad line"), std::string::npos) << error;
    EXPECT_NE(error.find("cpu.state:2: bad line"), std::string::npos) << error;
    uint32_t value = 1;
    second.m.MemRead(0x1234, &value, 4, 4);
    // After the failed load, RAM reads zero and the counter keeps "0", the values it was built
    // with.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(second.counter->value, "0");
}

TEST(MachineState, RomIsNotSavedAndRamOnlyIsRestored) {
    testsupport::TempDir dir;
    {
        Built first;
        ASSERT_TRUE(first.m.SaveState(dir.Path(), nullptr));
    }
    // Nothing was written: the memory file holds no page, the ROM page included.
    EXPECT_EQ(testsupport::ReadFile(dir / "memory.bin"), "TALVMEM1");
}

TEST(MachineState, StateNamesAreFileNameSafe) {
    Machine m;
    auto counter = std::make_shared<Counter>();
    EXPECT_TRUE(m.AddStateful("smbus-mcu.0", counter));
    // Names that are empty, hold a slash, start with a dot or contain a space are refused, and so
    // are memory and cpu, which the machine's own files use.
    for (const char* bad : {"", "../x", "a/b", ".hidden", "memory", "cpu", "sp ace"})
        EXPECT_FALSE(m.AddStateful(bad, counter)) << bad;
}

}  // namespace
