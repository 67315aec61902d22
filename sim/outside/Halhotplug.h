#pragma once
// Unplugging and plugging back a lighting-HAL server's devices (the external
// drive, the mouse pad): the server enumerates them or not, and the machine
// raises the events Windows raises for such a USB device: on arrival its USB
// device, then its HID interface; on removal the interface first. Events are
// raised only when the presence changes.
#include <string>
#include <vector>

#include "sim/outside/Halservers.h"
#include "sim/outside/Halstate.h"

namespace sim {

class EventHub;

// The names the device events give server `id`'s device.
std::string HalUsbName(const std::string& id);
std::string HalInterfaceName(const std::string& id);

// In this process: server `name` (its id or braced class id) of `servers`;
// events go to `hub` when given. False for an unknown name.
bool HotPlugHal(HalServers& servers, const std::string& name, bool present, EventHub* hub);

// For a program under talvsim: server `name` of `setup`, through its marker
// file in the setup's folder. False for an unknown name or a marker that
// cannot be laid down.
bool HotPlugHalFolder(const HalSetup& setup, const std::string& name, bool present, EventHub* hub);

// The description of server `name` (its id or braced class id), the last one given; null for none.
const HalServerSpec* FindHalSpec(const std::vector<HalServerSpec>& servers, const std::string& name);

}  // namespace sim
