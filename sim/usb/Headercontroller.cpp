/*
 * Simulates a single-strip header controller that uses numbered reports. A state query (report 1,
 * byte 1 0xD0) gets a 16-byte snapshot of the settings. Configuration and effect reports must be
 * exactly kOutputReportSize bytes long; they are validated as a whole, applied, and never
 * answered. PoweredUp resets the settings to kHeaderPoweredUp. SaveState and LoadState move the
 * ten setting bytes in declaration order.
 */
#include "sim/usb/Headercontroller.h"

namespace sim {

namespace {

constexpr uint8_t kQueryReport = 0x01;
constexpr uint8_t kQueryCommand = 0xD0;
constexpr uint8_t kConfigReport = 0x02;
constexpr uint8_t kEffectReport = 0x03;
// The mode range is inclusive. The query reports the mode minus 16, so mode 17 reads as 1.
constexpr uint8_t kModeFirst = 16;
constexpr uint8_t kModeLast = 30;
constexpr size_t kSavedSize = 10;

// The option and swap fields accept only 0 or 1.
bool IsFlag(uint8_t value) { return value <= 1; }

}  // namespace

void HeaderLedController::OnOutput(HidDevice& device, const HidReport& report) {
    if (report.empty()) return;
    HidReport reply;
    {
        std::lock_guard guard(lock_);
        HeaderLedSettings& s = settings_;
        // The query is checked before the length test, so any query of two or more bytes is
        // answered.
        if (report[0] == kQueryReport && report.size() >= 2 && report[1] == kQueryCommand) {
            // The byte order here differs from storage order, with option2 first and swap last;
            // four zero bytes pad the reply to 16 bytes.
            reply = {kQueryReport, echo_ ? kQueryCommand : uint8_t{0}, s.option2, s.ledCount, static_cast<uint8_t>(s.mode - kModeFirst),
                     s.red, s.green, s.blue, s.effectOption, s.speed, s.option1, s.swap, 0, 0, 0, 0};
        } else if (report.size() != kOutputReportSize) {
            return;
        } else if (report[0] == kConfigReport) {
            // Any field out of range rejects the whole report, so nothing is half-applied. Byte 1
            // is not checked.
            if (report[2] < 1 || report[2] > 100 || !IsFlag(report[3]) || !IsFlag(report[4]) || !IsFlag(report[5]))
                return;
            s.ledCount = report[2];
            s.swap = report[3];
            s.option1 = report[4];
            s.option2 = report[5];
            return;
        } else if (report[0] == kEffectReport) {
            // Only the mode is range-checked; the colour, option and speed bytes are taken as they
            // are.
            if (report[2] < kModeFirst || report[2] > kModeLast) return;
            s.mode = report[2];
            s.red = report[3];
            s.green = report[4];
            s.blue = report[5];
            s.effectOption = report[6];
            s.speed = report[7];
            return;
        } else {
            return;
        }
    }
    device.Input(std::move(reply));
}

void HeaderLedController::PoweredUp() {
    std::lock_guard guard(lock_);
    settings_ = kHeaderPoweredUp;
}

HeaderLedSettings HeaderLedController::Settings() const {
    std::lock_guard guard(lock_);
    return settings_;
}

void HeaderLedController::SetSettings(const HeaderLedSettings& settings) {
    std::lock_guard guard(lock_);
    settings_ = settings;
}

std::string HeaderLedController::SaveState() {
    std::lock_guard guard(lock_);
    const HeaderLedSettings& s = settings_;
    // The order matches HeaderLedSettings' member order, which the aggregate initialisation in
    // LoadState relies on.
    const uint8_t bytes[kSavedSize] = {s.ledCount, s.swap,  s.option1, s.option2,      s.mode,
                                       s.red,      s.green, s.blue,    s.effectOption, s.speed};
    return std::string(reinterpret_cast<const char*>(bytes), kSavedSize);
}

bool HeaderLedController::LoadState(const std::string& data) {
    // A wrong length returns false and keeps the current settings.
    if (data.size() != kSavedSize) return false;
    auto b = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    std::lock_guard guard(lock_);
    settings_ = {b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9)};
    return true;
}

void HeaderLedController::SetEcho(bool echo) {
    std::lock_guard guard(lock_);
    echo_ = echo;
}

}  // namespace sim
