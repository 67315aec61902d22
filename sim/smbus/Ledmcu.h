#pragma once
// The board's LED microcontroller on the SMBus (8-bit address 0xD4), as its
// firmware answers: a small map of registers, each with a width, reached by
// SMBus block transactions with the register number as the command.
//
//   0x00        2  version: MCU kind, firmware version number (read only)
//   0x12..0x1E  1  the property of effect 18..30 (a speed); 0x16 is 3 bytes,
//                  the music effect's red, green, blue
//   0x30        1  the effect
//   0x31        1  LED index: the first LED a colour write reaches
//   0x32        1  how many LEDs after the index take the colour too
//   0x33        6  LED count of each of the six channels; byte 5 is the
//                  addressable header's
//   0x34        3  colour, red, green, blue: a write colours LEDs index to
//                  index + count; a read gives the LED at the index
//   0x35        1  1: the addressable header's LEDs take red and green exchanged
//
// LED indexes: the onboard channels' LEDs one after another in channel
// order, from 0; the addressable header's LEDs from index 25 on. The device
// keeps 256 LED colours.
//
// Where the devices' behaviour varies, the model keeps it simple:
// - A block read announces the register's width and sends its bytes; an
//   unknown register announces 0.
// - A block write whose count is not the register's width, to an unknown or
//   read-only register, changes nothing (counted in Rejected()).
// - Byte transactions reach a one-byte register as a block of one would, and
//   read the first byte of any register; byte writes to wider registers are
//   rejected.
// Its registers and LED colours persist (Stateful).
//
// Programming (the flash tools' way in, sim/companion/Companionports.h): an
// empty MCU has no firmware and never answers on the SMBus. What programming
// does is the profile's choice (LedMcuFlash): it leaves the MCU answering
// with the version set for it, whatever image file it was given, or it fails
// and changes nothing, or the tool never ends. The MCU remembers the image
// name and the tool's kind of the last programming; that and emptiness
// persist with the rest.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Devices.h"
#include "sim/Smbusslaves.h"

namespace sim {

// What programming the MCU does.
enum class LedMcuFlash { Programs, Fails, Hangs };

class SmbusLedMcu final : public SmbusDevice, public Stateful {
public:
    static constexpr uint8_t kAdsbIndex = 25;
    static constexpr size_t kChannels = 6;

    // One colour write as the device took it.
    struct ColourWrite {
        uint8_t index;
        uint8_t after;
        uint32_t rgb;  // 0x00RRGGBB
    };

    SmbusLedMcu(uint16_t version, const std::array<uint8_t, kChannels>& layout);

    SmbusAnswer Address(const SmbusTransfer&) override { return Empty() ? SmbusAnswer::Nack : SmbusAnswer::Ack; }
    void Move(SmbusTransfer& transfer) override;

    // No firmware: the device does not answer until it is programmed.
    bool Empty() const;
    void SetEmpty(bool empty);
    // What a programming does; `version` is what a successful one leaves.
    void SetFlash(LedMcuFlash outcome, uint16_t version);
    // Programs `image` (the file name a tool was given) with a tool of
    // `toolKind`; answers what happened. Only Programs changes the device.
    LedMcuFlash Program(const std::string& image, uint8_t toolKind);
    std::string LastImage() const;
    uint8_t LastToolKind() const;  // 0: never programmed

    // What the device shows now.
    uint16_t Version() const;
    uint8_t Mode() const;
    uint8_t Index() const;
    uint8_t After() const;
    std::array<uint8_t, kChannels> Layout() const;
    std::vector<uint8_t> Register(uint8_t number) const;  // empty: not in the map
    bool Swapped() const;
    // The colour stored for an LED index (0x00RRGGBB).
    uint32_t LedColour(uint8_t index) const;
    // The colour LED `led` of `channel` shows, by the current layout; the
    // header's LEDs with red and green exchanged while the swap is on.
    uint32_t ShownColour(uint8_t channel, uint8_t led) const;
    std::vector<ColourWrite> ColourWrites() const;
    uint64_t Rejected() const;

    // Setting the device up from a test or a profile.
    void SetVersion(uint16_t version);
    void SetLayout(const std::array<uint8_t, kChannels>& layout);
    void SetRegister(uint8_t number, const std::vector<uint8_t>& bytes);

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

private:
    static int Offset(uint8_t number);  // into regs_, -1: not in the map
    static uint8_t Width(uint8_t number);
    bool Store(uint8_t number, const std::vector<uint8_t>& bytes);

    mutable std::mutex lock_;
    std::array<uint8_t, 32> regs_{};  // every register's bytes, packed
    std::array<uint32_t, 256> leds_{};
    std::vector<ColourWrite> writes_;
    uint64_t rejected_ = 0;
    bool empty_ = false;
    LedMcuFlash flash_ = LedMcuFlash::Programs;
    uint16_t flashVersion_ = 0;
    std::string lastImage_;
    uint8_t lastTool_ = 0;
};

}  // namespace sim
