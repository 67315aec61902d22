#pragma once
// A program folder holding a chosen build of the stand-in display library, the
// running program placed in that folder, the library's control, and the
// simulated machine whose PCI space the hardware-access object reads. Bare-name
// library searches find nothing unless a test names search folders. A test
// during which two calls ran inside one library context at once fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/Debugconsole.h"
#include "gpu/Ivideoadapter.h"
#include "sim/Displaylibrary.h"
#include "sim/Machine.h"
#include "support/Displaylayer.h"
#include "support/Quietadapter.h"
#include "support/Testsupport.h"

namespace gputest {

// The build of the stand-in library: "" for the full one, else a variant.
std::string LibraryBuild(const std::string& variant);

class SimDisplay {
public:
    // Places `variant` as `fileName` in the program folder and loads it there.
    explicit SimDisplay(const std::string& variant = "", const std::string& fileName = "atiadlxx.dll");
    ~SimDisplay();

    const std::string& ProgramDir() const { return programDir_; }
    // A folder for bare-name searches, created on first use and installed as the search path.
    std::string SearchDir();
    // Puts a build of the library into a folder under a file name.
    static void Place(const std::string& variant, const std::string& folder, const std::string& fileName);

    sim::DisplayControl& Control() { return *library_->Control(); }
    void Load(const std::string& description);
    std::vector<sim::DisplayCall> Calls(const std::string& entry);
    // The arguments of each call of an entry, oldest first.
    std::vector<std::vector<int64_t>> Args(const std::string& entry);
    sim::Od7State Od7(const std::string& card);
    sim::Od8State Od8(const std::string& card);

    sim::Machine& Machine() { return machine_; }
    // A card's PCI function as the machine shows it: identity and subsystem.
    void AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendor, uint16_t deviceId,
                        uint16_t subsystemVendor, uint16_t subsystemId);
    // Configuration reads of one function's offset since the machine was built.
    size_t PciReads(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);

private:
    testsupport::ScopedStateDirs dirs_;
    sim::Machine machine_;
    std::vector<sim::Access> trace_;
    testsupport::TempDir dir_;
    std::string programDir_;
    std::string searchDir_;
    std::unique_ptr<sim::DisplayLibrary> library_;
    // Built over this library, so released before it goes.
    testsupport::ScopedDisplayLayer layer_;
};

// The captured log lines with exactly this tag, in order.
std::vector<platform::CaptureConsole::Line> LogLines(const std::string& tag);

// An adapter for the tests of the interface and the enumeration: the tuning
// operations do nothing.
class TTestVideoAdapter : public testsupport::QuietVideoAdapter {
public:
    TTestVideoAdapter(int32_t overdriveVersion, int32_t adapterIndex);

    // The Overdrive version seen before this constructor set its own.
    int32_t versionAtConstruction;
};

IVideoAdapter* CreateTestAdapter(int32_t overdriveVersion, int32_t adapterIndex);

// A 256-byte register file: a write stores the data from the offset on, a read
// returns it from the offset on.
class RegisterDevice : public sim::I2cDevice {
public:
    bool Write(uint8_t offset, const uint8_t* data, size_t length) override;
    bool Read(uint8_t offset, uint8_t* data, size_t length) override;
    std::vector<uint8_t> Registers(uint8_t offset, size_t length) const;

private:
    mutable std::mutex lock_;
    uint8_t registers_[256]{};
};

}  // namespace gputest
