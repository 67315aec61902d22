#pragma once
// The USB LED header controller (vendor 0x26CE, product 0x01A4): one
// addressable strip, numbered reports, 16-byte input reports.
//   report 1, byte 1 0xD0   state query; answered with one 16-byte report:
//                           01 D0, second option flag, LED count, mode counted
//                           from 0, red, green, blue, effect option byte,
//                           speed, first option flag, red/green swap, zeros
//                           (byte 1 is 0 with echo off)
//   report 2 (8 bytes)      configuration: lead flag, LED count (1-100), swap,
//                           first and second option flag (0 or 1)
//   report 3 (8 bytes)      effect: lead flag, mode (16-30), red, green, blue,
//                           effect option byte, speed
// Configuration and effect reports are not answered; one with a value out of
// range, or of another length, changes nothing. The controller has no store
// command: what it takes it keeps while it has power (the reading that fits a
// driver that never asks it to store), and its settings outlive the process
// (Stateful). Unplugged, it loses them: it comes back dark (kHeaderPoweredUp).
// Several controllers are several devices, each with its own path.
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/Devices.h"
#include "sim/usb/Hidbus.h"

namespace sim {

struct HeaderLedSettings {
    uint8_t ledCount = 30;
    uint8_t swap = 0;
    uint8_t option1 = 0;
    uint8_t option2 = 0;
    uint8_t mode = 17;  // LedMode: Static
    uint8_t red = 0xFF;
    uint8_t green = 0xFF;
    uint8_t blue = 0xFF;
    uint8_t effectOption = 0;
    uint8_t speed = 0x80;

    bool operator==(const HeaderLedSettings&) const = default;
};

// What a controller holds when power comes back: the default configuration,
// the strip off and black.
constexpr HeaderLedSettings kHeaderPoweredUp = {.mode = 16, .red = 0, .green = 0, .blue = 0};

class HeaderLedController final : public HidModel, public Stateful {
public:
    static constexpr uint16_t kVendorId = 0x26CE;
    static constexpr uint16_t kProductId = 0x01A4;
    static constexpr size_t kInputReportSize = 16;
    static constexpr size_t kOutputReportSize = 8;

    explicit HeaderLedController(const HeaderLedSettings& settings = {}) : settings_(settings) {}

    void OnOutput(HidDevice& device, const HidReport& report) override;
    void PoweredUp() override;

    HeaderLedSettings Settings() const;
    void SetSettings(const HeaderLedSettings& settings);

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

    // Off: replies leave the request's echo out (a controller whose firmware
    // does not echo); the answers' data stay the same.
    void SetEcho(bool echo);

private:
    mutable std::mutex lock_;
    bool echo_ = true;
    HeaderLedSettings settings_;
};

}  // namespace sim
