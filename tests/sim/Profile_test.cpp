/*
 * Exercises the profile text format and the machine built from it, using gtest. Good inputs are
 * parsed under the file label "t.profile" and each one is checked by its own lambda. Bad inputs
 * must fail and yield exactly one error string that names the file, the line and the problem. The
 * build tests feed a parsed Profile to sim::BuildMachine and read back CPUID leaves, MSRs, PCI
 * configuration space and memory to confirm the machine follows the profile, including the profile
 * files found under TALV_PROFILE_DIR.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sim/Profile.h"
#include "support/Testsupport.h"

namespace {

using sim::Profile;

// Returns the Profile even when parsing fails. EXPECT_TRUE records the failure together with the
// parser's error but does not abort, so the caller's check still runs and later cases in the loop
// are still tried.
Profile Parse(const std::string& text) {
    Profile p;
    std::string error;
    EXPECT_TRUE(sim::ParseProfile(text, "t.profile", &p, &error)) << error;
    return p;
}

// Pairs a profile text with a lambda that inspects the result; std::function lets every case check
// different fields of the Profile.
struct GoodCase {
    const char* text;
    std::function<void(const Profile&)> check;
};

// Each case shows one accepted form. Comment lines, blank or whitespace-only lines and CRLF
// endings are ignored, unquoted values are trimmed at both ends, an empty value is kept as "", and
// numbers may be decimal or 0x hex (cpu.count = 0x10 gives 16).
TEST(ProfileParse, GoodLines) {
    const GoodCase cases[] = {
        {"name = gen1-intel", [](const Profile& p) { EXPECT_EQ(p.name, "gen1-intel"); }},
        {"# a comment\n\n   \nname = x\r\n", [](const Profile& p) { EXPECT_EQ(p.name, "x"); }},
        {"board.product =   TZ170 Lumen  ", [](const Profile& p) { EXPECT_EQ(p.identity.at("board.product"), "TZ170 Lumen"); }},
        {"bios.version =", [](const Profile& p) { EXPECT_EQ(p.identity.at("bios.version"), ""); }},
        {"cpu.vendor = AuthenticAMD", [](const Profile& p) { EXPECT_EQ(p.cpu.vendor, "AuthenticAMD"); }},
        {"cpu.count = 0x10", [](const Profile& p) { EXPECT_EQ(p.cpu.count, 16u); }},
        {"cpu.brand = Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz",
         [](const Profile& p) { EXPECT_EQ(p.cpu.brand, "Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz"); }},
        {"cpu.features = 0x1 2", [](const Profile& p) { EXPECT_EQ(p.cpu.featuresEdx, 1u); EXPECT_EQ(p.cpu.featuresEcx, 2u); }},
        {"cpuid = 0x7.1 1 2 3 0xFFFFFFFF", [](const Profile& p) {
             // LEAF.SUBLEAF splits 0x7.1 into leaf 7 and subleaf 1. The four following numbers
             // fill regs in EAX EBX ECX EDX order, so regs[3] holds 0xFFFFFFFF, the largest 32-bit
             // value.
             ASSERT_EQ(p.cpuid.size(), 1u);
             EXPECT_EQ(p.cpuid[0].leaf, 7u);
             EXPECT_EQ(p.cpuid[0].subleaf, 1u);
             EXPECT_EQ(p.cpuid[0].regs[3], 0xFFFFFFFFu);
         }},
        {"cpuid = 6 0 0 0 0", [](const Profile& p) { EXPECT_EQ(p.cpuid.at(0).subleaf, sim::kAnySubleaf); }},
        {"cpu.count = 2\nmsr = 0x1A2 0x640000 cpu=1", [](const Profile& p) {
             // cpu=1 is accepted only because cpu.count = 2 appears on an earlier line; with the
             // default single processor the same msr line fails with 'cpu=1 but the machine has 1
             // processors', so line order matters.
             EXPECT_EQ(p.msrs.at(0).cpu, 1u);
             EXPECT_EQ(p.msrs.at(0).value, 0x640000u);
         }},
        {"memory = rom 0xE0000 0x20000\nbytes = 0xE0010 24 43 4e 31", [](const Profile& p) {
             // The bytes line needs a memory region covering every byte it writes. Here
             // 0xE0010..0xE0013 lies inside rom 0xE0000 + 0x20000, which ends at 0xFFFFF. Bytes
             // are two-digit hex in either case, so '4e' is stored as 0x4E.
             EXPECT_EQ(p.memory.at(0).kind, sim::MemoryKind::Rom);
             EXPECT_EQ(p.bytes.at(0).bytes, (std::vector<uint8_t>{0x24, 0x43, 0x4E, 0x31}));
         }},
        {"pci = 00:1f.4 vendor=0x8086 device=0xA123 class=0x0C0500 rev=0x31 subsystem=0x1849:0xA123 "
         "bar4=io:0xF000/32 bar0=mem64:0xDF24A000/256 cfg8.0x40=0x01 mask8.0x40=0x1F irq=11",
         [](const Profile& p) {
             // Location 00:1f.4 gives bus 0, device 0x1F and function 4. subsystem is stored as a
             // vendor:device pair, each barN lands in bars[N] with its kind and base, and
             // mask8.0x40 becomes an entry in masks beside the cfg8.0x40 start value.
             const sim::PciSpec& s = p.pci.at(0);
             EXPECT_EQ(s.device, 0x1F);
             EXPECT_EQ(s.function, 4);
             EXPECT_EQ(s.deviceId, 0xA123);
             EXPECT_EQ(s.subsystem->first, 0x1849);
             EXPECT_EQ(s.bars[4]->base, 0xF000u);
             EXPECT_EQ(s.bars[0]->kind, sim::BarKind::Mem64);
             EXPECT_EQ(s.masks.at(0).value, 0x1Fu);
         }},
        {"pci = ff:1f.7 vendor=1 device=2 space=4096 cfg32.0x100=0x10001", [](const Profile& p) {
             // Bus ff is the highest bus. space=4096 is what allows cfg32.0x100: with the default
             // space the bad case shows offset 256 is rejected as beyond the configuration space.
             EXPECT_EQ(p.pci.at(0).bus, 0xFF);
             EXPECT_EQ(p.pci.at(0).space, 4096);
         }},
        {"board.product = \"  XY1000 Pro..  \"", [](const Profile& p) { EXPECT_EQ(p.identity.at("board.product"), "  XY1000 Pro..  "); }},
        {"memory = rom 0xE0000 0x20000\nsmbios = 0xE0011", [](const Profile& p) {
             // With one number, smbios sets only the entry point and leaves table unset. The entry
             // must lie in 0xE0000-0xFFFFF, as the bad cases show.
             ASSERT_TRUE(p.firmware.smbios);
             EXPECT_EQ(p.firmware.smbios->entry, 0xE0011u);
             EXPECT_FALSE(p.firmware.smbios->table);
         }},
        {"memory = rom 0xE0000 0x20000\nmemory = ram 0x100000 0x100000\nsmbios = 0xF0000 0x100000",
         [](const Profile& p) { EXPECT_EQ(*p.firmware.smbios->table, 0x100000u); }},
        {"memory = rom 0xE0000 0x20000\nmemory = ram 0x100000 0x100000\nacpi = 0xF0000 0x100000\n"
         "acpi.oem = ABC XYZ\nacpi.fadt = pm1a=0x400 pmtmr=0x408 tmr32=0 smicmd=0xB0 enable=1 disable=2 s4bios=3 "
         "pstate=4 sci=11 pointers=64\nacpi.madt = lapic=0xFEE01000 ioapic=0xFEC00000/0 ioapic=0xFEC01000/24\n"
         "acpi.ecdt = 0x6C 0x68\nacpi.mcfg = 0xF8000000",
         [](const Profile& p) {
             // The RSDP 0xF0000 sits on a 16-byte boundary, and the RSDT at 0x100000 lies in the
             // ram region below 4 GiB. acpi.oem splits into an ID and a table ID. The fadt values
             // are name=value pairs, where tmr32=0 gives false and pointers=64 gives Only64. Each
             // ioapic is ADDRESS/GSIBASE, so the second one has base 24.
             ASSERT_TRUE(p.firmware.acpi);
             const sim::AcpiSpec& a = *p.firmware.acpi;
             EXPECT_EQ(a.rsdp, 0xF0000u);
             EXPECT_EQ(*a.tables, 0x100000u);
             EXPECT_EQ(a.oemId, "ABC");
             EXPECT_EQ(a.oemTableId, "XYZ");
             EXPECT_EQ(a.pm1aEvent, 0x400);
             EXPECT_EQ(a.pmTimer, 0x408);
             EXPECT_FALSE(a.pmTimer32);
             EXPECT_EQ(a.smiCommand, 0xB0);
             EXPECT_EQ(a.acpiEnable, 1);
             EXPECT_EQ(a.acpiDisable, 2);
             EXPECT_EQ(a.s4bios, 3);
             EXPECT_EQ(a.pstate, 4);
             EXPECT_EQ(a.sci, 11);
             EXPECT_EQ(a.pointers, sim::FadtPointers::Only64);
             EXPECT_EQ(a.localApic, 0xFEE01000u);
             ASSERT_EQ(a.ioApics.size(), 2u);
             EXPECT_EQ(a.ioApics[1].gsiBase, 24u);
             EXPECT_EQ(a.ec->first, 0x6C);
             EXPECT_EQ(*a.mcfg, 0xF8000000u);
         }},
        {"memory = rom 0xE0000 0x20000\nblock = 0xE1235\nblock.model = \"XY1000 \"\nblock.version = P2.10A\n"
         "block.date = 2021/05/11\nblock.extra = 1 0xFF",
         [](const Profile& p) {
             // P2.10A splits into letter P, major 2, minor 10 and suffix A, and 2021/05/11 splits
             // into year, month and day. The quoted model keeps its trailing space, and
             // block.extra stores its two numbers in order.
             ASSERT_TRUE(p.firmware.block);
             const sim::BlockSpec& b = *p.firmware.block;
             EXPECT_EQ(b.address, 0xE1235u);
             EXPECT_EQ(*b.model, "XY1000 ");
             EXPECT_EQ(b.letter, 'P');
             EXPECT_EQ(b.major, 2);
             EXPECT_EQ(b.minor, 10);
             EXPECT_EQ(b.suffix, 'A');
             EXPECT_EQ(b.year, 2021);
             EXPECT_EQ(b.month, 5);
             EXPECT_EQ(b.day, 11);
             EXPECT_EQ(b.extra[1], 0xFF);
         }},
        {"memory = rom 0xE0000 0x20000\nblock = 0xE0000\nblock.version = X1.05",
         [](const Profile& p) { EXPECT_EQ(p.firmware.block->suffix, 0); }},
        // Later builds' keys and attributes load with a warning.
        {"hid.device = 0x50 something\npci = 00:00.0 vendor=1 device=2 color=blue", [](const Profile& p) {
             // An unknown key or PCI attribute gives a warning that carries the file and line, and
             // the rest of the data still loads. Here the pci function with color=blue is kept.
             ASSERT_EQ(p.warnings.size(), 2u);
             EXPECT_EQ(p.warnings[0], "t.profile:1: unknown key 'hid.device' skipped");
             EXPECT_EQ(p.warnings[1], "t.profile:2: unknown PCI attribute 'color' skipped");
             EXPECT_EQ(p.pci.size(), 1u);
         }},
        // Such a key may be given as often as its build allows.
        {"hid.device = 0x50 something\nhid.device = 0x51 other\nbios.vendor = Y", [](const Profile& p) {
             // Unknown keys are not checked for repeats, so two hid.device lines give two warnings
             // rather than the 'given twice' error that known keys raise.
             EXPECT_EQ(p.warnings, (std::vector<std::string>{"t.profile:1: unknown key 'hid.device' skipped",
                                                              "t.profile:2: unknown key 'hid.device' skipped"}));
             EXPECT_EQ(p.identity.at("bios.vendor"), "Y");
         }},
        // A misspelt identity text is one more unknown key, not a text of its own.
        {"board.prodcut = TZ390 Lumen\nsystem.vendor = X\nbios.vendor = Y", [](const Profile& p) {
             // Identity keys come from a fixed set. A misspelt key and an unlisted key both only
             // warn, so identity ends up holding bios.vendor alone.
             ASSERT_EQ(p.warnings.size(), 2u);
             EXPECT_EQ(p.warnings[0], "t.profile:1: unknown key 'board.prodcut' skipped");
             EXPECT_EQ(p.warnings[1], "t.profile:2: unknown key 'system.vendor' skipped");
             EXPECT_EQ(p.identity, (std::map<std::string, std::string>{{"bios.vendor", "Y"}}));
         }},
    };
    // SCOPED_TRACE attaches the case text to any failure, which identifies the case inside this
    // single test.
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(Parse(c.text));
    }
}

// A profile text and the exact error string the parser must return for it.
struct BadCase {
    const char* text;
    const char* error;
};

// Every error is prefixed with the file label and the one-based line it concerns. A repeated key
// is reported on its second occurrence. Range checks are exact: cpu.count 0 and 257 fail but
// 1..256 pass, and 0x1FFFFFFFF, which needs 33 bits, is a bad number. For BARs, size 24 is no
// power of two, base 0xF010 is not a multiple of 32, and io 0x10000/32 ends past the 16-bit I/O
// space.
TEST(ProfileParse, BadLinesNameFileLineAndProblem) {
    const BadCase cases[] = {
        {"name gen1", "t.profile:1: expected 'key = value'"},
        {"# fine\nCPU.count = 2", "t.profile:2: bad key 'CPU.count'"},
        {"= 3", "t.profile:1: bad key ''"},
        {"name =", "t.profile:1: name is empty"},
        {"name = a\nname = b", "t.profile:2: 'name' given twice"},
        {"bios.vendor = a\nbios.vendor = b", "t.profile:2: 'bios.vendor' given twice"},
        {"cpu.vendor = Intel", "t.profile:1: cpu.vendor must be 12 characters"},
        {"cpu.count = 0", "t.profile:1: cpu.count must be a number from 1 to 256"},
        {"cpu.count = 257", "t.profile:1: cpu.count must be a number from 1 to 256"},
        {"cpu.count = 4x", "t.profile:1: cpu.count must be a number from 1 to 256"},
        {"cpu.count = -1", "t.profile:1: cpu.count must be a number from 1 to 256"},
        {"cpu.brand = 0123456789012345678901234567890123456789012345678",
         "t.profile:1: cpu.brand is longer than 47 characters"},
        {"cpu.signature = 0x1FFFFFFFF", "t.profile:1: bad number '0x1FFFFFFFF'"},
        {"cpu.features = 1", "t.profile:1: expected 'cpu.features = EDX ECX'"},
        {"cpu.mhz = 0", "t.profile:1: cpu.mhz must be a number from 1 to 100000"},
        {"cpuid = 1 2 3 4", "t.profile:1: expected 'cpuid = LEAF[.SUBLEAF] EAX EBX ECX EDX'"},
        {"cpuid = 1.x 2 3 4 5", "t.profile:1: bad subleaf in '1.x'"},
        {"msr = 0x1A2", "t.profile:1: expected 'msr = INDEX VALUE [cpu=N]'"},
        {"msr = 0x1A2 1 core=1", "t.profile:1: expected 'cpu=N', not 'core=1'"},
        {"msr = 0x1A2 1 cpu=1", "t.profile:1: cpu=1 but the machine has 1 processors"},
        {"memory = flash 0 0x1000", "t.profile:1: expected 'memory = ram|rom BASE SIZE'"},
        {"memory = ram 0 0", "t.profile:1: memory region is empty or wraps"},
        {"memory = ram 0xFFFFFFFFFFFFF000 0x2000", "t.profile:1: memory region is empty or wraps"},
        {"memory = ram 0 0x2000\nmemory = rom 0x1000 0x1000", "t.profile:2: memory region overlaps an earlier one"},
        {"bytes = 0x10", "t.profile:1: expected 'bytes = ADDRESS HH HH ...'"},
        {"memory = ram 0 0x100\nbytes = 0x10 1 2 zz", "t.profile:2: bad byte 'zz'"},
        {"memory = ram 0 0x100\nbytes = 0x10 100", "t.profile:2: bad byte '100'"},
        {"bytes = 0xFF 1 2\nmemory = ram 0 0x100", "t.profile:1: bytes lie outside the memory regions"},
        {"pci = 0:1f vendor=1 device=2", "t.profile:1: bad PCI location '0:1f' (expected BB:DD.F)"},
        {"pci = 00:20.0 vendor=1 device=2", "t.profile:1: bad PCI location '00:20.0' (expected BB:DD.F)"},
        {"pci = 00:1f.8 vendor=1 device=2", "t.profile:1: bad PCI location '00:1f.8' (expected BB:DD.F)"},
        {"pci =", "t.profile:1: bad PCI location '' (expected BB:DD.F)"},
        {"pci = 00:1f.4 vendor=0x8086", "t.profile:1: PCI function 00:1f.4 needs vendor= and device="},
        {"pci = 00:1f.4 vendor=0x18086 device=1", "t.profile:1: bad value for vendor: '0x18086'"},
        {"pci = 00:1f.4 vendor=1 device=2 vendor", "t.profile:1: expected 'name=value', not 'vendor'"},
        {"pci = 00:00.0 vendor=1 device=2\npci = 00:00.0 vendor=1 device=2", "t.profile:2: PCI function 00:00.0 given twice"},
        {"pci = 00:1f.4 vendor=1 device=2 class=0x1000000", "t.profile:1: bad value for class: '0x1000000'"},
        {"pci = 00:1f.4 vendor=1 device=2 space=512", "t.profile:1: bad value for space: '512'"},
        {"pci = 00:1f.4 vendor=1 device=2 subsystem=0x1849", "t.profile:1: bad value for subsystem: '0x1849' (expected VENDOR:DEVICE)"},
        {"pci = 00:1f.4 vendor=1 device=2 bar4=port:0xF000/32",
         "t.profile:1: bad BAR 'port:0xF000/32' (expected io|mem|mem64:BASE/SIZE)"},
        {"pci = 00:1f.4 vendor=1 device=2 bar4=io:0xF000/24", "t.profile:1: BAR size must be a power of two"},
        {"pci = 00:1f.4 vendor=1 device=2 bar4=io:0xF010/32", "t.profile:1: BAR base must be aligned to its size"},
        {"pci = 00:1f.4 vendor=1 device=2 bar4=io:0x10000/32", "t.profile:1: BAR does not fit its address space"},
        {"pci = 00:1f.4 vendor=1 device=2 bar5=mem64:0x1000/256", "t.profile:1: bar5 cannot hold a 64-bit BAR"},
        {"pci = 00:1f.4 vendor=1 device=2 bar0=mem64:0x1000/256 bar1=io:0xF000/32", "t.profile:1: BAR 1 is already taken"},
        {"pci = 00:1f.4 vendor=1 device=2 cfg8.0x40=0x100", "t.profile:1: bad value for cfg8.0x40: '0x100'"},
        {"pci = 00:1f.4 vendor=1 device=2 cfg24.0x40=1",
         "t.profile:1: bad register attribute 'cfg24.0x40' (expected cfg8|16|32.OFFSET or mask8|16|32.OFFSET)"},
        {"pci = 00:1f.4 vendor=1 device=2 mask16.0x41=1", "t.profile:1: register offset must be aligned to its width"},
        {"pci = 00:1f.4 vendor=1 device=2 cfg32.0x100=1", "t.profile:1: register 256 lies beyond the configuration space"},
        {"smbios = here", "t.profile:1: expected 'smbios = ENTRY [TABLE]'"},
        {"memory = rom 0xE0000 0x20000\nsmbios = 0xD0000", "t.profile:2: the SMBIOS entry point must lie in 0xE0000-0xFFFFF"},
        {"memory = rom 0xE0000 0x20000\nsmbios = 0xFFFF0", "t.profile:2: the SMBIOS entry point must lie in 0xE0000-0xFFFFF"},
        {"memory = rom 0xE0000 0x20000\nsmbios = 0xF0000 0x200000",
         "t.profile:2: the SMBIOS structure table lies outside the memory regions"},
        {"memory = rom 0xE0000 0x20000\nsmbios = 0xF0000 0xF0010", "t.profile:2: the SMBIOS structure table overlaps the SMBIOS entry point"},
        {"acpi = 0xF0008", "t.profile:1: the ACPI root pointer must lie on a 16-byte boundary"},
        {"memory = rom 0xE0000 0x20000\nacpi = 0xF0000 0x100000", "t.profile:2: the RSDT lies outside the memory regions"},
        {"memory = ram 0x100000000 0x100000\nmemory = rom 0xE0000 0x20000\nacpi = 0xF0000 0x100000000",
         "t.profile:3: the RSDT must lie below 4 GiB"},
        {"acpi.oem = TOOLONGID X", "t.profile:1: expected 'acpi.oem = ID TABLEID' (up to 6 and 8 characters)"},
        {"acpi.fadt = sci=0x10000", "t.profile:1: bad value for sci: '0x10000'"},
        {"acpi.fadt = pointers=16", "t.profile:1: bad value for pointers: '16'"},
        {"acpi.fadt = tmr32", "t.profile:1: expected 'name=value', not 'tmr32'"},
        {"acpi.madt = ioapic=0xFEC00000", "t.profile:1: bad value for ioapic: '0xFEC00000' (expected ADDRESS/GSIBASE)"},
        {"acpi.ecdt = 0x66", "t.profile:1: expected 'acpi.ecdt = COMMAND DATA'"},
        {"acpi.mcfg = base", "t.profile:1: expected 'acpi.mcfg = BASE'"},
        {"memory = rom 0xE0000 0x20000\nacpi.ecdt = 0x66 0x62", "t.profile:2: 'acpi.ecdt' needs 'acpi = RSDP'"},
        {"block = 0xE0000\nblock = 0xE0100", "t.profile:2: 'block' given twice"},
        {"memory = rom 0xE0000 0x20000\nblock = 0xFFFC1", "t.profile:2: the firmware data block must lie in 0xE0000-0xFFFFF"},
        {"memory = rom 0xF0000 0x10000\nblock = 0xE0000", "t.profile:2: the firmware data block lies outside the memory regions"},
        {"block.model = 012345678901234567890123456789012", "t.profile:1: block.model is longer than 32 characters"},
        {"block.version = 2.10", "t.profile:1: expected 'block.version = LETTER MAJOR.MINOR [SUFFIX]' like P2.10A, not '2.10'"},
        {"block.version = P256.1", "t.profile:1: expected 'block.version = LETTER MAJOR.MINOR [SUFFIX]' like P2.10A, not 'P256.1'"},
        {"block.date = 2021-05-11", "t.profile:1: expected 'block.date = YYYY/MM/DD'"},
        {"block.date = 2021/13/11", "t.profile:1: expected 'block.date = YYYY/MM/DD'"},
        {"block.extra = 1", "t.profile:1: expected 'block.extra = N N'"},
        {"memory = rom 0xE0000 0x20000\nblock.date = 2021/05/11", "t.profile:2: 'block.date' needs 'block = ADDRESS'"},
        {"memory = rom 0xE0000 0x20000\nsmbios = 0xF0000\nblock = 0xF0010",
         "t.profile:3: the firmware data block overlaps the SMBIOS entry point"},
    };
    // p and error are fresh for every case, so no state leaks between cases; the call must return
    // false and the error must match exactly.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c.text, "t.profile", &p, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ProfileParse, MissingFileIsAClearError) {
    testsupport::TempDir dir;
    Profile p;
    std::string error;
    // A missing file is reported with the path as given and no line number.
    EXPECT_FALSE(sim::LoadProfileFile(dir / "none.profile", &p, &error));
    EXPECT_EQ(error, dir / "none.profile" + ": cannot open the profile");
}

// Builds a three-processor machine and checks that every kind of profile line shows up through the
// machine's read methods.
TEST(ProfileBuild, MachineFollowsTheProfile) {
    Profile p = Parse(
        "cpu.vendor = AuthenticAMD\n"
        "cpu.count = 3\n"
        "cpu.brand = AMD Ryzen 7 2700X Eight-Core Processor\n"
        "cpu.signature = 0x800F82\n"
        "cpu.mhz = 3700\n"
        "cpuid = 0x8000001E 0x1 0x2 0x3 0x4\n"
        "msr = 0xC0010064 0x8000000049080888\n"
        "memory = rom 0xE0000 0x20000\n"
        "bytes = 0xE0010 24 43 4E\n"
        "pci = 00:14.0 vendor=0x1022 device=0x790B class=0x0C0500 rev=0x59 subsystem=0x1849:0x7C37\n"
        "pci = 00:14.3 vendor=0x1022 device=0x790E class=0x060100 cfg8.0x48=0x5A mask8.0x48=0x0F\n"
        "pci = 00:18.0 vendor=0x1022 device=0x1460 class=0x060000 header=0x00\n");
    auto m = sim::BuildMachine(p);
    EXPECT_EQ(m->ProcessorCount(), 3u);

    uint32_t regs[4];
    // Leaf 0 carries the vendor string in EBX, EDX, ECX order, which is why regs[1], regs[3] and
    // regs[2] are joined.
    ASSERT_TRUE(m->Cpuid(0, 0, 0, regs));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&regs[1]), 4) + std::string(reinterpret_cast<char*>(&regs[3]), 4) +
                  std::string(reinterpret_cast<char*>(&regs[2]), 4),
              "AuthenticAMD");
    std::string brand;
    // The brand spans leaves 0x80000002-0x80000004 at 16 bytes each, 48 in all. Comparing through
    // c_str() stops at the first NUL, so the padding after the shorter brand does not matter.
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
        m->Cpuid(1, leaf, 0, regs);
        brand.append(reinterpret_cast<char*>(regs), 16);
    }
    EXPECT_EQ(brand.c_str(), std::string("AMD Ryzen 7 2700X Eight-Core Processor"));
    m->Cpuid(0, 0x80000000, 0, regs);
    EXPECT_EQ(regs[0], 0x8000001Eu);  // the raw leaf raised the extended maximum
    // Leaf 1 gives the same signature on every processor, while EBX differs per processor.
    for (uint32_t cpu = 0; cpu < 3; ++cpu) {
        m->Cpuid(cpu, 1, 0, regs);
        EXPECT_EQ(regs[0], 0x800F82u);
        EXPECT_EQ(regs[1] >> 24, cpu);           // APIC id
        EXPECT_EQ((regs[1] >> 16) & 0xFF, 3u);   // logical processors
    }

    uint64_t msr = 0;
    // The msr line has no cpu=, and processor 2 still reads its value, so such a line is not
    // limited to processor 0.
    EXPECT_TRUE(m->MsrRead(2, 0xC0010064, &msr));
    EXPECT_EQ(msr, 0x8000000049080888u);

    uint32_t v = 0;
    // Dword 0 packs device id above vendor id (0x790B1022). Offset 0x2C packs the subsystem the
    // same way, and offset 0x08 packs class 0x0C0500 above revision 0x59.
    m->PciRead(0, 0x14, 0, 0, 4, &v);
    EXPECT_EQ(v, 0x790B1022u);
    m->PciRead(0, 0x14, 0, 0x2C, 4, &v);
    EXPECT_EQ(v, 0x7C371849u);
    m->PciRead(0, 0x14, 0, 0x08, 4, &v);
    EXPECT_EQ(v, 0x0C050059u);
    m->PciRead(0, 0x14, 0, 0x0E, 1, &v);
    EXPECT_EQ(v, 0x80u);  // function 3 exists, so function 0 says multi-function
    // Device 0x18 has only function 0 and header=0x00, so bit 7 of its header-type byte stays
    // clear.
    m->PciRead(0, 0x18, 0, 0x0E, 1, &v);
    EXPECT_EQ(v, 0x00u);
    // The write of 0xF0 can change only the mask bits 0x0F, which take 0x0 from it. The high
    // nibble keeps 0x5 from the start value 0x5A, giving 0x50.
    m->PciWrite(0, 0x14, 3, 0x48, 1, 0xF0);
    m->PciRead(0, 0x14, 3, 0x48, 1, &v);
    EXPECT_EQ(v, 0x50u);  // start value, low nibble writable

    char bytes[3];
    // The bytes line placed 24 43 4E at 0xE0010, inside the rom region, so the read succeeds.
    EXPECT_TRUE(m->MemRead(0xE0010, bytes, 3, 1));
    EXPECT_EQ(std::string(bytes, 3), "$CN");
}

// Loads the shipped profile and checks what hardware detection looks for. It must load with no
// warnings, so any unknown key in the file fails this test.
TEST(ProfileBuild, ShippedFirstGenerationIntelBoard) {
    Profile p;
    std::string error;
    ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile", &p, &error)) << error;
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_EQ(p.name, "gen1-intel");
    EXPECT_FALSE(p.identity.at("board.product").empty());
    auto m = sim::BuildMachine(p);

    uint32_t v = 0;
    // An Intel SMBus controller, found by class like the detection does.
    m->PciRead(0, 0x1F, 4, 0x08, 4, &v);
    EXPECT_EQ(v >> 8, 0x0C0500u);
    m->PciRead(0, 0x1F, 4, 0x00, 2, &v);
    EXPECT_EQ(v, 0x8086u);
    // BAR4 sits at offset 0x20. Bit 0 marks I/O space, and the 0xFFE0 mask keeps bits 5-15 of the
    // base.
    m->PciRead(0, 0x1F, 4, 0x20, 4, &v);
    EXPECT_EQ(v & 1, 1u);            // an I/O BAR
    EXPECT_NE(v & 0xFFE0, 0u);       // with a base
    m->PciRead(0, 0x1F, 4, 0x2C, 2, &v);
    EXPECT_EQ(v, 0x1849u);           // the maker's subsystem vendor
    m->PciRead(0, 0x1F, 0, 0x0E, 1, &v);
    EXPECT_EQ(v & 0x80, 0x80u);      // the LPC bridge's device has more functions
    // Offset 0x0A is the class and subclass word of function 00:00.0.
    m->PciRead(0, 0x00, 0, 0x0A, 2, &v);
    EXPECT_EQ(v, 0x0600u);           // host bridge

    uint32_t regs[4];
    m->Cpuid(0, 0, 0, regs);
    EXPECT_EQ(regs[1], 0x756E6547u);  // "Genu"
    EXPECT_GT(m->ProcessorCount(), 1u);
    // MemRead at 0xE0000 must succeed, so the shipped profile maps a region there.
    uint8_t rom[16];
    EXPECT_TRUE(m->MemRead(0xE0000, rom, 16, 1));  // the area the firmware readers scan
}

}  // namespace
