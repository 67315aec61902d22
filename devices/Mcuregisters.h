#pragma once
// The register map of the maker's LED microcontroller, shared by the board's
// microcontroller on the SMBus and the graphics card's on a display I2C line.
// Every register is reached by its number as the command byte; its width is
// the number of data bytes a write sends and a read expects.
#include <cstdint>

#include "devices/Ledtypes.h"

namespace mcu {

constexpr uint8_t kSlaveAddress = 0xD4;  // 8-bit, both buses

constexpr uint8_t kVersion = 0x00;         // MCU kind, firmware version number; read only
constexpr uint8_t kMusicProperty = 0x16;   // red, green, blue of the music effect
constexpr uint8_t kMode = 0x30;            // the effect, an LedMode
constexpr uint8_t kLedIndex = 0x31;        // first LED a colour write reaches
constexpr uint8_t kLedsAfterIndex = 0x32;  // further LEDs after it that take the colour
constexpr uint8_t kChannelCounts = 0x33;   // LED count per channel, in channel order
constexpr uint8_t kColour = 0x34;          // red, green, blue
constexpr uint8_t kAdsbRgSwap = 0x35;      // 1: the addressable header takes red and green exchanged

// The addressable header is addressed from this LED index on, whatever the
// other channels' counts are.
constexpr uint8_t kAdsbIndex = 25;

struct Register {
    uint8_t number;
    uint8_t width;
};

// Every register of the board's microcontroller. Property registers are
// numbered like the LedMode they belong to.
inline constexpr Register kRegisters[] = {
    {kVersion, 2},
    {0x12, 1}, {0x13, 1}, {0x14, 1}, {0x15, 1}, {kMusicProperty, 3}, {0x17, 1}, {0x18, 1},
    {0x19, 1}, {0x1A, 1}, {0x1B, 1}, {0x1C, 1}, {0x1D, 1}, {0x1E, 1},
    {kMode, 1},
    {kLedIndex, 1},
    {kLedsAfterIndex, 1},
    {kChannelCounts, kMbChannelCount},
    {kColour, 3},
    {kAdsbRgSwap, 1},
};

// The register's width; 0 for a number the map does not have.
constexpr uint8_t Width(uint8_t number) {
    for (const Register& r : kRegisters)
        if (r.number == number) return r.width;
    return 0;
}

// The property register of an effect, or 0 when it has none (Off, Static,
// codes outside the map). Breathing (0x12) to Rainbow (0x1E).
constexpr uint8_t PropertyRegister(uint8_t mode) {
    return mode >= LedModeBreathing && mode <= LedModeRainbow ? mode : 0;
}

// Whether the effect's property is a speed byte (Music's is a colour).
constexpr bool HasSpeed(uint8_t mode) { return PropertyRegister(mode) != 0 && mode != LedModeMusic; }

constexpr uint8_t kMaxWidth = 6;

}  // namespace mcu
