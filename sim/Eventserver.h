#pragma once
// The event requests of one `talvsim` connection (platform/Simprotocol.h,
// EventListen, EventRaise, and a listener's SuspendReady).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class EventHub;
class EventStream;
class HidBus;

bool IsEventRequest(const std::vector<uint8_t>& request);

// The reply body; any byte string is a safe input. For EventListen `listen`
// gets the connection's subscription: from then on the connection carries
// only its events (PushEvents). Devices are hot-plugged on `bus` (none: every
// device id is unknown), then by `other` for an id the bus does not know.
// A sleep is answered once the machine sleeps (EventHub::SleepWhenReady).
using HotPlugHook = std::function<bool(const std::string& id, bool present)>;
std::vector<uint8_t> HandleEventRequest(EventHub& hub, HidBus* bus, const std::vector<uint8_t>& request,
                                        std::shared_ptr<EventStream>* listen, const HotPlugHook& other = {});

// Sends `stream`'s events over `fd` and counts the peer's SuspendReady
// frames on it, until the peer hangs up, sends anything else, or the socket is
// shut down; then the stream is closed. The peer's process names it in the
// machine's log.
void PushEvents(int fd, EventStream& stream);

}  // namespace sim
