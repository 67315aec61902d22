#pragma once
// What every driver-path test needs: its own state folders (service table,
// Windows folders), a fake machine under the driver, recorded dialogs, and
// TReadWrite released at the end.
#include <gtest/gtest.h>

#include <string>

#include "core/Readwrite.h"
#include "platform/Osidentity.h"
#include "support/Fakemachine.h"
#include "support/Testsupport.h"

namespace drivertest {

inline platform::OsIdentity Win9x() {
    platform::OsIdentity os;
    os.platformId = 1;
    os.majorVersion = 4;
    os.minorVersion = 10;
    os.hasNativeSystemInfo = false;
    os.architecture = 0;
    os.hasIsWow64Process = false;
    os.wow64 = false;
    return os;
}

class DriverFixture : public ::testing::Test {
protected:
    DriverFixture() : hardware_(&machine_) {}
    ~DriverFixture() override {
        TReadWrite::FreeInstance();
        platform::ResetOsIdentity();
    }

    std::string State(const std::string& relative) const { return dirs_.State() + "/" + relative; }

    testsupport::ScopedStateDirs dirs_;
    testsupport::FakeMachine machine_;
    testsupport::ScopedHardware hardware_;
    testsupport::ScopedDialogs dialogs_;
};

}  // namespace drivertest
