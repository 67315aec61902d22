#pragma once
// The shipped first-generation board on the simulated machine, in process,
// with virtual time and the log captured: its LED microcontroller at 0xD4,
// plus whatever profile lines a test adds (memory modules, say). Faults are
// placed on one SMBus address.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Paths.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/smbus/Ledmcu.h"
#include "smbus/Smbus.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

inline std::string ShippedProfile(const std::string& file) {
    std::ifstream in(std::string(TALV_PROFILE_DIR) + "/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LedBoard {
public:
    explicit LedBoard(const std::string& extraLines = "", const std::string& profileFile = "gen1-intel.profile")
        : objectDir_("TALV_OBJECT_DIR", dir_ / "objects") {
        testsupport::LogCapture().Clear();
        platform::MakeDirs(bin_);
        platform::SetModuleFileNameOverride(bin_ + "/VantorixRGB");
        sim::Profile profile;
        std::string error;
        EXPECT_TRUE(sim::ParseProfile(ShippedProfile(profileFile) + "\n" + extraLines, profileFile, &profile, &error))
            << error;
        machine_ = sim::BuildMachine(profile);
        hardware_ = std::make_unique<testsupport::ScopedHardware>(machine_.get());
        smbus_ = std::make_unique<TSMBus>();
        EXPECT_NE(smbus_->GetSmBusCfg(), nullptr);
        testsupport::LogCapture().Clear();
    }
    ~LedBoard() {
        smbus_.reset();
        hardware_.reset();
        platform::SetModuleFileNameOverride("");
    }
    LedBoard(const LedBoard&) = delete;
    LedBoard& operator=(const LedBoard&) = delete;

    sim::Machine& Machine() { return *machine_; }
    sim::SmbusBus& Bus() { return *machine_->Smbus(); }
    TSMBus* Smbus() { return smbus_.get(); }
    platform::VirtualClock& Clock() { return *clock_; }
    template <typename Device>
    std::shared_ptr<Device> Slave(uint8_t address) {
        return std::dynamic_pointer_cast<Device>(Bus().Find(address));
    }
    std::shared_ptr<sim::SmbusLedMcu> Mcu() { return Slave<sim::SmbusLedMcu>(0xD4); }

    // A fault on every transaction with the device at `address`; garbage is
    // what the device answers (its reads).
    // `times`: how many transactions it hits before it wears off (0: until cleared).
    int AddFault(sim::FaultKind kind, uint8_t address, uint32_t delayMs = 0, uint32_t times = 0) {
        sim::Fault fault;
        fault.times = times;
        fault.path = sim::Path::Smbus;
        fault.kind = kind;
        fault.direction = kind == sim::FaultKind::Garbage ? sim::Direction::Read : sim::Direction::Both;
        fault.first = fault.last = address;
        fault.delayMs = delayMs;
        if (kind == sim::FaultKind::Garbage) fault.pattern = 0x5AA5C33C7E;
        return machine_->AddFault(fault);
    }
    int AddFault(const sim::Fault& fault) { return machine_->AddFault(fault); }
    // Clears every fault and lets go of a held bus.
    void ClearFaults() {
        machine_->ClearFaults();
        Bus().Release();
    }

private:
    testsupport::ScopedStateDirs dirs_;
    testsupport::TempDir dir_;
    std::string bin_ = dir_ / "bin";
    testsupport::ScopedEnv objectDir_;
    testsupport::ScopedVirtualClock clock_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<testsupport::ScopedHardware> hardware_;
    std::unique_ptr<TSMBus> smbus_;
};
