#pragma once
// The serial side of a simulated machine: its ports, and the handshake that
// keeps a program's reads in step with the device models on the far side of
// each port's pseudo-terminal. sim::Machine answers it in-process, the sim
// client answers it for a `talvsim` server.
//
// Why a handshake: bytes cross a pseudo-terminal asynchronously, and under
// virtual time a read's time-out passes at once. So before a read waits, the
// port asks the machine to let the device take every byte written so far and
// answer; the machine says how many bytes the device has answered in all and
// how late those answers come. The port then knows exactly which bytes a read
// can see and when, on whatever clock the program runs.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One serial device of the machine, as the port search reports it.
struct SerialPortEntry {
    std::string caption;  // "USB Serial Device (COM12)": a description, then the port name in parentheses
    std::string name;     // "COM12"
};

struct SerialOpening {
    std::string node;      // the pseudo-terminal to open
    uint64_t session = 0;  // names this open in later calls
};

struct SerialSettled {
    uint64_t answered = 0;  // bytes the device put on the line in this session, in all
    uint32_t lateMs = 0;    // how long after the bytes that caused them the new answers arrive
};

class SerialMachine {
public:
    virtual ~SerialMachine() = default;
    // Every serial port in the machine's order; false when the machine cannot say.
    virtual bool SerialPorts(std::vector<SerialPortEntry>* ports) = 0;
    // Starts a session on `name` with empty queues; false when there is no such
    // port or its device is gone.
    virtual bool SerialOpen(const std::string& name, SerialOpening* opening) = 0;
    // Whether the device takes `size` more bytes of the session; false when it
    // refuses them (its side of the line fails) or the session ended.
    virtual bool SerialWrite(const std::string& name, uint64_t session, uint32_t size) = 0;
    // Lets the device take the first `written` bytes of the session and answer
    // them. False when the session ended (the device went away, the port was
    // opened again).
    virtual bool SerialSettle(const std::string& name, uint64_t session, uint64_t written, SerialSettled* settled) = 0;
};

}  // namespace platform
