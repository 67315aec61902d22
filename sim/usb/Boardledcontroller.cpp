/*
 * Simulates an eight-channel LED controller that is driven by HID output reports. OnOutput decodes
 * each request while holding lock_. It updates the current settings, the stored copy or the reply,
 * then sends that reply through device.Input once the lock is released. Shown works out each
 * channel's visible colour from settings_ and from driven_, which remembers the channel last
 * written with mode 0xE1. SaveState and LoadState write and read the stored settings followed by
 * the current ones as fixed-length blocks, and PowerCycle copies the stored block back into the
 * current one.
 */
#include "sim/usb/Boardledcontroller.h"

namespace sim {

using namespace usbled;

namespace {
// This mode differs from kModeDirectColours: writing it makes the written channel set the shown
// colour of every channel, through driven_.
constexpr uint8_t kModeDirectColour = 0xE1;  // one colour, the channel's own record

// Table numbers for ReadTable and WriteTable; they arrive in the channel byte, not the payload.
constexpr uint8_t kTableActive = 1;
constexpr uint8_t kTableLedCount = 2;
constexpr uint8_t kTableRgSwap = 3;

// Layout: eight channel records, eight LED counts, the swap mask, then eight RGB triples.
// LoadSettings must read the fields in this same order.
void SaveSettings(std::string& out, const BoardLedSettings& s) {
    for (const UsbLedChannel& c : s.channels) Save(out, c);
    for (uint8_t n : s.ledCounts) out.push_back(static_cast<char>(n));
    out.push_back(static_cast<char>(s.swapMask));
    for (const auto& rgb : s.direct)
        for (uint8_t b : rgb) out.push_back(static_cast<char>(b));
}

// Eight records, 8 count bytes, 1 mask byte and 24 colour bytes. LoadState rejects data of any
// other total length.
constexpr size_t kSavedSettingsSize = 8 * kSavedChannelSize + 8 + 1 + 8 * 3;

// The caller must guarantee kSavedSettingsSize bytes starting at `at`, because operator[] does no
// range check.
BoardLedSettings LoadSettings(const std::string& data, size_t at) {
    BoardLedSettings s;
    for (size_t i = 0; i < 8; ++i) s.channels[i] = Load(data, at + i * kSavedChannelSize);
    at += 8 * kSavedChannelSize;
    for (size_t i = 0; i < 8; ++i) s.ledCounts[i] = static_cast<uint8_t>(data[at + i]);
    at += 8;
    s.swapMask = static_cast<uint8_t>(data[at++]);
    for (size_t i = 0; i < 8; ++i)
        for (size_t c = 0; c < 3; ++c) s.direct[i][c] = static_cast<uint8_t>(data[at + 3 * i + c]);
    return s;
}

}  // namespace

// stored_ copies the initial settings, so a PowerCycle before any StoreSettings returns to the
// constructed LED counts.
BoardLedController::BoardLedController(uint8_t activeMask, std::array<uint8_t, 8> ledCounts) : active_(activeMask) {
    settings_.ledCounts = ledCounts;
    stored_ = settings_;
}

uint32_t BoardLedController::Shown(size_t channel) const {
    std::lock_guard guard(lock_);
    // A channel index out of range reads as black instead of indexing past the arrays.
    if (channel >= kChannels) return 0;
    bool direct = false;
    // Direct colours apply if any channel holds mode 0xE2, not only the channel asked about.
    for (const UsbLedChannel& c : settings_.channels) direct |= c.mode == kModeDirectColours;
    // A channel driving with 0xE1 overrides the direct colours.
    if (driven_ < 0 && direct) {
        const auto& d = settings_.direct[channel];
        // Example: direct colour {0x12, 0x34, 0x56} becomes 0x00123456.
        return uint32_t{d[0]} << 16 | uint32_t{d[1]} << 8 | d[2];
    }
    const UsbLedChannel& c = settings_.channels[driven_ >= 0 ? static_cast<size_t>(driven_) : channel];
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

void BoardLedController::OnOutput(HidDevice& device, const HidReport& report) {
    // A report with a nonzero first byte, or one shorter than kReportSize, is dropped without a
    // reply.
    if (report.size() < kReportSize || report[0] != 0) return;
    const uint8_t channel = report[kChannelByte];
    HidReport reply;
    {
        std::lock_guard guard(lock_);
        // The reply header is built before dispatch; reads then write their data into it.
        reply = Reply(report, echo_);
        switch (report[kCommandByte]) {
            case WriteChannel: {
                // Returning here leaves the braces, so no reply goes out and nothing has changed.
                if (channel >= kChannels) return;
                if (report[kPayloadByte] == kModeDirectColours) {
                    settings_.channels[channel].mode = kModeDirectColours;
                    // The direct colours end the driving only when this channel was the driver; a
                    // driver on another channel keeps driving.
                    if (driven_ == channel) driven_ = -1;
                    for (size_t i = 0; i < kChannels; ++i)
                        for (size_t c = 0; c < 3; ++c) settings_.direct[i][c] = report[kPayloadByte + 1 + 3 * i + c];
                    break;
                }
                UsbLedChannel written;
                TakeChannel(report, &written);
                // With sync set, every channel copies the written record but keeps its own music
                // level. Without sync, only every channel's sync flag is cleared.
                for (UsbLedChannel& other : settings_.channels) {
                    if (written.sync) {
                        const uint8_t music = other.music;
                        other = written;
                        other.music = music;
                    } else {
                        other.sync = 0;
                    }
                }
                // The addressed channel then takes the whole written record, music level included.
                settings_.channels[channel] = written;
                // Writing any other mode to the current driver releases it.
                if (written.mode == kModeDirectColour)
                    driven_ = channel;
                else if (driven_ == channel)
                    driven_ = -1;
                break;
            }
            case ReadChannel:
                if (channel >= kChannels) return;
                PutChannel(settings_.channels[channel], &reply);
                break;
            case StoreSettings:
                // Copies everything at once; stores_ counts the copies for StoreCount.
                stored_ = settings_;
                ++stores_;
                break;
            case ReadTable:
                // The active mask can only be read: WriteTable on table 1 falls to the silent
                // return.
                if (channel == kTableActive)
                    reply[kReplyDataByte] = active_;
                else if (channel == kTableLedCount)
                    std::copy(settings_.ledCounts.begin(), settings_.ledCounts.end(), reply.begin() + kReplyDataByte);
                else if (channel == kTableRgSwap)
                    reply[kReplyDataByte] = settings_.swapMask;
                else
                    return;
                break;
            case WriteTable:
                // Exactly eight LED counts are taken from the payload start.
                if (channel == kTableLedCount)
                    std::copy_n(report.begin() + kPayloadByte, 8, settings_.ledCounts.begin());
                else if (channel == kTableRgSwap)
                    settings_.swapMask = report[kPayloadByte];
                else
                    return;
                break;
            // Answered with the bare reply header; nothing changes.
            case Command30:
                break;
            default:
                return;
        }
    }
    // The reply is sent outside the lock, so nothing the device does on Input runs while lock_ is
    // held.
    device.Input(std::move(reply));
}

BoardLedSettings BoardLedController::Settings() const {
    std::lock_guard guard(lock_);
    return settings_;
}

BoardLedSettings BoardLedController::Stored() const {
    std::lock_guard guard(lock_);
    return stored_;
}

uint8_t BoardLedController::ActiveMask() const {
    std::lock_guard guard(lock_);
    return active_;
}

uint32_t BoardLedController::StoreCount() const {
    std::lock_guard guard(lock_);
    return stores_;
}

void BoardLedController::SetSettings(const BoardLedSettings& settings) {
    std::lock_guard guard(lock_);
    settings_ = settings;
}

void BoardLedController::PowerCycle() {
    std::lock_guard guard(lock_);
    // Only settings_ is replaced; stores_, echo_ and active_ keep their values.
    settings_ = stored_;
}

// The stored settings, then the current ones.
std::string BoardLedController::SaveState() {
    std::lock_guard guard(lock_);
    std::string data;
    SaveSettings(data, stored_);
    SaveSettings(data, settings_);
    return data;
}

bool BoardLedController::LoadState(const std::string& data) {
    // The length is checked before locking; a mismatch returns false and leaves both settings
    // untouched.
    if (data.size() != 2 * kSavedSettingsSize) return false;
    std::lock_guard guard(lock_);
    stored_ = LoadSettings(data, 0);
    settings_ = LoadSettings(data, kSavedSettingsSize);
    return true;
}

void BoardLedController::SetEcho(bool echo) {
    std::lock_guard guard(lock_);
    echo_ = echo;
}

}  // namespace sim
