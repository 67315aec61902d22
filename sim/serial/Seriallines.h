#pragma once
// The simulated machine's serial ports. Each port is a pseudo-terminal: a
// program opens its node as it would open a USB serial port, and the device
// model sits on the far side. The model hears the program's bytes when the
// program's port settles before a read (platform/Serialmachine.h), so every
// answer has a known place in the program's time, virtual or real. A program
// that writes to the node without the platform's serial port is not heard
// until someone settles. One lock guards the lines; talvsim's connection
// threads share them.
//
// Where the devices' behaviour varies, the model keeps it simple:
// - A device hears the line only at the speed it speaks, 8 data bits, no
//   parity, one stop bit; anything else reaches it as noise and is dropped.
// - Each open starts a session with empty queues on both sides; the device is
//   told (Reset) and forgets a half-heard frame.
// - Ports are listed in the order they were added, each with the caption
//   "DESCRIPTION (NAME)".
// Faults, in the machine's kinds, each scoped to one kind of event, which
// its skip and times count:
// - answers: Silent (the device takes the bytes but its answer is lost),
//   Late (the answer comes delayMs after the bytes that caused it), Garbage
//   (the answer's bytes are replaced), Gone (the answer goes out, then the
//   device drops off the line: the open port hangs up and the device comes
//   back on a new pseudo-terminal);
// - opens: Gone (the port cannot be opened);
// - writes: Gone (the device refuses the bytes; what it already answered
//   still comes).
// Unplug takes a device away until Plug: its port is no longer listed and an
// open port hangs up; Plug brings it back on a new pseudo-terminal.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Serialmachine.h"
#include "platform/Uniquefd.h"

namespace sim {

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // The bytes the program sent, in order; the answer goes to `answer`.
    virtual void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) = 0;
    // A new session: queues are empty, a half-heard frame is forgotten.
    virtual void Reset() {}
    // The line speed the device speaks (8N1).
    virtual uint32_t Baud() const = 0;
};

enum class SerialFaultKind { Silent, Late, Garbage, Gone };
enum class SerialEvent { Answer, Open, Write };

struct SerialFault {
    SerialFaultKind kind = SerialFaultKind::Silent;
    SerialEvent on = SerialEvent::Answer;
    uint32_t delayMs = 0;              // Late
    std::optional<uint8_t> pattern;    // Garbage: every answer byte becomes this one ...
    uint64_t seed = 0x9E3779B97F4A7C15;  // ... else a pseudo-random stream from this seed
    uint32_t skip = 0;                 // events let through before the fault bites
    uint32_t times = 0;                // hits before it wears off; 0: never
};

class SerialLines {
public:
    SerialLines();
    ~SerialLines();
    SerialLines(const SerialLines&) = delete;
    SerialLines& operator=(const SerialLines&) = delete;

    // A device on port `name` ("COM" and a number); false when the name is
    // no port name or taken, or no pseudo-terminal can be made.
    bool Add(const std::string& name, const std::string& description, std::shared_ptr<SerialDevice> device);
    std::shared_ptr<SerialDevice> Find(const std::string& name);
    // The pseudo-terminal a program opens for `name`; empty when unplugged or unknown.
    std::string Node(const std::string& name);
    // How often programs opened the port (failed opens included).
    uint64_t Opens(const std::string& name);

    bool Unplug(const std::string& name);
    bool Plug(const std::string& name);

    // False when there is no such port.
    bool AddFault(const std::string& name, const SerialFault& fault);
    void ClearFaults(const std::string& name);

    // platform::SerialMachine, for the machine.
    bool List(std::vector<platform::SerialPortEntry>* ports);
    bool Open(const std::string& name, platform::SerialOpening* opening);
    bool Write(const std::string& name, uint64_t session, uint32_t size);
    bool Settle(const std::string& name, uint64_t session, uint64_t written, platform::SerialSettled* settled);

private:
    struct ActiveFault {
        SerialFault fault;
        uint32_t seen = 0;
        uint32_t hits = 0;
        uint64_t rng = 0;
    };
    struct Line {
        std::string name;
        std::string description;
        std::shared_ptr<SerialDevice> device;
        platform::UniqueFd master;
        std::string node;
        bool plugged = false;
        uint64_t session = 0;
        uint64_t received = 0;
        uint64_t answered = 0;
        uint32_t lateMs = 0;  // of the answers not yet reported
        uint64_t opens = 0;
        std::vector<ActiveFault> faults;
    };
    Line* FindLine(const std::string& name);
    static bool MakeTerminal(Line& line);
    // Runs the faults `event` meets; true when a Gone fault bit. Answer
    // faults change `answer` or the line's lateness.
    static bool Bites(Line& line, SerialEvent event, std::vector<uint8_t>* answer);
    void Hear(Line& line, const uint8_t* data, size_t size);

    std::mutex lock_;
    std::vector<std::unique_ptr<Line>> lines_;
    uint64_t nextSession_ = 1;
};

}  // namespace sim
