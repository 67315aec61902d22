#pragma once
// The 65-byte report format of the board's USB LED controller, which the
// mini-PC controller and the programmer's raw commands share. Byte 0 is the
// report number (0), byte 1 the command, byte 2 zero, byte 3 the channel or
// table, the payload from byte 4; a reply carries its data from byte 5.
//
// A reply is known by its report number (0) and its length (65 bytes); its
// bytes 1 to 4 carry nothing the drivers use (some controllers echo the
// request there, others do not), and the input left over from earlier
// requests is dropped before every write. Nothing here keeps state:
// these are builders and checks over buffers, plus one request/reply exchange
// over a transport.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class CHidIO;

// One channel of a USB HID LED controller, as the drivers keep it.
struct THID_LED_CHANNEL_CONFIG {
    uint8_t Mode;        // HidLedMode: 0 Off to 14 Rainbow, 0xE1/0xE2 direct colours
    uint8_t Red;
    uint8_t Green;
    uint8_t Blue;
    uint8_t Status;      // sent with every channel write
    uint8_t Speed;
    uint8_t Sync;        // 1: the controller applies this channel to all
    uint8_t RGSwap;      // addressable header takes green first
    uint8_t LedNum;      // addressable LED count
    uint8_t MusicLevel;  // audio peak 0 to 100 for the Music mode
};
static_assert(sizeof(THID_LED_CHANNEL_CONFIG) == 10);

namespace usbled {

constexpr uint16_t kVendorId = 0x26CE;
constexpr size_t kReportSize = 65;
constexpr int kTimeoutMs = 500;

constexpr size_t kCommandByte = 1;
constexpr size_t kChannelByte = 3;
constexpr size_t kPayloadByte = 4;
constexpr size_t kReplyDataByte = 5;
constexpr size_t kMaxPayload = kReportSize - kPayloadByte;

enum Command : uint8_t {
    WriteChannel = 0x10,
    ReadChannel = 0x11,
    StoreSettings = 0x12,
    ReadTable = 0x14,
    WriteTable = 0x15,
};

enum Table : uint8_t {
    TableActive = 1,
    TableLedCount = 2,
    TableRgSwap = 3,
};

// HidLedMode codes of the direct-colour modes.
constexpr uint8_t kModeDirect = 0xE1;
constexpr uint8_t kModeDirectColours = 0xE2;
constexpr uint8_t kModeStatic = 1;
constexpr uint8_t kDirectColourCount = 8;

using Report = std::array<uint8_t, kReportSize>;

// A request: command, channel, payload (at most kMaxPayload bytes; more is cut).
Report BuildRequest(uint8_t command, uint8_t channel, std::span<const uint8_t> payload = {});

// A raw command as the programmer sends it: the bytes from report byte 0 on,
// zeros after them, at most kReportSize taken.
Report BuildRaw(std::span<const uint8_t> bytes);

// The write-channel payload of a record: mode, red, green, blue, speed,
// status, sync, music level.
std::array<uint8_t, 8> ChannelPayload(const THID_LED_CHANNEL_CONFIG& record);

// The direct-colour payload: 0xE2, then eight colours red, green, blue, taken
// from eight colour records blue, green, red.
std::array<uint8_t, 1 + 3 * kDirectColourCount> DirectColourPayload(const uint8_t* colourRecords);

// Whether `count` bytes read into `reply` are a whole reply report.
[[nodiscard]] bool IsReply(const Report& reply, int count);

// The reply's data, from byte 5 on.
std::span<const uint8_t> ReplyData(const Report& reply);

// Fills mode, red, green, blue, speed, status and sync from a read-channel
// reply's data.
void TakeChannelReply(std::span<const uint8_t> data, THID_LED_CHANNEL_CONFIG* record);

// Writes `request` to the transport's current device.
[[nodiscard]] bool Send(CHidIO& hid, const Report& request);

// Writes `request` and reads one reply into `reply`; true only when both
// transfers went through and a whole reply report came. `reply` is touched
// only then.
[[nodiscard]] bool Exchange(CHidIO& hid, const Report& request, Report* reply);

}  // namespace usbled
