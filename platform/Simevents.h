#pragma once
// The events a `talvsim` server sends to a listening connection
// (platform/Simprotocol.h, EventListen) and what EventRaise asks for.
#include <cstdint>
#include <vector>

#include "platform/Systemevents.h"

namespace platform::simproto {

enum class EventKind : uint8_t { Power = 1, Device = 2 };

// The kinds a listener wants (EventListen's field).
constexpr uint8_t kListenPower = 1;
constexpr uint8_t kListenDevices = 2;

// What EventRaise asks the simulated machine to do.
enum class Raise : uint8_t { Sleep = 1, Resume, Arrive, Remove };

struct SimEvent {
    EventKind kind = EventKind::Power;
    PowerEvent power = PowerEvent::Suspend;  // kind Power
    DeviceEvent device;                      // kind Device

    bool operator==(const SimEvent&) const = default;
};

SimEvent PowerSimEvent(PowerEvent event);
SimEvent DeviceSimEvent(DeviceChange change, DeviceClass deviceClass, std::string name);
// Whether a listener for `kinds` gets `event`.
bool Wants(uint8_t kinds, const SimEvent& event);

// One event frame's body: u8 kind, u32 code (power event or device change),
// u8 device class, text name.
std::vector<uint8_t> EncodeEvent(const SimEvent& event);
// False for a body that is not an event this side knows.
bool DecodeEvent(const std::vector<uint8_t>& body, SimEvent* event);

}  // namespace platform::simproto
