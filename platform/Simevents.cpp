/*
 * Builds, filters, encodes and decodes the event frames a `talvsim` server sends to a listening
 * connection. PowerSimEvent and DeviceSimEvent fill a SimEvent, and Wants matches it against a
 * listener's kind bits. EncodeEvent writes the same four-field layout for both kinds, and
 * DecodeEvent reads it back, rejecting any code or class it does not know.
 */
#include "platform/Simevents.h"

#include "platform/Simprotocol.h"

namespace platform::simproto {

SimEvent PowerSimEvent(PowerEvent event) {
    SimEvent e;
    e.kind = EventKind::Power;
    e.power = event;
    return e;
}

SimEvent DeviceSimEvent(DeviceChange change, DeviceClass deviceClass, std::string name) {
    SimEvent e;
    e.kind = EventKind::Device;
    e.device = {change, deviceClass, std::move(name)};
    return e;
}

bool Wants(uint8_t kinds, const SimEvent& event) {
    // Power events need the kListenPower bit; any other kind needs kListenDevices. For example,
    // kinds 3 gets both, and kinds 1 gets no device events.
    return (kinds & (event.kind == EventKind::Power ? kListenPower : kListenDevices)) != 0;
}

std::vector<uint8_t> EncodeEvent(const SimEvent& event) {
    Writer w;
    w.U8(uint8_t(event.kind));
    // Power frames still carry a zero class and an empty name, so every body has one fixed layout
    // for DecodeEvent to read.
    if (event.kind == EventKind::Power)
        w.U32(uint32_t(event.power)).U8(0).Text("");
    else
        w.U32(uint32_t(event.device.change)).U8(uint8_t(event.device.deviceClass)).Text(event.device.name);
    return w.Data();
}

bool DecodeEvent(const std::vector<uint8_t>& body, SimEvent* event) {
    Reader r(body);
    const auto kind = static_cast<EventKind>(r.U8());
    const uint32_t code = r.U32();
    const auto deviceClass = static_cast<DeviceClass>(r.U8());
    std::string name = r.Text();
    // All four fields are read before any is checked, so a short body or trailing bytes fail here.
    if (!r.Done()) return false;
    // For power events, the class byte and name are read but not used.
    if (kind == EventKind::Power) {
        const auto power = static_cast<PowerEvent>(code);
        // Only these three power events are accepted, so an unknown code never leaves as a cast
        // enum value.
        if (power != PowerEvent::Suspend && power != PowerEvent::ResumeSuspend && power != PowerEvent::ResumeAutomatic)
            return false;
        *event = PowerSimEvent(power);
        return true;
    }
    const auto change = static_cast<DeviceChange>(code);
    // The kind must be Device here, with a known change and class; anything else is refused.
    if (kind != EventKind::Device || (change != DeviceChange::Arrival && change != DeviceChange::RemoveComplete) ||
        (deviceClass != DeviceClass::Hid && deviceClass != DeviceClass::UsbDevice))
        return false;
    *event = DeviceSimEvent(change, deviceClass, std::move(name));
    return true;
}

}  // namespace platform::simproto
