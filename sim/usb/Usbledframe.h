#pragma once
// What the board's USB LED controller and the mini-PC controller share on the
// device side: the 65-byte report (byte 0 report number 0, byte 1 command,
// byte 3 channel or table, payload from byte 4) and one LED channel as the
// controller keeps it.
//
// A reply is report 0, 65 bytes, with its data from byte 5. Bytes 1 to 4 mean
// nothing to the driver: a controller echoes the request's command and
// channel byte there, or (with echo off, as some firmware does) leaves them 0.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "sim/usb/Hidbus.h"

namespace sim::usbled {

constexpr size_t kReportSize = 65;
constexpr size_t kCommandByte = 1;
constexpr size_t kChannelByte = 3;
constexpr size_t kPayloadByte = 4;
constexpr size_t kReplyDataByte = 5;

enum Command : uint8_t {
    WriteChannel = 0x10,
    ReadChannel = 0x11,
    StoreSettings = 0x12,
    ReadTable = 0x14,
    WriteTable = 0x15,
    Command30 = 0x30,  // sent raw by the start-up check; acknowledged, nothing more
};

constexpr uint8_t kModeDirectColours = 0xE2;

struct UsbLedChannel {
    uint8_t mode = 1;  // Static
    uint8_t red = 0xFF;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t speed = 0x40;
    uint8_t status = 0xFF;
    uint8_t sync = 0;
    uint8_t music = 0;

    bool operator==(const UsbLedChannel&) const = default;
};
constexpr size_t kSavedChannelSize = 8;

// Takes a write-channel payload (mode, red, green, blue, speed, status, sync, music).
inline void TakeChannel(const HidReport& report, UsbLedChannel* c) {
    const uint8_t* p = report.data() + kPayloadByte;
    *c = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
}

// A reply to `request` with the reply data filled by the caller.
inline HidReport Reply(const HidReport& request, bool echo = true) {
    HidReport reply(kReportSize, 0);
    if (echo) {
        reply[kCommandByte] = request[kCommandByte];
        reply[kChannelByte] = request[kChannelByte];
    }
    return reply;
}

// Read-channel reply data: mode, red, green, blue, speed, status, sync.
inline void PutChannel(const UsbLedChannel& c, HidReport* reply) {
    const uint8_t data[] = {c.mode, c.red, c.green, c.blue, c.speed, c.status, c.sync};
    std::copy(std::begin(data), std::end(data), reply->begin() + kReplyDataByte);
}

inline void Save(std::string& out, const UsbLedChannel& c) {
    for (uint8_t b : {c.mode, c.red, c.green, c.blue, c.speed, c.status, c.sync, c.music})
        out.push_back(static_cast<char>(b));
}

inline UsbLedChannel Load(const std::string& data, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(data[at + i]); };
    return {b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7)};
}

}  // namespace sim::usbled
