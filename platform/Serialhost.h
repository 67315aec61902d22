#pragma once
// The host's USB serial ports, found in sysfs: every /sys/class/tty/ttyUSB<k>
// and ttyACM<k> with a device behind it.
//
// Port names: a Windows program knows ports as COM names, so the host's USB
// serial ports get COM numbers by a fixed rule and a name always means the
// same device node: ttyUSB<k> is COM<k + 1> (COM1 to COM512), ttyACM<k> is
// COM<k + 513> (COM513 to COM1024). Captions name the kind of device the way
// the system lists it: "USB Serial Port (COM1)" for a converter chip (ttyUSB),
// "USB Serial Device (COM513)" for a communications-class device (ttyACM).
// The order is the COM number's.
#include <string>
#include <vector>

#include "platform/Serialmachine.h"

namespace platform {

struct HostSerialRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// False (3) when sysfs has no tty class to look in; no USB serial port is no
// error. Sets the last error.
bool ListHostSerialPorts(const HostSerialRoots& roots, std::vector<SerialPortEntry>* ports);
// The device node of a COM name; empty (last error 2) when the name is no
// port of the host.
std::string HostSerialNode(const HostSerialRoots& roots, const std::string& name);

// Where the host side looks (tests point it into a folder of their own);
// nullptr: the real roots. Not owned.
void SetHostSerialRoots(const HostSerialRoots* roots);
const HostSerialRoots& GetHostSerialRoots();

}  // namespace platform
