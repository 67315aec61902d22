#pragma once
// The LED microcontrollers of the maker's graphics cards, as devices on a
// card's display I2C line (sim/I2cdevice.h), each answering with its own
// protocol:
//
// Nu51Device, the register-map kind at 0xD4: the board microcontroller's
// register map with five channels. A write carries a count byte and then the
// register's data; a count or length that does not fit the register, or a
// register the map does not have, is not acknowledged. A read sends the
// register's width, then its data (zeros past it). Registers: 0x00 version
// (kind, number; read only), 0x12-0x15 and 0x17-0x1E the effects' speeds,
// 0x30 effect, 0x31 LED index, 0x32 LEDs after it, 0x33 the five channels'
// LED counts, 0x34 colour (a write paints the LEDs from the index on; a read
// gives the indexed LED's colour), 0x38 red/green swap (four bytes), 0x61
// reset to P1.2 (0x00), 0x62 store the settings (0x01).
//
// Nu121Device, the command-packet kind at 0x6C: every request is a 12-byte
// write whose offset is the command; its reply is read at 0x9F. Commands:
// 0x10 write channel (byte 1 the channel, bytes 2-9 effect, red, green, blue,
// speed, status, sync, extra), 0x11 read channel (reply bytes 4-8 effect to
// speed, 10 sync, 11 extra), 0x12 store the settings, 0x14 read table and
// 0x15 write table (1 active channels, read only; 2 the LED counts of
// channels 0-7; 3 the red/green swap mask), 0xB1 identify (reply bytes 4-7,
// the device id). Reply bytes 0 and 1 echo the command and byte 1; the reply
// register keeps the last reply until another request replaces it, so a
// request that never arrived leaves the earlier answer there. A request of
// another length, an unknown command or a channel past 9 is not acknowledged.
// Effect 17 (direct colour) could act on the written channel or on the whole
// card; the program works with either. The model takes the whole card, the
// reading under which a synchronisation that drives one channel makes every
// channel follow: while the channel last written with effect 17 keeps it,
// every channel shows that channel's colour (Shown).
//
// Both keep their state in memory and, given a state file, in that file after
// every change, reading it back when they are created (talvsim keeps these
// files in its state folder). Faults (silent, late, garbage, a held line) are
// the display library's, per device and line.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Devices.h"
#include "sim/I2cdevice.h"

namespace sim {

// What an MCU model keeps; the state file's content.
class McuDevice : public I2cDevice, public Stateful {
public:
    // Reads the file when it exists (a damaged one is left alone and the
    // device keeps its built state) and writes every later change to it.
    // False when an existing file could not be read.
    bool SetStateFile(const std::string& path);
    // Requests acknowledged since creation.
    uint64_t Requests() const;

    std::string SaveState() override;

protected:
    // Under lock_: the state changed.
    void Changed();
    // Under lock_: the state file's text.
    virtual std::string StateText() const = 0;

    mutable std::mutex lock_;
    uint64_t requests_ = 0;

private:
    std::string stateFile_;
};

struct Nu51State {
    static constexpr size_t kChannels = 5;
    uint8_t kind = 1;     // version register byte 0
    uint8_t version = 0;  // version register byte 1
    uint8_t mode = 17;
    uint8_t index = 0;
    uint8_t after = 0;
    std::array<uint8_t, kChannels> counts{};
    std::array<uint8_t, 3> colour{};
    std::array<uint32_t, 256> leds{};      // 0x00RRGGBB by LED index
    std::array<uint8_t, 256> properties{};  // by register number
    std::array<uint8_t, 4> rgSwap{};
    uint32_t resets = 0;
    uint32_t backups = 0;
};

class Nu51Device final : public McuDevice {
public:
    explicit Nu51Device(const Nu51State& initial = {});

    bool Write(uint8_t offset, const uint8_t* data, size_t length) override;
    bool Read(uint8_t offset, uint8_t* data, size_t length) override;

    Nu51State State() const;
    // The LED index of a channel's first LED, from the counts it holds.
    uint8_t ChannelBase(size_t channel) const;

    bool LoadState(const std::string& data) override;

private:
    std::string StateText() const override;
    Nu51State state_;
};

struct Nu121Channel {
    uint8_t effect = 0, red = 0, green = 0, blue = 0, speed = 0, status = 0, sync = 0, extra = 0;
    uint8_t ledCount = 0;  // channels 0 to 7
    bool rgSwap = false;
    uint32_t writes = 0;  // channel writes received
    bool operator==(const Nu121Channel&) const = default;
};

struct Nu121State {
    static constexpr size_t kChannels = 10;
    uint32_t id = 0x00121051;
    uint16_t active = 0x01C9;  // back plate, pin header, top side, front cover, fan
    std::array<Nu121Channel, kChannels> channels{};
    uint32_t saves = 0;
    uint32_t tableWrites = 0;
};

class Nu121Device final : public McuDevice {
public:
    static constexpr size_t kPacket = 12;
    static constexpr uint8_t kReply = 0x9F;

    explicit Nu121Device(const Nu121State& initial = {});

    bool Write(uint8_t offset, const uint8_t* data, size_t length) override;
    bool Read(uint8_t offset, uint8_t* data, size_t length) override;

    Nu121State State() const;
    void SetChannel(size_t channel, const Nu121Channel& value);
    // The colour channel `channel` shows now (0x00RRGGBB).
    uint32_t Shown(size_t channel) const;

    bool LoadState(const std::string& data) override;

private:
    std::string StateText() const override;
    Nu121State state_;
    std::array<uint8_t, kPacket> reply_{};
    int driven_ = -1;  // the channel driving the whole card with effect 17
};

}  // namespace sim
