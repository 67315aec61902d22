/*
 * Plugs a lighting-HAL server in or out, either through its object in this process (HotPlugHal) or
 * through its marker file (HotPlugHalFolder). Both compare the old presence with the new one and
 * call RaiseEvents only when they differ; RaiseEvents turns the server id into the device names
 * that HalUsbName and HalInterfaceName build.
 */
#include "sim/outside/Halhotplug.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "sim/Events.h"

namespace sim {

namespace {

// With no hub the presence still changes; only the events are skipped.
void RaiseEvents(EventHub* hub, const std::string& id, bool present) {
    if (hub == nullptr) return;
    using platform::DeviceChange;
    using platform::DeviceClass;
    using platform::simproto::DeviceSimEvent;
    if (present) {
        hub->Raise(DeviceSimEvent(DeviceChange::Arrival, DeviceClass::UsbDevice, HalUsbName(id)));
        hub->Raise(DeviceSimEvent(DeviceChange::Arrival, DeviceClass::Hid, HalInterfaceName(id)));
    } else {
        hub->Raise(DeviceSimEvent(DeviceChange::RemoveComplete, DeviceClass::Hid, HalInterfaceName(id)));
        hub->Raise(DeviceSimEvent(DeviceChange::RemoveComplete, DeviceClass::UsbDevice, HalUsbName(id)));
    }
}

}  // namespace

std::string HalUsbName(const std::string& id) { return "sim:usb#hal_" + id; }

std::string HalInterfaceName(const std::string& id) { return "sim:hid#hal_" + id; }

const HalServerSpec* FindHalSpec(const std::vector<HalServerSpec>& servers, const std::string& name) {
    platform::Guid clsid;
    // Names HalClassOf does not know are tried as a bare class id; a name that is neither finds
    // nothing.
    if (!HalClassOf(name, &clsid)) {
        std::optional<platform::Guid> bare = platform::ParseGuid(name);
        if (!bare) return nullptr;
        clsid = *bare;
    }
    // Searched from the back, so with two specs for one class id the later one is found.
    for (auto it = servers.rbegin(); it != servers.rend(); ++it)
        if (it->clsid == clsid) return &*it;
    return nullptr;
}

bool HotPlugHal(HalServers& servers, const std::string& name, bool present, EventHub* hub) {
    HalServer* server = servers.Find(name);
    if (server == nullptr) return false;
    const bool was = server->Present();
    server->SetPresent(present);
    if (was != present) RaiseEvents(hub, server->Id(), present);
    return true;
}

bool HotPlugHalFolder(const HalSetup& setup, const std::string& name, bool present, EventHub* hub) {
    const HalServerSpec* spec = FindHalSpec(setup.servers, name);
    if (spec == nullptr) return false;
    const std::string id = HalIdOf(spec->clsid);
    const std::string marker = HalGoneFile(setup.folder, id);
    // The server counts as present while its marker file is absent.
    const bool was = ::access(marker.c_str(), F_OK) != 0;
    if (present) {
        // A failed remove is an error only if the marker is still there, so plugging in a server
        // that is already present succeeds without events.
        if (std::remove(marker.c_str()) != 0 && ::access(marker.c_str(), F_OK) == 0) return false;
    } else {
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        if (!out) return false;
    }
    // The marker is in place before anyone hears of the change, so a program
    // enumerating on the event finds the server as the event says.
    if (was != present) RaiseEvents(hub, id, present);
    return true;
}

}  // namespace sim
