/*
 * Builds and checks the controller's 65-byte reports and runs one request/reply exchange over a
 * CHidIO transport. Every report starts zeroed, so byte 0 (report number), byte 2 and any unused
 * payload bytes stay 0. Exchange writes through Send, reads one report and hands it over only when
 * IsReply accepts it.
 */
#include "devices/usb/Usbledreport.h"

#include <algorithm>

#include "devices/usb/Hidio.h"

namespace usbled {

// The copy is capped at kMaxPayload (61) bytes, so a longer payload is cut and never runs past the
// report end.
Report BuildRequest(uint8_t command, uint8_t channel, std::span<const uint8_t> payload) {
    Report report{};
    report[kCommandByte] = command;
    report[kChannelByte] = channel;
    const size_t n = std::min(payload.size(), kMaxPayload);
    std::copy_n(payload.begin(), n, report.begin() + kPayloadByte);
    return report;
}

Report BuildRaw(std::span<const uint8_t> bytes) {
    Report report{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), kReportSize), report.begin());
    return report;
}

// Wire order differs from the struct: Speed goes before Status, and RGSwap and LedNum are not
// sent.
std::array<uint8_t, 8> ChannelPayload(const THID_LED_CHANNEL_CONFIG& r) {
    return {r.Mode, r.Red, r.Green, r.Blue, r.Speed, r.Status, r.Sync, r.MusicLevel};
}

// colourRecords must hold 24 bytes; each triple is reversed, so a record {0x10, 0x20, 0x30}
// becomes payload bytes 0x30, 0x20, 0x10.
std::array<uint8_t, 1 + 3 * kDirectColourCount> DirectColourPayload(const uint8_t* colourRecords) {
    std::array<uint8_t, 1 + 3 * kDirectColourCount> payload{};
    payload[0] = kModeDirectColours;
    for (size_t i = 0; i < kDirectColourCount; ++i) {
        const uint8_t* bgr = colourRecords + 3 * i;
        payload[1 + 3 * i] = bgr[2];
        payload[2 + 3 * i] = bgr[1];
        payload[3 + 3 * i] = bgr[0];
    }
    return payload;
}

// A short or negative count fails; only byte 0 is checked, and bytes 1 to 4 are ignored.
bool IsReply(const Report& reply, int count) { return count == static_cast<int>(kReportSize) && reply[0] == 0; }

std::span<const uint8_t> ReplyData(const Report& reply) {
    return std::span<const uint8_t>(reply).subspan(kReplyDataByte);
}

// Needs at least seven data bytes; MusicLevel, RGSwap and LedNum are left as they were.
void TakeChannelReply(std::span<const uint8_t> data, THID_LED_CHANNEL_CONFIG* record) {
    record->Mode = data[0];
    record->Red = data[1];
    record->Green = data[2];
    record->Blue = data[3];
    record->Speed = data[4];
    record->Status = data[5];
    record->Sync = data[6];
}

bool Send(CHidIO& hid, const Report& request) {
    int count = 0;
    return hid.Write(request.data(), static_cast<int>(request.size()), &count, kTimeoutMs);
}

// The reply is read into a local buffer, so a failed or short read leaves the caller's `reply`
// unchanged.
bool Exchange(CHidIO& hid, const Report& request, Report* reply) {
    if (!Send(hid, request)) return false;
    Report answer{};
    int count = 0;
    if (!hid.Read(answer.data(), static_cast<int>(answer.size()), &count, kTimeoutMs)) return false;
    // A short report would leave part of the data unread.
    if (!IsReply(answer, count)) return false;
    *reply = answer;
    return true;
}

}  // namespace usbled
