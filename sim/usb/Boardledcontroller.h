#pragma once
// The board's USB LED controller of second-generation boards (vendor 0x26CE,
// product 0x01A2): eight LED channels behind the 65-byte reports of
// sim/usb/Usbledframe.h.
//   0x10 write channel   byte 3 the channel (0-7), bytes 4-11 mode, red,
//                        green, blue, speed, status, sync, music level; mode
//                        0xE2 instead carries eight colours (red, green, blue)
//                        for channels 0-7 in bytes 5-28
//   0x11 read channel    reply bytes 5-11 mode, red, green, blue, speed,
//                        status, sync
//   0x12 store settings  the current settings become the ones the controller
//                        starts with
//   0x14 read table      1 active channels (a mask), 2 the eight LED counts,
//                        3 the red/green swap mask
//   0x15 write table     2 the eight LED counts, 3 the swap mask
//   0x30                 acknowledged (the start-up check sends it raw)
// Every request is answered with one input report (sim/usb/Usbledframe.h).
// A channel past 7, an unknown table or command is not answered and changes
// nothing.
//
// How the controller applies the sync flag is nowhere written down; the
// simplest reading that fits the driver: a channel written with sync 1 gives
// its mode, colour, speed, status and the flag to all eight channels; one
// written with sync 0 clears the flag on all of them. A direct-colour write
// sets the addressed channel's mode to 0xE2 and the eight shown colours.
// Mode 0xE1 (direct colour) is left open too: the selected channel or the whole
// controller? The model takes the whole controller, the reading under which a
// synchronisation that drives one channel makes every channel follow: while the
// channel last written with 0xE1 keeps it, every channel shows its colour
// (Shown).
//
// The settings and the stored settings outlive the process (Stateful);
// PowerCycle starts the controller again from the stored ones.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/Devices.h"
#include "sim/usb/Hidbus.h"
#include "sim/usb/Usbledframe.h"

namespace sim {

struct BoardLedSettings {
    std::array<usbled::UsbLedChannel, 8> channels{};
    std::array<uint8_t, 8> ledCounts{};
    uint8_t swapMask = 0;
    std::array<std::array<uint8_t, 3>, 8> direct{};  // red, green, blue per channel

    bool operator==(const BoardLedSettings&) const = default;
};

class BoardLedController final : public HidModel, public Stateful {
public:
    static constexpr uint16_t kVendorId = 0x26CE;
    static constexpr uint16_t kProductId = 0x01A2;
    static constexpr uint8_t kChannels = 8;

    explicit BoardLedController(uint8_t activeMask = 0xFF, std::array<uint8_t, 8> ledCounts = {0, 0, 80, 80, 0, 0, 0, 0});

    void OnOutput(HidDevice& device, const HidReport& report) override;

    BoardLedSettings Settings() const;
    BoardLedSettings Stored() const;
    uint8_t ActiveMask() const;
    uint32_t StoreCount() const;
    // The colour channel `channel` shows now (0x00RRGGBB): the colour of the
    // channel driving the controller with 0xE1; else its direct colour while
    // some channel holds the direct colours (0xE2); else its own.
    uint32_t Shown(size_t channel) const;
    // For tests: set what the controller holds now.
    void SetSettings(const BoardLedSettings& settings);
    // Off and on again: the stored settings become the current ones.
    void PowerCycle();

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

    // Off: replies leave the request's echo out (a controller whose firmware
    // does not echo); the answers' data stay the same.
    void SetEcho(bool echo);

private:
    mutable std::mutex lock_;
    bool echo_ = true;
    uint8_t active_;
    BoardLedSettings settings_;
    BoardLedSettings stored_;
    uint32_t stores_ = 0;
    int driven_ = -1;  // the channel driving every channel with mode 0xE1
};

}  // namespace sim
