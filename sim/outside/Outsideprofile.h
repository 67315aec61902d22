#pragma once
// What a machine profile says about outside software: the lighting-HAL servers
// registered by class id and the answers of the stand-in vendor libraries.
//
//   hal = KIND [leds=N,N,...]
//       a server registered under KIND's class id: memory, ssd, ssd.alt (the
//       second class id tried for SSDs), ssd.v1, exthdd, mousepad, or a braced
//       class id. One device per LED count (default one device of 8 LEDs);
//       leds=none registers a server that reports no device.
//   vendorlib = FILE ENTRY=VALUE ...
//       answers of the stand-in library FILE (sim/vendorlibs/Vendorcontrol.h),
//       e.g. "vendorlib = MsIo32.dll CheckSPD=1".
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classregistry.h"

namespace sim {

struct HalDeviceSpec {
    int leds = 8;
    std::string name = "Simulated device";
    // Replaces the description built from the fields above (malformed or
    // unusual descriptions in tests).
    std::string description;
};

struct HalServerSpec {
    platform::Guid clsid;
    std::vector<HalDeviceSpec> devices;
};

// The class id of a KIND above; false for an unknown kind.
bool HalClassOf(std::string_view kind, platform::Guid* clsid);
// The value of a "hal" statement; on failure `problem` says what is wrong.
bool ParseHalStatement(std::string_view value, HalServerSpec* spec, std::string* problem);
// The name of the server of `clsid` in state files and hot-plug requests: its
// KIND, else the class id's text without braces.
std::string HalIdOf(const platform::Guid& clsid);
// The value of the "hal" statement that gives `spec` back (descriptions set
// by tests are not carried).
std::string HalStatement(const HalServerSpec& spec);
// The value of a "vendorlib" statement: checks it and gives the description line.
bool ParseVendorStatement(std::string_view value, std::string* line, std::string* problem);

}  // namespace sim
