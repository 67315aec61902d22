#pragma once
// A simulated board under the driver for the firmware readers: built from a
// profile text (or a shipped profile), with its own state folders, recorded
// dialogs, and every reader singleton released at the end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Acpibase.h"
#include "core/Readwrite.h"
#include "core/Smbiosbase.h"
#include "sim/Firmwaretables.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace boardtest {

// Conventional memory, the BIOS area and 1 GiB above 1 MiB; no PCI functions,
// no firmware tables, no board name.
inline const char* kBareBoard =
    "memory = ram 0x00000000 0x000A0000\n"
    "memory = rom 0x000E0000 0x00020000\n"
    "memory = ram 0x00100000 0x3FF00000\n"
    "board.maker = Talvik\n"
    "bios.vendor = Talvik\n"
    "bios.version = 1.07\n"
    "bios.date = 03/02/2021\n";

// A PCI function with the maker's subsystem vendor.
inline const char* kMakerPci = "pci = 00:1f.0 vendor=0x8086 device=0xA145 class=0x060100 subsystem=0x1849:0xA145\n";

class BoardFixture : public ::testing::Test {
public:
    ~BoardFixture() override {
        TAcpiBase::FreeInstance();
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }

    // Builds the board; the test fails when the profile does not parse.
    void Build(const std::string& profileText) {
        sim::Profile profile;
        std::string error;
        ASSERT_TRUE(sim::ParseProfile(profileText, "test.profile", &profile, &error)) << error;
        Install(profile);
    }

    void BuildShipped(const std::string& name) {
        sim::Profile profile;
        std::string error;
        ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/" + name, &profile, &error)) << error;
        Install(profile);
    }

    sim::Machine& Machine() { return *machine_; }

    void Poke(uint64_t address, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(machine_->LoadMemory(address, bytes.data(), bytes.size())) << std::hex << address;
    }

protected:
    // The memory reads of the recorded accesses.
    static std::vector<sim::Access> MemoryReads(const std::vector<sim::Access>& trace) {
        std::vector<sim::Access> reads;
        for (const sim::Access& a : trace)
            if (a.path == sim::Path::Memory && !a.write) reads.push_back(a);
        return reads;
    }
    static bool Touches(const std::vector<sim::Access>& trace, uint64_t address) {
        for (const sim::Access& a : trace)
            if (a.path == sim::Path::Memory && a.address <= address && address < a.address + std::max(a.count, 1u))
                return true;
        return false;
    }

    testsupport::ScopedStateDirs dirs_;
    testsupport::ScopedDialogs dialogs_;
    std::unique_ptr<sim::Machine> machine_;
    std::optional<testsupport::ScopedHardware> hardware_;

private:
    void Install(const sim::Profile& profile) {
        hardware_.reset();
        machine_ = sim::BuildMachine(profile);
        hardware_.emplace(machine_.get());
    }
};

}  // namespace boardtest
