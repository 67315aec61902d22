#pragma once
// Sleep and resume on the host: logind's PrepareForSleep signal on the system
// bus, with a delay inhibitor ("sleep", mode "delay") held while the program
// runs, so the machine waits for its work before sleep (at most logind's
// InhibitDelayMaxSec). PrepareForSleep(true) is a Suspend; the inhibitor is
// released at SuspendReady. PrepareForSleep(false) is ResumeAutomatic then
// ResumeSuspend, and the inhibitor is taken again.
//
// Only the signal from the current owner of "org.freedesktop.login1" counts,
// whether broadcast or sent to us alone: the owner is asked for at start and
// followed through the bus daemon's NameOwnerChanged (a logind that restarts
// is asked for a new delay). Any other client's PrepareForSleep is dropped.
// Without a bus the source is quiet; without logind's Inhibit it still hears
// the signal but cannot delay sleep. Each says so once (platform/Notice.h).
#include <memory>
#include <string>

#include "platform/Systemevents.h"

namespace platform {

// `busAddress` (a D-Bus address such as "unix:path=/run/x") names the bus;
// empty: $TALV_SYSTEM_BUS_ADDRESS, else the system bus (sd-bus honours
// $DBUS_SYSTEM_BUS_ADDRESS).
std::unique_ptr<PowerEvents> CreateLogindPowerEvents(const std::string& busAddress = {});

}  // namespace platform
