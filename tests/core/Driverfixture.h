#pragma once
// What every driver-path test needs: its own state folders (service table,
// Windows folders), the simulated machine under the driver (four processors,
// byte registers on ports 0x60-0x9F, RAM below 1 MiB, tracing on), recorded
// dialogs, virtual time, and TReadWrite released (with the driver choice and
// the OS identity put back) at the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Readwrite.h"
#include "platform/Osidentity.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace drivertest {

// A file of a driver image's full length that is not the image: `text`,
// padded. A shorter one counts as a write cut short, so the loader writes
// the image again instead of finding it damaged.
inline std::string FullLength(const auto& image, const std::string& text) {
    std::string content(image.size(), '.');
    content.replace(0, text.size(), text);
    return content;
}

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

// A function with its ids and class; registers 0x40-0x7F writable.
inline std::shared_ptr<sim::BasicPciFunction> PciFunction(uint16_t vendor, uint16_t device, uint32_t classCode,
                                                          uint8_t headerType = 0) {
    auto f = std::make_shared<sim::BasicPciFunction>();
    f->SetIds(vendor, device, classCode, 0x01);
    f->Set(0x0E, 1, headerType);
    for (uint16_t at = 0x40; at < 0x80; at += 4) f->SetWriteMask(at, 4, 0xFFFFFFFF);
    return f;
}

class DriverFixture : public ::testing::Test {
protected:
    static constexpr uint16_t kPortBase = 0x60;

    DriverFixture() : machine_(4), hardware_(&machine_) {
        ports_ = std::make_shared<testsupport::PortBytes>(0x40);
        machine_.AttachPorts(kPortBase, 0x40, ports_);
        machine_.AddMemory(0, 0xA0000, sim::MemoryKind::Ram);
        machine_.AddMemory(0xE0000, 0x20000, sim::MemoryKind::Ram);
        machine_.SetTracing(true);
    }
    ~DriverFixture() override {
        TReadWrite::FreeInstance();
        TReadWrite::SelectIspDriver(false);
        platform::ResetOsIdentity();
    }

    void SetPort(uint16_t port, uint8_t value) { ports_->Set(static_cast<uint16_t>(port - kPortBase), value); }
    uint8_t Port(uint16_t port) const { return ports_->Get(static_cast<uint16_t>(port - kPortBase)); }
    std::vector<std::string> Trace() { return testsupport::TraceLines(machine_); }
    std::string State(const std::string& relative) const { return dirs_.State() + "/" + relative; }

    testsupport::ScopedVirtualClock clock_;
    testsupport::ScopedStateDirs dirs_;
    sim::Machine machine_;
    testsupport::ScopedHardware hardware_;
    testsupport::ScopedDialogs dialogs_;
    std::shared_ptr<testsupport::PortBytes> ports_;
};

}  // namespace drivertest
