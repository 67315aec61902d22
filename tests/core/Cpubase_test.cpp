/*
 * Tests how the CPU vendor is read from CPUID leaf 0 and how the platform probe picks a theme
 * generation from the PCI function at bus 0, device 31, function 0. Most tests run against a
 * simulated machine that stands in for the hardware. `SetVendor` and `SetLpc` set up that machine
 * before a `TCpuBase` or `TMBPlatform` is built. `Count` then reads the machine's access trace to
 * show which paths a call touched. The last test reads the real processor and checks it against
 * the kernel's `/proc/cpuinfo`.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "core/Cpubase.h"
#include "core/Mbplatform.h"
#include "core/Readwrite.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace {

// A simulated machine in this process, with the driver installed in a
// temporary state folder.
class ProbeTest : public ::testing::Test {
protected:

    // CPUID leaf 0 returns the 12-character vendor text spread over EBX, EDX and ECX, in that
    // order, four bytes each. For "GenuineIntel" that is "Genu", "ineI" and "ntel". The tuple
    // passed to `SetCpuid` is in EAX, EBX, ECX, EDX order, which is why `ecx` comes before `edx`
    // there.
    void SetVendor(const std::string& text) {
        // A failed `ASSERT` in a void helper only returns from the helper, so any text that is not
        // exactly 12 characters leaves the earlier CPUID answer in place.
        ASSERT_EQ(text.size(), 12u);
        uint32_t ebx, edx, ecx;
        std::memcpy(&ebx, text.data(), 4);
        std::memcpy(&edx, text.data() + 4, 4);
        std::memcpy(&ecx, text.data() + 8, 4);
        machine.SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {0x16, ebx, ecx, edx});
    }
    // The function at bus 0, device 31, function 0.
    void SetLpc(uint16_t vendor, uint16_t device) {
        auto lpc = std::make_shared<sim::BasicPciFunction>();
        lpc->SetIds(vendor, device, 0x060100, 0);
        machine.AddPciFunction(0, 31, 0, lpc);
    }
    // `TakeTrace` empties the trace, so each call counts only what was recorded since the last
    // take. Tracing must already be on.
    size_t Count(sim::Path path) {
        size_t n = 0;
        for (const sim::Access& access : machine.TakeTrace()) n += access.path == path;
        return n;
    }

    // Members are built in declaration order. `hardware` holds `&machine`, so `machine` must come
    // first, and it is destroyed after `hardware` releases it.
    testsupport::ScopedStateDirs dirs;
    sim::Machine machine;
    testsupport::ScopedHardware hardware{&machine};
};

// The first six texts name known vendors. The rest differ from a known text only by letter case,
// by one character, or are unlisted, and all map to `Other`, so the match is exact and
// case-sensitive.
const struct {
    const char* text;
    int32_t code;
} kVendorTexts[] = {
    {"GenuineIntel", CpuVendor::Intel},   {"AuthenticAMD", CpuVendor::AMD},   {"CyrixInstead", CpuVendor::Cyrix},
    {"UMC UMC UMC ", CpuVendor::UMC},     {"CentaurHauls", CpuVendor::Centaur}, {"RiseRiseRise", CpuVendor::Rise},
    {"genuineintel", CpuVendor::Other},   {"AuthenticAmd", CpuVendor::Other}, {"HygonGenuine", CpuVendor::Other},
    {"UMC UMC UMC.", CpuVendor::Other},   {"GenuineIotel", CpuVendor::Other},
};

}  // namespace

TEST(CpuVendorTable, CodesOfVendorTexts) {
    for (const auto& c : kVendorTexts) EXPECT_EQ(CpuVendorFromText(c.text), c.code) << c.text;
    // Twelve NUL bytes, a 13-character text with a trailing space and an empty text all give
    // `Other`.
    EXPECT_EQ(CpuVendorFromText(std::string(12, '\0')), CpuVendor::Other);
    EXPECT_EQ(CpuVendorFromText("GenuineIntel "), CpuVendor::Other);
    EXPECT_EQ(CpuVendorFromText(""), CpuVendor::Other);
}

TEST_F(ProbeTest, VendorFromCpuidOfTheSimulatedProcessor) {
    for (const auto& c : kVendorTexts) {
        SetVendor(c.text);
        // A fresh `TCpuBase` and `TMBPlatform` are built on each pass, so each one sees the vendor
        // just set.
        TCpuBase cpu;
        EXPECT_EQ(cpu.GetVendorString(), c.text);
        EXPECT_EQ(cpu.GetVendor(), c.code) << c.text;
        EXPECT_EQ(cpu.IsIntel(), c.code == CpuVendor::Intel) << c.text;
        EXPECT_EQ(cpu.IsAMD(), c.code == CpuVendor::AMD) << c.text;

        TMBPlatform platform;
        EXPECT_EQ(platform.GetVendor(), c.code) << c.text;
        EXPECT_EQ(platform.IsIntel(), c.code == CpuVendor::Intel) << c.text;
    }
}

TEST_F(ProbeTest, VendorIsDecidedOnce) {
    SetVendor("HygonGenuine");
    TCpuBase cpu;
    TMBPlatform platform;
    machine.SetTracing(true);
    // Discards the accesses made while the objects were built, so `Count` sees only the calls
    // below.
    machine.TakeTrace();
    SetVendor("GenuineIntel");
    // The vendor is settled when the object is built. Changing CPUID afterwards does not change
    // the answer.
    EXPECT_EQ(cpu.GetVendor(), CpuVendor::Other);
    EXPECT_FALSE(cpu.IsIntel());
    EXPECT_EQ(platform.GetVendor(), CpuVendor::Other);
    EXPECT_FALSE(platform.IsIntel());
    EXPECT_EQ(Count(sim::Path::Cpuid), 0u);  // the cache keeps -1
    EXPECT_EQ(cpu.GetVendorString(), "GenuineIntel");  // the text itself is read anew
}

TEST_F(ProbeTest, ThemeGenerationFromTheDeviceAt0_1F_0) {
    const struct {
        const char* vendor;
        std::optional<std::pair<uint16_t, uint16_t>> lpc;
        bool v1;
    } cases[] = {
        {"GenuineIntel", std::pair<uint16_t, uint16_t>{0x8086, 0x2AC0}, false},
        {"GenuineIntel", std::pair<uint16_t, uint16_t>{0x8086, 0x2ACF}, false},
        {"GenuineIntel", std::pair<uint16_t, uint16_t>{0x1234, 0x2AC7}, false},  // whatever the vendor id
        {"GenuineIntel", std::pair<uint16_t, uint16_t>{0x8086, 0x2AD0}, true},
        {"GenuineIntel", std::pair<uint16_t, uint16_t>{0x8086, 0x2ABF}, true},
        {"GenuineIntel", std::pair<uint16_t, uint16_t>{0x8086, 0xA304}, true},
        {"GenuineIntel", std::nullopt, true},  // nothing there: all ones
        {"AuthenticAMD", std::pair<uint16_t, uint16_t>{0x8086, 0x2AC0}, true},
        {"CentaurHauls", std::pair<uint16_t, uint16_t>{0x8086, 0x2AC0}, true},
    };
    // Each case first empties the slot, so a `nullopt` case really finds no device rather than the
    // previous case's one.
    for (const auto& c : cases) {
        machine.RemovePciFunction(0, 31, 0);
        if (c.lpc) SetLpc(c.lpc->first, c.lpc->second);
        SetVendor(c.vendor);
        TMBPlatform platform;
        machine.SetTracing(true);
        // Clears the trace left by construction, so the PCI count covers only `IsThemeV1Platform`.
        machine.TakeTrace();
        // In the cases shown, only device ids from 0x2AC0 to 0x2ACF under an Intel processor give
        // false, whatever the PCI vendor id.
        EXPECT_EQ(platform.IsThemeV1Platform(), c.v1) << c.vendor << " " << (c.lpc ? c.lpc->second : 0xFFFF);
        // Only an Intel processor looks at the PCI device.
        EXPECT_EQ(Count(sim::Path::Pci) > 0, std::string(c.vendor) == "GenuineIntel") << c.vendor;
    }
}

TEST_F(ProbeTest, ThemeGenerationIsReadAnewOnEveryCall) {
    SetVendor("GenuineIntel");
    SetLpc(0x8086, 0x2AC2);
    // `GetInstance` hands back the same object on every call.
    TMBPlatform* platform = TMBPlatform::GetInstance();
    EXPECT_EQ(TMBPlatform::GetInstance(), platform);
    EXPECT_FALSE(platform->IsThemeV1Platform());
    machine.RemovePciFunction(0, 31, 0);
    // With the device removed, the same instance now answers true, so nothing about the device is
    // cached between calls.
    EXPECT_TRUE(platform->IsThemeV1Platform());
    SetLpc(0x8086, 0x2AC3);
    EXPECT_FALSE(platform->IsThemeV1Platform());
}

// The hardware object may be released (the main window does at its close) and
// made again while the probe lives: the probe reads through the one in force.
TEST_F(ProbeTest, ProbeOutlivesAReleaseOfTheHardwareObject) {
    SetVendor("GenuineIntel");
    SetLpc(0x8086, 0x2AC2);
    TMBPlatform platform;
    EXPECT_FALSE(platform.IsThemeV1Platform());
    // Releases the shared hardware object while `platform` still exists. The next call must still
    // reach the device.
    TReadWrite::FreeInstance();
    EXPECT_FALSE(platform.IsThemeV1Platform());
    EXPECT_EQ(platform.GetVendorString(), "GenuineIntel");
}

TEST(CpuProbeOnThisMachine, VendorMatchesTheKernelsView) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, vendor;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("vendor_id", 0) == 0) {
            // A line such as "vendor_id\t: GenuineIntel" is cut two characters past the colon,
            // which skips the colon and the following space.
            vendor = line.substr(line.find(':') + 2);
            break;
        }
    }
    // A machine without a `vendor_id` line, or with a text of another length, leaves `vendor` not
    // 12 long and the test is skipped.
    if (vendor.size() != 12) GTEST_SKIP() << "no x86 vendor text on this machine";
    testsupport::ScopedStateDirs dirs;
    // `TALV_MACHINE` is set to "host" for this scope, and no simulated machine is installed, so
    // the probe reads the real processor.
    testsupport::ScopedEnv machine("TALV_MACHINE", "host");
    testsupport::ScopedHardware hostMachine(nullptr);
    TCpuBase cpu;
    EXPECT_EQ(cpu.GetVendorString(), vendor);
    EXPECT_EQ(cpu.GetVendor(), CpuVendorFromText(vendor));
    EXPECT_EQ(cpu.IsIntel(), vendor == "GenuineIntel");
    EXPECT_EQ(cpu.IsAMD(), vendor == "AuthenticAMD");
}
