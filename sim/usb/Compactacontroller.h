#pragma once
// The mini-PC's USB LED controller (vendor 0x26CE, product 0x01A6): one LED
// channel behind the 65-byte reports of sim/usb/Usbledframe.h, addressed as
// channel 2. It knows 0x10 write channel (bytes 4-11 mode, red, green, blue,
// speed, status, sync, music level), 0x11 read channel (reply bytes 5-11
// mode, red, green, blue, speed, status, sync), both on channel byte 2, and
// 0x12 store settings (channel byte 0), each answered with one input report.
// A channel write or read on another channel byte, or another command, is not
// answered and changes nothing. A machine may carry several; each is its own
// device.
//
// The settings and the stored settings outlive the process (Stateful);
// PowerCycle starts the controller again from the stored ones.
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/Devices.h"
#include "sim/usb/Hidbus.h"
#include "sim/usb/Usbledframe.h"

namespace sim {

class CompactaController final : public HidModel, public Stateful {
public:
    static constexpr uint16_t kVendorId = 0x26CE;
    static constexpr uint16_t kProductId = 0x01A6;
    static constexpr uint8_t kChannel = 2;

    void OnOutput(HidDevice& device, const HidReport& report) override;

    usbled::UsbLedChannel Settings() const;
    usbled::UsbLedChannel Stored() const;
    uint32_t StoreCount() const;
    void SetSettings(const usbled::UsbLedChannel& settings);
    void PowerCycle();

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

    // Off: replies leave the request's echo out (a controller whose firmware
    // does not echo); the answers' data stay the same.
    void SetEcho(bool echo);

private:
    mutable std::mutex lock_;
    bool echo_ = true;
    usbled::UsbLedChannel settings_;
    usbled::UsbLedChannel stored_;
    uint32_t stores_ = 0;
};

}  // namespace sim
