/*
 * Simulates a single-channel LED controller. OnOutput accepts channel writes and reads only when
 * the channel byte equals kChannel, and it accepts a store whatever the channel byte is. State
 * changes happen under lock_, and the reply is sent after the lock is released. SaveState writes
 * the stored record followed by the current one, and LoadState expects exactly two records.
 */
#include "sim/usb/Compactacontroller.h"

namespace sim {

using namespace usbled;

void CompactaController::OnOutput(HidDevice& device, const HidReport& report) {
    // A short report or a nonzero first byte gets no reply.
    if (report.size() < kReportSize || report[0] != 0) return;
    const bool onChannel = report[kChannelByte] == kChannel;
    HidReport reply;
    {
        std::lock_guard guard(lock_);
        // Unanswered commands return before this reply is sent.
        reply = Reply(report, echo_);
        switch (report[kCommandByte]) {
            case WriteChannel:
                if (!onChannel) return;
                TakeChannel(report, &settings_);
                break;
            case ReadChannel:
                if (!onChannel) return;
                PutChannel(settings_, &reply);
                break;
            // The channel byte is not checked here.
            case StoreSettings:
                stored_ = settings_;
                ++stores_;
                break;
            default:
                return;
        }
    }
    device.Input(std::move(reply));
}

UsbLedChannel CompactaController::Settings() const {
    std::lock_guard guard(lock_);
    return settings_;
}

UsbLedChannel CompactaController::Stored() const {
    std::lock_guard guard(lock_);
    return stored_;
}

uint32_t CompactaController::StoreCount() const {
    std::lock_guard guard(lock_);
    return stores_;
}

void CompactaController::SetSettings(const UsbLedChannel& settings) {
    std::lock_guard guard(lock_);
    settings_ = settings;
}

void CompactaController::PowerCycle() {
    std::lock_guard guard(lock_);
    settings_ = stored_;
}

// The stored settings, then the current ones.
std::string CompactaController::SaveState() {
    std::lock_guard guard(lock_);
    std::string data;
    Save(data, stored_);
    Save(data, settings_);
    return data;
}

bool CompactaController::LoadState(const std::string& data) {
    // Any size other than two records fails with no change.
    if (data.size() != 2 * kSavedChannelSize) return false;
    std::lock_guard guard(lock_);
    stored_ = Load(data, 0);
    settings_ = Load(data, kSavedChannelSize);
    return true;
}

void CompactaController::SetEcho(bool echo) {
    std::lock_guard guard(lock_);
    echo_ = echo;
}

}  // namespace sim
