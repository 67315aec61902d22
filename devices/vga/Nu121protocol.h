#pragma once
// The command-packet microcontroller of a graphics card ("NU121"): every
// request is one 12-byte write to 0x6C whose offset is the command code; its
// reply is one 12-byte read at 0x9F made at once after it. Shared by the
// adapter and the simulated microcontroller.
#include <cstddef>
#include <cstdint>

namespace nu121 {

constexpr uint8_t kSlaveAddress = 0x6C;
constexpr uint8_t kReplyRegister = 0x9F;
constexpr size_t kPacketSize = 12;
constexpr uint8_t kChannelCount = 10;
constexpr uint8_t kCountedChannels = 8;  // channels with an addressable LED count in table 2
// The most LEDs an addressable channel drives; a table holding more is no answer.
constexpr uint8_t kMaxLedCount = 100;

enum Nu121Command : uint8_t {
    WriteChannel = 0x10,
    ReadChannel = 0x11,
    Save = 0x12,
    ReadTable = 0x14,
    WriteTable = 0x15,
    Identify = 0xB1,
};

enum Nu121Table : uint8_t {
    TableActive = 1,
    TableLedCount = 2,
    TableRgSwap = 3,
};

// Bytes of the channel record the adapter keeps; 0 to 7 travel in a channel write.
enum Nu121Record : uint8_t {
    RecEffect = 0,
    RecRed,
    RecGreen,
    RecBlue,
    RecSpeed,
    RecStatus,
    RecSync,
    RecExtra,
    RecLedCount,
    RecRgSwap,
    RecSize,
};
constexpr size_t kWrittenRecordBytes = 8;
constexpr uint8_t kStatusByte = 0xFF;

// Effects (HidLedMode codes) the microcontroller runs with a speed.
constexpr bool HasSpeed(uint8_t mode) { return (mode >= 2 && mode <= 5) || (mode >= 7 && mode <= 14); }

constexpr uint8_t kModeRainbow = 14;
// Where the Chroma page and the synchronisation thread leave a channel while they drive its colour.
constexpr uint8_t kModeDriven = 17;

}  // namespace nu121
