#pragma once
// Serial ports with the meanings of the Windows communications calls, over a
// terminal device: a USB serial port on the host, the pseudo-terminal of a
// simulated device on a simulated machine (platform/Serialmachine.h).
//
// - A port is opened by its whole name, "COM12" or "\\.\COM12", for reading
//   and writing and not shared: a port another holder has open fails with 5,
//   an unknown one with 2. It opens as a binary line (no echo, no line
//   editing, no character translation) with empty queues; the line keeps the
//   speed and format it was last set to.
// - Time-outs run on the process clock, so virtual time ends them at once.
//   Time-outs belong to the port, as a serial driver keeps them: a new handle
//   of the same port in this process starts with the ones last set (none at
//   first: reads and writes wait until done; on a simulated port a read that
//   nothing more can reach returns what it has).
//   A read returns when it has all it asked for, when its total time-out has
//   passed, or when the gap after a byte passed the interval time-out; a read
//   that times out is no failure. A write that times out reports the bytes
//   that went out. Reads and writes fail only when the device fails (gone:
//   1167 or 1117).
// - The queue sizes bound what the port takes from the device before a
//   reader asks for it; the rest waits in the device.
// Every call sets the thread's last error (platform/Lasterror.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Serialmachine.h"
#include "platform/Uniquefd.h"

namespace platform {

constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
constexpr uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

// The line settings (the fields of a device control block that matter here).
struct CommState {
    uint32_t baudRate = 0;
    uint8_t byteSize = 8;  // 5 to 8
    uint8_t parity = kNoParity;
    uint8_t stopBits = kOneStopBit;
};

constexpr uint32_t kMaxDword = 0xFFFFFFFF;

// Milliseconds; all zero: reads and writes wait until done.
struct CommTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

constexpr uint32_t kPurgeTxAbort = 0x1, kPurgeRxAbort = 0x2, kPurgeTxClear = 0x4, kPurgeRxClear = 0x8;

// What a simulated port asks its machine before a read waits (null on the host).
class SerialLink {
public:
    virtual ~SerialLink() = default;
    [[nodiscard]] virtual bool Write(uint32_t size) = 0;
    [[nodiscard]] virtual bool Settle(uint64_t written, SerialSettled* settled) = 0;
};

class SerialPort {
public:
    SerialPort(std::string name, UniqueFd fd, std::unique_ptr<SerialLink> link);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    [[nodiscard]] bool SetupComm(uint32_t inQueue, uint32_t outQueue);
    [[nodiscard]] bool GetCommState(CommState* state);
    // False (87) for a speed, byte size, parity or stop-bit setting the line cannot take.
    [[nodiscard]] bool SetCommState(const CommState& state);
    [[nodiscard]] bool GetCommTimeouts(CommTimeouts* timeouts);
    [[nodiscard]] bool SetCommTimeouts(const CommTimeouts& timeouts);
    [[nodiscard]] bool PurgeComm(uint32_t flags);
    [[nodiscard]] bool Write(const void* data, uint32_t size, uint32_t* written);
    [[nodiscard]] bool Read(void* data, uint32_t size, uint32_t* read);

    uint32_t InQueue() const { return inQueue_; }
    uint32_t OutQueue() const { return outQueue_; }

private:
    struct Arrival {
        uint64_t end;  // bytes [.., end) of the device's answers ...
        uint64_t dueMs;  // ... are there from this time on
    };
    bool SettleLink();
    // Takes what the device sent into the receive queue, up to its size.
    bool Pull();
    // Receive-queue bytes that are there now.
    size_t Visible(uint64_t now) const;
    uint64_t NextDue(uint64_t now) const;

    std::string name_;
    UniqueFd fd_;
    std::unique_ptr<SerialLink> link_;
    CommTimeouts timeouts_;
    uint32_t inQueue_ = 4096, outQueue_ = 4096;
    std::vector<uint8_t> rx_;
    uint64_t pulled_ = 0;    // bytes taken from the device in all; rx_ holds the last of them
    uint64_t promised_ = 0;  // simulated: bytes the device has answered in all
    std::vector<Arrival> arrivals_;
    uint64_t written_ = 0;
    uint64_t lastWriteMs_ = 0;
    bool broken_ = false;
};

// Opens a port by name; null with the last error set when it cannot.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name);

// The port search: every serial device of the machine with its caption, in a
// stable order. False with the last error set when the search cannot run.
[[nodiscard]] bool ListSerialPorts(std::vector<SerialPortEntry>* ports);

// "COM12" from "COM12" or "\\.\COM12"; empty when it is no port name.
std::string SerialPortName(const std::string& path);

}  // namespace platform
