/*
 * Checks that TIoObject subclasses reach the process-wide TReadWrite and TDebugConsole instances,
 * and that destroying one leaves those instances usable. A separate test checks TRwConfig's
 * defaults and that FreeInstance brings them back.
 */
#include "core/Ioobject.h"

#include <gtest/gtest.h>

#include "core/Debugconsole.h"
#include "core/Readwrite.h"
#include "core/Rwconfig.h"
#include "tests/core/Driverfixture.h"

namespace {

class IoObjectTest : public drivertest::DriverFixture {};

// The smallest subclass that can be built; it only passes 0 to the TIoObject constructor.
struct Probe : TIoObject {
    Probe() : TIoObject(0) {}
};

TEST_F(IoObjectTest, HardwareObjectsShareTheAccessObjectAndTheLogger) {
    Probe a;
    Probe b;
    EXPECT_EQ(a.GetReadWrite(), TReadWrite::GetInstance());
    EXPECT_EQ(b.GetReadWrite(), a.GetReadWrite());
    EXPECT_EQ(a.GetDebugConsole(), TDebugConsole::GetInstance());
    EXPECT_NE(a.GetReadWrite()->GetHandle(), platform::kInvalidHandleValue);
}

// The port read after the scope ends shows that the shared instance still reaches the driver.
TEST_F(IoObjectTest, DestroyingOneLeavesTheSharedObjectsAlone) {
    TReadWrite* shared = nullptr;
    {
        Probe a;
        shared = a.GetReadWrite();
    }
    EXPECT_EQ(TReadWrite::GetInstance(), shared);
    SetPort(0x80, 0x21);
    EXPECT_EQ(shared->ReadPortByte(0x80), 0x21);
}

// No fixture here. FreeInstance is called twice: once to show that a new instance starts from the
// defaults again, and once at the end so no later test sees the changed value.
TEST(RwConfigTest, DefaultsAtCreationAndAfterRelease) {
    _RW_CONFIG_DATA* data = TRwConfig::GetInstance()->GetData();
    EXPECT_EQ(data->EcCommandPort, 0x66);
    EXPECT_EQ(data->EcDataPort, 0x62);
    EXPECT_EQ(data->EcAddressSpace, 1);
    EXPECT_EQ(data->IoApicAddress, 0xFEC00000u);
    EXPECT_EQ(data->Pm1aEventPort, 0x800);
    EXPECT_EQ(data->SciInterrupt, 9u);
    EXPECT_EQ(data->SmiCommandPort, 0);  // no default: left clear
    data->SciInterrupt = 20;
    EXPECT_EQ(TRwConfig::GetInstance()->GetData()->SciInterrupt, 20u);
    TRwConfig::FreeInstance();
    EXPECT_EQ(TRwConfig::GetInstance()->GetData()->SciInterrupt, 9u);
    TRwConfig::FreeInstance();
}

}  // namespace
