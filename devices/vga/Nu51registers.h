#pragma once
// The graphics card's register-map microcontroller: the board microcontroller's
// map (devices/Mcuregisters.h) with five channels and three registers of its own.
#include <cstdint>

#include "devices/Mcuregisters.h"

namespace nu51 {

constexpr uint8_t kSlaveAddress = mcu::kSlaveAddress;
constexpr uint8_t kChannelCount = 5;

constexpr uint8_t kVersionWidth = mcu::Width(mcu::kVersion);
constexpr uint8_t kChannelCountsWidth = kChannelCount;  // the board's register has six
constexpr uint8_t kRgSwap = 0x38;                       // four bytes; the board's 0x35 is not used
constexpr uint8_t kRgSwapWidth = 4;
constexpr uint8_t kResetToP12 = 0x61;                   // written 0x00
constexpr uint8_t kBackup = 0x62;                       // written 0x01: store the settings

// Data bytes of a register of this microcontroller; 0 for one it does not have.
constexpr uint8_t Width(uint8_t number) {
    if (number == mcu::kChannelCounts) return kChannelCountsWidth;
    if (number == kRgSwap) return kRgSwapWidth;
    if (number == kResetToP12 || number == kBackup) return 1;
    if (number == mcu::kMusicProperty || number == mcu::kAdsbRgSwap) return 0;
    return mcu::Width(number);
}

}  // namespace nu51
