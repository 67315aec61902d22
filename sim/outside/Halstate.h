#pragma once
// The lighting-HAL servers of a program run under talvsim. talvsim writes the
// profile's servers to a description ("hal.desc", named by TALV_SIM_HAL); the
// stand-in server library the platform loads from the program folder
// (platform/Classregistry.h) serves them in the program, keeps what each
// device shows in the state folder, and hears of hot-plug through marker
// files talvsim lays down there:
//
//   hal-ID-N.state   device N of server ID: what it shows, replaced as a
//                    whole on every change (HalStateText below)
//   hal-ID.gone      present while server ID is unplugged
//
// The description, one statement per line, '#' starts a comment:
//
//   folder = DIR                 where the files above live (required)
//   hal = KIND [leds=N,...]      a server, as in a machine profile
#include <string>
#include <vector>

#include "sim/outside/Halservers.h"
#include "sim/outside/Outsideprofile.h"

namespace sim {

constexpr const char* kHalDescriptionFile = "hal.desc";

struct HalSetup {
    std::string folder;
    std::vector<HalServerSpec> servers;
};

std::string HalSetupText(const HalSetup& setup);
// On failure `error` names the line and what is wrong with it.
bool ParseHalSetup(const std::string& text, HalSetup* setup, std::string* error);

std::string HalStateFile(const std::string& folder, const std::string& id, size_t index);
std::string HalGoneFile(const std::string& folder, const std::string& id);

// "how=", "code=", "colours=" (hexadecimal 0x00BBGGRR, comma separated),
// "arg1=", "arg2=", "step=", one per line; the call counts are not kept.
std::string HalStateText(const HalDeviceView& shown);
bool ParseHalState(const std::string& text, HalDeviceView* shown);
// Reads a device's state file (tests, and the library at start).
bool ReadHalState(const std::string& path, HalDeviceView* shown, std::string* error);
// Replaces the file as one step: readers see the old content or the new one.
bool WriteHalState(const std::string& path, const HalDeviceView& shown);

}  // namespace sim
