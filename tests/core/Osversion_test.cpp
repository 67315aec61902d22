/*
 * Tests TOsVersion, which turns the OS identity set through platform::SetOsIdentity into a
 * bit-packed OS type, a processor count and a WOW64 answer. Each test installs an identity,
 * constructs a probe or takes the process-wide one, and reads GetOsType under a mask. Bit 0 of the
 * type agrees with IsX64 and bit 1 with IsIA64. TearDown restores the default identity, which
 * reads as 1217 under WOW64, so no test sees another test's identity.
 */
#include <gtest/gtest.h>

#include "core/Osversion.h"

namespace {

// One row of the type table: the identity fields fed in and the full type expected under mask
// 0xFFFF.
struct OsCase {
    const char* name;
    uint32_t platformId, major, minor;
    uint16_t nativeArchitecture;
    uint32_t expected;
};

class OsVersionTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ResetOsIdentity(); }
};

}  // namespace

TEST_F(OsVersionTest, OsTypeTable) {
    // The rows labelled Windows 10 and Windows 11 both report 10.0 and get the same type. Unlisted
    // versions such as 6.4 and 10.1 keep only bit 0. The ARM64 row is the 10.0 value without bit
    // 0.
    const OsCase cases[] = {
        {"Windows 10 x64", 2, 10, 0, 9, 1217},
        {"Windows 11 reports 10.0", 2, 10, 0, 9, 1217},
        {"32-bit Windows 7", 2, 6, 1, 0, 192},
        {"Vista x64", 2, 6, 0, 9, 65},
        {"Windows 8", 2, 6, 2, 0, 448},
        {"Windows 8.1 x64", 2, 6, 3, 9, 705},
        {"6.4 on x64", 2, 6, 4, 9, 1},
        {"XP x64 (5.2)", 2, 5, 2, 9, 33},
        {"Server 2003 Itanium", 2, 5, 2, 6, 34},
        {"32-bit XP", 2, 5, 1, 0, 32},
        {"Windows 2000", 2, 5, 0, 0, 32},
        {"Windows 98 SE", 1, 4, 10, 0, 16},
        {"Windows Me", 1, 4, 90, 0, 16},
        {"Windows 9x on x64 native info gets no bits", 1, 4, 0, 9, 16},
        {"NT 4.0", 2, 4, 0, 9, 0},
        {"10.1", 2, 10, 1, 9, 1},
        {"major 11", 2, 11, 0, 0, 0},
        {"Win32s", 0, 3, 10, 0, 0},
        {"9x platform, major 5", 1, 5, 0, 0, 0},
        {"ARM64 sets no bit", 2, 10, 0, 12, 1216},
    };
    for (const OsCase& c : cases) {
        platform::OsIdentity identity;
        identity.platformId = c.platformId;
        identity.majorVersion = c.major;
        identity.minorVersion = c.minor;
        identity.nativeArchitecture = c.nativeArchitecture;
        platform::SetOsIdentity(identity);
        TOsVersion probe;
        EXPECT_EQ(probe.GetOsType(0xFFFF), c.expected) << c.name;
        // The low two bits of the type must agree with the separate queries: 1217 is odd, so it is
        // x64, and 34 has bit 1 set, so it is IA64.
        EXPECT_EQ(probe.IsX64(), (c.expected & 1) != 0) << c.name;
        EXPECT_EQ(probe.IsIA64(), (c.expected & 2) != 0) << c.name;
    }
}

TEST_F(OsVersionTest, DefaultIsWindows10x64UnderWow64) {
    TOsVersion* probe = TOsVersion::GetInstance();
    EXPECT_EQ(probe->GetOsType(0xFFFF), 1217u);
    EXPECT_TRUE(probe->IsX64());
    EXPECT_FALSE(probe->IsIA64());
    EXPECT_FALSE(probe->IsNotWow64());
    EXPECT_GE(probe->GetProcessorCount(), 1u);
    EXPECT_EQ(TOsVersion::GetInstance(), probe);
}

// A failed version query leaves every field at zero, including the processor count that the
// identity offers, and Detect returns false.
TEST_F(OsVersionTest, FailedQueryLeavesZeroes) {
    platform::OsIdentity identity;
    identity.versionQueryOk = false;
    identity.processorCount = 8;
    platform::SetOsIdentity(identity);
    TOsVersion probe;
    EXPECT_FALSE(probe.Detect());
    EXPECT_EQ(probe.GetOsType(0xFFFF), 0u);
    EXPECT_EQ(probe.GetProcessorCount(), 0u);
}

// Without the native query, the process's own architecture is used. Value 0 sets no x64 bit, so
// 1217 drops to 1216.
TEST_F(OsVersionTest, WithoutNativeQueryTheProcessArchitectureCounts) {
    platform::OsIdentity identity;
    identity.hasNativeSystemInfo = false;
    identity.architecture = 0;  // what a 32-bit process sees
    identity.processorCount = 6;
    platform::SetOsIdentity(identity);
    TOsVersion probe;
    EXPECT_EQ(probe.GetOsType(0xFFFF), 1216u);
    EXPECT_EQ(probe.GetProcessorCount(), 6u);
}

// The probe is built under the default identity, which reports WOW64, and the identity then
// changes underneath it. The answer follows each change, so nothing is cached.
TEST_F(OsVersionTest, Wow64IsAskedAtEveryCall) {
    TOsVersion probe;
    EXPECT_FALSE(probe.IsNotWow64());
    platform::OsIdentity identity;
    identity.wow64 = false;
    platform::SetOsIdentity(identity);
    EXPECT_TRUE(probe.IsNotWow64());
    identity.wow64 = true;
    identity.hasIsWow64Process = false;  // no such query: not under WOW64
    platform::SetOsIdentity(identity);
    EXPECT_TRUE(probe.IsNotWow64());
}

TEST_F(OsVersionTest, MaskIsApplied) {
    TOsVersion probe;
    EXPECT_EQ(probe.GetOsType(0xFFFF), 1217u);
    // 1217 & 0x1 is 1, and 1217 & 0xFFF0 is 1216.
    EXPECT_EQ(probe.GetOsType(0x1), 1u);
    EXPECT_EQ(probe.GetOsType(0xFFF0), 1216u);
}

// The process-wide probe answers for the identity in force, whichever
// identity the first caller saw, and stays at its address for those who hold it.
TEST_F(OsVersionTest, ProcessWideProbeFollowsTheIdentityInForce) {
    TOsVersion* probe = TOsVersion::GetInstance();
    EXPECT_EQ(probe->GetOsType(0xFFFF), 1217u);
    platform::OsIdentity win98;
    win98.platformId = 1;
    win98.majorVersion = 4;
    win98.minorVersion = 10;
    win98.processorCount = 1;
    platform::SetOsIdentity(win98);
    // The address stays the same after the identity changes, yet the answers are the Windows 98 SE
    // values: type 16 and one processor.
    EXPECT_EQ(TOsVersion::GetInstance(), probe);
    EXPECT_EQ(probe->GetOsType(0xFFFF), 16u);
    EXPECT_EQ(probe->GetProcessorCount(), 1u);
    platform::ResetOsIdentity();
    EXPECT_EQ(TOsVersion::GetInstance()->GetOsType(0xFFFF), 1217u);
}
