#pragma once
// Types every LED driver shares: the board's effect codes, its LED channels
// and the colour value that pages and threads pass around.
#include <cstdint>

// The effect of a board or USB-header LED channel. Music carries a colour
// instead of a speed; Off, Static and Music have no speed.
enum LedMode : uint8_t {
    LedModeOff = 16,
    LedModeStatic = 17,
    LedModeBreathing = 18,
    LedModeStrobe = 19,
    LedModeCycling = 20,
    LedModeRandom = 21,
    LedModeMusic = 22,
    LedModeWave = 23,
    LedModeSpring = 24,
    LedModeStack = 25,
    LedModeCram = 26,
    LedModeScan = 27,
    LedModeNeon = 28,
    LedModeWater = 29,
    LedModeRainbow = 30,
};

// The first-generation board's LED channels; ADSB is the addressable header.
enum MbChannel : uint8_t {
    MbHeader = 0,
    MbHeader2 = 1,
    MbAudio = 2,
    MbPCH = 3,
    MbIOCover = 4,
    MbADSB = 5,
};
constexpr uint8_t kMbChannelCount = 6;

// Colours travel as 0x00RRGGBB.
constexpr uint8_t RedOf(uint32_t colour) { return static_cast<uint8_t>(colour >> 16); }
constexpr uint8_t GreenOf(uint32_t colour) { return static_cast<uint8_t>(colour >> 8); }
constexpr uint8_t BlueOf(uint32_t colour) { return static_cast<uint8_t>(colour); }
constexpr uint32_t MakeColour(uint8_t red, uint8_t green, uint8_t blue) {
    return uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
}
