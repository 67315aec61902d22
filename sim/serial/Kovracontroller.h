#pragma once
// The case LED controller of the system-builder edition, behind a USB serial
// port at 19200 baud, 8N1. It reads the line in 74-byte frames:
// - 74 times 0xC0 is the probe; it answers 0x01.
// - A frame whose first byte is an effect type (0 Off, 1 Static, 2 Breathing,
//   3 Marquee Left, 4 Marquee Right, 6 Rainbow) sets the effect: the type, a
//   speed byte and 24 LED colours of three bytes each (green, red, blue). It
//   answers 0x01.
// - The single byte 0x55 where a frame would begin keeps the current effect
//   as the one the controller starts with; it answers 0x01.
// - A frame with any other first byte is dropped unanswered.
// What the controller does with 0x55 and what its answers mean is nowhere
// written down; this is the simplest reading that fits the driver, which
// reads and discards them. Both effects outlive the process (Stateful).
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/Devices.h"
#include "sim/serial/Seriallines.h"

namespace sim {

constexpr size_t kKovraFrameSize = 74;
constexpr size_t kKovraLedCount = 24;
constexpr uint32_t kKovraBaud = 19200;

struct KovraEffect {
    uint8_t type = 0;
    uint8_t speed = 0;
    std::array<std::array<uint8_t, 3>, kKovraLedCount> leds{};  // green, red, blue

    bool operator==(const KovraEffect&) const = default;
};

// What the controller heard, in order.
struct KovraEvent {
    enum class Kind { Probe, Effect, Store, Dropped };
    Kind kind = Kind::Probe;
    std::vector<uint8_t> bytes;  // the frame or the byte as it arrived

    bool operator==(const KovraEvent&) const = default;
};

class KovraController final : public SerialDevice, public Stateful {
public:
    void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) override;
    void Reset() override;
    uint32_t Baud() const override { return kKovraBaud; }

    std::optional<KovraEffect> Effect() const;
    std::optional<KovraEffect> StoredEffect() const;
    std::vector<KovraEvent> Events() const;
    void ClearEvents();

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

private:
    mutable std::mutex lock_;
    std::vector<uint8_t> frame_;
    std::optional<KovraEffect> effect_;
    std::optional<KovraEffect> stored_;
    std::vector<KovraEvent> events_;
};

// A USB serial device that is not the controller: it takes whatever comes
// and never answers.
class MuteSerialDevice final : public SerialDevice {
public:
    explicit MuteSerialDevice(uint32_t baud = 9600) : baud_(baud) {}
    void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) override;
    uint32_t Baud() const override { return baud_; }
    // Bytes it heard at its own speed.
    uint64_t Heard() const;

private:
    mutable std::mutex lock_;
    uint32_t baud_;
    uint64_t heard_ = 0;
};

}  // namespace sim
