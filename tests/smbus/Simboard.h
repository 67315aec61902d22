#pragma once
// A simulated board for SMBus tests: a machine built from profile text and
// installed as the process's machine, virtual time (unless the real clock is
// asked for), a private folder for the machine-wide semaphore, a program
// folder without "SMBUS.ini", and the log captured.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/Paths.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/Smbusslaves.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

// A shipped board profile (data/SimProfiles) with a generic register file
// (sim/Smbusslaves.h) at 0xD4 in place of its LED microcontroller, for tests
// of the transactions themselves.
inline std::string ShippedBoardWithRegisterFile(const std::string& file) {
    std::ifstream in(std::string(TALV_PROFILE_DIR) + "/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    std::string profile = text.str();
    const std::string mcu = "smbus.slave = 0xD4 ledmcu";
    const size_t at = profile.find(mcu);
    EXPECT_NE(at, std::string::npos) << file;
    if (at != std::string::npos) profile.replace(at, profile.find('\n', at) - at, "smbus.slave = 0xD4 registers");
    return profile;
}

class SimBoard {
public:
    enum class Time { Virtual, Real };
    // `objectDir`: the folder of machine-wide objects, when several processes share one.
    explicit SimBoard(const std::string& profileText = "", const std::string& objectDir = "",
                      Time time = Time::Virtual)
        : objectDir_("TALV_OBJECT_DIR", objectDir.empty() ? dir_ / "objects" : objectDir) {
        if (time == Time::Virtual) clock_.emplace();
        testsupport::LogCapture().Clear();
        platform::MakeDirs(bin_);
        platform::SetModuleFileNameOverride(bin_ + "/VantorixRGB");
        Load(profileText);
    }
    ~SimBoard() { platform::SetModuleFileNameOverride(""); }
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Replaces the machine with the one `profileText` describes.
    void Load(const std::string& profileText) {
        sim::Profile profile;
        std::string error;
        EXPECT_TRUE(sim::ParseProfile(profileText, "board.profile", &profile, &error)) << error;
        hardware_.reset();
        machine_ = sim::BuildMachine(profile);
        hardware_ = std::make_unique<testsupport::ScopedHardware>(machine_.get());
    }

    // Puts `hardware` (a wrapper of Machine(), say) in the machine's place.
    void UseHardware(platform::HardwareBackend* hardware) {
        hardware_.reset();
        hardware_ = std::make_unique<testsupport::ScopedHardware>(hardware);
    }

    sim::Machine& Machine() { return *machine_; }
    sim::SmbusBus& Bus() { return *machine_->Smbus(); }
    std::shared_ptr<sim::SmbusRegisterFile> Registers(uint8_t address) {
        return std::dynamic_pointer_cast<sim::SmbusRegisterFile>(Bus().Find(address));
    }
    platform::VirtualClock& Clock() { return **clock_; }
    const std::string& ProgramDir() const { return bin_; }

private:
    testsupport::ScopedStateDirs dirs_;
    testsupport::TempDir dir_;
    std::string bin_ = dir_ / "bin";
    testsupport::ScopedEnv objectDir_;
    std::optional<testsupport::ScopedVirtualClock> clock_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<testsupport::ScopedHardware> hardware_;
};
