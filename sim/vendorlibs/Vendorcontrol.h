#pragma once
// The stand-in vendor libraries ("MsIo32.dll", "MsIo32_Galax.dll",
// "MsIo32_UH.dll", "Phison.dll", "LedCtrl.dll", built from this folder into
// the program folder) and how a test or a tool drives them.
//
// Each library exports its maker's entry points over simulated devices: what
// a device shows now (effect, colour, effect values) is kept per device
// index, and every call is journaled. The meaning of the pattern, effect and
// value numbers belongs to the maker; the stand-ins keep what they were sent,
// with colours decoded to 0x00RRGGBB from each library's own colour layout.
//
// What a library answers (detection results) comes from a description, one
// statement per line, '#' starts a comment, numbers decimal or 0x-hexadecimal:
//
//   FILE ENTRY=VALUE ...
//
// FILE is a library file name; a library reads only the lines naming itself.
// ENTRY is one of the answers below, per library:
//   "MsIo32.dll", "MsIo32_Galax.dll", "MsIo32_UH.dll":
//       InitializeSMB (the result word, default 1), CheckSPD (default 0: no
//       modules of the maker)
//   "Phison.dll": scan_driver (status, default -1: no drive), fw (firmware
//       major version, default 1)
//   "LedCtrl.dll": GetGpuCount (default 0), Initialize (every GPU's answer,
//       default 1), Initialize.N (GPU N's answer)
//
// The description comes from the file named by TALV_SIM_VENDOR, read when the
// library is first used (no variable: no devices), or from VendorControl::Load.
// Builds named "nohw" answer no hardware whatever the description says;
// builds without some entry points let tests run the missing-entry paths
// against the real loader.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct VendorCall {
    std::string entry;
    std::vector<int64_t> args;  // as passed, each widened
};

// What one device shows now.
struct VendorDevice {
    std::string effect = "none";
    uint32_t colour = 0;          // 0x00RRGGBB
    std::vector<int64_t> values;  // the effect's other arguments, in order
    int saves = 0;                // settings stored (LedCtrl.dll "Save")
};

class VendorControl {
public:
    // Replaces the answers with the defaults and the lines of the description
    // that name this library; clears devices and journal. On an error nothing
    // changes and `error` says which line is wrong.
    virtual bool Load(const std::string& description, std::string* error) = 0;
    // The library's own file name.
    virtual std::string Name() const = 0;
    virtual std::vector<VendorCall> Journal() const = 0;
    virtual void ClearJournal() = 0;
    // Devices by index (GPU index for "LedCtrl.dll", 0 for the others).
    virtual std::map<int, VendorDevice> Devices() const = 0;
    // Whether InitializeSMB was called and ShutdownSMB not since.
    virtual bool Open() const = 0;

protected:
    ~VendorControl() = default;
};

// Every stand-in library's file name.
inline constexpr const char* kVendorFiles[] = {"MsIo32.dll", "MsIo32_Galax.dll", "MsIo32_UH.dll", "Phison.dll",
                                               "LedCtrl.dll"};

using VendorControlEntry = VendorControl* (*)();
constexpr const char* kVendorControlEntry = "TalvSimVendorControl";
constexpr const char* kVendorDescriptionVariable = "TALV_SIM_VENDOR";

}  // namespace sim
